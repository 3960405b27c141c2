/*
 * Queues parse and index work for one background thread and runs each item against the store and
 * the search index. start queues again every file still "PARSING" and every entry still "RUNNING",
 * then launches loop; parse and index push onto a mutex-guarded deque and wake the thread, which
 * pops items in arrival order and hands each to runParse or runIndex. Those static functions
 * re-read the store and record the outcome there as a status. m_stopping is shared: requestStop
 * sets it, loop checks it between items and a parse in progress reads it between pages.
 */
#include "standin/job_runner.h"

#include "core/files.h"
#include "standin/chunker.h"
#include "standin/document_parser.h"
#include "standin/search_index.h"
#include "standin/standin_store.h"

#include <algorithm>

namespace kelvora::standin {

JobRunner::JobRunner(StandinStore& store, SearchIndex& index) : m_store(store), m_index(index) {}

JobRunner::~JobRunner() { stop(); }

void JobRunner::start()
{
    // These are queued before the worker exists, so leftover work runs ahead of any request that
    // arrives after start.
    for (const StandinStore::File& f : m_store.files()) {
        if (f.status == QLatin1String("PARSING")) parse(f.id);
    }
    for (const StandinStore::Entry& e : m_store.entries()) {
        if (e.status == QLatin1String("RUNNING")) index(e.jobId, e.docId);
    }
    // Call start only once: assigning to a std::thread that is still joinable calls
    // std::terminate.
    m_thread = std::thread([this] { loop(); });
}

void JobRunner::requestStop()
{
    {
        // Setting the flag under the mutex means the worker either sees it in its wait predicate
        // or is already waiting when notify_all arrives, so the wake cannot be lost.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void JobRunner::stop()
{
    requestStop();
    // joinable is false when start never ran or stop already ran, so both stop and the destructor
    // may call this.
    if (m_thread.joinable()) m_thread.join();
}

void JobRunner::parse(const QString& fileId)
{
    {
        std::lock_guard lock(m_mutex);
        // An empty jobId and docId with a set fileId marks parse work.
        m_queue.push_back(Work{fileId, {}, {}});
    }
    m_wake.notify_one();
}

void JobRunner::index(const QString& jobId, const QString& docId)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Work{{}, jobId, docId});
    }
    m_wake.notify_one();
}

void JobRunner::loop()
{
    for (;;) {
        Work work;
        {
            std::unique_lock lock(m_mutex);
            // Stopping wins over a non-empty queue: items still queued are dropped here and come
            // back at the next start through their stored statuses.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            work = m_queue.front();
            m_queue.pop_front();
        }
        if (!work.fileId.isEmpty()) {
            // Only a parse gets the flag; index work runs to its end once begun.
            runParse(m_store, work.fileId, &m_stopping);
        } else {
            runIndex(m_store, m_index, work.jobId, work.docId);
        }
    }
}

void JobRunner::runParse(StandinStore& store, const QString& fileId, const std::atomic<bool>* stopping)
{
    const std::optional<StandinStore::File> file = store.file(fileId);
    // Re-checking the stored status makes a duplicate or stale queue item harmless: a file already
    // parsed, failed or deleted is skipped.
    if (!file || file->status != QLatin1String("PARSING")) return;
    try {
        const ParsedDocument parsed = parseDocument(store.filePath(fileId), file->fileName, stopping);
        if (parsed.stopped) return;
        if (!parsed.failure.isEmpty()) {
            store.setFileStatus(fileId, QStringLiteral("PARSE_FAILED"), parsed.failure);
            return;
        }
        const QString target = store.parsedPath(fileId);
        // The JSON goes to a ".tmp" file first and the status changes only after the write, so
        // "PARSE_SUCCESS" always has its pages on disk.
        files::writeAtomically(target, target + QStringLiteral(".tmp"), pagesToJson(parsed.pages));
        store.setFileStatus(fileId, QStringLiteral("PARSE_SUCCESS"));
    } catch (const std::exception&) {
        // A file deleted meanwhile, or a full disk: the status says so.
        if (store.file(fileId)) store.setFileStatus(fileId, QStringLiteral("PARSE_FAILED"), QStringLiteral("parsing failed"));
    }
}

void JobRunner::runIndex(StandinStore& store, SearchIndex& index, const QString& jobId, const QString& docId)
{
    QList<StandinStore::Entry> entries = store.jobEntries(jobId);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.docId == docId; });
    // Anything but "RUNNING" (finished, failed or no longer in the job) means there is nothing to
    // do.
    if (entry == entries.end() || entry->status != QLatin1String("RUNNING")) return;
    const QString indexId = entry->indexId;
    try {
        const std::optional<StandinStore::File> file = store.file(docId);
        // An index job on a file that is not parsed successfully fails at once instead of waiting.
        if (!file || file->status != QLatin1String("PARSE_SUCCESS")) {
            store.setEntryStatus(jobId, docId, QStringLiteral("FAILED"));
            return;
        }
        const QList<ParsedPage> pages = pagesFromJson(files::readAll(store.parsedPath(docId)));
        index.replaceDocument(indexId, docId, chunkPages(pages, entry->chunkSize, entry->overlap));
        // Deleted from the index while it was being built: leave nothing behind.
        const QList<StandinStore::Entry> now = store.jobEntries(jobId);
        // The entry list is read again after the build because a delete route may remove the entry
        // while replaceDocument runs.
        if (std::none_of(now.begin(), now.end(), [&](const auto& e) { return e.docId == docId; })) {
            index.removeDocuments(indexId, {docId});
            return;
        }
        store.setEntryStatus(jobId, docId, QStringLiteral("FINISH"));
    } catch (const std::exception&) {
        store.setEntryStatus(jobId, docId, QStringLiteral("FAILED"));
    }
}

} // namespace kelvora::standin
