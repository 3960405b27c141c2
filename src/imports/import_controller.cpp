#include "imports/import_controller.h"

#include "core/clock.h"
#include "core/file_names.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"
#include "storage/app_store.h"

#include <QElapsedTimer>

namespace kelvora {

// One poll wait: resumed by its timer, or at once by dispose().

namespace {

bool fileExists(QString path) { return files::exists(path); }

bool statusShowsFailure(const QString& status)
{
    return status.contains(QLatin1String("FAIL")) || status.contains(QLatin1String("ERROR"));
}

QString textOf(const Json& obj, const char* key)
{
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it == obj.end() ? QString() : jsonValueText(*it);
}

} // namespace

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

QCoro::Task<void> ImportController::drive(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api)
{
    alive();
    if (task->baseUrl != m_store.settings.value(ConnectionSettings::baseUrl)
        || task->indexId != m_store.settings.value(ConnectionSettings::knowledgeBaseId)) {
        throw UserError(otherKnowledgeBase);
    }

    if (task->fileId.isEmpty()) {
        co_await checkpoint(task, "checking");
        QString path = task->path;
        const bool exists = co_await onWorker(nullptr, &fileExists, path);
        alive();
        if (!exists) throw UserError(copyMissing);
        const QString digest = co_await sha256HexOfFileAsync(path);
        alive();
        if (!task->hash.isEmpty() && task->hash != digest) throw UserError(copyChanged);
        task->hash = digest;
        for (const Book& book : m_store.books) {
            if (book.contentHash() == digest && (book.indexId.isEmpty() || book.indexId == task->indexId)) {
                throw UserError(contentPresent);
            }
        }
        for (const auto& other : m_store.imports) {
            if (other == task) break;
            if (other->hash == digest && other->indexId == task->indexId && other->baseUrl == task->baseUrl) {
                throw UserError(contentPresent);
            }
        }
        task->md5 = co_await md5Base64OfFileAsync(path);
        alive();
        task->cloudName = QStringLiteral("folvane-%1-%2.%3").arg(task->id, task->hash, fileNames::extensionOf(task->path));

        bool registered = false;
        if (task->registerPending) {
            QString cloudName = task->cloudName;
            const std::optional<QString> found = co_await api->findRegistered(std::move(cloudName));
            alive();
            if (!found) {
                lookupMissed(*task);
                throw UserError(registrationUnknown);
            }
            // An entry without an id proves nothing: the flag stays set.
            if (found->isEmpty()) throw UserError(noFileId);
            task->fileId = *found;
            registered = true;
        }
        if (!registered) {
            if (!task->uploaded) co_await upload(task, api);
            co_await pendingCheckpoint(task, &ImportTask::registerPending, "registering");
            Json body = Json::object();
            body["leaseId"] = jsonText(task->leaseId);
            body["category"] = "default";
            body["categoryType"] = "UNSTRUCTURED";
            body["parser"] = "AUTO_SELECT";
            QString registerPath = ImportApi::addFilePath;
            Json answer;
            try {
                answer = co_await api->request(std::move(registerPath), std::move(body), false);
            } catch (const ImportRejected&) {
                // Nothing was registered: the next run starts with a fresh lease and upload.
                task->registerPending = false;
                task->uploaded = false;
                task->leaseId.clear();
                throw;
            }
            alive();
            task->fileId = textOf(answer, "fileId");
            if (task->fileId.isEmpty()) throw UserError(noFileId);
        }
        task->registerPending = false;
        co_await saveLibrary();
    }

    if (task->jobId.isEmpty()) {
        co_await checkpoint(task, "parsing");
        for (;;) {
            QString path = ImportApi::describePath;
            Json body = Json{{"fileId", jsonText(task->fileId)}};
            const Json answer = co_await api->request(std::move(path), std::move(body), false);
            alive();
            task->cloudStatus = textOf(answer, "status");
            notify();
            if (task->cloudStatus == QLatin1String("PARSE_SUCCESS")) break;
            if (task->cloudStatus == QLatin1String("FAIL") || task->cloudStatus == QLatin1String("PARSE_FAILED")
                || task->cloudStatus == QLatin1String("FAILED")) {
                throw UserError(parseFailed);
            }
            co_await delay();
        }
        if (!task->submitPending) {
            co_await pendingCheckpoint(task, &ImportTask::submitPending, "submitting");
            Json answer;
            try {
                QString indexId = task->indexId;
                QString fileId = task->fileId;
                answer = co_await api->submit(std::move(indexId), std::move(fileId));
            } catch (const ImportRejected&) {
                task->submitPending = false;
                throw;
            }
            alive();
            task->jobId = textOf(answer, "ingestionId");
            if (task->jobId.isEmpty()) throw UserError(noJobId);
            task->submitPending = false;
            co_await saveLibrary();
        } else {
            QString indexId = task->indexId;
            QString fileId = task->fileId;
            const std::optional<Json> entry = co_await api->findIndexed(std::move(indexId), std::move(fileId));
            alive();
            if (!entry) {
                lookupMissed(*task);
                throw UserError(submissionUnknown);
            }
            task->jobId = textOf(*entry, "ingestion_id");
            if (textOf(*entry, "status") == QLatin1String("FINISH")) {
                task->submitPending = false;
                co_await finish(task);
                co_return;
            }
            if (task->jobId.isEmpty()) throw UserError(entryWithoutJob);
            task->submitPending = false;
        }
    }
    co_await waitForIndex(task, api);
}

QCoro::Task<void> ImportController::upload(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api)
{
    task->sentBytes = 0;
    co_await checkpoint(task, "uploading");
    Json body = Json::object();
    body["category"] = "default";
    body["fileName"] = jsonText(task->cloudName);
    body["sizeBytes"] = jsonText(QString::number(task->size));
    body["contentMd5"] = jsonText(task->md5);
    body["categoryType"] = "UNSTRUCTURED";
    QString path = ImportApi::leasePath;
    const Json lease = co_await api->request(std::move(path), std::move(body), false);
    alive();
    QString leaseId = textOf(lease, "leaseId");
    if (!lease.contains("leaseId")) leaseId = textOf(lease, "fileUploadLeaseId");
    if (leaseId.isEmpty()) throw UserError(leaseWithoutId);
    task->leaseId = leaseId;
    co_await saveLibrary();

    QElapsedTimer sinceReport;
    sinceReport.start();
    std::weak_ptr<ImportTask> watched = task;
    ImportController* self = this;
    std::function<void(qint64)> progress = [watched, self, sinceReport](qint64 sent) mutable {
        auto t = watched.lock();
        if (!t) return;
        t->sentBytes = sent;
        if (sinceReport.elapsed() > progressEveryMs) {
            sinceReport.restart();
            self->notify();
        }
    };
    const auto param = lease.find("param");
    Json leaseParam = param != lease.end() ? *param : Json::object();
    QString file = task->path;
    co_await api->upload(std::move(leaseParam), std::move(file), std::move(progress));
    alive();
    task->uploaded = true;
}

QCoro::Task<void> ImportController::waitForIndex(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api)
{
    co_await checkpoint(task, "indexing");
    for (;;) {
        Json query = Json::object();
        query["index_id"] = jsonText(task->indexId);
        query["job_id"] = jsonText(task->jobId);
        query["page_size"] = 100;
        QString path = ImportApi::jobStatusPath;
        const Json answer = co_await api->request(std::move(path), std::move(query), true);
        alive();
        const auto rowsIt = answer.find("rows");
        const Json rows = (rowsIt != answer.end() && rowsIt->is_array()) ? *rowsIt : Json::array();
        QString status;
        for (const Json& row : rows) {
            if (row.is_object() && textOf(row, "doc_id") == task->fileId) {
                status = textOf(row, "status");
                break;
            }
        }
        const QString ingestion = textOf(answer, "ingestion_status");
        if (status.isEmpty()) status = ingestion;
        task->cloudStatus = status;
        notify();
        if (indexedDocument(rows, task->fileId)) {
            co_await finish(task);
            co_return;
        }
        if (statusShowsFailure(status) || ingestion == QLatin1String("COMPLETED")) {
            throw UserError(notIndexed(status));
        }
        co_await delay();
    }
}

QCoro::Task<void> ImportController::finish(std::shared_ptr<ImportTask> task)
{
    alive();
    bool present = false;
    for (const Book& book : m_store.books) present = present || book.id == task->fileId;
    if (!present) {
        Book book;
        book.id = task->fileId;
        book.title = task->title;
        book.path = task->path;
        book.color = Book::importedColor;
        book.fingerprint = task->hash;
        book.indexId = task->indexId;
        book.details = task->details;
        m_store.books.append(book);
    }
    task->stage = QStringLiteral("ready");
    task->error.clear();
    co_await saveLibrary();
    notify();
}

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
    if (!task->jobId.isEmpty() && statusShowsFailure(task->cloudStatus)) {
        task->jobId.clear();
        task->submitPending = false;
    }
    co_await requeue(task);
}

} // namespace kelvora
