/*
 * Keeps a Xapian full-text index of shelf books with one document per page, tagged with its book's
 * term, carrying its page number and key as values and its joined text as data. A metadata entry
 * per book holds a signature of its source file, so unchanged books are skipped. ShelfSearchFiles
 * opens or creates the database under the profile and sets aside a folder it cannot trust; update
 * drops books no longer on the shelf and indexes changed ones, and search runs an all-n-grams pass
 * then a characters pass. ShelfSearchIndex folds update requests into one pending shelf run on a
 * shared background thread and runs searches on a worker; m_writing guards the writer, m_reading
 * the reader.
 */
#include "reading/shelf_search_index.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/idle_pool.h"
#include "core/worker.h"
#include "reading/book_pages.h"
#include "storage/file_stamp.h"
#include "storage/page_text_store.h"

#include <xapian.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace kelvora {
namespace {

constexpr Xapian::valueno pageSlot = 0;
constexpr Xapian::valueno keySlot = 1;
// Each page of a book carries this boolean term, so one delete_document on it removes all of that
// book's pages.
const std::string bookPrefix = "B";
// Metadata keys are this prefix plus a book key; an empty value marks a removed book.
const std::string stampPrefix = "book:";

std::string utf8(const QString& text) { return text.toStdString(); }
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
std::string bookTerm(const QString& key) { return bookPrefix + utf8(key); }

// Written only after the database exists; open treats the folder as whole only if this file
// matches byte for byte.
QByteArray markerContent() { return QByteArrayLiteral("{\"format\": 1}\n"); }

// The n-grams Xapian's term generator makes of a comparable text: every CJK
// character alone and every pair, and the words of other scripts.
void addTerms(Xapian::Document& document, const QString& comparableText)
{
    Xapian::TermGenerator generator;
    generator.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    generator.set_document(document);
    // No positions are stored, so search cannot ask for phrases; it ANDs the query's terms and
    // checks page text afterwards.
    generator.index_text_without_positions(utf8(comparableText));
}

std::vector<std::string> termsOf(const QString& comparableText)
{
    // A scratch document yields the very terms a page would get, so query terms match indexed
    // terms.
    Xapian::Document scratch;
    addTerms(scratch, comparableText);
    return {scratch.termlist_begin(), scratch.termlist_end()};
}

// A pair of CJK characters, as the term generator makes them.
bool isPair(const std::string& term)
{
    const QString t = fromUtf8(term);
    const bool cjk = !t.isEmpty() && (t.at(0).unicode() >= 0x2E80 || t.at(0).isSurrogate());
    // toUcs4 counts code points, so two characters beyond the basic plane (four UTF-16 units)
    // still count as a pair.
    return cjk && t.toUcs4().size() == 2;
}

QString signatureOf(char kind, const FileStamp& stamp)
{
    // For example kind 't', size 4096 and modification time 123 give "t:4096:123"; any change of
    // size or time makes the book be indexed again.
    return QStringLiteral("%1:%2:%3").arg(QLatin1Char(kind)).arg(stamp.size).arg(stamp.modifiedMs);
}

// A text book's pages as the reader shows them; nothing when it cannot be read.
std::optional<QStringList> textBookPages(const QString& path)
{
    try {
        const QByteArray bytes = files::readAll(path);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(bytes);
        // Bytes that are not valid UTF-8 leave the book out; since no signature is written, it is
        // tried again on every update.
        if (decoder.hasError()) return std::nullopt;
        return bookPages::split(text);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
}

// One thread of idle priority for the whole process, as for the page texts:
// an update holds only what it reads, so a closing profile never waits.
QThreadPool* updatePool()
{
    // A function-local static, so the pool is created once, on first use, even when several
    // threads ask at once.
    static QThreadPool* const pool = newIdlePool();
    return pool;
}

} // namespace

SearchBook SearchBook::of(const Book& book, const QString& path)
{
    SearchBook out;
    out.path = path;
    out.fingerprint = book.contentHash();
    out.pdf = path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
    // Books without a content hash are keyed by the SHA-1 hex of their path, so each path keeps
    // one stable key.
    out.key = !out.fingerprint.isEmpty()
        ? out.fingerprint
        : QStringLiteral("path-") + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
    return out;
}

ShelfSearchFiles::ShelfSearchFiles(const QString& profileDirectory, std::shared_ptr<PageTextFiles> pageTexts)
    : m_folder(QDir(profileDirectory).filePath(folderName)), m_pageTexts(std::move(pageTexts))
{
}

ShelfSearchFiles::~ShelfSearchFiles() = default;

void ShelfSearchFiles::setAside()
{
    // Cleared first so the next search opens the index again; the reader is dropped under
    // m_reading so a running search finishes before the files move, and the writer is dropped to
    // release Xapian's lock before the rename.
    m_opened = false;
    {
        const std::lock_guard<std::mutex> lock(m_reading);
        m_reader.reset();
    }
    m_writer.reset();
    const QString aside = QDir(QFileInfo(m_folder).path()).filePath(asideName);
    // An older aside folder is removed so the rename has a free target; the shown callers hold
    // m_writing.
    if (QFileInfo::exists(aside)) QDir(aside).removeRecursively();
    if (files::exists(m_folder)) files::rename(m_folder, aside);
    m_movedAside = true;
}

void ShelfSearchFiles::open()
{
    // Does nothing once a writer exists, so every caller may call it under m_writing.
    if (m_writer) return;
    const QString marker = QDir(m_folder).filePath(markerName);
    const std::string path = QFile::encodeName(m_folder).toStdString();
    if (files::exists(m_folder)) {
        bool whole = files::isPlainFile(marker) && files::readAll(marker) == markerContent();
        if (whole) {
            try {
                m_writer = std::make_unique<Xapian::WritableDatabase>(path, Xapian::DB_OPEN);
            } catch (const Xapian::DatabaseLockError& e) {
                // A lock held elsewhere is reported rather than treated as damage, so a busy index
                // is never set aside.
                throw FileSystemError(QStringLiteral("search index in use: ") + fromUtf8(e.get_msg()));
            } catch (const Xapian::Error&) {
                whole = false;
            }
        }
        if (!whole) setAside();
    }
    if (!m_writer) {
        // A fresh index: the database first, then the marker that makes it ours.
        try {
            m_writer = std::make_unique<Xapian::WritableDatabase>(path, Xapian::DB_CREATE_OR_OVERWRITE);
        } catch (const Xapian::Error& e) {
            throw FileSystemError(QStringLiteral("cannot create the search index: ") + fromUtf8(e.get_msg()));
        }
        // If the process stops between these steps, the folder lacks its marker and is set aside
        // on the next open.
        files::writeAtomically(marker, marker + QStringLiteral(".tmp"), markerContent());
    }
    m_opened = true;
}

void ShelfSearchFiles::indexBook(const SearchBook& book, const QString& signature, const QStringList& pages)
{
    const std::string term = bookTerm(book.key);
    // Old pages are deleted and new ones added in one transaction with the signature, so a book
    // counts as indexed only when all its pages were committed; any failure cancels and rethrows.
    m_writer->begin_transaction(true);
    try {
        m_writer->delete_document(term);
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const searchText::JoinedText joined = searchText::joinLines(pages[i]);
            Xapian::Document document;
            addTerms(document, searchText::comparable(joined.text));
            document.add_boolean_term(term);
            // Pages are numbered from 1; sortable_serialise lets the number be stored as a value
            // and read back by search.
            document.add_value(pageSlot, Xapian::sortable_serialise(double(i + 1)));
            document.add_value(keySlot, utf8(book.key));
            // The joined text, not its comparable form, is stored so snippets and matched text
            // show the page's own characters.
            document.set_data(utf8(joined.text));
            m_writer->add_document(document);
            if (onPage) onPage(book.key, int(i + 1));
        }
        m_writer->set_metadata(stampPrefix + utf8(book.key), utf8(signature));
        m_writer->commit_transaction();
    } catch (...) {
        m_writer->cancel_transaction();
        throw;
    }
}

