/*
 * Holds the provider's file and index services in memory. A lease from applyFileUploadLease lets a
 * client PUT a file to the upload sink, and addFile registers a file only from a lease that was
 * fully uploaded. describeFile and index-job status advance with each poll, and the index listing
 * pages through filler rows followed by the real entries. Every route except upload passes through
 * handle(), which takes a queued or picked fault first; a processed fault still changes state
 * before its reply. Leases, files and jobs share one counter, so ids number across kinds: lease-1,
 * file-2, job-3.
 */
#include "support/fake_knowledge_base.h"

#include <QSet>

namespace kelvora::test {
namespace {

// A missing key gives an empty string; a present value is converted to text by jsonValueText.
QString text(const Json& params, const char* key)
{
    const auto it = params.find(key);
    return it == params.end() ? QString() : jsonValueText(*it);
}

// Accepts an integer or text that parses as one, such as 5 or "5"; any other value, or a missing
// key, gives the fallback.
int number(const Json& params, const char* key, int fallback)
{
    const auto it = params.find(key);
    if (it == params.end()) return fallback;
    if (it->is_number_integer()) return it->get<int>();
    bool ok = false;
    const int value = jsonValueText(*it).toInt(&ok);
    return ok ? value : fallback;
}

// A refusal is an HTTP 200 with success false, so a client has to read the body to notice it.
ScriptedReply refusal(const char* code) { return ScriptedReply::json(Json{{"success", false}, {"code", code}}); }

} // namespace

FakeKnowledgeBase::FakeKnowledgeBase(FakeHttpsServer& server) : m_server(server)
{
    // Upload bodies are hashed by the server as they arrive instead of being kept.
    m_server.streamBodiesUnder(uploadPrefix);
}

ScriptedReply FakeKnowledgeBase::ok(const Json& data)
{
    // The counter is static and shared by every instance for the whole run, so request ids keep
    // rising across tests.
    static int requestNumber = 0;
    return ScriptedReply::json(Json{{"success", true}, {"code", "Success"},
                                    {"request_id", "req-" + std::to_string(++requestNumber)}, {"data", data}});
}

std::optional<KbFault> FakeKnowledgeBase::nextFault(const QString& path)
{
    std::optional<KbFault> fault = takeFault(path);
    // Silent faults are counted so a test can check how many requests went unanswered.
    if (fault && fault->reply.kind == ScriptedReply::Kind::Silent) ++silences;
    return fault;
}

std::optional<KbFault> FakeKnowledgeBase::takeFault(const QString& path)
{
    auto it = m_faults.find(path);
    // Queued faults for the path come first, oldest first; only when none is left is faultPicker
    // asked, and it may return none.
    if (it != m_faults.end() && !it->empty()) {
        KbFault fault = it->front();
        it->pop_front();
        return fault;
    }
    if (faultPicker) return faultPicker(path);
    return std::nullopt;
}

std::optional<ScriptedReply> FakeKnowledgeBase::handle(const QString& path, const Json& params)
{
    static const QSet<QString> routes = {
        QStringLiteral("/api/v1/connector/dash/applyFileUploadLease"), QStringLiteral("/api/v1/connector/dash/addFile"),
        QStringLiteral("/api/v1/connector/dash/describeFile"), QStringLiteral("/api/v1/connector/dash/listCategory"),
        QStringLiteral("/api/v1/connector/dash/listFile"), QStringLiteral("/api/v1/indices/rag/index/job/create"),
        QStringLiteral("/api/v1/indices/rag/index_job/status"),
        QStringLiteral("/api/v1/indices/rag/list/index/file/details"),
        QStringLiteral("/api/v1/indices/rag/index/delete_file"), QStringLiteral("/api/v1/connector/dash/deleteFile")};
    // Paths outside this set return none, so FakeCloud can try its own routes.
    if (!routes.contains(path)) return std::nullopt;
    if (const std::optional<KbFault> fault = nextFault(path)) {
        // A processed fault carries out the work and throws its answer away, so the client sees
        // the fault while the state has still moved on.
        if (fault->processed) answer(path, params);
        return fault->reply;
    }
    return answer(path, params);
}

ScriptedReply FakeKnowledgeBase::upload(const RecordedRequest& request)
{
    // The lease id is the path after uploadPrefix: /upload/lease-1 gives lease-1.
    const QString leaseId = request.path.mid(uploadPrefix.size());
    // Upload faults are keyed on uploadPrefix itself, not on the full path.
    if (const std::optional<KbFault> fault = nextFault(uploadPrefix)) {
        if (!fault->processed) return fault->reply;
        // A processed fault marks a known lease as uploaded without checking the body size or
        // recording its hash.
        if (leases.contains(leaseId)) leases[leaseId].uploaded = true;
        return fault->reply;
    }
    if (!leases.contains(leaseId)) return ScriptedReply::raw("no such lease", 403);
    // A non-2xx uploadStatus refuses the upload before the lease is touched.
    if (uploadStatus < 200 || uploadStatus > 299) return ScriptedReply::raw("refused", uploadStatus);
    Lease& lease = leases[leaseId];
    // The lease counts as uploaded only when the streamed byte count equals the announced
    // sizeBytes; otherwise addFile later refuses it with FileNotUploaded.
    lease.uploaded = request.bodySize == lease.size;
    lease.sha256 = request.bodySha256;
    lease.received = request.bodySize;
    return ScriptedReply::raw(QByteArray(), 200);
}

ScriptedReply FakeKnowledgeBase::answer(const QString& path, const Json& params)
{
    if (path.endsWith(QLatin1String("/applyFileUploadLease"))) {
        const QString id = QStringLiteral("lease-%1").arg(++m_next);
        // sizeBytes is read as text; a missing or non-numeric value gives a size of 0.
        leases.insert(id, Lease{text(params, "fileName"), text(params, "sizeBytes").toLongLong(), text(params, "contentMd5")});
        const Json param{{"url", jsonText(m_server.url(QStringLiteral("upload.localhost")) + uploadPrefix + id)},
                         {"headers", Json{{"X-bailian-extra", "lease"}, {"Content-Type", "application/octet-stream"}}}};
        Json data{{leaseIdAsFileUploadLeaseId ? "fileUploadLeaseId" : "leaseId", jsonText(id)}, {"param", param}};
        return ok(data);
    }
    if (path.endsWith(QLatin1String("/addFile"))) {
        const QString leaseId = text(params, "leaseId");
        if (!leases.contains(leaseId) || !leases[leaseId].uploaded) return refusal("FileNotUploaded");
        const QString fileId = QStringLiteral("file-%1").arg(++m_next);
        // The file's cloud name is the lease's fileName, and its poll count starts at 0.
        files.append(File{fileId, leases[leaseId].fileName, 0, leaseId});
        return ok(Json{{"fileId", jsonText(fileId)}, {"parser", "AUTO_SELECT"}});
    }
    if (path.endsWith(QLatin1String("/describeFile"))) {
        for (File& file : files) {
            if (file.fileId != text(params, "fileId")) continue;
            // With parsePolls at 1, the first poll compares 0 < 1 and answers PARSING; the second
            // compares 1 and answers parseOutcome.
            const QString status = file.polls++ < parsePolls ? QStringLiteral("PARSING") : parseOutcome;
            return ok(Json{{"fileId", jsonText(file.fileId)}, {"status", jsonText(status)}});
        }
        return refusal("FileNotFound");
    }
    if (path.endsWith(QLatin1String("/listCategory"))) {
        if (categoryPages.isEmpty()) {
            return ok(Json{{"categoryList", Json::array({Json{{"categoryId", "cat-default"}, {"isDefault", true}}})},
                           {"hasNext", false}});
        }
        const QString token = text(params, "nextToken");
        // The page number is the token's text after its first five characters, and a call without
        // a token gets page 0; a page beyond the list gives a default Json.
        const int page = token.isEmpty() ? 0 : token.mid(5).toInt();
        return ok(categoryPages.value(page));
    }
    if (path.endsWith(QLatin1String("/listFile"))) {
        const QString stem = text(params, "fileName");
        Json list = Json::array();
        for (const File& file : files) {
            // Files match by name prefix, so an empty fileName matches all of them; at most
            // maxResult files are listed, 20 by default.
            if (!file.cloudName.startsWith(stem) || list.size() >= static_cast<size_t>(number(params, "maxResult", 20))) continue;
            const qsizetype dot = file.cloudName.lastIndexOf(QLatin1Char('.'));
            // For a name without a dot, lastIndexOf gives -1, so left() keeps the whole name and
            // mid(0) repeats it as the type.
            const QString name = listNamesWithoutExtension ? file.cloudName.left(dot) : file.cloudName;
            list.push_back(Json{{"fileName", jsonText(name)}, {"fileType", jsonText(file.cloudName.mid(dot + 1))},
                                {"fileId", jsonText(file.fileId)}});
        }
        return ok(Json{{"fileList", list}});
    }
    if (path.endsWith(QLatin1String("/job/create"))) {
        const auto docs = params.find("docIds");
        // Exactly one document id is accepted per job.
        if (docs == params.end() || !docs->is_array() || docs->size() != 1) return refusal("InvalidParameter");
        const QString docId = jsonValueText(docs->at(0));
        bool known = false;
        for (const File& file : files) known = known || file.fileId == docId;
        if (!known) return refusal("DocumentNotFound");
        const QString jobId = QStringLiteral("job-%1").arg(++m_next);
        // Every creation adds an entry, even for a document already indexed; duplicateIndexJobs()
        // counts these repeats.
        entries.append(Entry{docId, jobId, 0});
        return ok(Json{{"ingestionId", jsonText(jobId)}});
    }
    if (path.endsWith(QLatin1String("/index_job/status"))) {
        Json rows = Json::array();
        bool running = false;
        for (Entry& entry : entries) {
            if (entry.jobId != text(params, "job_id")) continue;
            // Each status poll advances the entry. With indexPolls at 1, the first poll (polls
            // becomes 1) is RUNNING and the second is indexOutcome.
            ++entry.polls;
            rows.push_back(indexRow(entry));
            running = running || entryStatus(entry) == QLatin1String("RUNNING");
        }
        if (rows.empty()) return refusal("JobNotFound");
        return ok(Json{{"rows", rows}, {"ingestion_status", running ? "RUNNING" : "COMPLETED"}});
    }
    if (path.endsWith(QLatin1String("/index/delete_file"))) {
        const auto docs = params.find("doc_ids");
        if (text(params, "index_id").isEmpty() || docs == params.end() || !docs->is_array()) return refusal("InvalidParameter");
        for (const Json& doc : *docs) {
            const QString docId = jsonValueText(doc);
            ++indexDeletes[docId];
            for (Entry& entry : entries) {
                // Only an entry not already being deleted gets the linger count, so a repeated
                // delete does not restart it.
                if (entry.docId == docId && entry.lingers < 0) entry.lingers = indexDeleteLingers;
            }
        }
        return ok(Json::object());
    }
    if (path.endsWith(QLatin1String("/dash/deleteFile"))) {
        const QString fileId = text(params, "fileId");
        const qsizetype before = files.size();
        files.removeIf([&](const File& file) { return file.fileId == fileId; });
        if (files.size() == before) return refusal("FileNotFound");
        ++fileDeletes[fileId];
        return ok(Json::object());
    }
    // The index's file list, filler documents first.
    forgetDeletedEntries();
    const int page = number(params, "pageNumber", 1);
    const int size = number(params, "pageSize", 10);
    QList<Json> all;
    for (int i = 0; i < fillerIndexEntries; ++i) {
        all.append(Json{{"doc_id", "other-" + std::to_string(i)}, {"status", "FINISH"}, {"ingestion_id", "job-other"}});
    }
    for (const Entry& entry : entries) all.append(indexRow(entry));
    Json rows = Json::array();
    // Pages are 1-based: page 2 with a size of 10 takes rows 10 to 19, and a page past the end
    // gives no rows.
    for (qsizetype i = qsizetype(page - 1) * size; i < std::min<qsizetype>(all.size(), qsizetype(page) * size); ++i) {
        rows.push_back(all[i]);
    }
    Json data{{"rows", rows}};
    if (!omitTotalCount) data["total_count"] = all.size();
    return ok(data);
}

void FakeKnowledgeBase::forgetDeletedEntries()
{
    // Entries at zero are removed before the countdown. With lingers at 2, an entry is still
    // listed on the next two look-ups and gone on the third; with 0, it is gone at the next
    // look-up.
    entries.removeIf([](const Entry& entry) { return entry.lingers == 0; });
    for (Entry& entry : entries) {
        if (entry.lingers > 0) --entry.lingers;
    }
}

ScriptedReply FakeKnowledgeBase::indexedRow(const Json& params)
{
    forgetDeletedEntries();
    const QString fileId = text(params, "fileId");
    for (const Entry& entry : entries) {
        // The first entry for the file id wins.
        if (entry.docId == fileId) return ScriptedReply::json(Json{{"row", indexRow(entry)}});
    }
    return ScriptedReply::json(Json{{"row", nullptr}});
}

QString FakeKnowledgeBase::entryStatus(const Entry& entry) const
{
    // The boundary is inclusive: polls equal to indexPolls still gives RUNNING.
    return entry.polls <= indexPolls ? QStringLiteral("RUNNING") : indexOutcome;
}

Json FakeKnowledgeBase::indexRow(const Entry& entry) const
{
    return Json{{"doc_id", jsonText(entry.docId)}, {"status", jsonText(entryStatus(entry))},
                {"ingestion_id", jsonText(entry.jobId)}};
}

int FakeKnowledgeBase::registrations(const QString& cloudName) const
{
    int count = 0;
    for (const File& file : files) count += file.cloudName == cloudName ? 1 : 0;
    return count;
}

int FakeKnowledgeBase::indexJobs(const QString& docId) const
{
    int count = 0;
    for (const Entry& entry : entries) count += entry.docId == docId ? 1 : 0;
    return count;
}

int FakeKnowledgeBase::duplicateRegistrations() const
{
    QSet<QString> seen;
    int duplicates = 0;
    for (const File& file : files) {
        if (seen.contains(file.cloudName)) ++duplicates;
        seen.insert(file.cloudName);
    }
    return duplicates;
}

int FakeKnowledgeBase::duplicateIndexJobs() const
{
    QSet<QString> seen;
    int duplicates = 0;
    for (const Entry& entry : entries) {
        if (seen.contains(entry.docId)) ++duplicates;
        seen.insert(entry.docId);
    }
    return duplicates;
}

QStringList FakeKnowledgeBase::registeredNames() const
{
    QStringList names;
    for (const File& file : files) names << file.cloudName;
    return names;
}

} // namespace kelvora::test
