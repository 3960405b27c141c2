/*
 * Registers the HTTP handlers for knowledge-base indexing jobs, job status, file listings, file
 * deletion and search, each bound to one shared StandinContext through withContext. Every handler
 * first checks the knowledge base id against the context's set of index ids and refuses unknown
 * ones. Creating a job validates the parameters and every file, records the job in the store, then
 * hands each document to the job runner. Status and listings read entries back from the store.
 * Deletion removes entries from both the store and the search index. Search queries the search
 * index and adds file names from the store.
 */
#include "standin/routes.h"

#include "standin/job_runner.h"
#include "standin/search_index.h"
#include "standin/standin_store.h"
#include "standin/wire.h"
#include "core/wire_paths.h"

#include <httplib.h>

namespace kelvora::standin {
namespace {

// How many nodes a knowledge search returns, best first.
constexpr int searchNodes = 5;
// Upper bound on chunkSize that createJob accepts.
constexpr int maxChunkSize = 6000;

// Returns true when the id is in the context's set. Otherwise it writes an Index.NotFound refusal
// into res and returns false, so the caller only has to return.
bool knownIndex(const StandinContext& c, const QString& indexId, httplib::Response& res)
{
    if (c.indexIds.contains(indexId)) return true;
    refuse(res, "Index.NotFound", QStringLiteral("no such knowledge base"));
    return false;
}

// doc_name comes from the store's file record and is empty when the store has no file for the id,
// so an entry still gets a row after its file is gone.
Json entryRow(const StandinContext& c, const StandinStore::Entry& e)
{
    const std::optional<StandinStore::File> file = c.store.file(e.docId);
    return Json{{"doc_id", jsonText(e.docId)}, {"doc_name", jsonText(file ? file->fileName : QString())},
                {"status", jsonText(e.status)}, {"ingestion_id", jsonText(e.jobId)}};
}

void createJob(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString indexId = textOf(p, "indexId");
    if (!knownIndex(c, indexId, res)) return;
    const auto docs = p.find("docIds");
    // When absent, chunkSize defaults to 1600 and overlapSize to 160. The check below needs 1 <=
    // size <= 6000 and 0 <= overlap < size, so size 1600 with overlap 1600 is refused.
    const int size = static_cast<int>(integerOf(p, "chunkSize").value_or(1600));
    const int overlap = static_cast<int>(integerOf(p, "overlapSize").value_or(160));
    if (textOf(p, "sourceType") != QLatin1String("DATA_CENTER_FILE") || docs == p.end() || !docs->is_array()
        || docs->empty() || size < 1 || size > maxChunkSize || overlap < 0 || overlap >= size) {
        refuse(res, "InvalidParameter", QStringLiteral("sourceType, docIds, chunkSize and overlapSize are not valid"));
        return;
    }
    QStringList docIds;
    // Every id must name a parsed file before anything is created. The first missing or unparsed
    // file refuses the whole request, so no job is made for part of the list.
    for (const Json& d : *docs) {
        const QString id = jsonValueText(d);
        const std::optional<StandinStore::File> file = c.store.file(id);
        if (!file) {
            refuse(res, "FileNotFound", QStringLiteral("no such file: %1").arg(id));
            return;
        }
        if (file->status != QLatin1String("PARSE_SUCCESS")) {
            refuse(res, "FileNotParsed", QStringLiteral("the file is not parsed: %1").arg(id));
            return;
        }
        // Repeated ids collapse and keep their first position: ["a","b","a"] gives a, b.
        if (!docIds.contains(id)) docIds.append(id);
    }
    // The job is recorded in the store first; only then is each document handed to the job runner
    // under its id.
    const QString jobId = c.store.createJob(indexId, docIds, size, overlap);
    for (const QString& id : docIds) c.jobs.index(jobId, id);
    answerData(res, Json{{"ingestionId", jsonText(jobId)}});
}

void jobStatus(StandinContext& c, const Json& p, httplib::Response& res)
{
    if (!knownIndex(c, textOf(p, "index_id"), res)) return;
    const QList<StandinStore::Entry> entries = c.store.jobEntries(textOf(p, "job_id"));
    // An empty entry list is taken to mean an unknown job id.
    if (entries.isEmpty()) {
        refuse(res, "JobNotFound", QStringLiteral("no such index job"));
        return;
    }
    // page_size defaults to 100 and is clamped to 1..1000. There is no offset, so only the first
    // pageSize entries become rows.
    const qint64 pageSize = std::clamp<qint64>(integerOf(p, "page_size").value_or(100), 1, 1000);
    Json rows = Json::array();
    bool running = false;
    for (const StandinStore::Entry& e : entries) {
        // Every entry is scanned, not just the ones on the page, so the status and total_count
        // describe the whole job. Any status other than RUNNING counts as COMPLETED.
        running = running || e.status == QLatin1String("RUNNING");
        if (static_cast<qint64>(rows.size()) < pageSize) rows.push_back(entryRow(c, e));
    }
    answerData(res, Json{{"rows", rows}, {"ingestion_status", running ? "RUNNING" : "COMPLETED"},
                         {"total_count", entries.size()}});
}

void listIndexFiles(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString indexId = textOf(p, "indexId");
    if (!knownIndex(c, indexId, res)) return;
    // pageNumber is 1-based and raised to at least 1. pageSize defaults to 10 and is clamped to
    // 1..100.
    const qint64 page = std::max<qint64>(integerOf(p, "pageNumber").value_or(1), 1);
    const qint64 size = std::clamp<qint64>(integerOf(p, "pageSize").value_or(10), 1, 100);
    const QList<StandinStore::Entry> entries = c.store.indexEntries(indexId);
    Json rows = Json::array();
    // Takes entries (page-1)*size up to min(count, page*size). With 25 entries, page 3 and size
    // 10, that is entries 20..24. A page past the end gives no rows but still reports the total.
    for (qint64 i = (page - 1) * size; i < std::min<qint64>(entries.size(), page * size); ++i) {
        rows.push_back(entryRow(c, entries[i]));
    }
    answerData(res, Json{{"rows", rows}, {"total_count", entries.size()}, {"page_number", page}, {"page_size", size}});
}

void deleteIndexFiles(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString indexId = textOf(p, "index_id");
    if (!knownIndex(c, indexId, res)) return;
    const auto docs = p.find("doc_ids");
    if (docs == p.end() || !docs->is_array() || docs->empty()) {
        refuse(res, "InvalidParameter", QStringLiteral("doc_ids is required"));
        return;
    }
    QStringList docIds;
    // Ids are neither checked nor deduplicated. deleted_doc_ids echoes the request's ids whether
    // or not the knowledge base held them.
    for (const Json& d : *docs) docIds.append(jsonValueText(d));
    // The entries leave the store first and then the search index.
    c.store.removeEntries(indexId, docIds);
    c.index.removeDocuments(indexId, docIds);
    Json deleted = Json::array();
    for (const QString& id : docIds) deleted.push_back(jsonText(id));
    answerData(res, Json{{"deleted_doc_ids", deleted}});
}

// The knowledge search: one configuration naming the knowledge base and,
// optionally, the documents to search in.
void search(StandinContext& c, const Json& p, httplib::Response& res)
{
    const auto configs = p.find("kb_search_configs");
    // Only the first configuration is used; any further ones are ignored.
    if (configs == p.end() || !configs->is_array() || configs->empty() || !configs->at(0).is_object()) {
        refuse(res, "InvalidParameter", QStringLiteral("kb_search_configs is required"));
        return;
    }
    const Json& config = configs->at(0);
    const QString indexId = textOf(config, "id");
    if (!knownIndex(c, indexId, res)) return;
    QStringList docIds;
    const auto filters = config.find("search_filters");
    // Each filter's doc_id may be one value or an array. Non-object filters and filters without
    // doc_id are skipped. When no ids are collected, the whole knowledge base is searched.
    if (filters != config.end() && filters->is_array()) {
        for (const Json& f : *filters) {
            const auto ids = f.is_object() ? f.find("doc_id") : f.end();
            if (ids == f.end()) continue;
            if (ids->is_array()) {
                for (const Json& id : *ids) docIds.append(jsonValueText(id));
            } else {
                docIds.append(jsonValueText(*ids));
            }
        }
    }
    Json nodes = Json::array();
    // Returns at most searchNodes hits with the search index's default ranking. The same chunk
    // text goes into both text and metadata.content.
    for (const SearchIndex::Hit& hit : c.index.search(indexId, docIds, textOf(p, "query"), searchNodes)) {
        Json pages = Json::array();
        for (const int page : hit.pages) pages.push_back(page);
        const std::optional<StandinStore::File> file = c.store.file(hit.docId);
        nodes.push_back(Json{{"score", hit.score},
                             {"text", jsonText(hit.text)},
                             {"metadata", Json{{"doc_id", jsonText(hit.docId)},
                                               {"doc_name", jsonText(file ? file->fileName : QString())},
                                               {"content", jsonText(hit.text)},
                                               {"page_number", pages}}}});
    }
    answerData(res, Json{{"nodes", nodes}});
}

} // namespace

void addIndexRoutes(httplib::Server& server, StandinContext& c)
{
    postJson(server, providerPath::createIndexJob, withContext(c, createJob));
    // The app asks with a GET; a forwarding service may send the same
    // parameters as a POST body.
    getJson(server, providerPath::indexJobStatus, withContext(c, jobStatus));
    postJson(server, providerPath::indexJobStatus, withContext(c, jobStatus));
    postJson(server, providerPath::indexFileDetails, withContext(c, listIndexFiles));
    postJson(server, providerPath::deleteIndexFile, withContext(c, deleteIndexFiles));
    postJson(server, providerPath::search, withContext(c, search));
}

} // namespace kelvora::standin
