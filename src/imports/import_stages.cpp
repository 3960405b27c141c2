// The stages one import task is driven through: the retained copy checked
// and digested, the upload and registration, parsing, the index job and
// indexing, and the book put on the shelf. A guarded request whose outcome
// was lost is looked up again instead of being sent twice.
#include "imports/import_controller.h"

#include "core/errors.h"
#include "core/digests.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/json_fields.h"
#include "core/worker.h"
#include "imports/epub_upload.h"
#include "imports/index_status.h"
#include "storage/app_store.h"

#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>

namespace kelvora {
namespace {

// The retained copy is looked at on a worker: a stat may be slow.
bool retainedCopyExists(QString path) { return files::exists(path); }

// A text field of a provider's answer; empty when the answer has none.
QString importAnswerText(const Json& obj, const char* key)
{
    // An answer that is not an object, or lacks the key, gives an empty text. Callers treat that
    // as a missing id or status and stop the task.
    if (!obj.is_object()) return {};
    const auto it = obj.find(key);
    return it == obj.end() ? QString() : jsonValueText(*it);
}

} // namespace

// Each stage is skipped when its result already sits on the task. A file id skips checking, upload
// and registration, and a job id skips parsing and submission, so a rerun resumes where the last
// one stopped.
QCoro::Task<void> ImportController::drive(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api)
{
    alive();
    // A task made against another base URL or knowledge base stops here, before anything goes out
    // with the current settings. Unlike removal, a managed connection gets no exception.
    if (task->baseUrl != m_store.settings.value(ConnectionSettings::baseUrl)
        || task->indexId != m_store.settings.value(ConnectionSettings::knowledgeBaseId)) {
        throw UserError(otherKnowledgeBase);
    }

    if (task->fileId.isEmpty()) {
        co_await checkpoint(task, "checking");
        QString path = task->path;
        // The existence check runs on a worker. A missing copy stops the task before any digest is
        // read.
        const bool exists = co_await onWorker(nullptr, &retainedCopyExists, path);
        alive();
        if (!exists) throw UserError(copyMissing);
        const QString digest = co_await sha256HexOfFileAsync(path);
        alive();
        // A stored hash that differs means the retained copy changed since it was first digested.
        // The task stops rather than send other content under the old cloud name.
        if (!task->hash.isEmpty() && task->hash != digest) throw UserError(copyChanged);
        task->hash = digest;
        // The same content already on the shelf blocks the import when that book has no index id
        // or shares this task's index.
        for (const Book& book : m_store.books) {
            if (book.contentHash() == digest && (book.indexId.isEmpty() || book.indexId == task->indexId)) {
                throw UserError(contentPresent);
            }
        }
        // Only tasks listed before this one are compared, so of two tasks with equal digest, index
        // and base URL, the first goes on and the later one stops.
        for (const auto& other : m_store.imports) {
            if (other == task) break;
            if (other->hash == digest && other->indexId == task->indexId && other->baseUrl == task->baseUrl) {
                throw UserError(contentPresent);
            }
        }
        // An EPUB is sent as its book's Markdown, made again on every run
        // (always the same bytes): the lease names that text's size and MD5
        // and the cloud name its extension, while `hash` and the cloud
        // name's digest stay the EPUB's own.
        std::shared_ptr<const EpubUploadText> markdown;
        if (fileNames::isEpub(task->path)) {
            QString book = task->path;
            markdown = co_await onWorker(nullptr, &makeEpubUploadText, book);
            alive();
            task->md5 = markdown->md5();
        } else {
            task->md5 = co_await md5Base64OfFileAsync(path);
            alive();
        }
        // The name joins task id, digest and upload extension; for example, id t1 and hash ab12
        // give folvane-t1-ab12 plus the extension. Because it is rebuilt from the same parts on
        // each run, findRegistered can look up an earlier registration by it.
        task->cloudName = QStringLiteral("folvane-%1-%2.%3").arg(task->id, task->hash, uploadExtensionOf(task->path));

        bool registered = false;
        // A flag left set means an earlier register request may have reached the provider without
        // its answer being seen. The lookup decides instead of sending again; a miss is counted
        // and stops the task with the flag still set.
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
        // An upload finished by an earlier run is not repeated, so a registration retried later
        // reuses the saved lease.
        if (!registered) {
            if (!task->uploaded) co_await upload(task, api, markdown);
            // The registerPending flag goes into this checkpoint before the request is sent. A
            // later run that finds it set looks the registration up instead of resending.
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
            // An answer without fileId stops the task while registerPending is still set, so the
            // next run looks the registration up.
            task->fileId = importAnswerText(answer, "fileId");
            if (task->fileId.isEmpty()) throw UserError(noFileId);
        }
        // The flag is cleared only once a file id is held, and the library is saved with it.
        task->registerPending = false;
        co_await saveLibrary();
    }

    if (task->jobId.isEmpty()) {
        co_await checkpoint(task, "parsing");
        // The description is polled until parsing succeeds. Each status is stored and notified for
        // the tile, and any of the three failure statuses stops the task. Any other status waits
        // one delay and asks again, with no cap on attempts.
        for (;;) {
            QString path = ImportApi::describePath;
            Json body = Json{{"fileId", jsonText(task->fileId)}};
            const Json answer = co_await api->request(std::move(path), std::move(body), false);
            alive();
            task->cloudStatus = importAnswerText(answer, "status");
            notify();
            if (task->cloudStatus == QLatin1String("PARSE_SUCCESS")) break;
            if (task->cloudStatus == QLatin1String("FAIL") || task->cloudStatus == QLatin1String("PARSE_FAILED")
                || task->cloudStatus == QLatin1String("FAILED")) {
                throw UserError(parseFailed);
            }
            co_await delay();
        }
        // With no pending submission the job is submitted fresh. Otherwise the index is searched
        // for this file, because an earlier submission's answer was lost.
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
            // A missing ingestionId throws while submitPending is still set, so the next run
            // searches the index rather than submitting twice.
            task->jobId = importAnswerText(answer, "ingestionId");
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
            // The index entry names the job ingestion_id, not the ingestionId of the submit
            // answer.
            task->jobId = importAnswerText(*entry, "ingestion_id");
            // An entry already at FINISH goes straight to the shelf and skips the index wait, even
            // when it carries no job id.
            if (importAnswerText(*entry, "status") == QLatin1String("FINISH")) {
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

// A lease is requested for the exact bytes to be sent, its id is saved, and then the file is
// streamed. uploaded is set only after the whole transfer, so an interrupted upload starts again
// with a new lease.
QCoro::Task<void> ImportController::upload(std::shared_ptr<ImportTask> task, std::shared_ptr<ImportApi> api,
                                           std::shared_ptr<const EpubUploadText> markdown)
{
    // What is sent: the retained copy, or the Markdown made from it.
    const QString sentFile = markdown ? markdown->path() : task->path;
    const qint64 sentSize = markdown ? markdown->size() : task->size;
    const qint64 bookSize = task->size;
    // Progress restarts from zero on each upload, so a resent file does not show the bytes of an
    // earlier attempt.
    task->sentBytes = 0;
    co_await checkpoint(task, "uploading");
    Json body = Json::object();
    body["category"] = "default";
    body["fileName"] = jsonText(task->cloudName);
    body["sizeBytes"] = jsonText(QString::number(sentSize));
    body["contentMd5"] = jsonText(task->md5);
    body["categoryType"] = "UNSTRUCTURED";
    QString path = ImportApi::leasePath;
    const Json lease = co_await api->request(std::move(path), std::move(body), false);
    alive();
    QString leaseId = importAnswerText(lease, "leaseId");
    // The other key is read only when leaseId is absent altogether. A leaseId key that is present
    // is used as is, and if empty it fails below.
    if (!lease.contains("leaseId")) leaseId = importAnswerText(lease, "fileUploadLeaseId");
    if (leaseId.isEmpty()) throw UserError(leaseWithoutId);
    task->leaseId = leaseId;
    co_await saveLibrary();

    QElapsedTimer sinceReport;
    sinceReport.start();
    // The task is held weakly, so progress reported after the task is gone changes nothing. Redraw
    // notices go out at most once per progressEveryMs.
    std::weak_ptr<ImportTask> watched = task;
    ImportController* self = this;
    std::function<void(qint64)> progress = [watched, self, sinceReport, sentSize, bookSize](qint64 sent) mutable {
        auto t = watched.lock();
        if (!t) return;
        // The tile measures progress against the book file's size: bytes of
        // a Markdown text stand for their share of it.
        t->sentBytes = sentSize == bookSize || sentSize <= 0 ? sent : sent * bookSize / sentSize;
        if (sinceReport.elapsed() > progressEveryMs) {
            sinceReport.restart();
            self->notify();
        }
    };
    const auto param = lease.find("param");
    // A lease without param still uploads, with an empty object in its place.
    Json leaseParam = param != lease.end() ? *param : Json::object();
    QString file = sentFile;
    co_await api->upload(std::move(leaseParam), std::move(file), std::move(progress));
    alive();
    task->uploaded = true;
}

// Job status is polled until this file is indexed or the job ends without it. The file's own row
// status is preferred, and the job's ingestion_status is the fallback.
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
            if (row.is_object() && importAnswerText(row, "doc_id") == task->fileId) {
                status = importAnswerText(row, "status");
                break;
            }
        }
        const QString ingestion = importAnswerText(answer, "ingestion_status");
        if (status.isEmpty()) status = ingestion;
        task->cloudStatus = status;
        notify();
        // Success is checked before failure, so a file that got indexed finishes even if the job
        // reports a failure for others.
        if (indexedDocument(rows, task->fileId)) {
            co_await finish(task);
            co_return;
        }
        // A failing status, or a job COMPLETED without this file indexed, stops the task with a
        // message built from that status.
        if (indexStatusShowsFailure(status) || ingestion == QLatin1String("COMPLETED")) {
            throw UserError(notIndexed(status));
        }
        co_await delay();
    }
}

// The book is added only when no shelved book has this file id, so a second finish adds no
// duplicate. The task is then marked ready, its error cleared, the library saved and watchers
// notified.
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

} // namespace kelvora
