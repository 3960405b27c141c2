#pragma once

#include "core/json_fields.h"

#include <QList>
#include <QStringList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace kelvora::standin {

// What the stand-in holds about files and index jobs, kept in state.json in
// its data folder and rewritten atomically after every change, so a restart
// finds every lease, file and job where it was. Uploaded bytes, parsed text
// and the search index live beside it. Safe to use from several threads.
class StandinStore {
public:
    struct Lease {
        QString id;
        QString fileName;
        qint64 size = 0;
        QString md5;            // Base64, as the lease request stated it
        bool uploaded = false;
        qint64 createdAtMs = 0; // when it was granted (ms since the epoch)
    };
    struct File {
        QString id;
        QString fileName;
        QString status;         // "PARSING", "PARSE_SUCCESS", "PARSE_FAILED"
        QString detail;         // why parsing failed
    };
    struct Entry {
        QString indexId;
        QString docId;
        QString jobId;
        QString status;         // "RUNNING", "FINISH", "FAILED"
        int chunkSize = 1600;
        int overlap = 160;
    };

    // A lease that was never registered (a refused registration, an upload
    // given up) is forgotten a day after it was granted, and its uploaded
    // bytes are removed with it.
    static constexpr qint64 leaseLifetimeMs = 24LL * 3600 * 1000;

    // Milliseconds since the epoch; tests pass their own.
    using Clock = std::function<qint64()>;

    // Opens (or starts) the data folder. Throws FormatError when state.json
    // exists but cannot be read: it is left as it is, never overwritten.
    explicit StandinStore(QString folder, Clock now = {});

    QString folder() const { return m_folder; }
    QString uploadPath(const QString& leaseId) const;
    QString filePath(const QString& fileId) const;
    QString parsedPath(const QString& fileId) const;
    QString indexPath() const;

    Lease createLease(const QString& fileName, qint64 size, const QString& md5);
    std::optional<Lease> lease(const QString& id) const;
    void markUploaded(const QString& leaseId);

    // Registers the uploaded bytes of a lease as a new file in "PARSING"; the
    // lease is used up. None when the lease is unknown or not uploaded.
    std::optional<File> addFile(const QString& leaseId);
    std::optional<File> file(const QString& id) const;
    void setFileStatus(const QString& id, const QString& status, const QString& detail = {});
    QList<File> files() const;
    // Forgets the file and removes its bytes and parsed text; false when unknown.
    bool removeFile(const QString& id);

    // One job over several documents: an entry per document, in "RUNNING".
    // A document's earlier entry in the same index is replaced.
    QString createJob(const QString& indexId, const QStringList& docIds, int chunkSize, int overlap);
    void setEntryStatus(const QString& jobId, const QString& docId, const QString& status);
    QList<Entry> entries() const;
    QList<Entry> jobEntries(const QString& jobId) const;
    QList<Entry> indexEntries(const QString& indexId) const;
    // Removes the index's entries for these documents; returns how many.
    int removeEntries(const QString& indexId, const QStringList& docIds);
    // Removes the document's entries in every index; returns the index ids.
    QStringList removeDocumentEverywhere(const QString& docId);

private:
    void loadLocked();
    // Drops the leases past their lifetime and their uploads, and uploads that
    // no lease names once they are as old; true when a lease was dropped.
    bool expireLeasesLocked();
    bool expiredLocked(const Lease& lease) const;
    QString filePathLocked(const QString& fileId) const;
    void saveLocked();
    QString statePath() const;

    QString m_folder;
    Clock m_now;
    mutable std::mutex m_mutex;
    QList<Lease> m_leases;
    QList<File> m_files;
    QList<Entry> m_entries;
};

QString randomHex(int bytes);

} // namespace kelvora::standin
