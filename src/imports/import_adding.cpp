// Adding picked files: the checks, the retained copy and the new task.

#include "answering/cloud_service.h"
#include "booktext/epub_book.h"
#include "core/file_names.h"
#include "core/clock.h"
#include "core/digests.h"
#include "core/errors.h"
#include "core/worker.h"
#include "imports/document_info.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"

#include <QDateTime>
#include <QFileInfo>
#include <poppler-qt6.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace kelvora {
namespace {

struct PickedFile {
    bool isFile = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// A stat of the picked path, off the UI thread (a network share can be slow).
PickedFile examinePickedFile(QString path)
{
    const QFileInfo info(path);
    PickedFile picked;
    picked.isFile = info.exists() && info.isFile();
    picked.size = picked.isFile ? info.size() : 0;
    picked.modifiedMs = picked.isFile ? info.lastModified().toMSecsSinceEpoch() : 0;
    return picked;
}

// What a PDF says of itself in its document information, as far as it reads
// as the book's (documentInfo): the work's title where it is not the shelf's,
// the author, and the publisher where the producer wrote one. Never the
// creation date: that is when the file was made, not the book. Read on the
// worker beside the copy's stat; a file Poppler cannot open has none.
BookDetails detailsOf(QString path, QString shelfTitle)
{
    if (!path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) return {};
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked()) return {};
    documentInfo::Fields fields;
    fields.title = document->info(QStringLiteral("Title"));
    fields.author = document->info(QStringLiteral("Author"));
    fields.publisher = document->info(QStringLiteral("Publisher"));
    fields.creator = document->info(QStringLiteral("Creator"));
    fields.producer = document->info(QStringLiteral("Producer"));
    return documentInfo::details(fields, shelfTitle);
}

// An EPUB is read whole before it is copied: one that is damaged, protected
// by DRM or a zip bomb is refused with its reader's own sentence, and one
// that reads gives its package's title, creators and publisher.
struct EpubCheck {
    std::optional<QString> refusal;
    documentInfo::Fields fields;
};

EpubCheck checkPickedEpub(QString path)
{
    EpubCheck check;
    try {
        const EpubSummary summary = inspectEpub(path);
        check.fields.title = summary.metadata.title;
        check.fields.author = summary.metadata.creators.join(QStringLiteral("、"));
        check.fields.publisher = summary.metadata.publisher;
    } catch (const UserError& e) {
        check.refusal = e.text();
    }
    return check;
}

QString titleOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

} // namespace

