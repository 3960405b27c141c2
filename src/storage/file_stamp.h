#pragma once

#include <QString>

namespace kelvora {

// What a book file looked like when something was derived from it: whether
// it was there, its size and its modification time. Equal stamps mean the
// file is taken as unchanged, so its digest need not be taken again.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;   // milliseconds since the Unix epoch

    bool operator==(const FileStamp&) const = default;

    // Blocking (a stat): call on a worker.
    static FileStamp of(const QString& path);
};

} // namespace kelvora
