#pragma once

#include "core/write_chain.h"
#include "storage/reading_position.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace kelvora {

struct Book;

// Reading positions and bookmarks of one profile: one small JSON record per
// book under the profile's reading/ folder, never sent anywhere. Each record
// has its own write chain, so writes of one book run one at a time in call
// order and a read waits for the writes issued before it.
class ReadingMemory {
public:
    explicit ReadingMemory(QString profileDirectory);   // touches no file
    ReadingMemory(const ReadingMemory&) = delete;
    ReadingMemory& operator=(const ReadingMemory&) = delete;
    ~ReadingMemory();

    // The key a book's record is filed under: its id, else its content hash,
    // else the path of its local file.
    static QString keyFor(const Book& book);

    // profile + "/reading/" + SHA-256 of the key's UTF-8 + ".json".
    QString recordPath(const QString& key) const;

    // The stored position (all defaults when there is no record). A damaged
    // record fails with FormatError or the file system's failure and is left
    // exactly as it is.
    QCoro::Task<ReadingPosition> read(QString key);

    // Encodes `position` now and queues its atomic write; fails when this
    // write fails. The previous record survives a failed write.
    QCoro::Task<void> save(QString key, ReadingPosition position);

    // Completes when every write issued so far has finished.
    QCoro::Task<void> idle();

private:
    WriteChain& chainFor(const QString& path);

    QString m_directory;
    std::map<QString, std::unique_ptr<WriteChain>> m_chains;
};

} // namespace kelvora
