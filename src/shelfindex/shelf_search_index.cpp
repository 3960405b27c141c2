#include "shelfindex/shelf_search_index.h"

#include "core/errors.h"
#include "core/files.h"
#include "booktext/book_pages.h"
#include "shelfindex/search_book_builder.h"
#include "shelfindex/search_book_file.h"
#include "booktext/search_character_forms.h"
#include "booktext/search_terms.h"
#include "storage/file_stamp.h"
#include "storage/page_text_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace kelvora {
namespace {

QByteArray markerContent() { return QByteArrayLiteral("{\"format\": 3}\n"); }
// The index of earlier versions (a Xapian database, then files without the
// parts of words and with the character forms apart): ours, derived from
// the page texts and of no further use, so it goes instead of being kept
// aside, and is built again.
bool previousMarkerContent(const QByteArray& content)
{
    return content == QByteArrayLiteral("{\"format\": 1}\n") || content == QByteArrayLiteral("{\"format\": 2}\n");
}

const QString temporarySuffix = QStringLiteral(".tmp");

// The heads of about a hundred large books (some 15 KB each).
constexpr qsizetype headCacheBytes = 4 << 20;

// Book keys are digests ("<sha256>", "path-<sha1>"), used as they are in
// file names; any other key is written out in hexadecimal.
bool plainKey(const QString& key)
{
    static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z_-]{0,127}$"));
    return plain.match(key).hasMatch() && !key.startsWith(QStringLiteral("x-"));
}

QString fileNameOf(const QString& key)
{
    if (plainKey(key)) return key + ShelfSearchFiles::bookSuffix;
    const QByteArray hex = key.toUtf8().toHex();
    if (hex.size() > 200) return {};
    return QStringLiteral("x-") + QString::fromLatin1(hex) + ShelfSearchFiles::bookSuffix;
}

std::optional<QString> keyOfFileName(const QString& name)
{
    if (!name.endsWith(ShelfSearchFiles::bookSuffix)) return std::nullopt;
    const QString stem = name.chopped(ShelfSearchFiles::bookSuffix.size());
    if (plainKey(stem)) return stem;
    if (!stem.startsWith(QStringLiteral("x-"))) return std::nullopt;
    const QByteArray hex = stem.mid(2).toLatin1();
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.toHex() != hex) return std::nullopt;
    return QString::fromUtf8(bytes);
}

QString signatureOf(char kind, const FileStamp& stamp)
{
    return QStringLiteral("%1:%2:%3").arg(QLatin1Char(kind)).arg(stamp.size).arg(stamp.modifiedMs);
}

// A text book's pages as the reader shows them; nothing when it cannot be read.
std::optional<QStringList> textBookPages(const QString& path)
{
    try {
        const QByteArray bytes = files::readAll(path);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) return std::nullopt;
        return bookPages::split(text);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

SearchHit hitOn(SearchBookFile& file, const QString& key, int page, const QString& wanted)
{
    SearchHit hit;
    hit.key = key;
    hit.page = page;
    const QString text = file.pageText(page);
    const QString comparable = searchText::comparable(text);
    const searchText::Match match = searchText::findMatch(comparable, wanted);
    // Counted here, on the worker, from the text the search has read anyway.
    hit.occurrences = match.found() ? int(searchText::findMatches(comparable, wanted).size()) : 0;
    hit.snippet = searchText::snippetFor(text, wanted, match);
    hit.exact = match.found() && !match.otherForm;
    hit.otherForm = match.otherForm;
    hit.insideWord = match.found() && match.insideWord;
    if (match.found()) hit.matched = text.mid(match.start, match.length);
    return hit;
}

// How a found page ranks: as written in whole words, as written inside a
// word, in the other character form, then every character and word.
int rankOf(const SearchHit& hit)
{
    if (hit.exact) return hit.insideWord ? 1 : 0;
    return hit.otherForm ? 2 : 3;
}

} // namespace

SearchBook SearchBook::of(const Book& book, const QString& path)
{
    SearchBook out;
    out.path = path;
    out.fingerprint = book.contentHash();
    out.pdf = path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    out.key = !out.fingerprint.isEmpty()
        ? out.fingerprint
        : QStringLiteral("path-") + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
    return out;
}

