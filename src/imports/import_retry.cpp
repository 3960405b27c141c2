// Sending a stopped import task on again: a retry from where it stopped, or
// the resend of a guarded request that look-ups could not find long after it
// was sent; and the count of those look-ups that decides when a resend is offered.
#include "imports/import_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/timestamp.h"
#include "imports/index_status.h"

#include <chrono>
#include <memory>

namespace kelvora {

void ImportController::lookupMissed(ImportTask& task)
{
    // The first miss may come while the request is still on its way at the
    // provider; a later one counts only once the flag has stood long enough
    // for any such request to have been carried out or dropped.
    const Timestamp now = appClock().now();
    if (task.pendingSince.isEmpty()) task.pendingSince = now.toIsoText();   // saved before these were kept
    if (task.lookupMisses == 0) {
        task.lookupMisses = 1;
        return;
    }
    qint64 savedAt = now.microsSinceEpoch();
    try {
        savedAt = Timestamp::parseIso(task.pendingSince).microsSinceEpoch();
    } catch (const FormatError&) {
        task.pendingSince = now.toIsoText();
    }
    const qint64 waited = now.microsSinceEpoch() - savedAt;
    if (waited >= std::chrono::duration_cast<std::chrono::microseconds>(resendAfter).count()) ++task.lookupMisses;
}

QCoro::Task<void> ImportController::resend(std::shared_ptr<ImportTask> task)
{
    if (m_disposed || !task || m_running.contains(task->id) || !task->resendOffered()) co_return;
    if (task->registerPending) {
        // The lease of a registration this old may have lapsed: a fresh lease
        // and upload precede the new registration.
        task->registerPending = false;
        task->uploaded = false;
        task->leaseId.clear();
    } else {
        task->submitPending = false;
        task->jobId.clear();
    }
    task->pendingSince.clear();
    task->lookupMisses = 0;
    task->error.clear();
    co_await requeue(task);
}

QCoro::Task<void> ImportController::requeue(std::shared_ptr<ImportTask> task)
{
    // A queue entry that could not be saved still runs: the run saves each
    // of its own stages, and a task stopped again says why.
    try {
        co_await checkpoint(task, "queued");
    } catch (...) {
        if (m_disposed) co_return;
        notify();
    }
    start();
}

QCoro::Task<void> ImportController::retry(std::shared_ptr<ImportTask> task)
{
    if (m_disposed || !task || m_running.contains(task->id) || task->ready()) co_return;
    task->error.clear();
    if (!task->jobId.isEmpty() && indexStatusShowsFailure(task->cloudStatus)) {
        task->jobId.clear();
        task->submitPending = false;
    }
    co_await requeue(task);
}

} // namespace kelvora
