/*
 * Hands out one-shot deadlines that call a function when they expire, either from real Qt timers
 * or from ManualTimers, which fire only when a test calls expireAll. A handle owns its deadline: a
 * QtHandle owns its QTimer, so destroying the handle stops the timer. A ManualHandle shares an
 * Entry with ManualTimers' list and marks it dead when destroyed, so a cancelled entry is skipped
 * and not counted.
 */
#include "core/timer_source.h"

#include <optional>

#include <QTimer>

namespace kelvora {
namespace {

class QtHandle final : public TimerSource::Handle {
public:
    QtHandle(std::chrono::milliseconds after, std::function<void()> expired)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(expired));
        m_timer.start(after);
    }

private:
    QTimer m_timer;
};

class SystemTimers final : public TimerSource {
public:
    std::unique_ptr<Handle> start(std::chrono::milliseconds after, std::function<void()> expired) override
    {
        return std::make_unique<QtHandle>(after, std::move(expired));
    }
};

} // namespace

TimerSource& TimerSource::system()
{
    static SystemTimers timers;
    return timers;
}

class ManualTimers::ManualHandle final : public TimerSource::Handle {
public:
    explicit ManualHandle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    // The entry outlives the handle through the shared pointer and stays in m_entries until the
    // next expireAll, so cancelling only clears `alive`, which every query and expireAll check.
    ~ManualHandle() override { m_entry->alive = false; }

private:
    std::shared_ptr<Entry> m_entry;
};

std::unique_ptr<TimerSource::Handle> ManualTimers::start(std::chrono::milliseconds after, std::function<void()> expired)
{
    auto entry = std::make_shared<Entry>(Entry{after, std::move(expired)});
    m_entries.push_back(entry);
    return std::make_unique<ManualHandle>(entry);
}

void ManualTimers::expireAll()
{
    // The list is copied and cleared before any callback runs. A timer started inside a callback
    // then waits for the next expireAll instead of firing in this pass. A handle destroyed by an
    // earlier callback is still seen as dead here.
    const auto due = m_entries;
    m_entries.clear();
    for (const auto& entry : due) {
        if (entry->alive) {
            entry->alive = false;
            entry->expired();
        }
    }
}

int ManualTimers::pending() const
{
    int count = 0;
    for (const auto& entry : m_entries) count += entry->alive ? 1 : 0;
    return count;
}

std::chrono::milliseconds ManualTimers::longestPending() const
{
    std::chrono::milliseconds longest{0};
    for (const auto& entry : m_entries) {
        if (entry->alive) longest = std::max(longest, entry->after);
    }
    return longest;
}

std::chrono::milliseconds ManualTimers::shortestPending() const
{
    std::optional<std::chrono::milliseconds> shortest;
    for (const auto& entry : m_entries) {
        if (entry->alive && (!shortest || entry->after < *shortest)) shortest = entry->after;
    }
    // With live entries of 300 ms and 120 ms this gives 120 ms; with none alive it gives 0.
    return shortest.value_or(std::chrono::milliseconds{0});
}

} // namespace kelvora
