#include "storage/reading_memory.h"

#include "core/digests.h"
#include "core/files.h"
#include "core/worker.h"
#include "storage/book.h"

namespace kelvora {
namespace {

ReadingPosition readRecord(QString path)
{
    if (!files::exists(path)) return ReadingPosition{};
    return ReadingPosition::decode(files::readAll(path));
}

} // namespace

ReadingMemory::ReadingMemory(QString profileDirectory) : m_directory(std::move(profileDirectory)) {}

ReadingMemory::~ReadingMemory() = default;

QString ReadingMemory::keyFor(const Book& book)
{
    if (!book.id.isEmpty()) return book.id;
    const QString hash = book.contentHash();
    if (!hash.isEmpty()) return hash;
    return book.path;
}

QString ReadingMemory::recordPath(const QString& key) const
{
    return m_directory + QStringLiteral("/reading/") + sha256Hex(key.toUtf8()) + QStringLiteral(".json");
}

WriteChain& ReadingMemory::chainFor(const QString& path)
{
    auto it = m_chains.find(path);
    if (it == m_chains.end()) {
        it = m_chains.emplace(path, std::make_unique<WriteChain>(path, path + QStringLiteral(".tmp"), true)).first;
    }
    return *it->second;
}

QCoro::Task<ReadingPosition> ReadingMemory::read(QString key)
{
    const QString path = recordPath(key);
    const auto it = m_chains.find(path);
    if (it != m_chains.end()) co_await it->second->idle();
    co_return co_await onWorker(nullptr, &readRecord, path);
}

QCoro::Task<void> ReadingMemory::save(QString key, ReadingPosition position)
{
    QByteArray content = position.encode();
    WriteChain& chain = chainFor(recordPath(key));
    co_await chain.write(std::move(content));
}

QCoro::Task<void> ReadingMemory::idle()
{
    for (auto& [path, chain] : m_chains) co_await chain->idle();
}

} // namespace kelvora
