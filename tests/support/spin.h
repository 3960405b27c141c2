#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

namespace kelvora::test {

// Runs the event loop until `done` holds (work on workers and queued
// signals finish) or a generous deadline passes; answers whether it held.
inline bool spinUntil(const std::function<bool()>& done, int deadlineMs = 20000)
{
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace kelvora::test
