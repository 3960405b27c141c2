#pragma once

#include "core/write_chain.h"
#include "storage/reading_position.h"

#include <QObject>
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
//
// One writer per record: the reader that holds a book saves its whole
// position; a page bookmarked from elsewhere while no reader holds the book
// is merged into the record inside its write chain (addBookmark), so it can
// neither overwrite nor be overwritten by a save queued beside it. Whoever
// shows a book's bookmarks follows bookmarksChanged.
class ReadingMemory : public QObject {
    Q_OBJECT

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

    // Adds `page` to the stored record's bookmarks when this write's turn
    // comes, from the record as it is on disk then. A record that cannot be
    // read fails this call and stays exactly as it is.
    QCoro::Task<void> addBookmark(QString key, qint64 page);

    // Completes when every write issued so far has finished.
    QCoro::Task<void> idle();

Q_SIGNALS:
    // A record's bookmarks as its latest save or merge leaves them.
    void bookmarksChanged(const QString& key, const QList<qint64>& bookmarks);

private:
    WriteChain& chainFor(const QString& path);

    QString m_directory;
    std::map<QString, std::unique_ptr<WriteChain>> m_chains;
};

} // namespace kelvora