int ShelfSearchFiles::update(const QList<SearchBook>& books, const std::function<bool()>& stillWanted)
{
    int waiting = 0;
    QSet<QString> wanted;
    for (const SearchBook& book : books) wanted.insert(book.key);
    // A second attempt runs only after a corrupt index was set aside and must be built again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            for (const QString& key : indexedKeys()) {
                if (wanted.contains(key)) continue;
                const std::lock_guard<std::mutex> lock(m_writing);
                m_writer->begin_transaction(true);
                m_writer->delete_document(bookTerm(key));
                // Emptying the signature makes indexedKeys skip this key from now on.
                m_writer->set_metadata(stampPrefix + utf8(key), std::string());
                m_writer->commit_transaction();
            }
            QSet<QString> done;
            waiting = 0;
            for (const SearchBook& book : books) {
                // Checked before each book, so a closed index stops between books, returning the
                // PDFs counted as waiting so far.
                if (stillWanted && !stillWanted()) return waiting;
                // A key listed twice is indexed once.
                if (done.contains(book.key)) continue;
                done.insert(book.key);
                QString signature;
                std::optional<QStringList> pages;
                if (book.pdf) {
                    const std::optional<FileStamp> stamp =
                        book.fingerprint.isEmpty() ? std::nullopt : m_pageTexts->stamp(book.fingerprint);
                    if (!stamp) {
                        // A PDF whose page texts are not stored yet is counted as waiting and
                        // skipped; the count is what update returns.
                        ++waiting;
                        continue;
                    }
                    signature = signatureOf('p', *stamp);
                } else {
                    const FileStamp stamp = FileStamp::of(book.path);
                    if (!stamp.exists) continue;
                    signature = signatureOf('t', stamp);
                }
                {
                    const std::lock_guard<std::mutex> lock(m_writing);
                    open();
                    // Leaving the braces releases m_writing, so reading the pages below never
                    // holds it.
                    if (fromUtf8(m_writer->get_metadata(stampPrefix + utf8(book.key))) == signature) continue;
                }
                if (book.pdf) {
                    const std::optional<StoredPageTexts> stored = m_pageTexts->read(book.fingerprint);
                    if (!stored) {
                        ++waiting;
                        continue;
                    }
                    pages = stored->pages;
                } else {
                    pages = textBookPages(book.path);
                    if (!pages) continue;
                }
                const std::lock_guard<std::mutex> lock(m_writing);
                indexBook(book, signature, *pages);
            }
            return waiting;
        } catch (const Xapian::DatabaseCorruptError&) {
            // Damaged under way: set aside and built again from the start.
            const std::lock_guard<std::mutex> lock(m_writing);
            setAside();
        } catch (const Xapian::Error& e) {
            // Other Xapian failures become FileSystemError; the lock error raised in open is
            // already one and passes through.
            throw FileSystemError(QStringLiteral("search index: ") + fromUtf8(e.get_msg()));
        }
    }
    // Reached only when both attempts met a corrupt index.
    return waiting;
}

