#include "standin/standin_store.h"

#include "core/errors.h"
#include "core/file_names.h"
#include "core/files.h"
#include "core/key_derivation.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace kelvora::standin {
namespace {

// The keys written here and in fileJson and entryJson are the ones loadLocked reads back, so a
// renamed key must change in both places.
Json leaseJson(const StandinStore::Lease& l)
{
    return Json{{"id", jsonText(l.id)}, {"fileName", jsonText(l.fileName)}, {"size", l.size},
                {"md5", jsonText(l.md5)}, {"uploaded", l.uploaded}, {"createdAt", l.createdAtMs}};
}

Json fileJson(const StandinStore::File& f)
{
    return Json{{"id", jsonText(f.id)}, {"fileName", jsonText(f.fileName)}, {"status", jsonText(f.status)},
                {"detail", jsonText(f.detail)}};
}

Json entryJson(const StandinStore::Entry& e)
{
    return Json{{"indexId", jsonText(e.indexId)}, {"docId", jsonText(e.docId)}, {"jobId", jsonText(e.jobId)},
                {"status", jsonText(e.status)}, {"chunkSize", e.chunkSize}, {"overlap", e.overlap}};
}

// The extension becomes part of a path in the data folder, so any character that is not an ASCII
// letter or digit, an empty extension, or one longer than 10 characters gives "bin" instead.
QString extensionOf(const QString& name)
{
    const QString ext = fileNames::extensionOf(name);
    // Only a plain extension reaches a file name in the data folder.
    for (const QChar c : ext) {
        if (!c.isLetterOrNumber() || c.unicode() > 0x7f) return QStringLiteral("bin");
    }
    return ext.isEmpty() || ext.size() > 10 ? QStringLiteral("bin") : ext;
}

} // namespace

// Hex encoding doubles the length: 16 random bytes give 32 hex digits.
QString randomHex(int bytes) { return QString::fromLatin1(secureRandomBytes(bytes).toHex()); }

// With no clock given, the wall clock in milliseconds since the epoch is used.
StandinStore::StandinStore(QString folder, Clock now)
    : m_folder(std::move(folder)), m_now(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    files::ensureDirectory(m_folder + QStringLiteral("/uploads"));
    files::ensureDirectory(m_folder + QStringLiteral("/files"));
    files::ensureDirectory(m_folder + QStringLiteral("/parsed"));
    std::lock_guard lock(m_mutex);
    loadLocked();
    // Saved only when a lease was dropped; removing orphaned uploads changes no state, so it alone
    // does not rewrite state.json.
    if (expireLeasesLocked()) saveLocked();
}

// The boundary counts as expired: a lease granted at t is gone from t + 86,400,000 ms on.
bool StandinStore::expiredLocked(const Lease& lease) const { return m_now() - lease.createdAtMs >= leaseLifetimeMs; }

bool StandinStore::expireLeasesLocked()
{
    bool dropped = false;
    // Walks backwards so removeAt does not shift entries not yet visited.
    for (qsizetype i = m_leases.size() - 1; i >= 0; --i) {
        if (!expiredLocked(m_leases[i])) continue;
        files::removeIfExists(uploadPath(m_leases[i].id));
        m_leases.removeAt(i);
        dropped = true;
    }
    // Bytes left by a lease that is gone (a stop between the upload and the
    // state's save) go once they are as old as a lease may be.
    const QDir uploads(m_folder + QStringLiteral("/uploads"));
    for (const QFileInfo& entry : uploads.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        const bool leased = std::any_of(m_leases.cbegin(), m_leases.cend(),
                                        [&](const Lease& l) { return l.id == entry.fileName(); });
        // An upload no lease names is aged by its file's modification time, since nothing else
        // records when it arrived.
        if (!leased && m_now() - entry.lastModified().toMSecsSinceEpoch() >= leaseLifetimeMs) {
            files::removeIfExists(entry.filePath());
        }
    }
    return dropped;
}

QString StandinStore::statePath() const { return m_folder + QStringLiteral("/state.json"); }
QString StandinStore::uploadPath(const QString& leaseId) const { return m_folder + QStringLiteral("/uploads/") + leaseId; }
QString StandinStore::parsedPath(const QString& fileId) const
{
    return m_folder + QStringLiteral("/parsed/") + fileId + QStringLiteral(".json");
}
QString StandinStore::indexPath() const { return m_folder + QStringLiteral("/index"); }

