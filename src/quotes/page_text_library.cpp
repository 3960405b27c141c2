#include "quotes/page_text_library.h"

#include "core/digests.h"
#include "core/file_names.h"
#include "core/idle_pool.h"
#include "core/worker.h"
#include "booktext/book_pages.h"
#include "booktext/pdf_page_texts.h"
#include "booktext/scanned_pages.h"
#include "quotes/scanned_book_recognition.h"
#include "storage/page_text_store.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace kelvora {
namespace {

constexpr qsizetype cachedBooks = 4;

std::shared_ptr<const QList<ComparablePage>> comparableBook(const StoredPageTexts& texts)
{
    QList<ComparablePage> pages = comparablePages(texts.pages, texts.readingPages, texts.contentPages);
    for (auto page = texts.recognisedWords.keyBegin(); page != texts.recognisedWords.keyEnd(); ++page) {
        if (*page >= 1 && *page <= pages.size()) pages[*page - 1].recognised = true;
    }
    return std::make_shared<const QList<ComparablePage>>(std::move(pages));
}


// A book's pages in each order: Poppler's physical layout, and its reading
// and content orders where they can be read (see readPdfTextOrder).
StoredPageTexts readBook(const QString& fingerprint, const FileStamp& stamp, const QString& path)
{
    StoredPageTexts texts{fingerprint, stamp, readPdfPageTexts(path), path, {}, {}};
    const int count = int(texts.pages.size());
    if (count > 0) {
        texts.readingPages = readPdfTextOrder(path, 1, count, PdfTextOrder::Reading);
        texts.contentPages = readPdfTextOrder(path, 1, count, PdfTextOrder::Content);
    }
    if (mayBeScanned(texts.pages)) {
        const ScanSurvey survey = surveyScannedPages(path);
        if (survey.isScan()) texts.recognitionPending = survey.pagesNeedingRecognition;
    }
    return texts;
}

// Everything that touches the disk, on a worker: the stamp, the stored
// entry, else the digest and Poppler's texts (stored for the next time).
// `cached` is the stamp of the texts already in memory: equal, and no page
// is read again.
BookTexts readBookTexts(std::shared_ptr<PageTextFiles> store, QString path, QString fingerprint, FileStamp cached, bool wantPages)
{
    BookTexts out;
    out.stamp = FileStamp::of(path);
    if (!out.stamp.exists) return out;
    if (cached.exists && cached == out.stamp) {
        out.state = BookTexts::State::Ready;
        return out;
    }
    try {
        if (!fingerprint.isEmpty() && store->stamp(fingerprint) == out.stamp) {
            if (!wantPages) {
                out.state = BookTexts::State::Ready;
                return out;
            }
            const std::optional<StoredPageTexts> stored = store->read(fingerprint);
            if (stored && stored->path == path) {
                out.state = BookTexts::State::Ready;
                out.pages = comparableBook(*stored);
                return out;
            }
        }
        if (!fingerprint.isEmpty() && sha256HexOfFile(path) != fingerprint) {
            // The texts read from this very file no longer describe it (those
            // of another copy of the book stay).
            const std::optional<StoredPageTexts> stored = store->read(fingerprint);
            if (stored && stored->path == path) store->drop(fingerprint);
            out.state = BookTexts::State::Differs;
            return out;
        }
        const StoredPageTexts texts = readBook(fingerprint, out.stamp, path);
        // The file may have changed while it was read: then its texts are not kept.
        if (!fingerprint.isEmpty() && FileStamp::of(path) == out.stamp) {
            try {
                store->write(texts);
            } catch (...) {
                // Read again next time.
            }
        }
        out.state = BookTexts::State::Ready;
        if (wantPages) out.pages = comparableBook(texts);
    } catch (...) {
        out.stamp = FileStamp::of(path);
        out.state = out.stamp.exists ? BookTexts::State::Unreadable : BookTexts::State::Missing;
    }
    return out;
}

// One thread of the lowest priority for the whole process: a build holds only
// what it reads and writes, so a closing profile never waits for it.
QThreadPool* backgroundPool()
{
    static QThreadPool* const pool = newIdlePool();
    return pool;
}

BookTexts buildOne(std::shared_ptr<PageTextFiles> store, QString path, QString fingerprint)
{
    return readBookTexts(store, std::move(path), std::move(fingerprint), FileStamp{}, false);
}

// Scanned books are recognised on a thread of their own, so a long scan
// never holds up the texts of the books after it.
QThreadPool* recognitionPool()
{
    static QThreadPool* const pool = newIdlePool();
    return pool;
}

// Once its texts are stored (by the building thread, whose queue it joins
// behind), a book's pages still to recognise are read.
void recogniseOne(std::shared_ptr<RecognitionBoard> board, std::shared_ptr<PageTextFiles> store, QFuture<BookTexts> built,
                  QString path, QString fingerprint)
{
    built.waitForFinished();
    recognisePendingPages(std::move(board), std::move(store), std::move(path), std::move(fingerprint));
}

} // namespace

