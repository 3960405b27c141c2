#pragma once

#include "core/timer_source.h"

#include <chrono>
#include <coroutine>
#include <memory>

namespace kelvora {

// A wait that a coroutine co_awaits, timed by a TimerSource (so tests expire
// it at will). The coroutine is resumed on the next turn of the event loop,
// never inside the timer's own call, and at most once. wake() ends the wait
// early, for example when its owner is being disposed. When the awaiting
// coroutine is dropped its timer goes with it and nothing resumes.
class Pause {
public:
    Pause(TimerSource& timers, std::chrono::milliseconds after);

    // Ends the wait now; nothing happens when it has already ended or has not
    // started yet.
    void wake() const;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() noexcept;

private:
    struct State;
    static void resumeLater(const std::weak_ptr<State>& state);

    TimerSource* m_timers;
    std::chrono::milliseconds m_after;
    std::shared_ptr<State> m_state;
};

} // namespace kelvora
