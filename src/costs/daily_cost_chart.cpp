/*
 * Draws the month's per-day amounts as bars scaled to the largest day, with an amber dot under
 * each day that has unpriced records and a legend below. setDays stores a DailyCosts and repaints.
 * paintEvent, dayAt and the tooltip all place days through barArea, so drawing and hovering agree
 * on which slot is which day. dayText and paintEvent read amounts and unpriced at the same index,
 * so both lists need one entry per day.
 */
#include "costs/daily_cost_chart.h"

#include "ui/look.h"
#include "costs/price_rule.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

namespace kelvora {
namespace {

constexpr int axisWidth = 64;     // the scale's text at the left
// These three bands sit under the bars in this order. barArea takes all of them and a 6-pixel top
// gap from the height, so at the fixed 128 pixels the bars get 76.
constexpr int markHeight = 12;    // the row of unpriced marks under the bars
constexpr int labelHeight = 16;   // day numbers
constexpr int legendHeight = 18;

} // namespace

DailyCostChart::DailyCostChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("daily-cost-chart"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
}

void DailyCostChart::setDays(const DailyCosts& days)
{
    m_days = days;
    update();
}

QRect DailyCostChart::barArea() const
{
    return QRect(axisWidth, 6, width() - axisWidth - 4, height() - 6 - markHeight - labelHeight - legendHeight);
}

int DailyCostChart::dayAt(const QPoint& point) const
{
    const QRect area = barArea();
    const int days = int(m_days.amounts.size());
    // A result of 0 means no day: there is no data, or the pointer is over the axis text or the
    // right margin.
    if (days == 0 || point.x() < area.left() || point.x() > area.right()) return 0;
    // Maps the x offset to its slot. With a 300-pixel area and 30 days, an offset of 150 gives 150
    // × 30 / 300 = 15, which is day 16. The clamp keeps the result within 1..days.
    return std::clamp(int((point.x() - area.left()) * days / double(area.width())) + 1, 1, days);
}

QString DailyCostChart::dayText(int day) const
{
    if (day < 1 || day > m_days.amounts.size()) return {};
    QString text = m_days.first.addDays(day - 1).toString(QStringLiteral("MM-dd")) + QStringLiteral(" · ") +
                   displayMoney(m_days.amounts[day - 1]);
    if (m_days.unpriced[day - 1] > 0) {
        text += QStringLiteral(" · ") + QString::number(m_days.unpriced[day - 1]) + QStringLiteral(" 条待核实");
    }
    return text;
}

bool DailyCostChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = dayText(dayAt(help->pos()));
        if (text.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), look::plainToolTip(text), this);
        }
        // The event is consumed either way, and an empty text hides any tooltip still shown for
        // another day.
        return true;
    }
    return QWidget::event(event);
}

void DailyCostChart::paintEvent(QPaintEvent*)
{
    const ColorScheme& s = look::scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = barArea();
    const int days = int(m_days.amounts.size());
    // Nothing at all is drawn, not even the axis or the legend, when there are no days or the
    // widget is too small for a bar area.
    if (days == 0 || area.width() <= 0 || area.height() <= 0) return;

    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    const QColor grey = QColor::fromRgba(s.onSurfaceVariant);
    const QColor rule = QColor::fromRgba(s.outlineVariant);
    const QColor bar = QColor::fromRgba(look::seedColor);
    const QColor warning(0xC7, 0x77, 0x00);   // amber: looked at, not alarming

    // The scale: the largest day at the top, nothing at the bottom.
    const double highest = *std::max_element(m_days.amounts.cbegin(), m_days.amounts.cend());
    painter.setPen(rule);
    painter.drawLine(area.left(), area.bottom(), area.right(), area.bottom());
    if (highest > 0) {
        painter.setPen(QPen(rule, 1, Qt::DashLine));
        painter.drawLine(area.left(), area.top(), area.right(), area.top());
        painter.setPen(grey);
        painter.drawText(QRect(0, area.top() - 7, axisWidth - 8, 14), Qt::AlignRight | Qt::AlignVCenter,
                         displayMoney(highest));
    }
    painter.setPen(grey);
    painter.drawText(QRect(0, area.bottom() - 7, axisWidth - 8, 14), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("¥0"));

    const double slot = area.width() / double(days);
    const double barWidth = std::max(2.0, slot * 0.62);
    for (int i = 0; i < days; ++i) {
        const double centre = area.left() + slot * (i + 0.5);
        const double amount = m_days.amounts[i];
        // A bar needs a positive amount and a positive top day. With highest 10 and an area 76
        // high, an amount of 0.05 gives 0.38 pixels, which is raised to 2.
        if (amount > 0 && highest > 0) {
            // Any spend shows at least a sliver, however small beside the top day.
            const double h = std::max(2.0, area.height() * amount / highest);
            QPainterPath path;
            path.addRoundedRect(QRectF(centre - barWidth / 2, area.bottom() - h, barWidth, h), 2, 2);
            painter.fillPath(path, bar);
        }
        if (m_days.unpriced[i] > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(warning);
            painter.drawEllipse(QPointF(centre, area.bottom() + markHeight / 2.0 + 1), 3, 3);
        }
        // Day numbers: 1, 5, 10, … and the last day, never two side by side.
        const int day = i + 1;
        // With 31 days this labels 1, 5, 10, 15, 20, 25 and 31; 30 is dropped because it would sit
        // next to 31. With 30 days, 30 shows as the last day.
        if (day == 1 || (day % 5 == 0 && days - day >= 2) || day == days) {
            painter.setPen(grey);
            painter.drawText(QRectF(centre - 12, area.bottom() + markHeight, 24, labelHeight), Qt::AlignCenter,
                             QString::number(day));
        }
    }

    // The legend of the marks.
    const int legendTop = height() - legendHeight + 2;
    // The legend sits in the last band, its dot lined up with the bars' left edge and its text
    // just after it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(warning);
    painter.drawEllipse(QPointF(area.left() + 4, legendTop + legendHeight / 2.0 - 1), 3, 3);
    painter.setPen(grey);
    painter.drawText(QRect(area.left() + 12, legendTop, area.width() - 12, legendHeight - 2), Qt::AlignLeft | Qt::AlignVCenter,
                     unpricedLegend);
}

} // namespace kelvora
