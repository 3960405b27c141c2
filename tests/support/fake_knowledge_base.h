#pragma once

#include "core/json_fields.h"
#include "support/fake_https_server.h"

#include <QHash>
#include <QMap>

#include <deque>
#include <functional>
#include <optional>

namespace kelvora::test {

// A fault in place of one answer of the knowledge base. With `processed`
// the service carries the request out first and only then gives `reply`
// (ScriptedReply::drop() for "processed, then dropped", silent() for a
// deadline after the work was done).
struct KbFault {
    ScriptedReply reply;
    bool processed = false;

    static KbFault refuse() { return {ScriptedReply::json(Json{{"success", false}, {"code", "InvalidParameter"}}), false}; }
    static KbFault status(int code) { return {ScriptedReply::json(Json{{"message", "fault"}}, code), false}; }
    static KbFault deadline() { return {ScriptedReply::silent(), false}; }
    static KbFault dropped() { return {ScriptedReply::drop(), true}; }
};

// The provider's data centre and index APIs: upload leases whose address is
// upload.localhost on the same server, a streaming upload sink, files whose
// parse status advances on each poll, index jobs likewise, category and file
// listings with paging, and faults per route.
class FakeKnowledgeBase {
public:
    static inline const QString uploadPrefix = QStringLiteral("/upload/");

    explicit FakeKnowledgeBase(FakeHttpsServer& server);

    // Answers a provider path with its parameters (a POST's body, a GET's
    // query); none when the path is not the knowledge base's.
    std::optional<ScriptedReply> handle(const QString& path, const Json& params);
    ScriptedReply upload(const RecordedRequest& request);
    // The managed service's look-up of an index entry.
    ScriptedReply indexedRow(const Json& params);

    // Faults, each used once, oldest first; then `faultPicker`, if set.
    void fault(const QString& path, KbFault fault) { m_faults[path].push_back(std::move(fault)); }
    std::function<std::optional<KbFault>(const QString& path)> faultPicker;

    // Knobs.
    int parsePolls = 1;                      // "PARSING" answers before the outcome
    QString parseOutcome = QStringLiteral("PARSE_SUCCESS");
    int indexPolls = 1;                      // "RUNNING" answers before the outcome
    QString indexOutcome = QStringLiteral("FINISH");
    bool leaseIdAsFileUploadLeaseId = false; // answer the lease id under its other name
    bool listNamesWithoutExtension = false;  // file listings give fileName without ".ext" and a fileType
    bool omitTotalCount = false;             // index listings without total_count
    int fillerIndexEntries = 0;              // other documents in the index, listed before ours
    QList<Json> categoryPages;               // pages of listCategory; empty: one page with the default
    int uploadStatus = 200;

    // What the service holds.
    struct Lease { QString fileName; qint64 size = 0; QString md5; bool uploaded = false; QString sha256; qint64 received = 0; };
    struct File { QString fileId; QString cloudName; int polls = 0; QString leaseId; };
    struct Entry { QString docId; QString jobId; int polls = 0; int lingers = -1; };

    QMap<QString, Lease> leases;
    QList<File> files;
    QList<Entry> entries;                    // index jobs, one per creation
    int silences = 0;                        // requests taken and never answered
    // Deletes carried out, per document or file id. An index delete leaves
    // the entry listed for `indexDeleteLingers` more look-ups.
    QHash<QString, int> indexDeletes;
    QHash<QString, int> fileDeletes;
    int indexDeleteLingers = 0;

    int registrations(const QString& cloudName) const;
    int indexJobs(const QString& docId) const;
    int duplicateRegistrations() const;      // registrations beyond the first per cloud name
    int duplicateIndexJobs() const;          // index jobs beyond the first per document
    QStringList registeredNames() const;

private:
    std::optional<KbFault> nextFault(const QString& path);
    std::optional<KbFault> takeFault(const QString& path);
    ScriptedReply answer(const QString& path, const Json& params);
    static ScriptedReply ok(const Json& data);
    Json indexRow(const Entry& entry) const;
    void forgetDeletedEntries();
    QString entryStatus(const Entry& entry) const;

    FakeHttpsServer& m_server;
    QHash<QString, std::deque<KbFault>> m_faults;
    int m_next = 0;
};

} // namespace kelvora::test
