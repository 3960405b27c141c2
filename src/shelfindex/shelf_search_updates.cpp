// The index as the app runs it: updates on one background thread, searches
// on the worker pool, and page texts stored later brought in at once.
#include "shelfindex/shelf_search_index.h"

#include "core/idle_pool.h"
#include "core/worker.h"
#include "storage/page_text_store.h"

#include <QThreadPool>

#include <algorithm>
#include <mutex>
#include <optional>

namespace kelvora {
namespace {

// One thread of the lowest priority for the whole process, as for the page texts:
// an update holds only what it reads, so a closing profile never waits.
QThreadPool* updatePool()
{
    static QThreadPool* const pool = newIdlePool();
    return pool;
}

} // namespace

// The update waiting to run: the latest shelf handed over, taken by the
// background thread when it gets to it.
struct ShelfSearchIndex::Queue {
    std::mutex mutex;
    std::optional<QList<SearchBook>> pending;
    std::optional<QList<SearchBook>> latest;   // the shelf last handed over
    bool closed = false;

    static void schedule(const std::shared_ptr<Queue>& queue, const std::shared_ptr<ShelfSearchFiles>& files, QList<SearchBook> books)
    {
        bool queued = false;
        {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->closed) return;
            queued = queue->pending.has_value();
            queue->latest = books;
            queue->pending = std::move(books);
        }
        if (!queued) updatePool()->start([queue, files] { run(queue, files); });
    }

    // The latest shelf once more, when `wanted` holds for it.
    static void again(const std::shared_ptr<Queue>& queue, const std::shared_ptr<ShelfSearchFiles>& files,
                      const std::function<bool(const QList<SearchBook>&)>& wanted)
    {
        std::optional<QList<SearchBook>> books;
        {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            if (queue->closed || !queue->latest || !wanted(*queue->latest)) return;
            books = queue->latest;
        }
        schedule(queue, files, std::move(*books));
    }

    static void run(std::shared_ptr<Queue> queue, std::shared_ptr<ShelfSearchFiles> files)
    {
        QList<SearchBook> books;
        {
            const std::lock_guard<std::mutex> lock(queue->mutex);
            if (!queue->pending || queue->closed) return;
            books = *queue->pending;
            queue->pending.reset();
        }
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
void noUpdateWork() {}

SearchResults searchOnWorker(std::shared_ptr<ShelfSearchFiles> files, QString query, QStringList keys)
{
    try {
        return files->search(query, keys);
    } catch (...) {
        return SearchResults{query, {}, false, 0};
    }
}

// Whatever the shelf: a damaged index is set aside and built again.
bool anyShelf(const QList<SearchBook>&) { return true; }
} // namespace

ShelfSearchIndex::ShelfSearchIndex(const QString& profileDirectory, PageTextStore& pageTexts)
    : m_files(std::make_shared<ShelfSearchFiles>(profileDirectory, pageTexts.files())),
      m_queue(std::make_shared<Queue>()),
      m_pageTexts(pageTexts.files())
{
    // Page texts stored for a book of the shelf (built in the background,
    // or again because the file changed) are indexed at once, not only at
    // the next change of the shelf.
    const std::weak_ptr<Queue> queue = m_queue;
    const std::weak_ptr<ShelfSearchFiles> files = m_files;
    m_listener = m_pageTexts->addStoredListener([queue, files](const QString& fingerprint) {
        const std::shared_ptr<Queue> q = queue.lock();
        const std::shared_ptr<ShelfSearchFiles> f = files.lock();
        if (!q || !f) return;
        Queue::again(q, f, [&fingerprint](const QList<SearchBook>& books) {
            return std::any_of(books.begin(), books.end(),
                               [&fingerprint](const SearchBook& book) { return book.pdf && book.fingerprint == fingerprint; });
        });
    });
}

ShelfSearchIndex::~ShelfSearchIndex()
{
    m_pageTexts->removeStoredListener(m_listener);
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->closed = true;
}

void ShelfSearchIndex::update(QList<SearchBook> books) { Queue::schedule(m_queue, m_files, std::move(books)); }

QCoro::Task<void> ShelfSearchIndex::updated() { co_await onWorker(updatePool(), &noUpdateWork); }

QCoro::Task<SearchResults> ShelfSearchIndex::search(QString query, QStringList keys)
{
    // Held here: the index may be closed while the search runs.
    const std::shared_ptr<ShelfSearchFiles> files = m_files;
    const std::shared_ptr<Queue> queue = m_queue;
    SearchResults results = co_await onWorker(nullptr, &searchOnWorker, files, std::move(query), std::move(keys));
    // A damaged book file was left out: the index is set aside and built again.
    if (files->damaged()) Queue::again(queue, files, &anyShelf);
    co_return results;
}

} // namespace kelvora
