#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kelvora {

// Serialises the writes of one file. Each write replaces the file atomically
// through its temporary sibling; writes run one at a time on a worker in the
// order they were issued; a failed write fails only its own caller and does
// not stop the next, so the last call's content wins.
class WriteChain {
public:
    // `createFolder`: each write first creates the target's folder if missing.
    WriteChain(QString target, QString temporary, bool createFolder = false);
    ~WriteChain();   // waits for issued writes: nothing queued is dropped
    WriteChain(const WriteChain&) = delete;
    WriteChain& operator=(const WriteChain&) = delete;

    // Queues the content now; completes when this write has finished.
    QCoro::Task<void> write(QByteArray content);

    // Queues a write whose content is produced on the worker when its turn
    // comes (large encodes stay off the UI thread). `produce` must only use
    // what it owns.
    QCoro::Task<void> write(std::function<QByteArray()> produce);

    // The same with content produced as pieces, written in order.
    QCoro::Task<void> writePieces(std::function<QList<QByteArray>()> produce);

    // Completes when every write issued so far has finished, successfully or
    // not, and the files they replaced have been given back to the disk.
    QCoro::Task<void> idle();

    const QString& target() const { return m_target; }

    // A fault injector for tests: asked on the calling thread as each write
    // is queued; when it answers true that write fails as a failed disk
    // write would, leaving the file as it was. Unset in the app.
    void setFault(std::function<bool()> fault) { m_fault = std::move(fault); }

private:
    std::function<bool()> m_fault;
    QString m_target;
    QString m_temporary;
    bool m_createFolder;
    std::unique_ptr<QThreadPool> m_pool;
    QFuture<void> m_last;
};

} // namespace kelvora
