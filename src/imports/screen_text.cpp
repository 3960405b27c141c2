/*
 * Builds the label used across the import screens: a plain label named for lookup, word-wrapped,
 * in the body font at the given pixel size, coloured through a stylesheet.
 */
#include "imports/screen_text.h"

#include "ui/look.h"

#include <QLabel>

namespace kelvora {

QLabel* screenText(const QString& text, const QString& name, QWidget* parent, int pixelSize, quint32 colour)
{
    QLabel* label = look::plainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    QFont font = look::bodyFont();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(look::cssColour(colour)));
    return label;
}

} // namespace kelvora
