#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace kelvora {
namespace detail {

// What a worker call produced: its value or the exception it threw. Catching
// inside the worker keeps exceptions out of QtConcurrent, which would wrap
// them in QUnhandledException.
template <typename R>
struct WorkerOutcome {
    std::optional<R> value;
    std::exception_ptr error;
};

template <>
struct WorkerOutcome<void> {
    std::exception_ptr error;
};

template <typename R, typename Fn, typename... Args>
WorkerOutcome<R> invokeCaught(Fn fn, Args... args)
{
    WorkerOutcome<R> outcome;
    try {
        if constexpr (std::is_void_v<R>) {
            fn(std::move(args)...);
        } else {
            outcome.value.emplace(fn(std::move(args)...));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

} // namespace detail

// Runs fn(args...) on a worker thread and resumes the awaiting coroutine on
// its own thread with the result, rethrowing what the worker threw.
// Pass a function (or a named callable) and its arguments by value; never a
// lambda written inside the co_await expression (GCC 12 destroys it twice).
// `pool` null means the global pool; a pool of one thread runs calls in order.
template <typename Fn, typename... Args>
QCoro::Task<std::invoke_result_t<Fn, Args...>> onWorker(QThreadPool* pool, Fn fn, Args... args)
{
    using R = std::invoke_result_t<Fn, Args...>;
    QThreadPool* target = pool != nullptr ? pool : QThreadPool::globalInstance();
    QFuture<detail::WorkerOutcome<R>> future =
        QtConcurrent::run(target, &detail::invokeCaught<R, Fn, Args...>, std::move(fn), std::move(args)...);
    detail::WorkerOutcome<R> outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

} // namespace kelvora
