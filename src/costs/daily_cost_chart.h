#pragma once

#include "costs/cost_view.h"

#include <QWidget>

namespace kelvora {

// A small bar chart of the month: the estimated amount of each day, days with
// records that could not be priced marked under their bar (their amount is
// missing from the bar). Hovering a day tells its figures.
class DailyCostChart : public QWidget {
    Q_OBJECT

public:
    static inline const QString unpricedLegend = QStringLiteral("当天有无法估价的记录");

    explicit DailyCostChart(QWidget* parent = nullptr);

    void setDays(const DailyCosts& days);
    const DailyCosts& days() const { return m_days; }

    // The tooltip text of one day (1-based).
    QString dayText(int day) const;
    QRect barArea() const;
    int dayAt(const QPoint& point) const;

    QSize sizeHint() const override { return {420, 128}; }
    QSize minimumSizeHint() const override { return {240, 128}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    DailyCosts m_days;
};

} // namespace kelvora
