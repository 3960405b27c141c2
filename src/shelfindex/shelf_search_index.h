#pragma once

#include "booktext/search_text.h"
#include "storage/book.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvora {

class PageTextFiles;
class PageTextStore;
class SearchHeadCache;

// One book as the full-text index sees it. `key` names its pages in the
// index: the file's SHA-256 when the book has one (the page texts' own
// key), else a digest of its path. A PDF is indexed from its stored page
// texts; a text book from its file, in the reader's pages of 2,500 code units.
struct SearchBook {
    QString key;
    QString path;
    QString fingerprint;
    bool pdf = false;

    static SearchBook of(const Book& book, const QString& path);
};

struct SearchHit {
    QString key;                // the book's, as in SearchBook
    int page = 0;               // 1-based
    bool exact = false;         // the query stands on the page as written
    bool insideWord = false;    // ... but begins or ends inside a word there (tex in LaTeX)
    bool otherForm = false;     // it stands there in the other character form (字體 for 字体)
    searchText::Snippet snippet;
    QString matched;            // the page's own characters of the match (either form)
    int occurrences = 0;        // how often the query stands on the page (searchText::findMatches)
};

struct SearchResults {
    QString query;
    // Matches as written standing as whole words first, then those inside
    // words, then those in the other character form, then the pages holding
    // every character and word of the query; each in the order of the keys
    // asked, page by page.
    QList<SearchHit> hits;
    bool capped = false;        // more pages matched than were looked at
    double millis = 0;          // the time the search took
    int pending = 0;            // books asked whose pages are not (all) in the index yet
};

// The full-text index of the shelf, in the profile's "search-index" folder:
// one file per book (SearchBookFile, named from the book's key) holding its
// pages' joined texts and, for every term of them (searchTerms: each CJK
// character alone and each pair, and the words of other scripts), the pages
// holding it, so Chinese words are found without a dictionary, and words of
// other scripts by any part of two letters or more. Terms are taken with
// traditional characters folded to simplified, so either form finds both.
// A query finds the pages holding all its terms; those holding the query
// itself rank first, as written before in the other form.
//
// A book is indexed by writing its whole file beside the old one and renaming
// it over it, together with the signature of what it was indexed from: a
// process killed during an update leaves every book as it was before or as
// it is after, and the next update redoes the rest (temporary files left
// behind go when the folder is opened). A search holds each book's file open
// while it reads it, so it sees a book either before an update or after.
// A folder without our format marker, or with a book file that fails its
// checks, is moved aside ("search-index.damaged", the previous such copy
// replaced: the index is derived data) and built again; a search that meets
// such a file leaves the book out and has the next update do that.
//
// Blocking: call on workers. Updates are serialised; searches run beside them.
class ShelfSearchFiles {
public:
    static inline const QString folderName = QStringLiteral("search-index");
    static inline const QString asideName = QStringLiteral("search-index.damaged");
    static inline const QString markerName = QStringLiteral("kelvora-search.json");
    static constexpr int format = 3;
    static inline const QString bookSuffix = QStringLiteral(".book");
    static constexpr int resultLimit = 200;   // pages looked at per query

    ShelfSearchFiles(const QString& profileDirectory, std::shared_ptr<PageTextFiles> pageTexts);
    ~ShelfSearchFiles();
    ShelfSearchFiles(const ShelfSearchFiles&) = delete;
    ShelfSearchFiles& operator=(const ShelfSearchFiles&) = delete;

    const QString& folder() const { return m_folder; }

    // Brings the index in line with `books`: indexes each book whose source
    // changed since, drops every book not among them. Returns how many PDFs
    // still have no stored page texts (indexed by a later update). Until it
    // has reached a book, searches count that book as pending.
    // `stillWanted` is asked between books.
    int update(const QList<SearchBook>& books, const std::function<bool()>& stillWanted = {});
    // The pages of the books named by `keys` (every book when empty).
    SearchResults search(const QString& query, const QStringList& keys, int limit = resultLimit);
    QStringList indexedKeys();
    bool movedAside() const { return m_movedAside; }   // a damaged index was set aside on opening
    // A search met a damaged book file: the next update sets the index aside.
    bool damaged() const { return m_damaged; }
    // The file holding the book `key`'s pages (empty for a key no file can be named after).
    QString bookFile(const QString& key) const;

    // Called after each page added while a book is indexed, before its file
    // is written (tests stop a process there).
    std::function<void(const QString& key, int page)> onPage;
    // Called on the updating thread after each book's file is written (set
    // before the first update).
    std::function<void()> onIndexed;

private:
    void open();   // under m_writing
    void setAside();
    QStringList keysOnDisk() const;
    QString storedSignature(const QString& key);   // throws SearchIndexDamaged
    QList<QByteArray> bookContent(const SearchBook& book, const QString& signature, const QStringList& pages);

    // What searches tell about books still to come (under m_status): the
    // shelf of the latest update, the books it is indexing now, and those
    // it cannot index (no file, unreadable text). A book of the shelf with
    // no file in the index that is not among the last is pending.
    bool isPending(const QString& key, bool hasFile);
    void settle(const QString& key, bool indexable);

    QString m_folder;
    std::shared_ptr<PageTextFiles> m_pageTexts;
    std::mutex m_status;
    QSet<QString> m_indexing;
    QSet<QString> m_unindexable;
    QStringList m_shelf;
    std::mutex m_writing;
    std::mutex m_reading;
    std::unique_ptr<SearchHeadCache> m_heads;
    std::atomic<bool> m_opened = false;   // set under m_writing
    std::atomic<bool> m_damaged = false;
    bool m_movedAside = false;
};

// The index as the app uses it: updates on one background thread of idle
// priority (the latest shelf wins over one still waiting), searches on the
// worker pool. Page texts stored for a book of the latest shelf bring that
// book into the index by themselves, and a search that met a damaged book
// file has the index set aside and built again.
class ShelfSearchIndex {
public:
    ShelfSearchIndex(const QString& profileDirectory, PageTextStore& pageTexts);
    ~ShelfSearchIndex();
    ShelfSearchIndex(const ShelfSearchIndex&) = delete;
    ShelfSearchIndex& operator=(const ShelfSearchIndex&) = delete;

    void update(QList<SearchBook> books);
    // Completes when every update asked so far has run.
    QCoro::Task<void> updated();
    QCoro::Task<SearchResults> search(QString query, QStringList keys);
    const std::shared_ptr<ShelfSearchFiles>& files() const { return m_files; }
    // Told, on the background thread, each time a book has been indexed
    // (searches showing pending books can be run again). Set before the
    // first update.
    void setIndexedListener(std::function<void()> listener) { m_files->onIndexed = std::move(listener); }

private:
    struct Queue;
    std::shared_ptr<ShelfSearchFiles> m_files;
    std::shared_ptr<Queue> m_queue;
    std::shared_ptr<PageTextFiles> m_pageTexts;
    int m_listener = -1;
};

} // namespace kelvora
