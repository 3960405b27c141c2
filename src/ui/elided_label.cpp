/*
 * Holds the whole text and shows it cut to the label's current width. It fits again whenever the
 * text or the width changes, and the tooltip carries the whole text only while it is cut.
 */
#include "ui/elided_label.h"

#include "ui/look.h"

namespace kelvora {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // Ignored: the layout sets the width whatever the hints say, so a long text never widens the
    // row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text)
{
    // An unchanged text is skipped, but only once something is on show, so the first call always
    // fits.
    if (text == m_full && !QLabel::text().isEmpty()) return;
    m_full = text;
    fit();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2, fontMetrics().height()}; }

QSize ElidedLabel::sizeHint() const { return {fontMetrics().horizontalAdvance(m_full) + 2, fontMetrics().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width());
    if (shown != QLabel::text()) QLabel::setText(shown);
    // The tooltip is cleared when the text fits, so a label that fits shows no tooltip.
    setToolTip(shown == m_full ? QString() : look::plainToolTip(m_full));
}

} // namespace kelvora
