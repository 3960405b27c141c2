#include "standin/routes.h"

#include "core/file_names.h"
#include "core/files.h"
#include "core/wire_paths.h"
#include "standin/job_runner.h"
#include "standin/search_index.h"
#include "standin/standin_store.h"
#include "standin/wire.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvora::standin {
namespace {

// The capture group hands the lease id, "lease_" and exactly 32 lower-case hex digits, to the
// handler as req.matches[1].
const char* uploadRoute = R"(/upload/(lease_[0-9a-f]{32}))";
const QString defaultCategory = QStringLiteral("default");

QString extension(const QString& name)
{
    // The type comes from the last dot: "notes.tar.md" gives "md"; a name without a dot, or ending
    // in one, gives an empty type.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

bool isMd5Base64(const QString& text)
{
    // Only text that decodes without error to 16 bytes, the length of an MD5 digest, passes, such
    // as 24 base64 characters ending in "==".
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

void applyLease(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString fileName = textOf(p, "fileName");
    const std::optional<qint64> size = integerOf(p, "sizeBytes");
    const QString md5 = textOf(p, "contentMd5");
    // A bad or missing field is refused as InvalidParameter; a size over the limit gets its own
    // code just below.
    if (fileName.isEmpty() || fileName.size() > 255 || !size || *size <= 0 || !isMd5Base64(md5)) {
        refuse(res, "InvalidParameter", QStringLiteral("fileName, sizeBytes and contentMd5 are required"));
        return;
    }
    if (*size > c.maxUpload) {
        refuse(res, "FileTooLarge", QStringLiteral("the file is larger than the stand-in accepts"));
        return;
    }
    const StandinStore::Lease lease = c.store.createLease(fileName, *size, md5);
    // The address uses the configured host and this server's port, so the PUT comes back here
    // through uploadRoute.
    const QString url = QStringLiteral("https://%1:%2/upload/%3").arg(c.uploadHost).arg(c.port).arg(lease.id);
    Json param{{"method", "PUT"}, {"url", jsonText(url)}, {"headers", Json{{"Content-Type", "application/octet-stream"}}}};
    answerData(res, Json{{"leaseId", jsonText(lease.id)}, {"type", "HTTP"}, {"param", param}});
}

// Streams the body into a part file beside the upload, hashing the bytes
// as they are written, then checks the length and the MD5 the lease
// announced; only a matching upload replaces the lease's bytes.
void upload(StandinContext& c, const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    const QString leaseId = QString::fromStdString(req.matches[1]);
    const std::optional<StandinStore::Lease> lease = c.store.lease(leaseId);
    const QString target = c.store.uploadPath(leaseId);
    const QString part = target + QStringLiteral(".part");
    // The part file is opened only for a known lease; O_NOFOLLOW refuses a symbolic link at that
    // path and O_TRUNC lets a retried upload start from empty.
    const int fd = lease ? ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)
                         : -1;
    qint64 received = 0;
    QCryptographicHash md5(QCryptographicHash::Md5);   // of the bytes the part file holds
    bool writeFailed = lease && fd < 0;
    // Every call returns true, so the whole body is read even when nothing is kept, and received
    // counts every byte sent.
    reader([&](const char* data, size_t length) {
        received += static_cast<qint64>(length);
        if (fd < 0 || writeFailed) return true;   // read the rest and discard it
        // Once the count passes the announced size, the rest is dropped unwritten; the length
        // check below then refuses the upload.
        if (lease && received > lease->size) return true;
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd, data + done, length - done);
            // write may be interrupted or write only part of the chunk; the loop retries and
            // continues until the whole chunk is written or an error stops it.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed = true;
                break;
            }
            done += static_cast<size_t>(n);
        }
        // A chunk is hashed only after all of it is written, so the digest always matches what the
        // part file holds.
        if (!writeFailed) md5.addData(QByteArrayView(data, static_cast<qsizetype>(length)));
        return true;
    });
    if (fd >= 0) {
        // fsync before the rename makes the bytes durable first; a failing fsync counts as a
        // failed write.
        if (::fsync(fd) != 0) writeFailed = true;
        ::close(fd);
    }
    // An unknown lease is answered 404 only now, after its body has been read and discarded.
    if (!lease) {
        fail(res, 404, "LeaseNotFound", QStringLiteral("no such upload lease"));
        return;
    }
    const auto discard = [&] { files::removeIfExists(part); };
    if (writeFailed) {
        discard();
        fail(res, 500, "InternalError", QStringLiteral("the upload could not be stored"));
        return;
    }
    if (received != lease->size) {
        discard();
        fail(res, 400, "ContentLengthMismatch", QStringLiteral("the upload's length differs from the lease's sizeBytes"));
        return;
    }
    // The lease's MD5 text is compared exactly with the base64 of the digest, so it must be in the
    // same base64 form for a match.
    if (QString::fromLatin1(md5.result().toBase64()) != lease->md5) {
        discard();
        fail(res, 400, "ContentMd5Mismatch", QStringLiteral("the upload's MD5 differs from the lease's contentMd5"));
        return;
    }
    // A refused upload never reaches this rename, so bytes stored by an earlier good upload stay
    // in place.
    files::renameDurably(part, target);
    c.store.markUploaded(leaseId);
    res.status = 200;
}

