#pragma once

#include "booktext/recognised_page.h"
#include "storage/file_stamp.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvora {

// The extracted text of every page of one book file, with the file's
// fingerprint (its SHA-256) and the stamp of the file it was read from.
struct StoredPageTexts {
    QString fingerprint;
    FileStamp stamp;
    QStringList pages;   // page 1 first, as extracted in physical layout
    QString path;        // the file they were read from
    // The same pages in reading order and in the order of their content
    // streams; empty when they could not be read.
    QStringList readingPages;
    QStringList contentPages;

    // Pages whose text must be recognised from their image (a scanned
    // book): those still to do, in order, and those the engine could not
    // read. A recognised page's text stands in `pages` (and the other
    // orders), its words and their boxes in `recognisedWords`.
    QList<int> recognitionPending;
    QList<int> recognitionFailed;
    QMap<int, QList<RecognisedWord>> recognisedWords;   // 1-based page → words

    bool isRecognised(int page) const { return recognisedWords.contains(page); }
    int recognitionTotal() const
    {
        return int(recognitionPending.size() + recognitionFailed.size() + recognisedWords.size());
    }
};

// Page texts kept under the profile, one compressed file per book file
// fingerprint: "page-texts/<sha256>.pages". Derived data: an entry that
// cannot be read is treated as absent and extracted again. Every entry is
// written atomically through its temporary sibling "<name>.tmp"; writes and
// removals from any thread are serialised.
//
// The blocking side, for workers. Shared with them, so a worker still
// running when the profile closes touches nothing freed.
class PageTextFiles {
public:
    // Writes `content` to `target` through `temporary`; replaceable so tests
    // can fail a write half-way.
    using Writer = std::function<void(const QString& target, const QString& temporary, const QByteArray& content)>;

    PageTextFiles(QString folder, Writer writer);

    const QString& folder() const { return m_folder; }
    // The entry's file, or empty for a text that is not a fingerprint.
    QString pathFor(const QString& fingerprint) const;

    std::optional<StoredPageTexts> read(const QString& fingerprint) const;
    std::optional<FileStamp> stamp(const QString& fingerprint) const;   // the head only
    // `announce` false keeps the stored listeners out of it (a scanned book
    // stores each page as it is recognised; followers hear every so often).
    void write(const StoredPageTexts& texts, bool announce = true);
    void drop(const QString& fingerprint);
    int keepOnly(const QSet<QString>& kept);

    // Told the fingerprint of every entry written, on the writing thread,
    // once the entry is in place (what is derived from page texts follows
    // them). Returns an id for removeStoredListener.
    using StoredListener = std::function<void(const QString& fingerprint)>;
    int addStoredListener(StoredListener listener);
    void removeStoredListener(int id);

private:
    QString m_folder;
    Writer m_writer;
    std::mutex m_writing;
    std::mutex m_listening;
    QList<std::pair<int, StoredListener>> m_listeners;
    int m_nextListener = 0;
};

class PageTextStore {
public:
    using Writer = PageTextFiles::Writer;
    static inline const QString folderName = QStringLiteral("page-texts");

    explicit PageTextStore(const QString& profileDirectory, Writer writer = {});
    ~PageTextStore();   // waits for issued writes
    PageTextStore(const PageTextStore&) = delete;
    PageTextStore& operator=(const PageTextStore&) = delete;

    const QString& folder() const { return m_files->folder(); }
    QString pathFor(const QString& fingerprint) const { return m_files->pathFor(fingerprint); }
    const std::shared_ptr<PageTextFiles>& files() const { return m_files; }

    // An entry's content and how it is read back; nullopt for anything that
    // is not a complete entry.
    static QByteArray encode(const StoredPageTexts& texts);
    static std::optional<StoredPageTexts> decode(const QByteArray& bytes);
    // Only the stamp at the head of an entry (the pages stay compressed).
    static std::optional<FileStamp> decodeStamp(const QByteArray& head);

    QCoro::Task<std::optional<StoredPageTexts>> read(QString fingerprint) const;
    QCoro::Task<void> write(StoredPageTexts texts);
    QCoro::Task<void> drop(QString fingerprint);
    // Removes every entry whose fingerprint is not in `kept`, and temporary
    // files an interrupted write left; returns how many files went.
    QCoro::Task<int> keepOnly(QSet<QString> kept);
    // Completes when every write and removal issued here so far has finished.
    QCoro::Task<void> idle();

private:
    std::shared_ptr<PageTextFiles> m_files;
    std::unique_ptr<QThreadPool> m_pool;
};

} // namespace kelvora
