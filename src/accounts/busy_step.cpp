/*
 * Wraps one account-screen step in BusyLine bookkeeping, redrawing through render after each
 * change.
 */
#include "accounts/busy_step.h"

#include "accounts/clean_error.h"

namespace kelvora {

QCoro::Task<void> runBusyStep(QPointer<QObject> screen, BusyLine* line, std::function<void()> render,
                              std::function<QCoro::Task<void>()> step)
{
    line->busy = true;
    line->message.clear();
    render();
    try {
        // The step is started inside the try, so a throw while creating the task is caught too.
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
        if (!screen) co_return;
        line->message = cleanError(std::current_exception());
    }
    if (!screen) co_return;
    line->busy = false;
    render();
}

} // namespace kelvora