ShelfSearchFiles::ShelfSearchFiles(const QString& profileDirectory, std::shared_ptr<PageTextFiles> pageTexts)
    : m_folder(QDir(profileDirectory).filePath(folderName)),
      m_pageTexts(std::move(pageTexts)),
      m_heads(std::make_unique<SearchHeadCache>(headCacheBytes))
{
}

ShelfSearchFiles::~ShelfSearchFiles() = default;

QString ShelfSearchFiles::bookFile(const QString& key) const
{
    const QString name = fileNameOf(key);
    return name.isEmpty() ? QString() : QDir(m_folder).filePath(name);
}

void ShelfSearchFiles::setAside()
{
    m_opened = false;
    m_heads->clear();
    const QString aside = QDir(QFileInfo(m_folder).path()).filePath(asideName);
    if (QFileInfo::exists(aside)) QDir(aside).removeRecursively();
    if (files::exists(m_folder)) files::rename(m_folder, aside);
    m_movedAside = true;
}

void ShelfSearchFiles::open()
{
    // Checked each time: a folder deleted while the app runs is made again.
    if (m_opened && files::isPlainFolder(m_folder)) return;
    m_opened = false;
    const QString marker = QDir(m_folder).filePath(markerName);
    if (files::exists(m_folder)) {
        const bool marked = files::isPlainFolder(m_folder) && files::isPlainFile(marker);
        const QByteArray content = marked ? files::readAll(marker) : QByteArray();
        if (marked && previousMarkerContent(content)) QDir(m_folder).removeRecursively();
        if (files::exists(m_folder) && content != markerContent()) setAside();
    }
    if (files::exists(m_folder)) {
        // What a write cut short left behind.
        const QStringList names = QDir(m_folder).entryList({QStringLiteral("*") + temporarySuffix}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) files::removeIfExists(QDir(m_folder).filePath(name));
    } else {
        // A fresh index: the folder, then the marker that makes it ours.
        files::ensureDirectory(m_folder);
        files::writeAtomically(marker, marker + temporarySuffix, markerContent());
    }
    m_opened = true;
}

QStringList ShelfSearchFiles::keysOnDisk() const
{
    QStringList keys;
    const QStringList names = QDir(m_folder).entryList({QStringLiteral("*") + bookSuffix}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (const std::optional<QString> key = keyOfFileName(name)) keys.append(*key);
    }
    return keys;
}

QString ShelfSearchFiles::storedSignature(const QString& key)
{
    const QString path = bookFile(key);
    if (path.isEmpty()) return {};
    const std::unique_ptr<SearchBookFile> file = SearchBookFile::open(path, key);
    return file ? file->signature() : QString();
}

bool ShelfSearchFiles::isPending(const QString& key, bool hasFile)
{
    const std::lock_guard<std::mutex> lock(m_status);
    return m_indexing.contains(key) || (!hasFile && !m_unindexable.contains(key));
}

void ShelfSearchFiles::settle(const QString& key, bool indexable)
{
    const std::lock_guard<std::mutex> lock(m_status);
    m_indexing.remove(key);
    if (indexable) {
        m_unindexable.remove(key);
    } else {
        m_unindexable.insert(key);
    }
}

QList<QByteArray> ShelfSearchFiles::bookContent(const SearchBook& book, const QString& signature, const QStringList& pages)
{
    SearchBookBuilder builder(book.key, signature);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        builder.addPage(searchText::joinLines(pages[i]).text);
        if (onPage) onPage(book.key, int(i + 1));
    }
    return builder.finish();
}

