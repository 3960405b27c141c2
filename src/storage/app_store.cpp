/*
 * Opens and saves one profile's store. load first builds the object without touching the disk,
 * then opens in order: the settings, the book directory, the cleanup of leftover temporaries, the
 * library, the ledger, the quote checks, the page texts and the UI state. Blocking file work runs
 * on a worker through onWorker. Writes of library.json go through one WriteChain, so save only
 * snapshots the lists and queues the encoding. Settings change in memory only after the protected
 * store reads back exactly the text that was written, both in saveConfig and in the .env.local
 * migration.
 */
#include "storage/app_store.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "storage/leftovers.h"
#include "storage/library_document.h"

#include <QDir>

namespace kelvora {
namespace {

std::optional<QString> readTextIfExists(QString path)
{
    if (!files::exists(path)) return std::nullopt;
    // Decoded with every character kept: the reader of .env text drops one
    // leading byte-order mark itself, and must not lose a value's as well.
    const QByteArray bytes = files::readAll(path);
    return textFromUtf8(bytes.constData(), bytes.size());
}

std::optional<LibraryReading> readLibraryIfExists(QString path)
{
    if (!files::exists(path)) return std::nullopt;
    try {
        return readLibrary(files::readAll(path));
    } catch (const KelvoraError& e) {
        // A parse failure still yields a reading, with an empty document and the error text as its
        // failure, so openLibrary can keep the bad file aside instead of ending the load.
        return LibraryReading{{}, e.text()};
    }
}

void keepUnreadableCopy(QString path, qint64 millis)
{
    // The copy's name appends the millisecond stamp, as in library.json.unreadable-<millis>, so
    // each failed open keeps its own copy.
    files::copyToNewFile(path, QStringLiteral("%1.unreadable-%2").arg(path).arg(millis));
}

QString checkWritableFolder(QString path, qint64 micros)
{
    const QString folder = files::absolute(path);
    files::ensureDirectory(folder);
    // The probe name carries the microsecond stamp, so checks made at different moments use
    // different probe names.
    const QString probe = QStringLiteral("%1/.kelvora-write-%2").arg(folder).arg(micros);
    try {
        files::writeNewFile(probe, QByteArrayLiteral("write-check"));
    } catch (...) {
        // A failed write may still have left a partial probe behind. Removing it is best effort:
        // any error from the removal is swallowed, so the original write error is the one
        // rethrown.
        try {
            files::removeIfExists(probe);
        } catch (...) {
        }
        throw;
    }
    // Returns the absolute folder, which is the value chooseBookDirectory records.
    files::removeIfExists(probe);
    return folder;
}

// The snapshot is this function's only input, so encoding reads nothing from the live store.
QByteArray encodeDocument(LibraryDocument document) { return document.encode(); }

} // namespace

// Only paths are set up here. Every member is built from the profile directory, and books go under
// books/ until a BOOK_DIRECTORY setting replaces bookFiles.
AppStore::AppStore(const QString& directory_)
    : directory(files::absolute(directory_)),
      bookFiles(QDir(directory).filePath(QStringLiteral("books"))),
      secrets(directory),
      ledger(directory),
      memory(directory),
      pageTexts(directory),
      quoteChecks(directory),
      ui(directory),
      m_libraryChain(std::make_unique<WriteChain>(QDir(directory).filePath(QStringLiteral("library.json")),
                                                  QDir(directory).filePath(QStringLiteral("library.tmp"))))
{
}

QString AppStore::libraryPath() const { return m_libraryChain->target(); }

QCoro::Task<std::unique_ptr<AppStore>> AppStore::load(QString directory)
{
    auto store = std::make_unique<AppStore>(directory);
    // The profile folder must exist before the secrets store or the env file is read.
    co_await onWorker(nullptr, &files::ensureDirectory, store->directory);
    co_await store->openSettings();
    // An empty BOOK_DIRECTORY keeps the default books/ folder set by the constructor.
    const QString bookDirectory = store->settings.value(ConnectionSettings::bookDirectory);
    if (!bookDirectory.isEmpty()) store->bookFiles = BookFiles(bookDirectory);
    // Temporary files of writes a crash interrupted are cleared before this
    // profile writes anything again.
    const QString profile = store->directory;
    const QString books = store->bookFiles.directory();
    // Runs after the settings so that the chosen book directory is the one cleaned, and before the
    // library opens or any write is queued.
    co_await onWorker(nullptr, &removeLeftoverTemporaries, profile, books);
    co_await store->openLibrary();
    co_await store->ledger.load();
    co_await store->quoteChecks.load();
    // Page texts of books no longer on the shelf (deleted while a write was
    // under way, or by an older version) go, with interrupted writes.
    QSet<QString> shelved;
    // The kept set comes from the books just loaded, so openLibrary must run before this step.
    for (const Book& book : store->books) shelved.insert(book.contentHash());
    co_await store->pageTexts.keepOnly(std::move(shelved));
    co_await store->ui.load();
    co_return store;
}

QCoro::Task<void> AppStore::openSettings()
{
    // Settings already in the protected store win; .env.local is consulted only when that read
    // yields nothing.
    if (std::optional<QString> text = co_await secrets.read()) {
        settings = ConnectionSettings::fromJsonText(*text);
        co_return;
    }
    const QString envPath = QDir(directory).filePath(QStringLiteral(".env.local"));
    const std::optional<QString> envText = co_await onWorker(nullptr, &readTextIfExists, envPath);
    // With no protected settings and no env file, the settings stay empty.
    if (!envText) co_return;

    ConnectionSettings migrated = parseEnv(*envText);
    // saveConfig merges into the still-empty settings, writes only the persisted keys, verifies
    // them and only then replaces the settings.
    co_await saveConfig(std::move(migrated));
    const std::optional<QString> stored = co_await secrets.read();
    // A second read is compared with the settings now in memory before the old file is removed. On
    // a mismatch this throws and .env.local stays in place.
    if (!stored || *stored != settings.toJsonText()) {
        throw UserError(QStringLiteral("连接设置迁移校验失败，原配置仍保留。"));
    }
    // The env file is removed only after a verified write, so a failure at any earlier step leaves
    // it for the next load.
    co_await onWorker(nullptr, &files::removeIfExists, envPath);
}

QCoro::Task<void> AppStore::openLibrary()
{
    const QString path = libraryPath();
    std::optional<LibraryReading> reading = co_await onWorker(nullptr, &readLibraryIfExists, path);
    // A missing library.json leaves books, history and imports empty.
    if (!reading) co_return;
    books = reading->document.books;
    history = reading->document.history;
    // Each stored import becomes its own shared task, so later code can hold it and update it
    // through the pointer.
    for (const ImportTask& task : reading->document.imports) imports.append(std::make_shared<ImportTask>(task));
    // A failed parse leaves the lists empty, copies the bad file aside and sets the notice.
    // library.json itself stays until a later save replaces it.
    if (reading->failure) {
        co_await onWorker(nullptr, &keepUnreadableCopy, path, appClock().now().millisSinceEpoch());
        notice = unreadableNotice;
    }
}

QCoro::Task<void> AppStore::save()
{
    // The snapshot copies the lists and the task values now, so changes made after this point are
    // not part of this write.
    LibraryDocument snapshot;
    snapshot.books = books;
    // Only the first storedTurns turns are kept; mid returns the whole history when it is shorter
    // than that.
    snapshot.history = history.mid(0, LibraryDocument::storedTurns);
    snapshot.imports.reserve(imports.size());
    for (const auto& task : imports) snapshot.imports.append(*task);
    // Encoding a large library takes a while: it runs on the write worker.
    std::function<QByteArray()> produce = std::bind(&encodeDocument, std::move(snapshot));
    // Completes when this queued write finishes, and reports its failure to this caller only.
    co_await m_libraryChain->write(std::move(produce));
}

// Waits for the chain to go idle, which covers saves issued by any caller.
QCoro::Task<void> AppStore::saved() { co_await m_libraryChain->idle(); }

QCoro::Task<void> AppStore::saveConfig(ConnectionSettings values)
{
    // Merging into a copy leaves settings untouched if any later step throws.
    ConnectionSettings next = settings;
    next.mergeFrom(values);
    // Only persisted keys are written, while SERVICE_ values stay in memory through next.
    const QString text = next.persisted().toJsonText();
    co_await secrets.write(text);
    // The write counts only if the stored text equals exactly what was sent.
    const std::optional<QString> stored = co_await secrets.read();
    if (!stored || *stored != text) throw UserError(QStringLiteral("安全保存校验失败。"));
    settings = next;
}

QCoro::Task<void> AppStore::chooseBookDirectory(QString path)
{
    // Validation runs first, on a worker; a folder that cannot be written throws here before any
    // setting changes.
    const QString folder = co_await onWorker(nullptr, &checkWritableFolder, std::move(path), appClock().nowMicros());
    ConnectionSettings change;
    change.set(ConnectionSettings::bookDirectory, folder);
    co_await saveConfig(std::move(change));
    // bookFiles switches only after the setting is saved, so a failed save keeps new copies going
    // to the old folder.
    bookFiles = BookFiles(folder);
}

} // namespace kelvora
