#pragma once

#include <QThreadPool>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvora {

// A pool of one thread of the lowest priority, for background work that holds
// only what it reads and writes (so a closing profile never waits for it).
// Each caller keeps its own, made once.
//
// The thread runs at nice 19 rather than at Qt's idle priority: an idle
// thread (SCHED_IDLE) gets almost nothing while anything else wants the
// processor, so on a machine kept busy (a long compile, a video) the shelf
// would never be indexed. Nice 19 still yields to everything, but moves on.
// The one thread never expires, so the niceness it is given stays (and the
// programs it starts, such as pdftotext, inherit it).
inline QThreadPool* newIdlePool()
{
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    pool->start([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19); });
    return pool;
}

} // namespace kelvora
