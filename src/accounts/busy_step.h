#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>

namespace kelvora {

// What an account screen shows while one of its steps runs.
struct BusyLine {
    bool busy = false;
    QString message;
};

// Runs one step of an account screen (send a code, sign in, claim a library):
// the screen is busy with its message cleared while the step runs; a failure
// becomes its message through cleanError; then it is no longer busy. `render`
// redraws the screen after each change. Nothing is touched once `screen` is
// gone. `step` must not be a coroutine lambda (its captures would dangle):
// let it return a member coroutine's task.
QCoro::Task<void> runBusyStep(QPointer<QObject> screen, BusyLine* line, std::function<void()> render,
                              std::function<QCoro::Task<void>()> step);

} // namespace kelvora
