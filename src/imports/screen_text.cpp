#include "imports/screen_text.h"

#include "app/look.h"

#include <QLabel>

namespace kelvora {

QString colourName(quint32 argb) { return QColor::fromRgba(argb).name(); }

QLabel* screenText(const QString& text, const QString& name, QWidget* parent, int pixelSize, quint32 colour)
{
    QLabel* label = look::plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QFont font = look::bodyFont();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colourName(colour)));
    return label;
}

} // namespace kelvora
