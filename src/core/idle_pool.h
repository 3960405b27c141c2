#pragma once

#include <QThread>
#include <QThreadPool>

namespace kelvora {

// A pool of one thread at idle priority, for background work that holds only
// what it reads and writes (so a closing profile never waits for it). Each
// caller keeps its own, made once.
inline QThreadPool* newIdlePool()
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(1);
    pool->setThreadPriority(QThread::IdlePriority);
    pool->setExpiryTimeout(5000);
    return pool;
}

} // namespace kelvora
