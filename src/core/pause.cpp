/*
 * Suspends a coroutine until its timer fires or wake() is called, then resumes it through a queued
 * call on the application object.
 */
#include "core/pause.h"

#include <QCoreApplication>

namespace kelvora {

struct Pause::State {
    std::coroutine_handle<> handle;
    std::unique_ptr<TimerSource::Handle> timer;
    bool resumed = false;
};

Pause::Pause(TimerSource& timers, std::chrono::milliseconds after)
    : m_timers(&timers), m_after(after), m_state(std::make_shared<State>())
{
}

void Pause::await_suspend(std::coroutine_handle<> handle)
{
    m_state->handle = handle;
    // The timer holds only a weak reference, so a firing after the Pause's state is gone does
    // nothing.
    std::weak_ptr<State> weak = m_state;
    m_state->timer = m_timers->start(m_after, [weak] { resumeLater(weak); });
}

void Pause::await_resume() noexcept { m_state->timer.reset(); }

void Pause::wake() const { resumeLater(m_state); }

void Pause::resumeLater(const std::weak_ptr<State>& state)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state] {
            const auto alive = state.lock();
            // resumed turns a second firing or wake into a no-op, and a null handle means the wait
            // has not started.
            if (!alive || alive->resumed || !alive->handle) return;
            alive->resumed = true;
            alive->handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace kelvora
