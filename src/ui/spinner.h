#pragma once

#include "core/timer_source.h"

#include <QWidget>

#include <memory>

namespace kelvora {

// A small turning arc that shows work is under way. It turns only while it
// is shown, one step per tick of the timer source.
class Spinner : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds tick{40};
    static constexpr int step = 24;   // degrees per tick

    explicit Spinner(int size, TimerSource& timers = TimerSource::system(), QWidget* parent = nullptr);
    ~Spinner() override;

    int angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void schedule();

    TimerSource& m_timers;
    std::unique_ptr<TimerSource::Handle> m_next;
    int m_angle = 0;
};

} // namespace kelvora