QStringList ShelfSearchFiles::indexedKeys()
{
    const std::lock_guard<std::mutex> lock(m_writing);
    open();
    QStringList keys;
    for (auto it = m_writer->metadata_keys_begin(stampPrefix); it != m_writer->metadata_keys_end(stampPrefix); ++it) {
        if (m_writer->get_metadata(*it).empty()) continue;
        keys.append(fromUtf8((*it).substr(stampPrefix.size())));
    }
    return keys;
}

SearchResults ShelfSearchFiles::search(const QString& query, const QStringList& keys, int limit)
{
    QElapsedTimer clock;
    clock.start();
    SearchResults out;
    out.query = query;
    const QString wanted = searchText::queryForm(query);
    const std::vector<std::string> terms = termsOf(wanted);
    // A query yielding no terms returns empty results without touching the index.
    if (terms.empty()) return out;
    // An index never opened is opened (or created) first, so the reader below has a database to
    // open.
    if (!m_opened) {
        const std::lock_guard<std::mutex> lock(m_writing);
        open();
    }
    const std::lock_guard<std::mutex> lock(m_reading);
    try {
        if (!m_reader) {
            m_reader = std::make_unique<Xapian::Database>(QFile::encodeName(m_folder).toStdString());
        } else {
            // Reopening under m_reading lets the reader see books committed since its last search.
            m_reader->reopen();   // the latest committed books
        }
        // First the pages holding every n-gram of the query (nearly always
        // the query itself), then those holding each of its characters.
        std::vector<std::string> singles;
        for (const std::string& term : terms) {
            if (!isPair(term)) singles.push_back(term);
        }
        const Xapian::Query all(Xapian::Query::OP_AND, terms.begin(), terms.end());
        std::vector<Xapian::Query> passes{all};
        if (singles.size() < terms.size()) {
            // Example: "你好" gives terms 你, 好 and 你好; the first pass needs all three, the second
            // pages holding 你 and 好 but not every term, so no page appears twice.
            passes.emplace_back(Xapian::Query::OP_AND_NOT, Xapian::Query(Xapian::Query::OP_AND, singles.begin(), singles.end()), all);
        }
        Xapian::Query scope;
        if (!keys.isEmpty()) {
            std::vector<Xapian::Query> books;
            for (const QString& key : keys) books.emplace_back(bookTerm(key));
            scope = Xapian::Query(Xapian::Query::OP_OR, books.begin(), books.end());
        }
        for (const Xapian::Query& pass : passes) {
            const int room = limit - int(out.hits.size());
            // The first pass has already filled the limit, so the second is skipped and the
            // results marked capped.
            if (room <= 0) {
                out.capped = true;
                break;
            }
            Xapian::Enquire enquire(*m_reader);
            enquire.set_query(keys.isEmpty() ? pass : Xapian::Query(Xapian::Query::OP_FILTER, pass, scope));
            // Every matching page is as good as another until its text is
            // looked at; the order of the index is the cheapest.
            enquire.set_weighting_scheme(Xapian::BoolWeight());
            enquire.set_docid_order(Xapian::Enquire::ASCENDING);
            // Asking Xapian to check room+1 matches makes a lower bound above the page count
            // reveal that more pages match.
            const Xapian::MSet found = enquire.get_mset(0, Xapian::doccount(room), Xapian::doccount(room + 1));
            if (found.get_matches_lower_bound() > found.size()) out.capped = true;
            for (auto it = found.begin(); it != found.end(); ++it) {
                const Xapian::Document document = it.get_document();
                SearchHit hit;
                hit.key = fromUtf8(document.get_value(keySlot));
                hit.page = int(Xapian::sortable_unserialise(document.get_value(pageSlot)));
                const QString page = fromUtf8(document.get_data());
                hit.snippet = searchText::snippetFor(page, wanted);
                // A page is exact only if the comparable query occurs in its text; matched keeps
                // the page's own characters at that offset.
                const qsizetype at = searchText::comparable(page).indexOf(wanted);
                hit.exact = at >= 0;
                if (hit.exact) hit.matched = page.mid(at, wanted.size());
                out.hits.append(hit);
            }
        }
    } catch (const Xapian::DatabaseModifiedError&) {
        m_reader.reset();   // overtaken by updates: opened afresh next time
    } catch (const Xapian::Error&) {
        // The reader is dropped so the next search opens it afresh; hits gathered so far are still
        // sorted and returned.
        m_reader.reset();
    }
    QHash<QString, int> order;
    for (int i = 0; i < keys.size(); ++i) order.insert(keys[i], i);
    std::stable_sort(out.hits.begin(), out.hits.end(), [&order](const SearchHit& a, const SearchHit& b) {
        if (a.exact != b.exact) return a.exact;
        // Exact hits come first, then books in the order of keys, books not in keys last, then by
        // page; the stable sort keeps index order among equals.
        const int ka = order.value(a.key, int(order.size()));
        const int kb = order.value(b.key, int(order.size()));
        if (ka != kb) return ka < kb;
        return a.page < b.page;
    });
    out.millis = clock.nsecsElapsed() / 1e6;
    return out;
}