namespace {
PageRecogniserFactory& chosenRecognisers()
{
    static PageRecogniserFactory chosen;
    return chosen;
}
} // namespace

void PageTextLibrary::useRecognisers(PageRecogniserFactory recognisers) { chosenRecognisers() = std::move(recognisers); }

PageTextLibrary::PageTextLibrary(PageTextStore& store, PageRecogniserFactory recognisers)
    : m_files(store.files()), m_board(std::make_shared<RecognitionBoard>())
{
    m_board->recognisers = recognisers ? std::move(recognisers) : chosenRecognisers();
    // Heard on the recognising thread, passed on to this one.
    const std::weak_ptr<RecognitionBoard> board = m_board;
    QObject* const app = QCoreApplication::instance();
    m_board->moved = [this, board, app](const QString& fingerprint) {
        if (app == nullptr) return;
        QMetaObject::invokeMethod(app, [this, board, fingerprint] {
            // Gone with the library (closed below before it is freed).
            if (const std::shared_ptr<RecognitionBoard> alive = board.lock()) {
                bool closed = false;
                {
                    const std::lock_guard<std::mutex> lock(alive->mutex);
                    closed = alive->closed;
                }
                if (!closed) recognitionMoved(fingerprint);
            }
        }, Qt::QueuedConnection);
    };
}

PageTextLibrary::~PageTextLibrary()
{
    const std::lock_guard<std::mutex> lock(m_board->mutex);
    m_board->closed = true;
}

QCoro::Task<BookTexts> PageTextLibrary::texts(QString path, QString fingerprint)
{
    return obtain(shared_from_this(), std::move(path), std::move(fingerprint));
}

QCoro::Task<BookTexts> PageTextLibrary::obtain(std::shared_ptr<PageTextLibrary> self, QString path, QString fingerprint)
{
    const QString key = path + u'\n' + fingerprint;
    QFuture<BookTexts> reading = self->m_reading.value(key);
    if (!reading.isValid()) {
        const FileStamp cachedStamp = self->m_cache.value(key).stamp;
        reading = QtConcurrent::run(&readBookTexts, self->m_files, path, fingerprint, cachedStamp, true);
        self->m_reading.insert(key, reading);
    }
    BookTexts texts = co_await reading;
    self->m_reading.remove(key);
    if (texts.state != BookTexts::State::Ready) {
        self->m_cache.remove(key);
        self->m_cacheOrder.removeAll(key);
        co_return texts;
    }
    if (!texts.pages) {
        // Unchanged since it was cached.
        texts.pages = self->m_cache.value(key).pages;
        if (texts.pages) co_return texts;
        // Dropped from memory meanwhile: read again.
        const FileStamp none;
        reading = QtConcurrent::run(&readBookTexts, self->m_files, path, fingerprint, none, true);
        texts = co_await reading;
        if (texts.state != BookTexts::State::Ready) co_return texts;
    }
    self->m_cache.insert(key, Cached{texts.stamp, texts.pages});
    self->m_cacheOrder.removeAll(key);
    self->m_cacheOrder.append(key);
    while (self->m_cacheOrder.size() > cachedBooks) self->m_cache.remove(self->m_cacheOrder.takeFirst());
    co_return texts;
}

void PageTextLibrary::buildInBackground(const QList<Book>& books)
{
    for (const Book& book : books) {
        const QString fingerprint = book.contentHash();
        if (fingerprint.isEmpty() || !fileNames::isPdf(book.path) || m_queued.contains(fingerprint)) continue;
        m_queued.insert(fingerprint);
        m_building.append(QtConcurrent::run(backgroundPool(), &buildOne, m_files, book.path, fingerprint));
        queueRecognition(book);
    }
}

