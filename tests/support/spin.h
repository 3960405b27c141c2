#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace kelvora::test {

// Runs the event loop until `done` holds (work on workers and queued
// signals finish) or a generous deadline passes; answers whether it held.
// Between events it sleeps rather than spins, so on a busy machine the
// workers it waits for get the processor; a short tick re-checks `done`
// when nothing arrives (a flag set by another thread without an event).
inline bool spinUntil(const std::function<bool()>& done, int deadlineMs = 20000)
{
    const QDeadlineTimer deadline(deadlineMs);
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace kelvora::test
