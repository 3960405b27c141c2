/*
 * Turns a ring indicator through a chain of timer callbacks from the injected TimerSource. Showing
 * the widget starts the chain when no tick is pending; each tick advances the angle by `step`
 * degrees, repaints and books the next tick. Hiding drops the pending handle, so the next show
 * starts a new chain. Painting draws a faint full ring with a 100-degree arc on top whose start
 * follows the angle.
 */
#include "ui/spinner.h"

#include "ui/look.h"

#include <QPainter>

namespace kelvora {

Spinner::Spinner(int size, TimerSource& timers, QWidget* parent) : QWidget(parent), m_timers(timers)
{
    setObjectName(QStringLiteral("spinner"));
    setFixedSize(size, size);
}

Spinner::~Spinner() = default;

void Spinner::schedule()
{
    m_next = m_timers.start(tick, [this] {
        // At 24 degrees a tick the angle comes back to 0 after 15 ticks, that is 600 ms at the 40
        // ms tick.
        m_angle = (m_angle + step) % 360;
        update();
        schedule();
    });
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_next) schedule();
}

void Spinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_next.reset();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Stroke width scales with the widget, never thinner than 2 px: size 24 gives 3 px, size 12
    // gives 2 px; the box is inset by that width so the stroke stays inside the widget.
    const qreal pen = std::max(2.0, width() / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = QColor::fromRgba(look::seedColor);
    track.setAlphaF(0.12);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(QColor::fromRgba(look::seedColor), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock.
    painter.drawArc(box, (90 - m_angle) * 16, -100 * 16);
}

} // namespace kelvora