void PageTextLibrary::queueRecognition(const Book& book)
{
    const QString fingerprint = book.contentHash();
    if (m_recognising.contains(fingerprint)) return;
    m_recognising.insert(fingerprint);
    // Behind the book's texts if they are being built.
    QFuture<BookTexts> built = m_building.isEmpty() ? QtFuture::makeReadyFuture(BookTexts{}) : m_building.last();
    m_recognitions.append(QtConcurrent::run(recognitionPool(), &recogniseOne, m_board, m_files, built, book.path, fingerprint));
}

void PageTextLibrary::recognitionMoved(const QString& fingerprint)
{
    // Texts in memory are older than the pages just recognised.
    if (!fingerprint.isEmpty()) {
        const QString tail = u'\n' + fingerprint;
        for (auto key = m_cache.keyBegin(); key != m_cache.keyEnd(); ++key) {
            if (key->endsWith(tail)) m_cacheOrder.removeAll(*key);
        }
        m_cache.removeIf([&tail](const QHash<QString, Cached>::iterator entry) { return entry.key().endsWith(tail); });
    }
    if (m_recognitionListener) m_recognitionListener(fingerprint);
}

namespace {
QList<RecognisedWord> storedWords(std::shared_ptr<PageTextFiles> store, QString fingerprint, int page)
{
    const std::optional<StoredPageTexts> texts = store->read(fingerprint);
    return texts ? texts->recognisedWords.value(page) : QList<RecognisedWord>();
}
} // namespace

QCoro::Task<QList<RecognisedWord>> PageTextLibrary::recognisedWords(QString fingerprint, int page) const
{
    co_return co_await onWorker(nullptr, &storedWords, m_files, std::move(fingerprint), page);
}

std::optional<PageTextLibrary::Recognition> PageTextLibrary::recognition(const QString& fingerprint) const
{
    const std::lock_guard<std::mutex> lock(m_board->mutex);
    const auto found = m_board->books.constFind(fingerprint);
    if (found == m_board->books.cend() || found->total == 0) return std::nullopt;
    // Switched off, every book waits.
    return Recognition{found->done, found->total, !m_board->enabled || m_board->paused.contains(fingerprint)};
}

bool PageTextLibrary::recognitionAvailable() const
{
    const std::lock_guard<std::mutex> lock(m_board->mutex);
    return !m_board->unavailable;
}

void PageTextLibrary::setRecognitionListener(std::function<void(const QString&)> listener)
{
    m_recognitionListener = std::move(listener);
}

void PageTextLibrary::setRecognitionEnabled(bool enabled, const QList<Book>& books)
{
    {
        const std::lock_guard<std::mutex> lock(m_board->mutex);
        if (m_board->enabled == enabled) return;
        m_board->enabled = enabled;
    }
    if (!enabled) return;
    m_recognising.clear();
    for (const Book& book : books) {
        if (!book.contentHash().isEmpty() && fileNames::isPdf(book.path)) queueRecognition(book);
    }
}

void PageTextLibrary::pauseRecognition(const QString& fingerprint)
{
    {
        const std::lock_guard<std::mutex> lock(m_board->mutex);
        m_board->paused.insert(fingerprint);
    }
    m_recognising.remove(fingerprint);
    recognitionMoved(fingerprint);
}

void PageTextLibrary::resumeRecognition(const Book& book)
{
    {
        const std::lock_guard<std::mutex> lock(m_board->mutex);
        m_board->paused.remove(book.contentHash());
    }
    // A run that stopped for the hold is over; one still queued finds
    // nothing left to do after this one.
    m_recognising.remove(book.contentHash());
    queueRecognition(book);
    recognitionMoved(book.contentHash());
}

QCoro::Task<void> PageTextLibrary::built()
{
    const QList<QFuture<BookTexts>> building = m_building;
    for (QFuture<BookTexts> book : building) co_await book;
    const QList<QFuture<void>> recognising = m_recognitions;
    for (QFuture<void> book : recognising) co_await book;
}

} // namespace kelvora