// The update waiting to run: the latest shelf handed over, taken by the
// background thread when it gets to it.
struct ShelfSearchIndex::Queue {
    std::mutex mutex;
    // Holds the newest shelf handed over; run takes it and leaves it empty. mutex guards it and
    // closed.
    std::optional<QList<SearchBook>> pending;
    bool closed = false;

    static void run(std::shared_ptr<Queue> queue, std::shared_ptr<ShelfSearchFiles> files)
    {
        QList<SearchBook> books;
        {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            // Nothing pending, as when an earlier run already took the list, or the index is
            // closed: nothing to do.
            if (!queue->pending || queue->closed) return;
            books = *queue->pending;
            queue->pending.reset();
        }
        // Holds the queue, not the index, so it can still be asked after the index is destroyed,
        // and stops the run then.
        const std::function<bool()> stillWanted = [queue] {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            return !queue->closed;
        };
        try {
            files->update(books, stillWanted);
        } catch (...) {
            // Tried again on the next update.
        }
    }
};

namespace {
void nothing() {}

SearchResults searchOnWorker(std::shared_ptr<ShelfSearchFiles> files, QString query, QStringList keys)
{
    try {
        return files->search(query, keys);
    } catch (...) {
        // Any failure becomes empty results for the query, not capped, in 0 ms.
        return SearchResults{query, {}, false, 0};
    }
}
} // namespace

ShelfSearchIndex::ShelfSearchIndex(const QString& profileDirectory, PageTextStore& pageTexts)
    : m_files(std::make_shared<ShelfSearchFiles>(profileDirectory, pageTexts.files())), m_queue(std::make_shared<Queue>())
{
}

ShelfSearchIndex::~ShelfSearchIndex()
{
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    // A run not yet started returns at once and a running one stops between books; the run's own
    // shared pointers keep the files alive until then.
    m_queue->closed = true;
}

void ShelfSearchIndex::update(QList<SearchBook> books)
{
    bool queued = false;
    {
        const std::lock_guard<std::mutex> lock(m_queue->mutex);
        // If a list was already pending, a queued task will take this newer one, so no second task
        // is started: three updates before the thread gets to them make one run with the third
        // list.
        queued = m_queue->pending.has_value();
        m_queue->pending = std::move(books);
    }
    if (!queued) updatePool()->start([queue = m_queue, files = m_files] { Queue::run(queue, files); });
}

// Queued behind updates already handed to the pool, so with its one thread it resumes once those
// have run.
QCoro::Task<void> ShelfSearchIndex::updated() { co_await onWorker(updatePool(), &nothing); }

QCoro::Task<SearchResults> ShelfSearchIndex::search(QString query, QStringList keys)
{
    co_return co_await onWorker(nullptr, &searchOnWorker, m_files, std::move(query), std::move(keys));
}

} // namespace kelvora