QString StandinStore::filePath(const QString& fileId) const
{
    std::lock_guard lock(m_mutex);
    return filePathLocked(fileId);
}

// Names the store made itself: the id it minted and a plain extension.
QString StandinStore::filePathLocked(const QString& fileId) const
{
    for (const File& f : m_files) {
        // The stored name is built from the minted id and a filtered extension of the client's
        // file name, never the name itself; an unknown id gives an empty path.
        if (f.id == fileId) return m_folder + QStringLiteral("/files/") + fileId + QLatin1Char('.') + extensionOf(f.fileName);
    }
    return {};
}

void StandinStore::loadLocked()
{
    // No state file means a new, empty store; when the file exists, all three arrays must be
    // present.
    if (!files::exists(statePath())) return;
    const Json state = parseJson(files::readAll(statePath()));
    requireObject(state, "state");
    for (const Json& l : requireArray(state, "leases")) {
        // A lease saved before leases had an age counts from this start.
        m_leases.append(Lease{requireText(l, "id"), requireText(l, "fileName"), requireInteger(l, "size"),
                              requireText(l, "md5"), optionalBool(l, "uploaded", false),
                              optionalInteger(l, "createdAt", m_now())});
    }
    for (const Json& f : requireArray(state, "files")) {
        m_files.append(File{requireText(f, "id"), requireText(f, "fileName"), requireText(f, "status"),
                            optionalText(f, "detail")});
    }
    for (const Json& e : requireArray(state, "entries")) {
        m_entries.append(Entry{requireText(e, "indexId"), requireText(e, "docId"), requireText(e, "jobId"),
                               requireText(e, "status"), static_cast<int>(requireInteger(e, "chunkSize")),
                               static_cast<int>(requireInteger(e, "overlap"))});
    }
}

void StandinStore::saveLocked()
{
    Json state = Json::object();
    state["leases"] = Json::array();
    for (const Lease& l : m_leases) state["leases"].push_back(leaseJson(l));
    state["files"] = Json::array();
    for (const File& f : m_files) state["files"].push_back(fileJson(f));
    state["entries"] = Json::array();
    for (const Entry& e : m_entries) state["entries"].push_back(entryJson(e));
    // The state goes to a .tmp file first and replaces state.json only when complete.
    files::writeAtomically(statePath(), statePath() + QStringLiteral(".tmp"), dumpJson(state));
}

StandinStore::Lease StandinStore::createLease(const QString& fileName, qint64 size, const QString& md5)
{
    std::lock_guard lock(m_mutex);
    // Expiring before appending keeps stale leases from piling up between restarts.
    expireLeasesLocked();
    Lease lease{QStringLiteral("lease_") + randomHex(16), fileName, size, md5, false, m_now()};
    m_leases.append(lease);
    saveLocked();
    return lease;
}

std::optional<StandinStore::Lease> StandinStore::lease(const QString& id) const
{
    std::lock_guard lock(m_mutex);
    for (const Lease& l : m_leases) {
        // An expired lease is hidden from lookups here but stays in the list until the next expiry
        // pass.
        if (l.id == id && !expiredLocked(l)) return l;
    }
    return std::nullopt;
}

void StandinStore::markUploaded(const QString& leaseId)
{
    std::lock_guard lock(m_mutex);
    for (Lease& l : m_leases) {
        // An unknown id changes nothing, yet the state is still rewritten.
        if (l.id == leaseId) l.uploaded = true;
    }
    saveLocked();
}

std::optional<StandinStore::File> StandinStore::addFile(const QString& leaseId)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_leases.size(); ++i) {
        // Copied because the lease is removed from the list further down.
        const Lease l = m_leases[i];
        if (l.id != leaseId) continue;
        // A lease not yet uploaded or past its lifetime yields none and stays in the list.
        if (!l.uploaded || expiredLocked(l)) return std::nullopt;
        // The provider's file ids: "file_", 32 hex digits, "_", a number.
        File f{QStringLiteral("file_") + randomHex(16) + QStringLiteral("_%1").arg(QRandomGenerator::system()->bounded(100000000)),
               l.fileName, QStringLiteral("PARSING"), {}};
        // The file is appended before the rename because filePathLocked finds the extension
        // through m_files; if the rename throws, the entry is taken back out and the lease is
        // kept.
        m_files.append(f);
        try {
            files::renameDurably(uploadPath(l.id), filePathLocked(f.id));
        } catch (...) {
            m_files.removeLast();
            throw;
        }
        // The lease is consumed only after its bytes have moved, then the state is saved.
        m_leases.removeAt(i);
        saveLocked();
        return f;
    }
    return std::nullopt;
}

