/*
 * Stats a path once; a missing path or one that is not a file yields the default stamp, which does
 * not exist.
 */
#include "storage/file_stamp.h"

#include <QDateTime>
#include <QFileInfo>

namespace kelvora {

FileStamp FileStamp::of(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    return FileStamp{true, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace kelvora