QString ImportController::pickedName(const QString& path)
{
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString ImportController::uniqueTaskId() const
{
    // Ids are microsecond stamps; two tasks made within one tick (or under a
    // clock that stands still) must still get ids of their own.
    qint64 id = appClock().nowMicros();
    bool taken = true;
    while (taken) {
        taken = false;
        for (const auto& task : m_store.imports) {
            if (task->id == QString::number(id)) {
                taken = true;
                ++id;
                break;
            }
        }
    }
    return QString::number(id);
}

QCoro::Task<void> ImportController::addPaths(QStringList paths)
{
    return addPaths(std::move(paths), EarlierDigests());
}

QCoro::Task<void> ImportController::addPaths(QStringList paths, EarlierDigests earlier)
{
    if (m_adding || m_disposed) co_return;
    m_adding = true;
    m_message.clear();
    notify();
    // Keeps the controller alive across the batch, whoever drops it meanwhile.
    std::shared_ptr<ImportController> self = shared_from_this();
    co_await addBatch(std::move(paths), std::move(earlier));
    m_adding = false;
    notify();
    start();
}

QCoro::Task<void> ImportController::addBatch(QStringList paths, EarlierDigests earlier)
{
    const qsizetype before = m_store.imports.size();
    bool failed = false;
    try {
        ConnectionSettings& settings = m_store.settings;
        if (settings.managed() && settings.value(ConnectionSettings::knowledgeBaseId).isEmpty()) {
            HttpClient client;
            std::exception_ptr failure;
            try {
                CloudService cloud(settings, client);
                co_await cloud.connect();
            } catch (...) {
                failure = std::current_exception();
            }
            client.close();
            if (failure) std::rethrow_exception(failure);
            alive();
        }
        if (settings.value(ConnectionSettings::baseUrl).isEmpty()
            || settings.value(ConnectionSettings::knowledgeBaseId).isEmpty()
            || (!settings.managed() && settings.value(ConnectionSettings::apiKey).isEmpty())) {
            throw UserError(noService);
        }
        QStringList problems;
        for (const QString& path : paths) {
            const auto known = earlier.constFind(path);
            const std::optional<EarlierDigest> digest =
                known == earlier.constEnd() ? std::nullopt : std::optional<EarlierDigest>(*known);
            co_await addOne(path, &problems, digest);
        }
        co_await saveLibrary();
        m_message = problems.join(QLatin1Char('\n'));
    } catch (...) {
        QString text = addFailed;
        try {
            throw;
        } catch (const UserError& e) {
            text = e.text();
        } catch (...) {
        }
        m_message = text;
        failed = true;
    }
    // Once disposed the store may already be gone (signing out drops the
    // screens and the profile together): it is not touched again.
    if (failed && !m_disposed && m_store.imports.size() > before) {
        // The tasks appended before the failure keep their retained copies:
        // they must reach the disk too.
        try {
            co_await m_store.save();
        } catch (...) {
        }
    }
}

QCoro::Task<void> ImportController::addOne(QString path, QStringList* problems, std::optional<EarlierDigest> earlier)
{
    alive();
    const QString name = pickedName(path);
    const QString extension = fileNames::extensionOf(name);
    if (!fileNames::isBookExtension(extension)) {
        problems->append(name + wrongType);
        co_return;
    }
    const PickedFile picked = co_await onWorker(nullptr, &examinePickedFile, path);
    alive();
    if (!picked.isFile) {
        problems->append(name + missingFile);
        co_return;
    }
    if (picked.size < 1 || picked.size > largestFile) {
        problems->append(name + wrongSize);
        co_return;
    }
    const QString baseUrl = m_store.settings.value(ConnectionSettings::baseUrl);
    const QString indexId = m_store.settings.value(ConnectionSettings::knowledgeBaseId);
    bool listed = false;
    for (const Book& book : m_store.books) listed = listed || book.path.compare(path, Qt::CaseInsensitive) == 0;
    for (const auto& task : m_store.imports) {
        listed = listed
                 || (task->stage != QLatin1String("failed") && task->baseUrl == baseUrl && task->indexId == indexId
                     && task->path.compare(path, Qt::CaseInsensitive) == 0);
    }
    if (listed) {
        problems->append(name + samePath);
        co_return;
    }
    m_message = checkingPrefix + name;
    notify();
    // A digest taken while the file had this size and modification time is
    // still its digest; the keeper checks it again as it copies the file.
    QString digest;
    if (earlier && !earlier->sha256.isEmpty() && earlier->size == picked.size && earlier->modifiedMs == picked.modifiedMs) {
        digest = earlier->sha256;
    } else {
        QString hashed = path;
        digest = co_await sha256HexOfFileAsync(hashed);
        alive();
    }
    bool present = false;
    for (const Book& book : m_store.books) present = present || book.contentHash() == digest;
    for (const auto& task : m_store.imports) {
        present = present || (task->hash == digest && task->baseUrl == baseUrl && task->indexId == indexId);
    }
    if (present) {
        problems->append(name + sameContent);
        co_return;
    }
    std::optional<EpubCheck> epub;
    if (extension == QLatin1String("epub")) {
        QString read = path;
        const EpubCheck checked = co_await onWorker(nullptr, &checkPickedEpub, read);
        alive();
        epub = checked;
        if (epub->refusal) {
            problems->append(name + QStringLiteral("：") + *epub->refusal);
            co_return;
        }
    }
    QString source = path;
    QString expected = digest;
    const QString retained = co_await m_store.bookFiles.retain(std::move(source), std::move(expected));
    alive();
    // The task describes the copy, which is what is uploaded: the picked
    // file may have changed since it was first looked at. The keeper has
    // verified that the copy's digest is `digest`.
    QString copy = retained;
    const PickedFile copied = co_await onWorker(nullptr, &examinePickedFile, copy);
    alive();
    if (!copied.isFile) throw UserError(addFailed);
    QString described = retained;
    QString shelfTitle = titleOf(name);
    BookDetails details;
    if (epub) {
        details = documentInfo::details(epub->fields, shelfTitle);
    } else {
        details = co_await onWorker(nullptr, &detailsOf, described, shelfTitle);
        alive();
    }
    auto task = std::make_shared<ImportTask>(baseUrl, indexId, retained, shelfTitle, uniqueTaskId(), appClock().now());
    task->size = copied.size;
    task->hash = digest;
    task->details = details;
    m_store.imports.append(task);
}

} // namespace kelvora
