#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <QtGlobal>

#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kelvora::files {
class PositionalFile;
}

// One book of the shelf's full-text index, as one file written whole and
// never changed in place: a new version is written beside it and renamed
// over it, so a reader holding the file open keeps reading the version it
// opened. All numbers are little-endian.
//
//   header   "KVSEARCH", format (3), the sizes and offsets of the sections
//            below, the length of the whole file, the head's checksum, the
//            book's key and the signature of what it was indexed from; its
//            own checksum last.
//   head     per page: where its text starts and ends, and its checksum;
//            per block of terms: the block's first key, where it starts, and
//            its checksum. Small, so searches keep it in memory
//            (SearchHeadCache) and then read only the blocks and pages they need.
//   texts    every page's joined text (searchText::joinLines), UTF-16: what a
//            found page is compared with and its snippet is cut from.
//   blocks   the terms (searchTerms) in ascending order, up to 128 to a block
//            of about 4 KB at most: each as the varint difference from the
//            key before (0 for the block's first), a varint of the posting's
//            length and kind, then the posting: the pages holding the term as
//            varint differences (the first page counted from 0), or as a
//            bitset where that is shorter (terms found on most pages).
//
// Every offset, length and page number read is checked against the file's
// own length before use, and every section against its checksum; a file that
// fails is damaged (SearchIndexDamaged), never read out of bounds.
namespace kelvora {

class SearchIndexDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A set of a book's pages, page 1 being bit 0.
class PageSet {
public:
    PageSet() = default;
    PageSet(int pageCount, bool full);

    int pageCount() const { return m_pageCount; }
    bool contains(int page) const { return page >= 1 && page <= m_pageCount && ((m_words[size_t(page - 1) / 64] >> ((page - 1) % 64)) & 1); }
    bool isEmpty() const;
    void insert(int page);
    void intersect(const PageSet& other);
    void subtract(const PageSet& other);
    // The pages in ascending order.
    std::vector<int> pages() const;

    std::vector<quint64>& words() { return m_words; }

private:
    int m_pageCount = 0;
    std::vector<quint64> m_words;
};

// The heads of recently searched book files, so a search reads only the
// blocks and pages it needs. Bounded in bytes; the oldest go first.
class SearchHeadCache {
public:
    struct Head;

    explicit SearchHeadCache(qsizetype capacityBytes);
    ~SearchHeadCache();

    std::shared_ptr<const Head> find(const QString& path, quint64 headerChecksum);
    void insert(const QString& path, quint64 headerChecksum, std::shared_ptr<const Head> head);
    void clear();

private:
    struct Entry {
        QString path;
        quint64 headerChecksum;
        std::shared_ptr<const Head> head;
    };
    std::mutex m_mutex;
    std::list<Entry> m_entries;   // most recent first
    qsizetype m_capacity;
    qsizetype m_bytes = 0;
};

// One book's index file opened for reading.
class SearchBookFile {
public:
    // Opens `path` and checks its header. Nothing when there is no such
    // file; SearchIndexDamaged when it is not a whole index file of `key`.
    static std::unique_ptr<SearchBookFile> open(const QString& path, const QString& key, SearchHeadCache* cache = nullptr);
    ~SearchBookFile();
    SearchBookFile(const SearchBookFile&) = delete;
    SearchBookFile& operator=(const SearchBookFile&) = delete;

    const QString& signature() const { return m_signature; }
    int pageCount() const { return m_pageCount; }

    // The pages holding the term `key` (empty when none does).
    PageSet pagesWith(quint64 key);
    // The joined text of `page` (1-based).
    QString pageText(int page);

private:
    SearchBookFile(std::unique_ptr<files::PositionalFile> file, QString path, SearchHeadCache* cache);
    const SearchHeadCache::Head& head();
    QByteArray readAt(quint64 offset, quint64 length) const;

    std::unique_ptr<files::PositionalFile> m_file;
    QString m_path;
    SearchHeadCache* m_cache = nullptr;
    QString m_signature;
    int m_pageCount = 0;
    quint32 m_blockCount = 0;
    quint64 m_headOffset = 0;
    quint64 m_headBytes = 0;
    quint64 m_headChecksum = 0;
    quint64 m_headerChecksum = 0;
    quint64 m_textsOffset = 0;
    quint64 m_blocksOffset = 0;
    quint64 m_fileBytes = 0;
    std::shared_ptr<const SearchHeadCache::Head> m_head;
    // The block read last: terms are looked up in ascending order, so the
    // next one is often in the same block.
    qint64 m_lastBlock = -1;
    QByteArray m_lastBlockBytes;
};

} // namespace kelvora
