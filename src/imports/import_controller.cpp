// The import controller's life and its runs: the saved checkpoints every
// stage goes through, the queue that starts at most two runs at a time, and
// a run's end. The stages themselves, retries and resends, adding files and
// removing tasks are in files beside this one.
#include "imports/import_controller.h"

#include "core/clock.h"
#include "core/errors.h"
#include "storage/app_store.h"

#include <exception>
#include <memory>

namespace kelvora {

QString ImportController::notIndexed(const QString& status)
{
    return QStringLiteral("该书未成功入库（%1），任务已保留，可重试核对。").arg(status);
}

std::shared_ptr<ImportController> ImportController::create(AppStore& store, ApiFactory factory, TimerSource& timers)
{
    return std::make_shared<ImportController>(store, std::move(factory), timers);
}

ImportController::ImportController(AppStore& store, ApiFactory factory, TimerSource& timers)
    : m_store(store), m_factory(std::move(factory)), m_timers(timers)
{
    if (!m_factory) {
        m_factory = [](const ConnectionSettings& settings) { return std::make_unique<ImportApi>(settings); };
    }
}

ImportController::~ImportController() = default;

void ImportController::alive() const
{
    if (m_disposed) throw UserError(closedMessage);
}

void ImportController::notify()
{
    if (!m_disposed) Q_EMIT changed();
}

int ImportController::pending() const
{
    int count = 0;
    for (const auto& task : m_store.imports) count += task->active() ? 1 : 0;
    return count;
}

void ImportController::dispose()
{
    if (m_disposed) return;
    m_disposed = true;
    for (const auto& api : m_running) api->close();
    const auto pauses = m_pauses;
    for (const auto& pause : pauses) pause->wake();
    disconnect(this, &ImportController::changed, nullptr, nullptr);
}

// One poll wait: resumed by its timer, or at once by dispose().
QCoro::Task<void> ImportController::delay()
{
    alive();
    auto pause = std::make_shared<Pause>(m_timers, pollInterval);
    m_pauses.insert(pause);
    co_await *pause;
    m_pauses.erase(pause);
    alive();
}

QCoro::Task<void> ImportController::saveLibrary()
{
    alive();
    co_await m_store.save();
    alive();
}

QCoro::Task<void> ImportController::checkpoint(std::shared_ptr<ImportTask> task, const char* stage)
{
    alive();
    task->stage = QString::fromLatin1(stage);
    co_await saveLibrary();
    notify();
}

QCoro::Task<void> ImportController::pendingCheckpoint(std::shared_ptr<ImportTask> task, bool ImportTask::*flag,
                                                      const char* stage)
{
    // The flag guards a request that is about to be sent; it is in force only
    // once it is on disk. A save that fails leaves it as it was, since nothing
    // has been sent yet.
    alive();
    task->stage = QString::fromLatin1(stage);
    (*task).*flag = true;
    task->pendingSince = appClock().now().toIsoText();
    task->lookupMisses = 0;
    try {
        co_await m_store.save();
    } catch (...) {
        (*task).*flag = false;
        throw;
    }
    alive();
    notify();
}

void ImportController::start()
{
    if (m_disposed) return;
    const auto tasks = m_store.imports;
    for (const auto& task : tasks) {
        if (m_running.size() >= 2) break;
        if (!task->active() || m_running.contains(task->id)) continue;
        std::shared_ptr<ImportApi> api = m_factory(m_store.settings);
        if (api->ledger == nullptr) api->ledger = &m_store.ledger;
        api->operation = QStringLiteral("import-") + task->id;
        api->title = task->title;
        m_running.insert(task->id, api);
        run(shared_from_this(), task, api);
    }
}

QCoro::Task<void> ImportController::run(std::shared_ptr<ImportController> self, std::shared_ptr<ImportTask> task,
                                        std::shared_ptr<ImportApi> api)
{
    std::exception_ptr failure;
    try {
        co_await self->drive(task, api);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !self->m_disposed) {
        try {
            co_await self->failRun(task, failure);
        } catch (...) {
        }
    }
    api->close();
    self->m_running.remove(task->id);
    if (!self->m_disposed) {
        self->notify();
        self->start();
    }
}

QCoro::Task<void> ImportController::failRun(std::shared_ptr<ImportTask> task, std::exception_ptr failure)
{
    QString text = otherFailure;
    try {
        std::rethrow_exception(failure);
    } catch (const UserError& e) {
        text = e.text();
    } catch (const TimeoutError&) {
        text = timedOut;
    } catch (...) {
    }
    task->stage = QStringLiteral("failed");
    task->error = text;
    bool saved = true;
    try {
        co_await m_store.save();
    } catch (...) {
        saved = false;
    }
    if (m_disposed) co_return;
    if (!saved) m_message = taskNotSaved;
    notify();
}

} // namespace kelvora
