#include "core/write_chain.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/worker.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace kelvora {
namespace {

void producePiecesAndWrite(std::function<QList<QByteArray>()> produce, QString target, QString temporary, bool createFolder,
                           bool failed, QThreadPool* pool)
{
    if (failed) throw FileSystemError(QStringLiteral("写入失败（注入的故障）：%1").arg(target));
    if (createFolder) files::ensureDirectory(QFileInfo(target).absolutePath());
    auto replaced = std::make_shared<files::ReplacedFile>();
    files::writeAtomically(target, temporary, produce(), replaced.get());
    // The caller hears of its write before the previous content's blocks are
    // given back: that happens next on this thread, ahead of any write issued
    // after this one completed.
    if (replaced->held()) pool->start([replaced] { replaced->release(); });
}

void nothingToDo() {}

// Holds the content as a value so the worker owns it.
struct FixedContent {
    QByteArray content;
    QByteArray operator()() const { return content; }
};

} // namespace

WriteChain::WriteChain(QString target, QString temporary, bool createFolder)
    : m_target(std::move(target)),
      m_temporary(std::move(temporary)),
      m_createFolder(createFolder),
      m_pool(std::make_unique<QThreadPool>())
{
    // One thread: the pool's queue keeps the call order.
    m_pool->setMaxThreadCount(1);
    m_pool->setExpiryTimeout(5000);
}

WriteChain::~WriteChain() { m_pool->waitForDone(); }

QCoro::Task<void> WriteChain::write(QByteArray content)
{
    return write(std::function<QByteArray()>(FixedContent{std::move(content)}));
}

QCoro::Task<void> WriteChain::write(std::function<QByteArray()> produce)
{
    std::function<QList<QByteArray>()> pieces = [produce = std::move(produce)] { return QList<QByteArray>{produce()}; };
    return writePieces(std::move(pieces));
}

QCoro::Task<void> WriteChain::writePieces(std::function<QList<QByteArray>()> produce)
{
    const bool failed = m_fault && m_fault();
    QFuture<detail::WorkerOutcome<void>> future = QtConcurrent::run(
        m_pool.get(),
        &detail::invokeCaught<void, decltype(&producePiecesAndWrite), std::function<QList<QByteArray>()>, QString, QString, bool,
                              bool, QThreadPool*>,
        &producePiecesAndWrite, std::move(produce), m_target, m_temporary, m_createFolder, failed, m_pool.get());
    m_last = QFuture<void>(future);
    detail::WorkerOutcome<void> outcome = co_await future;
    if (outcome.error) std::rethrow_exception(outcome.error);
}

QCoro::Task<void> WriteChain::idle()
{
    QFuture<void> last = m_last;
    if (!last.isValid()) co_return;
    co_await last;
    // The last write queued the release of the content it replaced before it
    // finished; a step queued now runs after that.
    co_await onWorker(m_pool.get(), &nothingToDo);
}

} // namespace kelvora
