#pragma once

#include "core/json_writer.h"
#include "core/timestamp.h"
#include "storage/book.h"

#include <QString>

namespace kelvora {

// The durable record of one book on its way from a retained file to the
// shelf. Mutable: the import controller changes it in place and saves the
// library after every step; everyone holds the same object.
struct ImportTask {
    ImportTask(QString baseUrl, QString indexId, QString path, QString title);
    ImportTask(QString baseUrl, QString indexId, QString path, QString title, QString id, Timestamp created);

    QString id;              // microseconds since the epoch when created, as digits
    QString path;            // the retained copy in the book directory
    QString title;
    QString baseUrl;
    QString indexId;
    QString stage = QStringLiteral("queued");
    QString error;
    QString hash;            // SHA-256, 64 lower-case hex digits
    QString md5;             // Base64 of the MD5 digest
    QString cloudName;
    QString fileId;
    QString jobId;
    QString leaseId;
    qint64 size = 0;
    Timestamp created;
    bool uploaded = false;
    bool registerPending = false;
    bool submitPending = false;
    QString cloudStatus;
    // While a pending flag is set: when it was saved, and how many look-ups
    // have found nothing since (see ImportController::lookupMissed). Stored
    // only while a flag is set.
    QString pendingSince;
    int lookupMisses = 0;
    // What the file's own metadata says of the book (author, publisher), read
    // when the copy was made; the book starts with these details.
    BookDetails details{};

    qint64 sentBytes = 0;    // bytes sent in the current upload; never stored

    bool ready() const;
    bool active() const;
    bool failed() const;
    // A stopped task whose guarded request two look-ups, the later one well
    // after it was sent, did not find: the user may send it once more.
    bool resendOffered() const;
    QString label() const;

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("id"), w.value(id);
        w.key("path"), w.value(path);
        w.key("title"), w.value(title);
        w.key("baseUrl"), w.value(baseUrl);
        w.key("indexId"), w.value(indexId);
        w.key("stage"), w.value(stage);
        w.key("error"), w.value(error);
        w.key("hash"), w.value(hash);
        w.key("md5"), w.value(md5);
        w.key("cloudName"), w.value(cloudName);
        w.key("fileId"), w.value(fileId);
        w.key("jobId"), w.value(jobId);
        w.key("leaseId"), w.value(leaseId);
        w.key("size"), w.value(size);
        w.key("created"), w.value(created.toIsoText());
        w.key("uploaded"), w.value(uploaded);
        w.key("registerPending"), w.value(registerPending);
        w.key("submitPending"), w.value(submitPending);
        w.key("cloudStatus"), w.value(cloudStatus);
        if (registerPending || submitPending) {
            w.key("pendingSince"), w.value(pendingSince);
            w.key("lookupMisses"), w.value(static_cast<qint64>(lookupMisses));
        }
        details.writeKeys(w);
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static ImportTask fromJson(const Json& value);       // throws FormatError
    static ImportTask fromJson(const JsonView& value);   // the same rules, on the fast reader
};

// True when a row of the index listing shows `fileId` as finished.
bool indexedDocument(const Json& rows, const QString& fileId);

} // namespace kelvora