int ShelfSearchFiles::update(const QList<SearchBook>& books, const std::function<bool()>& stillWanted)
{
    int waiting = 0;
    QSet<QString> wanted;
    for (const SearchBook& book : books) wanted.insert(book.key);
    {
        const std::lock_guard<std::mutex> lock(m_status);
        m_shelf.clear();
        for (const SearchBook& book : books) m_shelf.append(book.key);
        m_unindexable.intersect(wanted);
        m_indexing.clear();
    }
    // However the update ends, no book is left "being indexed" by it.
    struct IndexingCleared {
        ShelfSearchFiles* files;
        ~IndexingCleared()
        {
            const std::lock_guard<std::mutex> lock(files->m_status);
            files->m_indexing.clear();
        }
    } cleared{this};
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (m_damaged.exchange(false)) {
                const std::lock_guard<std::mutex> lock(m_writing);
                setAside();
            }
            for (const QString& key : indexedKeys()) {
                if (wanted.contains(key)) continue;
                const std::lock_guard<std::mutex> lock(m_writing);
                files::removeIfExists(bookFile(key));
            }
            QSet<QString> done;
            waiting = 0;
            for (const SearchBook& book : books) {
                if (stillWanted && !stillWanted()) return waiting;
                if (done.contains(book.key)) continue;
                done.insert(book.key);
                const QString path = bookFile(book.key);
                if (path.isEmpty()) continue;
                QString signature;
                std::optional<QStringList> pages;
                if (book.pdf) {
                    const std::optional<FileStamp> stamp =
                        book.fingerprint.isEmpty() ? std::nullopt : m_pageTexts->stamp(book.fingerprint);
                    if (!stamp) {
                        ++waiting;
                        // Its page texts come once they are read from its
                        // file; with no file (or no digest) they never do.
                        settle(book.key, !book.fingerprint.isEmpty() && FileStamp::of(book.path).exists);
                        continue;
                    }
                    signature = signatureOf('p', *stamp);
                } else {
                    const FileStamp stamp = FileStamp::of(book.path);
                    if (!stamp.exists) {
                        settle(book.key, false);
                        continue;
                    }
                    signature = signatureOf('t', stamp);
                }
                {
                    const std::lock_guard<std::mutex> lock(m_writing);
                    open();
                    if (storedSignature(book.key) == signature) {
                        settle(book.key, true);
                        continue;
                    }
                }
                {
                    const std::lock_guard<std::mutex> lock(m_status);
                    m_indexing.insert(book.key);
                }
                if (book.pdf) {
                    const std::optional<StoredPageTexts> stored = m_pageTexts->read(book.fingerprint);
                    if (!stored) {
                        ++waiting;
                        settle(book.key, true);
                        continue;
                    }
                    pages = stored->pages;
                } else {
                    pages = textBookPages(book.path);
                    if (!pages) {
                        settle(book.key, false);
                        continue;
                    }
                }
                // Made outside the lock (searches never wait for it), written
                // whole over the book's previous file.
                const QList<QByteArray> content = bookContent(book, signature, *pages);
                {
                    const std::lock_guard<std::mutex> lock(m_writing);
                    open();
                    files::writeAtomically(path, path + temporarySuffix, content);
                }
                settle(book.key, true);
                if (onIndexed) onIndexed();
            }
            return waiting;
        } catch (const SearchIndexDamaged&) {
            // Set aside and built again from the start.
            const std::lock_guard<std::mutex> lock(m_writing);
            setAside();
        }
    }
    return waiting;
}

QStringList ShelfSearchFiles::indexedKeys()
{
    const std::lock_guard<std::mutex> lock(m_writing);
    open();
    return keysOnDisk();
}

