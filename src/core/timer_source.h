#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace kelvora {

// Where deadlines come from. The system source uses precise Qt timers; tests
// use ManualTimers and expire deadlines when they choose, so nothing waits
// for two minutes to test a timeout.
class TimerSource {
public:
    // Destroying the handle cancels the timer.
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    virtual ~TimerSource() = default;
    virtual std::unique_ptr<Handle> start(std::chrono::milliseconds after, std::function<void()> expired) = 0;

    static TimerSource& system();
};

class ManualTimers final : public TimerSource {
public:
    std::unique_ptr<Handle> start(std::chrono::milliseconds after, std::function<void()> expired) override;

    // Expires every pending timer now.
    void expireAll();
    int pending() const;
    std::chrono::milliseconds longestPending() const;
    std::chrono::milliseconds shortestPending() const;   // 0 when none

private:
    struct Entry {
        std::chrono::milliseconds after;
        std::function<void()> expired;
        bool alive = true;
    };
    class ManualHandle;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace kelvora
