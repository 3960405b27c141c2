/*
 * Keeps each book's extracted page texts as one file per fingerprint: an uncompressed head of
 * magic, an existence byte, the size, the modification time and the payload length, then a
 * zlib-compressed QDataStream payload. PageTextFiles does the blocking reads, writes and removals,
 * holding one mutex across every write and removal, and tells its listeners after each announced
 * write. PageTextStore wraps it in coroutines: writes, removals and idle run on its own one-thread
 * pool in issue order, while reads are not queued there. decode refuses any entry whose head,
 * length, zlib stream, fields or fingerprint do not fit, so callers treat it as absent.
 */
#include "storage/page_text_store.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QRegularExpression>

namespace kelvora {
namespace {

// "KPT" and a format number, whether the file existed, then the stamp
// uncompressed (so a check reads only the head) and the length of what
// follows: the fingerprint, the path and the pages, compressed. The length
// tells a cut entry at once.
// The second form added the reading and the content order, the third what
// was recognised of a scanned book's pages; an entry of an earlier form is
// read again from its book like any entry that cannot be read (which also
// tells the scans among the books already on the shelf).
const QByteArray pageTextMagic("KPT3");
// 4 magic bytes, 1 existence byte and three qint64 values (size, modification time in ms,
// compressed length): 29 bytes.
constexpr qsizetype headLength = 4 + 1 + 8 + 8 + 8;

bool isFingerprint(const QString& text)
{
    // Only lower-case hex is accepted; an upper-case digest gives no path and so no entry.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

void removeEntry(const QString& path)
{
    // An empty path and anything that is not a plain file, such as a link or a folder, are left
    // alone. A FileSystemError from the removal is caught by keepOnly but passes out of drop.
    if (!path.isEmpty() && files::isPlainFile(path)) files::removeIfExists(path);
}

// These take the shared pointer by value, so each queued call holds its own reference until it
// finishes.
std::optional<StoredPageTexts> readEntry(std::shared_ptr<PageTextFiles> files, QString fingerprint)
{
    return files->read(fingerprint);
}

void writeEntry(std::shared_ptr<PageTextFiles> files, StoredPageTexts texts) { files->write(texts); }

void dropEntry(std::shared_ptr<PageTextFiles> files, QString fingerprint) { files->drop(fingerprint); }

int keepEntries(std::shared_ptr<PageTextFiles> files, QSet<QString> kept) { return files->keepOnly(kept); }

// Queued on the one-thread pool, it runs only after every task queued before it, which is what
// idle waits for.
void nothing() {}

// A recognised page's words: its text, box and confidence each.
void writeRecognition(QDataStream& out, const StoredPageTexts& texts)
{
    // Order: pending list, failed list, page count, then per page in ascending number its number,
    // word count and each word's text, box and confidence; readRecognition reads exactly this
    // order.
    out << texts.recognitionPending << texts.recognitionFailed << qint32(texts.recognisedWords.size());
    for (auto page = texts.recognisedWords.cbegin(); page != texts.recognisedWords.cend(); ++page) {
        out << qint32(page.key()) << qint32(page.value().size());
        for (const RecognisedWord& word : page.value()) out << word.text << word.box << word.confidence;
    }
}

bool readRecognition(QDataStream& in, StoredPageTexts& texts)
{
    qint32 pages = 0;
    in >> texts.recognitionPending >> texts.recognitionFailed >> pages;
    // A stream error or a negative count ends reading; below, page numbers under 1 are refused
    // because pages are 1-based.
    if (in.status() != QDataStream::Ok || pages < 0) return false;
    for (qint32 i = 0; i < pages; ++i) {
        qint32 page = 0;
        qint32 count = 0;
        in >> page >> count;
        if (in.status() != QDataStream::Ok || page < 1 || count < 0) return false;
        QList<RecognisedWord> words;
        // Stops at the first stream error, so a count from a cut payload does not keep reading
        // empty words.
        for (qint32 w = 0; w < count && in.status() == QDataStream::Ok; ++w) {
            RecognisedWord word;
            in >> word.text >> word.box >> word.confidence;
            words.append(std::move(word));
        }
        if (in.status() != QDataStream::Ok) return false;
        texts.recognisedWords.insert(page, std::move(words));
    }
    return true;
}

void defaultWriter(const QString& target, const QString& temporary, const QByteArray& content)
{
    files::writeAtomically(target, temporary, content);
}

} // namespace

PageTextFiles::PageTextFiles(QString folder, Writer writer) : m_folder(std::move(folder)), m_writer(std::move(writer)) {}

QString PageTextFiles::pathFor(const QString& fingerprint) const
{
    // Every caller treats the empty path as "no entry".
    if (!isFingerprint(fingerprint)) return {};
    return QDir(m_folder).filePath(fingerprint + QStringLiteral(".pages"));
}

std::optional<StoredPageTexts> PageTextFiles::read(const QString& fingerprint) const
{
    const QString path = pathFor(fingerprint);
    if (path.isEmpty() || !files::isPlainFile(path)) return std::nullopt;
    try {
        std::optional<StoredPageTexts> texts = PageTextStore::decode(files::readAll(path));
        // An entry that fails to decode, or whose stored fingerprint is not the one asked for,
        // counts as absent, as does a read error.
        if (!texts || texts->fingerprint != fingerprint) return std::nullopt;
        return texts;
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

std::optional<FileStamp> PageTextFiles::stamp(const QString& fingerprint) const
{
    const QString path = pathFor(fingerprint);
    if (path.isEmpty() || !files::isPlainFile(path)) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Only the head is read; a file shorter than headLength gives nullopt from decodeStamp.
    return PageTextStore::decodeStamp(file.read(headLength));
}

void PageTextFiles::write(const StoredPageTexts& texts, bool announce)
{
    // A text without a valid fingerprint is dropped silently: nothing written, no listener told.
    const QString target = pathFor(texts.fingerprint);
    if (target.isEmpty()) return;
    // Compressing a book's pages is a worker's work as well.
    const QByteArray content = PageTextStore::encode(texts);
    {
        // Encoding stays outside the lock; the lock covers the folder and the replace, so drop and
        // keepOnly never run in the middle of a write. A writer exception leaves before any
        // listener is told.
        const std::lock_guard<std::mutex> lock(m_writing);
        files::ensureDirectory(m_folder);
        m_writer(target, target + QStringLiteral(".tmp"), content);
    }
    if (!announce) return;
    QList<std::pair<int, StoredListener>> listeners;
    {
        const std::lock_guard<std::mutex> lock(m_listening);
        // Listeners are copied and called after the lock is released, so a listener may add or
        // remove listeners; one removed meanwhile may still be called this once.
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) listener.second(texts.fingerprint);
}

int PageTextFiles::addStoredListener(StoredListener listener)
{
    const std::lock_guard<std::mutex> lock(m_listening);
    // Ids count up from 0 and are not reused; removing an unknown id does nothing.
    const int id = m_nextListener++;
    m_listeners.append({id, std::move(listener)});
    return id;
}

void PageTextFiles::removeStoredListener(int id)
{
    const std::lock_guard<std::mutex> lock(m_listening);
    m_listeners.removeIf([id](const std::pair<int, StoredListener>& listener) { return listener.first == id; });
}

void PageTextFiles::drop(const QString& fingerprint)
{
    const std::lock_guard<std::mutex> lock(m_writing);
    removeEntry(pathFor(fingerprint));
}

int PageTextFiles::keepOnly(const QSet<QString>& kept)
{
    // Group 1 is the fingerprint; a non-empty group 2 marks a temporary left by a write.
    static const QRegularExpression entry(QStringLiteral("^([0-9a-f]{64})\\.pages(\\.tmp)?$"));
    const std::lock_guard<std::mutex> lock(m_writing);
    int removed = 0;
    if (!files::isPlainFolder(m_folder)) return removed;
    const QStringList names = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = entry.match(name);
        if (!m.hasMatch()) continue;   // never ours
        // Only a finished entry with a kept fingerprint stays; a temporary always goes, e.g.
        // "<kept>.pages.tmp" is removed though "<kept>.pages" is kept.
        if (m.captured(2).isEmpty() && kept.contains(m.captured(1))) continue;
        try {
            removeEntry(QDir(m_folder).filePath(name));
            ++removed;
        } catch (const FileSystemError&) {
            // Left for the next start.
        }
    }
    return removed;
}

// With no writer given, entries go through files::writeAtomically.
PageTextStore::PageTextStore(const QString& profileDirectory, Writer writer)
    : m_files(std::make_shared<PageTextFiles>(QDir(profileDirectory).filePath(folderName),
                                              writer ? std::move(writer) : Writer(&defaultWriter))),
      m_pool(std::make_unique<QThreadPool>())
{
    // One thread: writes and removals issued here keep their call order.
    m_pool->setMaxThreadCount(1);
    // The idle thread ends after 5 s without work and is started again on demand.
    m_pool->setExpiryTimeout(5000);
}

// Waits for queued writes and removals only; reads are not on this pool but keep their own
// reference to the files.
PageTextStore::~PageTextStore() { m_pool->waitForDone(); }

QByteArray PageTextStore::encode(const StoredPageTexts& texts)
{
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        // The stream version is pinned so the bytes do not change with the Qt version in use;
        // decode pins the same one.
        out.setVersion(QDataStream::Qt_6_4);
        out << texts.fingerprint << texts.path << texts.pages << texts.readingPages << texts.contentPages;
        writeRecognition(out, texts);
    }
    // Level 6 compression; qCompress puts a 4-byte length before the zlib data, so a valid result
    // is at least 5 bytes.
    const QByteArray compressed = qCompress(payload, 6);
    QByteArray bytes = pageTextMagic;
    bytes.append(char(texts.stamp.exists ? 1 : 0));
    {
        QByteArray stamp;
        QDataStream head(&stamp, QIODevice::WriteOnly);
        head.setVersion(QDataStream::Qt_6_4);
        // The compressed length is the last head value, letting decode tell a cut entry before
        // uncompressing.
        head << qint64(texts.stamp.size) << qint64(texts.stamp.modifiedMs) << qint64(compressed.size());
        bytes.append(stamp);
    }
    bytes.append(compressed);
    return bytes;
}

std::optional<FileStamp> PageTextStore::decodeStamp(const QByteArray& head)
{
    if (head.size() < headLength || !head.startsWith(pageTextMagic)) return std::nullopt;
    // Skips the 4 magic bytes and the existence byte and reads size and modification time.
    QDataStream in(head.mid(5, 16));
    in.setVersion(QDataStream::Qt_6_4);
    qint64 size = 0;
    qint64 modified = 0;
    in >> size >> modified;
    if (in.status() != QDataStream::Ok) return std::nullopt;
    // Only a byte of exactly 1 means the file existed.
    return FileStamp{head[4] == 1, size, modified};
}

std::optional<StoredPageTexts> PageTextStore::decode(const QByteArray& bytes)
{
    const std::optional<FileStamp> stamp = decodeStamp(bytes);
    if (!stamp) return std::nullopt;
    const QByteArray compressed = bytes.mid(headLength);
    // The last 8 bytes of the head hold the compressed length.
    QDataStream length(bytes.mid(headLength - 8, 8));
    length.setVersion(QDataStream::Qt_6_4);
    qint64 expected = -1;
    length >> expected;
    // A cut entry is told by its length; qUncompress checks the zlib stream
    // of a damaged one.
    if (compressed.size() != expected || compressed.size() < 5) return std::nullopt;
    const QByteArray payload = qUncompress(compressed);
    if (payload.isEmpty()) return std::nullopt;
    StoredPageTexts texts;
    texts.stamp = *stamp;
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_4);
    in >> texts.fingerprint >> texts.path >> texts.pages >> texts.readingPages >> texts.contentPages;
    if (!readRecognition(in, texts)) return std::nullopt;
    // Bytes left after the recognition data, or a malformed fingerprint, reject the entry.
    if (in.status() != QDataStream::Ok || !in.atEnd() || !isFingerprint(texts.fingerprint)) return std::nullopt;
    return texts;
}

QCoro::Task<std::optional<StoredPageTexts>> PageTextStore::read(QString fingerprint) const
{
    // Not on the store's pool, so a read does not wait behind queued writes and may find the entry
    // as it was before one still queued.
    co_return co_await onWorker(nullptr, &readEntry, m_files, std::move(fingerprint));
}

QCoro::Task<void> PageTextStore::write(StoredPageTexts texts)
{
    // Goes through PageTextFiles::write with announce left on, so listeners hear it.
    co_await onWorker(m_pool.get(), &writeEntry, m_files, std::move(texts));
}

QCoro::Task<void> PageTextStore::drop(QString fingerprint)
{
    co_await onWorker(m_pool.get(), &dropEntry, m_files, std::move(fingerprint));
}

QCoro::Task<int> PageTextStore::keepOnly(QSet<QString> kept)
{
    co_return co_await onWorker(m_pool.get(), &keepEntries, m_files, std::move(kept));
}

QCoro::Task<void> PageTextStore::idle() { co_await onWorker(m_pool.get(), &nothing); }

} // namespace kelvora
