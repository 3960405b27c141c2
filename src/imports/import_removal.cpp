// Removing a stopped import task: the way out for a task that cannot or
// should not go on. What it may have left in the cloud goes first, by the
// same road book deletion takes; then the task and its retained copy.

#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"
#include "imports/cloud_file_removal.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"

#include <QDir>
#include <QFileInfo>

namespace kelvora {
namespace {

// The copy and, when it was the last thing in it, its digest folder.
void removeRetainedCopy(QString path)
{
    files::removeIfExists(path);
    QDir().rmdir(QFileInfo(path).absolutePath());   // refuses a folder that still holds files
}

} // namespace

QCoro::Task<void> ImportController::removeTask(std::shared_ptr<ImportTask> task)
{
    if (m_disposed || !task || !task->failed() || m_running.contains(task->id)) co_return;
    std::shared_ptr<ImportController> self = shared_from_this();
    // The removal holds the task's slot, so neither a retry nor a second
    // removal starts meanwhile, and dispose() closes its client.
    std::shared_ptr<ImportApi> api = m_factory(m_store.settings);
    m_running.insert(task->id, api);
    notify();
    std::exception_ptr failure;
    try {
        co_await removeTaskWith(task, api);
    } catch (...) {
        failure = std::current_exception();
    }
    api->close();
    m_running.remove(task->id);
    if (m_disposed) co_return;
    notify();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ImportController::removeTaskWith(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api)
{
    QString fileId = task->fileId;
    if (fileId.isEmpty() && task->registerPending && !task->cloudName.isEmpty()) {
        // A registration whose outcome was never seen may have gone through.
        QString cloudName = task->cloudName;
        const std::optional<QString> found = co_await api->findRegistered(std::move(cloudName));
        alive();
        if (found) fileId = *found;
    }
    bool shelved = false;
    for (const Book& book : m_store.books) shelved = shelved || (!fileId.isEmpty() && book.id == fileId);
    if (!fileId.isEmpty() && !shelved && !m_cloudRemoved.contains(task->id)) {
        const ConnectionSettings& settings = m_store.settings;
        if (task->indexId != settings.value(ConnectionSettings::knowledgeBaseId)
            || (!settings.managed() && task->baseUrl != settings.value(ConnectionSettings::baseUrl))) {
            throw UserError(otherKnowledgeBase);
        }
        QString indexId = task->indexId;
        co_await CloudFileRemoval::run(api.get(), &m_timers, std::move(indexId), std::move(fileId));
        alive();
        m_cloudRemoved.insert(task->id);
    }

    const qsizetype at = m_store.imports.indexOf(task);
    if (at < 0) co_return;
    m_store.imports.removeAt(at);
    try {
        co_await m_store.save();
    } catch (...) {
        if (m_disposed) throw;
        // Only this task comes back: what others changed meanwhile stays.
        m_store.imports.insert(std::min(at, m_store.imports.size()), task);
        if (m_cloudRemoved.contains(task->id)) throw UserError(removedOnlyInCloud);
        throw;
    }
    m_cloudRemoved.remove(task->id);
    alive();
    bool inUse = false;
    for (const Book& book : m_store.books) inUse = inUse || book.path == task->path;
    for (const auto& other : m_store.imports) inUse = inUse || other->path == task->path;
    if (!inUse && task->path.startsWith(m_store.bookFiles.directory() + QLatin1Char('/'))) {
        QString path = task->path;
        try {
            co_await onWorker(nullptr, &removeRetainedCopy, std::move(path));
        } catch (...) {
            // A copy left behind harms nothing: adding the file again finds it.
        }
    }
}

} // namespace kelvora