SearchResults ShelfSearchFiles::search(const QString& query, const QStringList& keys, int limit)
{
    QElapsedTimer clock;
    clock.start();
    SearchResults out;
    out.query = query;
    const QString wanted = searchText::queryForm(query);
    // Looked up with traditional characters folded, as the pages were indexed.
    const std::vector<quint64> terms = searchTerms::of(searchForms::simplified(wanted));
    if (terms.empty()) return out;
    if (!m_opened) {
        const std::lock_guard<std::mutex> lock(m_writing);
        open();
    }
    const std::lock_guard<std::mutex> lock(m_reading);
    // First the pages holding every term of the query (nearly always the
    // query itself), then those holding each of its characters and words but
    // not every pair. Each pass takes at most the pages there is room for,
    // book by book in the order asked, page by page; more is "capped".
    std::vector<quint64> singles;
    std::vector<quint64> pairs;
    for (const quint64 term : terms) (searchTerms::isPair(term) ? pairs : singles).push_back(term);
    const bool twoPasses = !pairs.empty();
    QStringList books;
    if (keys.isEmpty()) {
        books = keysOnDisk();   // in the order of their keys
    } else {
        QSet<QString> seen;
        for (const QString& key : keys) {
            if (!seen.contains(key)) books.append(key);
            seen.insert(key);
        }
    }
    // The books asked that the index does not hold as they are now: not
    // reached by an update yet, or being indexed at this moment.
    QStringList asked;
    if (keys.isEmpty()) {
        const std::lock_guard<std::mutex> status(m_status);
        asked = m_shelf;
    } else {
        asked = books;
    }
    for (const QString& key : asked) {
        const QString path = bookFile(key);
        if (!path.isEmpty() && isPending(key, QFileInfo::exists(path))) ++out.pending;
    }
    QList<SearchHit> first;
    QList<SearchHit> second;   // kept to what the second pass may still take
    bool firstOverflows = limit <= 0;
    for (const QString& key : books) {
        if (firstOverflows) break;
        const QString path = bookFile(key);
        if (path.isEmpty()) continue;
        try {
            const std::unique_ptr<SearchBookFile> file = SearchBookFile::open(path, key, m_heads.get());
            if (!file) continue;
            // The pages holding every character and word of the query, and
            // of those the pages holding every pair as well.
            PageSet characters(file->pageCount(), true);
            for (const quint64 term : singles) {
                if (characters.isEmpty()) break;
                characters.intersect(file->pagesWith(term));
            }
            if (characters.isEmpty()) continue;
            PageSet everyTerm = characters;
            for (const quint64 term : pairs) {
                if (everyTerm.isEmpty()) break;
                everyTerm.intersect(file->pagesWith(term));
            }
            characters.subtract(everyTerm);
            // Texts are read only for the pages a pass can still take (one
            // more tells that it would overflow).
            QList<SearchHit> bookFirst;
            QList<SearchHit> bookSecond;
            for (const int page : everyTerm.pages()) {
                if (first.size() + bookFirst.size() > limit) break;
                bookFirst.append(hitOn(*file, key, page, wanted));
            }
            if (twoPasses) {
                const qsizetype room = qsizetype(limit) + 1 - first.size() - bookFirst.size() - second.size();
                for (const int page : characters.pages()) {
                    if (bookSecond.size() >= room) break;
                    bookSecond.append(hitOn(*file, key, page, wanted));
                }
            }
            first += bookFirst;
            second += bookSecond;
            if (first.size() > limit) firstOverflows = true;
            const qsizetype secondRoom = std::max<qsizetype>(0, qsizetype(limit) + 1 - first.size());
            if (second.size() > secondRoom) second.resize(secondRoom);
        } catch (const SearchIndexDamaged&) {
            m_damaged = true;   // left out; the next update sets the index aside
        } catch (const FileSystemError&) {
            // Unreadable just now: left out of this search.
        }
    }
    if (firstOverflows) {
        out.capped = true;
        first.resize(std::max(0, limit));
    }
    out.hits = first;
    if (twoPasses) {
        const qsizetype room = limit - out.hits.size();
        if (room <= 0) {
            out.capped = true;
        } else {
            if (second.size() > room) out.capped = true;
            out.hits += second.mid(0, room);
        }
    }
    QHash<QString, int> order;
    for (int i = 0; i < keys.size(); ++i) order.insert(keys[i], i);
    std::stable_sort(out.hits.begin(), out.hits.end(), [&order](const SearchHit& a, const SearchHit& b) {
        if (rankOf(a) != rankOf(b)) return rankOf(a) < rankOf(b);
        const int ka = order.value(a.key, int(order.size()));
        const int kb = order.value(b.key, int(order.size()));
        if (ka != kb) return ka < kb;
        return a.page < b.page;
    });
    out.millis = clock.nsecsElapsed() / 1e6;
    return out;
}

} // namespace kelvora
