#pragma once

#include "booktext/page_comparison.h"
#include "booktext/recogniser_library.h"
#include "storage/book.h"
#include "storage/file_stamp.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kelvora {

class PageTextFiles;
class PageTextStore;
struct RecognitionBoard;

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
//
// A scanned book (most of its pages an image with no text layer) has those
// pages recognised on this computer, on a second such thread, one page at a
// time: each page is stored as soon as it is read, so a restart goes on at
// the next one and no page is read twice.
//
// Held by a shared pointer: a reading under way keeps it.
class PageTextLibrary : public std::enable_shared_from_this<PageTextLibrary> {
public:
    // `recognisers` empty: those set by useRecognisers, else the engine's
    // library beside the app's.
    explicit PageTextLibrary(PageTextStore& store, PageRecogniserFactory recognisers = {});
    ~PageTextLibrary();
    // The recognisers of libraries made from now on without their own (a
    // test's stand-in engine); empty again for the engine's library.
    static void useRecognisers(PageRecogniserFactory recognisers);
    PageTextLibrary(const PageTextLibrary&) = delete;
    PageTextLibrary& operator=(const PageTextLibrary&) = delete;

    // The texts of the PDF at `path` whose digest must be `fingerprint`
    // (unchecked when empty; nothing is stored for such a book then).
    // Several callers asking for the same file share one reading.
    QCoro::Task<BookTexts> texts(QString path, QString fingerprint);

    // Stores the texts of every PDF book among `books` that has none yet.
    void buildInBackground(const QList<Book>& books);
    // Completes when the background building has nothing left to do
    // (recognition included).
    QCoro::Task<void> built();

    // How far the recognition of a scanned book has come, in pages; nullopt
    // for a book with nothing to recognise or not looked at yet.
    struct Recognition {
        int done = 0;     // recognised or given up on
        int total = 0;
        bool paused = false;
        bool operator==(const Recognition&) const = default;
    };
    std::optional<Recognition> recognition(const QString& fingerprint) const;
    // False once the recognition data turned out not to be installed: the
    // feature is off for this run.
    bool recognitionAvailable() const;
    // Told on this thread when a book's recognition moved on, stopped or
    // could not start (an empty fingerprint: the data is not installed).
    void setRecognitionListener(std::function<void(const QString& fingerprint)> listener);
    // Recognition of scanned books on or off (on by default); when it comes
    // back on, `books` that still have pages to recognise go on.
    void setRecognitionEnabled(bool enabled, const QList<Book>& books);
    // The words recognised on `page` of the book file `fingerprint`, with
    // their boxes; empty when the page was not recognised.
    QCoro::Task<QList<RecognisedWord>> recognisedWords(QString fingerprint, int page) const;
    // One book held, or let go on.
    void pauseRecognition(const QString& fingerprint);
    void resumeRecognition(const Book& book);

private:
    struct Cached {
        FileStamp stamp;
        std::shared_ptr<const QList<ComparablePage>> pages;
    };

    static QCoro::Task<BookTexts> obtain(std::shared_ptr<PageTextLibrary> self, QString path, QString fingerprint);
    void queueRecognition(const Book& book);
    void recognitionMoved(const QString& fingerprint);

    std::shared_ptr<PageTextFiles> m_files;   // kept by running readings too
    QHash<QString, QFuture<BookTexts>> m_reading;   // path + fingerprint → reading under way
    QHash<QString, Cached> m_cache;
    QList<QString> m_cacheOrder;                    // oldest first
    QSet<QString> m_queued;                         // fingerprints handed to the background
    QList<QFuture<BookTexts>> m_building;
    std::shared_ptr<RecognitionBoard> m_board;      // shared with the recognising thread
    QSet<QString> m_recognising;                    // fingerprints handed to it
    QList<QFuture<void>> m_recognitions;
    std::function<void(const QString&)> m_recognitionListener;
};

} // namespace kelvora
