#pragma once

#include "booktext/page_comparison.h"
#include "storage/book.h"
#include "storage/file_stamp.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace kelvora {

class PageTextFiles;
class PageTextStore;

// The page texts of one book file, as quote checks need them.
struct BookTexts {
    enum class State { Ready, Missing, Differs, Unreadable };
    State state = State::Missing;
    FileStamp stamp;                               // the file as it was read
    std::shared_ptr<const QList<ComparablePage>> pages;   // page 1 first; when Ready
};

// The page texts of the shelf's PDFs, kept in the profile's PageTextStore
// and read through Poppler when a book has none yet or its file changed.
// A stored entry is used while the file's stamp is the one it was read
// from; otherwise the file's digest is taken again, and a file that is no
// longer the book's drops its entry. A few books' texts stay in memory.
//
// Building in the background runs one book at a time on a thread of the
// lowest priority (nice 19, see core/idle_pool.h), so it takes little from
// the reader and questions yet still moves on when the machine is busy.
// Held by a shared pointer: a reading under way keeps it.
class PageTextLibrary : public std::enable_shared_from_this<PageTextLibrary> {
public:
    explicit PageTextLibrary(PageTextStore& store);
    PageTextLibrary(const PageTextLibrary&) = delete;
    PageTextLibrary& operator=(const PageTextLibrary&) = delete;

    // The texts of the PDF at `path` whose digest must be `fingerprint`
    // (unchecked when empty; nothing is stored for such a book then).
    // Several callers asking for the same file share one reading.
    QCoro::Task<BookTexts> texts(QString path, QString fingerprint);

    // Stores the texts of every PDF book among `books` that has none yet.
    void buildInBackground(const QList<Book>& books);
    // Completes when the background building has nothing left to do.
    QCoro::Task<void> built();

private:
    struct Cached {
        FileStamp stamp;
        std::shared_ptr<const QList<ComparablePage>> pages;
    };

    static QCoro::Task<BookTexts> obtain(std::shared_ptr<PageTextLibrary> self, QString path, QString fingerprint);

    std::shared_ptr<PageTextFiles> m_files;   // kept by running readings too
    QHash<QString, QFuture<BookTexts>> m_reading;   // path + fingerprint → reading under way
    QHash<QString, Cached> m_cache;
    QList<QString> m_cacheOrder;                    // oldest first
    QSet<QString> m_queued;                         // fingerprints handed to the background
    QList<QFuture<BookTexts>> m_building;
};

} // namespace kelvora
