/*
 * Gives the UI thread coroutine access to notebook files, running each blocking NoteFiles call on
 * a worker. Each fingerprint gets its own WriteChain, made on first use and kept in m_chains. A
 * book's read and removal first wait for its chain to go idle, so they come after every write
 * issued before them. The NoteFiles object and the chains are copied into each task as shared
 * pointers before it first suspends, so a task can finish after the store is gone.
 */
#include "notes/note_store.h"

#include "core/errors.h"
#include "core/worker.h"

#include <QDir>

#include <vector>

namespace kelvora {
namespace {

// The shared_ptr is taken by value, so the worker keeps NoteFiles alive for the whole call.
NotebookReading readNotebook(std::shared_ptr<NoteFiles> files, QString fingerprint) { return files->read(fingerprint); }

AllNotes readEveryNotebook(std::shared_ptr<NoteFiles> files) { return files->readAll(); }

void removeNotebook(std::shared_ptr<NoteFiles> files, QString fingerprint) { files->remove(fingerprint); }

void requireFingerprint(const QString& fingerprint)
{
    // Checked before chainFor, so a bad fingerprint never creates a chain whose target is the
    // empty path.
    if (!NoteFiles::isFingerprint(fingerprint)) {
        throw FormatError(QStringLiteral("not a book file fingerprint: %1").arg(fingerprint));
    }
}

} // namespace

NoteStore::NoteStore(const QString& profileDirectory)
    : m_files(std::make_shared<NoteFiles>(QDir(profileDirectory).filePath(folderName)))
{
}

NoteStore::~NoteStore() = default;   // a chain waits for its writes when its last holder lets it go

std::shared_ptr<WriteChain> NoteStore::chainFor(const QString& fingerprint)
{
    auto found = m_chains.find(fingerprint);
    if (found == m_chains.end()) {
        const QString target = m_files->pathFor(fingerprint);
        auto chain = std::make_shared<WriteChain>(target, target + QStringLiteral(".tmp"), true);
        // Asked only as a write is queued, which only the store does: the
        // store is there then.
        chain->setFault([this, fingerprint] { return m_fault && m_fault(fingerprint); });
        // Chains are never removed from the map, so every later call for this fingerprint queues
        // on the same chain, in call order.
        found = m_chains.emplace(fingerprint, std::move(chain)).first;
    }
    return found->second;
}

QCoro::Task<NotebookReading> NoteStore::read(QString fingerprint)
{
    requireFingerprint(fingerprint);
    // Taken before the first wait: the caller may let the store go meanwhile.
    std::shared_ptr<WriteChain> chain = chainFor(fingerprint);
    std::shared_ptr<NoteFiles> files = m_files;
    co_await chain->idle();
    co_return co_await onWorker(nullptr, &readNotebook, std::move(files), std::move(fingerprint));
}

QCoro::Task<AllNotes> NoteStore::readAll()
{
    std::shared_ptr<NoteFiles> files = m_files;
    // Waits only for the chains that exist when idle() is called.
    co_await idle();
    co_return co_await onWorker(nullptr, &readEveryNotebook, std::move(files));
}

QCoro::Task<void> NoteStore::write(QString fingerprint, QList<Note> notes)
{
    requireFingerprint(fingerprint);
    // The notes are moved into the bound call, so encoding happens only when the chain runs
    // produce for this write.
    std::function<QByteArray()> produce = std::bind(&NoteFiles::encode, fingerprint, std::move(notes));
    std::shared_ptr<WriteChain> chain = chainFor(fingerprint);
    co_await chain->write(std::move(produce));
}

QCoro::Task<void> NoteStore::removeBook(QString fingerprint)
{
    requireFingerprint(fingerprint);
    std::shared_ptr<WriteChain> chain = chainFor(fingerprint);
    std::shared_ptr<NoteFiles> files = m_files;
    // Writes issued before this call finish first, so none of them can put the file back after it
    // is removed.
    co_await chain->idle();
    co_await onWorker(nullptr, &removeNotebook, std::move(files), std::move(fingerprint));
}

QCoro::Task<void> NoteStore::idle()
{
    std::vector<std::shared_ptr<WriteChain>> chains;
    // The chains are copied first because chainFor may add to m_chains while this coroutine is
    // suspended, and the copies keep each chain alive after the store is gone.
    for (const auto& [fingerprint, chain] : m_chains) chains.push_back(chain);
    for (const std::shared_ptr<WriteChain>& chain : chains) co_await chain->idle();
}

} // namespace kelvora
