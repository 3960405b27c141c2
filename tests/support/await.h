#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace kelvora::test {
namespace detail {

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>* value,
                        std::exception_ptr* error, bool* done, QEventLoop* loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            value->emplace(true);
        } else {
            value->emplace(co_await std::move(task));
        }
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

} // namespace detail

// Runs a coroutine to completion on a nested event loop and returns its value
// or rethrows its failure. (QCoro::waitFor hangs when the task throws.)
template <typename T>
T await(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive<T>(std::move(task), &value, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
}

} // namespace kelvora::test

#include "core/errors.h"

#include <QString>

namespace kelvora::test {

// The text of the failure a coroutine ends with, or "(no failure)".
template <typename T>
QString failureOf(QCoro::Task<T>&& task)
{
    try {
        await(std::move(task));
    } catch (const KelvoraError& e) {
        return e.text();
    }
    return QStringLiteral("(no failure)");
}

} // namespace kelvora::test
