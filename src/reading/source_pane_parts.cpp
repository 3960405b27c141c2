/*
 * Builds the small Qt widgets both source panes are made of: a header row with the book's title
 * and a close button, wrapping plain labels, a colour and size tint set by style sheet, a centred
 * error label, read-only selectable text and a centred spinner with an optional line under it.
 * Each widget is created with the given parent, so Qt destroys it with that parent.
 */
#include "reading/source_pane_parts.h"

#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/spinner.h"
#include "core/timer_source.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace kelvora::sourcePane {
QWidget* headerRow(const QString& title, bool withIcon, const std::function<void()>& onClose, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (withIcon) {
        auto* icon = new QLabel(row);
        icon->setPixmap(look::icon(look::glyph::book, QColor::fromRgba(look::scheme().primary), 20).pixmap(20, 20));
        layout->addWidget(icon);
    }
    auto* name = new ElidedLabel(row);
    name->setObjectName(QStringLiteral("source-title"));
    name->setFullText(title);
    QFont font = look::bodyFont();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    name->setFont(font);
    // The stretch factor 1 gives the title all spare width and keeps the close button at the right
    // edge.
    layout->addWidget(name, 1);
    auto* close = new QToolButton(row);
    close->setObjectName(QStringLiteral("close-original"));
    close->setAutoRaise(true);
    close->setIcon(look::icon(look::glyph::close, look::mutedColour(), 20));
    close->setToolTip(QStringLiteral("关闭原文"));
    // onClose is copied into the lambda, so it outlives this call; the row as context ends the
    // connection when the row is destroyed, and an empty function is never called.
    QObject::connect(close, &QToolButton::clicked, row, [onClose] {
        if (onClose) onClose();
    });
    layout->addWidget(close);
    return row;
}

QLabel* wrapped(const QString& text, const char* name, QWidget* parent)
{
    auto* label = look::plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

void tint(QLabel* label, quint32 argb, int pixelSize)
{
    // QColor::name gives #rrggbb, dropping alpha: 0xFF336699 at the default size becomes "color:
    // #336699; font-size: 13px;".
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(QColor::fromRgba(argb).name()).arg(pixelSize));
}

// Where a pane tells why it cannot show the source, centred and selectable.
QLabel* failureLabel(const char* name, QWidget* parent)
{
    QLabel* label = wrapped({}, name, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tint(label, look::scheme().error, 14);
    return label;
}

QPlainTextEdit* selectableText(const QString& text, const char* name, QWidget* parent)
{
    auto* edit = new QPlainTextEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    edit->setFrameShape(QFrame::NoFrame);
    // Keyboard selection is allowed as well as mouse, unlike failureLabel, which allows only the
    // mouse.
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return edit;
}

QWidget* progress(const QString& text, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    // The stretches above and below keep the spinner and its text centred vertically, whatever the
    // box's height.
    layout->addStretch();
    layout->addWidget(new Spinner(22, TimerSource::system(), box), 0, Qt::AlignHCenter);
    if (!text.isEmpty()) {
        auto* label = wrapped(text, "source-locating", box);
        label->setAlignment(Qt::AlignCenter);
        tint(label, look::scheme().onSurfaceVariant);
        layout->addWidget(label);
    }
    layout->addStretch();
    return box;
}

} // namespace kelvora::sourcePane