void addFile(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString leaseId = textOf(p, "leaseId");
    const std::optional<StandinStore::Lease> lease = c.store.lease(leaseId);
    if (!lease) {
        refuse(res, "LeaseNotFound", QStringLiteral("no such upload lease"));
        return;
    }
    if (!lease->uploaded) {
        refuse(res, "FileNotUploaded", QStringLiteral("the lease's file has not been uploaded"));
        return;
    }
    const std::optional<StandinStore::File> file = c.store.addFile(leaseId);
    if (!file) {
        refuse(res, "FileNotUploaded", QStringLiteral("the lease's file has not been uploaded"));
        return;
    }
    // The parse is queued only after the store holds the file, since runParse looks the file up
    // first and skips unknown ids.
    c.jobs.parse(file->id);
    answerData(res, Json{{"fileId", jsonText(file->id)}, {"parser", "AUTO_SELECT"}});
}

void describeFile(StandinContext& c, const Json& p, httplib::Response& res)
{
    const std::optional<StandinStore::File> file = c.store.file(textOf(p, "fileId"));
    if (!file) {
        refuse(res, "FileNotFound", QStringLiteral("no such file"));
        return;
    }
    Json data{{"fileId", jsonText(file->id)}, {"fileName", jsonText(file->fileName)},
              {"fileType", jsonText(extension(file->fileName))}, {"categoryId", jsonText(defaultCategory)},
              {"status", jsonText(file->status)}, {"parser", "AUTO_SELECT"}};
    if (!file->detail.isEmpty()) data["parseMessage"] = jsonText(file->detail);
    answerData(res, data);
}

void listCategory(const Json&, httplib::Response& res)
{
    const Json category{{"categoryId", jsonText(defaultCategory)}, {"categoryName", "默认类目"},
                        {"categoryType", "UNSTRUCTURED"}, {"isDefault", true}};
    answerData(res, Json{{"categoryList", Json::array({category})}, {"hasNext", false}, {"maxResults", 100}});
}

void listFile(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString wanted = textOf(p, "fileName");
    // maxResult defaults to 20 and is clamped to 1..100: 0 gives 1, 500 gives 100.
    const qint64 max = std::clamp<qint64>(integerOf(p, "maxResult").value_or(20), 1, 100);
    Json list = Json::array();
    for (const StandinStore::File& f : c.store.files()) {
        if (static_cast<qint64>(list.size()) >= max) break;
        // The filter is a substring of the name without its extension: "report" matches
        // "annual-report.pdf".
        if (!wanted.isEmpty() && !fileNames::withoutExtension(f.fileName).contains(wanted)) continue;
        list.push_back(Json{{"fileId", jsonText(f.id)}, {"fileName", jsonText(f.fileName)},
                            {"fileType", jsonText(extension(f.fileName))}, {"status", jsonText(f.status)},
                            {"categoryId", jsonText(defaultCategory)}});
    }
    // hasNext is false even when more files matched than were listed.
    answerData(res, Json{{"fileList", list}, {"hasNext", false}});
}

// Deleting a file the stand-in no longer holds is accepted: the caller's
// retry after a lost answer must be able to finish.
void deleteFile(StandinContext& c, const Json& p, httplib::Response& res)
{
    const QString fileId = textOf(p, "fileId");
    if (fileId.isEmpty()) {
        refuse(res, "InvalidParameter", QStringLiteral("fileId is required"));
        return;
    }
    // removeDocumentEverywhere yields the indexes that held the file, and each loses its search
    // data before the file record goes.
    for (const QString& indexId : c.store.removeDocumentEverywhere(fileId)) c.index.removeDocuments(indexId, {fileId});
    c.store.removeFile(fileId);
    answerData(res, Json{{"fileId", jsonText(fileId)}});
}

} // namespace

void addDataCentreRoutes(httplib::Server& server, StandinContext& c)
{
    postJson(server, providerPath::uploadLease, withContext(c, applyLease));
    postJson(server, providerPath::addFile, withContext(c, addFile));
    postJson(server, providerPath::describeFile, withContext(c, describeFile));
    // The category list is fixed, so this handler takes no context.
    postJson(server, providerPath::listCategory, listCategory);
    postJson(server, providerPath::listFile, withContext(c, listFile));
    postJson(server, providerPath::deleteFile, withContext(c, deleteFile));
    // Taking a ContentReader lets upload stream the body to disk instead of receiving it whole in
    // memory.
    server.Put(uploadRoute, [&c](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        upload(c, req, res, reader);
    });
}

} // namespace kelvora::standin
