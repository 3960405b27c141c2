/*
 * Keeps one JSON record per book in files named by a digest of the book's key, with one WriteChain
 * per file, created on first use and kept in a map for the object's lifetime. save encodes the
 * position at once and queues the bytes. addBookmark queues a producer that rereads the file when
 * its turn comes, so it builds on whatever earlier queued writes left. read first waits for that
 * file's chain to drain, then reads on a worker. bookmarksChanged goes out right after queuing in
 * save, but only after a successful write in addBookmark, because the merged list is known only
 * then.
 */
#include "storage/reading_memory.h"

#include "core/digests.h"
#include "core/files.h"
#include "core/worker.h"
#include "storage/book.h"

#include <functional>
#include <memory>

namespace kelvora {
namespace {

ReadingPosition readPositionRecord(QString path)
{
    // A missing file gives the default position (page 1, no bookmarks) rather than an error.
    if (!files::exists(path)) return ReadingPosition{};
    return ReadingPosition::decode(files::readAll(path));
}

// The record on disk with one more bookmark, encoded; `merged` receives the
// position written.
struct BookmarkMerge {
    QString path;
    qint64 page;
    // Shared so the caller still sees the position written after the chain has run its own copy of
    // this functor.
    std::shared_ptr<ReadingPosition> merged;
    QByteArray operator()() const
    {
        *merged = readPositionRecord(path);
        merged->addBookmark(page);
        return merged->encode();
    }
};

} // namespace

ReadingMemory::ReadingMemory(QString profileDirectory) : m_directory(std::move(profileDirectory)) {}

ReadingMemory::~ReadingMemory() = default;

QString ReadingMemory::keyFor(const Book& book)
{
    // An empty id falls through to the content hash, then to the path; a book with neither is
    // filed by its path, so moving its file gives it a new record.
    if (!book.id.isEmpty()) return book.id;
    const QString hash = book.contentHash();
    if (!hash.isEmpty()) return hash;
    return book.path;
}

QString ReadingMemory::recordPath(const QString& key) const
{
    // Hashing keeps the file name fixed in length and free of path characters, whatever the key
    // holds.
    return m_directory + QStringLiteral("/reading/") + sha256Hex(key.toUtf8()) + QStringLiteral(".json");
}

WriteChain& ReadingMemory::chainFor(const QString& path)
{
    auto it = m_chains.find(path);
    if (it == m_chains.end()) {
        // Chains are never removed, so every later write to this path joins the same queue.
        it = m_chains.emplace(path, std::make_unique<WriteChain>(path, path + QStringLiteral(".tmp"), true)).first;
    }
    return *it->second;
}

QCoro::Task<ReadingPosition> ReadingMemory::read(QString key)
{
    const QString path = recordPath(key);
    const auto it = m_chains.find(path);
    // With no chain, nothing was written through this object; with one, waiting lets the read see
    // every write issued before it.
    if (it != m_chains.end()) co_await it->second->idle();
    co_return co_await onWorker(nullptr, &readPositionRecord, path);
}

QCoro::Task<void> ReadingMemory::save(QString key, ReadingPosition position)
{
    QByteArray content = position.encode();
    WriteChain& chain = chainFor(recordPath(key));
    // Queued before the signal, so a listener that reads the record back waits behind this write.
    QCoro::Task<void> written = chain.write(std::move(content));
    Q_EMIT bookmarksChanged(key, position.bookmarks);
    // The signal has already gone out; a failed write reaches only this task's awaiter.
    co_await std::move(written);
}

QCoro::Task<void> ReadingMemory::addBookmark(QString key, qint64 page)
{
    const QString path = recordPath(key);
    auto merged = std::make_shared<ReadingPosition>();
    std::function<QByteArray()> produce = BookmarkMerge{path, page, merged};
    // The producer runs inside the chain at its turn, not now.
    QCoro::Task<void> written = chainFor(path).write(std::move(produce));
    co_await std::move(written);
    // Skipped when the read or write throws, since the await rethrows first.
    Q_EMIT bookmarksChanged(key, merged->bookmarks);
}

QCoro::Task<void> ReadingMemory::idle()
{
    // Awaits the chains one after another in key order.
    for (auto& [path, chain] : m_chains) co_await chain->idle();
}

} // namespace kelvora
