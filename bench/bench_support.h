#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

namespace kelvora::bench {

// Milliseconds of a shell command, run to completion.
double timeCommand(const QString& program, const QStringList& arguments);

double median(std::vector<double> values);

// Watches the event loop while work runs: a 1 ms precise timer notes the
// longest gap between its ticks, which is the longest the loop was stalled.
class StallWatch {
public:
    StallWatch();
    double longestStallMs() const { return m_longest / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::exception_ptr* error, bool* done, QEventLoop* loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

// Runs a coroutine to its end on a nested event loop; returns milliseconds.
template <typename T>
double timeTask(QCoro::Task<T>&& task, QElapsedTimer started)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive<T>(std::move(task), &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return started.nsecsElapsed() / 1e6;
}

} // namespace kelvora::bench