std::optional<StandinStore::File> StandinStore::file(const QString& id) const
{
    std::lock_guard lock(m_mutex);
    for (const File& f : m_files) {
        if (f.id == id) return f;
    }
    return std::nullopt;
}

void StandinStore::setFileStatus(const QString& id, const QString& status, const QString& detail)
{
    std::lock_guard lock(m_mutex);
    for (File& f : m_files) {
        if (f.id == id) {
            f.status = status;
            f.detail = detail;
        }
    }
    // An unknown id changes nothing, yet the state is still rewritten.
    saveLocked();
}

QList<StandinStore::File> StandinStore::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

bool StandinStore::removeFile(const QString& id)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (m_files[i].id != id) continue;
        // The path is taken while the entry still exists, since filePathLocked looks it up in
        // m_files.
        const QString bytes = filePathLocked(id);
        m_files.removeAt(i);
        // The state is saved before the bytes are deleted, so a failed deletion leaves stray bytes
        // rather than a listed file without bytes.
        saveLocked();
        files::removeIfExists(bytes);
        files::removeIfExists(parsedPath(id));
        return true;
    }
    return false;
}

QString StandinStore::createJob(const QString& indexId, const QStringList& docIds, int chunkSize, int overlap)
{
    std::lock_guard lock(m_mutex);
    // Every document of the call shares this one job id.
    const QString jobId = QStringLiteral("job_") + randomHex(16);
    for (const QString& docId : docIds) {
        // A document's earlier entry in this index goes whichever job made it; a document listed
        // twice ends with a single entry.
        m_entries.removeIf([&](const Entry& old) { return old.indexId == indexId && old.docId == docId; });
        m_entries.append(Entry{indexId, docId, jobId, QStringLiteral("RUNNING"), chunkSize, overlap});
    }
    saveLocked();
    return jobId;
}

void StandinStore::setEntryStatus(const QString& jobId, const QString& docId, const QString& status)
{
    std::lock_guard lock(m_mutex);
    for (Entry& e : m_entries) {
        // Matches on job and document, so a document indexed by two jobs is updated only in this
        // job's entry.
        if (e.jobId == jobId && e.docId == docId) e.status = status;
    }
    saveLocked();
}

QList<StandinStore::Entry> StandinStore::entries() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

QList<StandinStore::Entry> StandinStore::jobEntries(const QString& jobId) const
{
    std::lock_guard lock(m_mutex);
    QList<Entry> out;
    for (const Entry& e : m_entries) {
        if (e.jobId == jobId) out.append(e);
    }
    return out;
}

QList<StandinStore::Entry> StandinStore::indexEntries(const QString& indexId) const
{
    std::lock_guard lock(m_mutex);
    QList<Entry> out;
    for (const Entry& e : m_entries) {
        if (e.indexId == indexId) out.append(e);
    }
    return out;
}

int StandinStore::removeEntries(const QString& indexId, const QStringList& docIds)
{
    std::lock_guard lock(m_mutex);
    const qsizetype removed =
        m_entries.removeIf([&](const Entry& e) { return e.indexId == indexId && docIds.contains(e.docId); });
    // Saved only when at least one entry was removed.
    if (removed > 0) saveLocked();
    return static_cast<int>(removed);
}

QStringList StandinStore::removeDocumentEverywhere(const QString& docId)
{
    std::lock_guard lock(m_mutex);
    QStringList indexIds;
    for (const Entry& e : m_entries) {
        // Each index id is listed once, in the order its first entry appears.
        if (e.docId == docId && !indexIds.contains(e.indexId)) indexIds.append(e.indexId);
    }
    if (m_entries.removeIf([&](const Entry& e) { return e.docId == docId; }) > 0) saveLocked();
    return indexIds;
}

} // namespace kelvora::standin
