#include "quotes/page_text_library.h"

#include "core/digests.h"
#include "core/file_names.h"
#include "core/idle_pool.h"
#include "booktext/book_pages.h"
#include "booktext/pdf_page_texts.h"
#include "storage/page_text_store.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace kelvora {
namespace {

constexpr qsizetype cachedBooks = 4;

std::shared_ptr<const QList<ComparablePage>> comparableBook(const StoredPageTexts& texts)
{
    return std::make_shared<const QList<ComparablePage>>(comparablePages(texts.pages, texts.readingPages, texts.contentPages));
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

} // namespace

PageTextLibrary::PageTextLibrary(PageTextStore& store) : m_files(store.files()) {}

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
    }
}

QCoro::Task<void> PageTextLibrary::built()
{
    const QList<QFuture<BookTexts>> building = m_building;
    for (QFuture<BookTexts> book : building) co_await book;
}

} // namespace kelvora
