/*
 * A custom-painted rounded button: filled green when primary, otherwise flat with a tint under the
 * pointer. It stays disabled until setAction gives it something to run. sizeHint and paintEvent
 * share one width rule (padding, optional icon, gap, label), so the content painted is centred in
 * the width that was asked for.
 */
#include "ui/soft_button.h"

#include "ui/look.h"

#include <QPainter>
#include <QPainterPath>

namespace kelvora {
namespace {

constexpr int glyphSize = 17;
constexpr int iconGap = 7;
constexpr int radius = 10;
constexpr int horizontalPadding = 14;
constexpr int buttonHeight = 38;

} // namespace

SoftButton::SoftButton(const QString& label, std::optional<char16_t> icon, bool primary, QWidget* parent)
    : QAbstractButton(parent), m_glyph(icon), m_primary(primary)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Focus comes from the keyboard only, so a click never leaves a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    // No action yet, so the button cannot be clicked.
    setEnabled(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy runs: the action may replace itself (or drop the button) while it runs.
        const std::function<void()> action = m_action;
        if (action) action();
    });
}

void SoftButton::setLabel(const QString& label)
{
    setText(label);
    // Label and glyph change the width hint, so the layout is asked again. setPrimary only changes
    // colours, so it repaints and nothing more.
    updateGeometry();
    update();
}

void SoftButton::setGlyph(std::optional<char16_t> icon)
{
    m_glyph = icon;
    updateGeometry();
    update();
}

void SoftButton::setPrimary(bool primary)
{
    m_primary = primary;
    update();
}

void SoftButton::setAction(std::function<void()> action)
{
    m_action = std::move(action);
    // An empty function disables the button again.
    setEnabled(static_cast<bool>(m_action));
    update();
}

QFont SoftButton::labelFont() const
{
    QFont font = look::bodyFont();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

QSize SoftButton::sizeHint() const
{
    const int textWidth = QFontMetrics(labelFont()).horizontalAdvance(text());
    // The gap only separates the icon from a label. A 52 px label with an icon asks for 28+17+7+52
    // = 104×38, while an icon alone asks for 45×38.
    const int iconWidth = m_glyph ? glyphSize + (text().isEmpty() ? 0 : iconGap) : 0;
    return {horizontalPadding * 2 + iconWidth + textWidth, buttonHeight};
}

void SoftButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One opacity for everything painted below dims the whole disabled button.
    if (!isEnabled()) painter.setOpacity(0.4);

    const QColor green = QColor::fromRgba(look::seedColor);
    const QColor content = m_primary ? QColor(Qt::white) : green;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (m_primary) {
        // A primary button lightens while pressed. A flat one is tinted 6% under the pointer and
        // 12% while pressed.
        painter.fillPath(shape, isDown() ? green.lighter(125) : green);
    } else if (isEnabled() && (underMouse() || isDown())) {
        QColor hover = green;
        hover.setAlphaF(isDown() ? 0.12 : 0.06);
        painter.fillPath(shape, hover);
    }
    if (hasFocus()) {
        QPen focus(QColor::fromRgba(look::scheme().primary), 2);
        painter.setPen(focus);
        painter.drawPath(shape);
    }

    const QFont font = labelFont();
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const int iconWidth = m_glyph ? glyphSize + (text().isEmpty() ? 0 : iconGap) : 0;
    // Centres icon and label together: at width 104, a 76 px group starts at x=14.
    int x = (width() - iconWidth - textWidth) / 2;
    if (m_glyph) {
        look::icon(*m_glyph, content, glyphSize).paint(&painter, QRect(x, (height() - glyphSize) / 2, glyphSize, glyphSize));
        x += iconWidth;
    }
    painter.setFont(font);
    painter.setPen(content);
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace kelvora
