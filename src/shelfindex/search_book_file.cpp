/*
 * Reads one book's index file on demand, checking everything it reads. open checks the header's
 * fields against each other and the real file size, then its checksum and the book's key. head()
 * loads and checks the head tables on first need and shares them through SearchHeadCache, keyed by
 * path and header checksum. pagesWith binary-searches the blocks' first keys, reads and checks the
 * one block that could hold the term, keeps it for the next lookup, and decodes the term's pages
 * into a PageSet. pageText reads and checks one page's text. Any inconsistency is reported through
 * format::damaged.
 */
#include "shelfindex/search_book_file.h"

#include "shelfindex/search_book_format.h"

#include "core/errors.h"
#include "core/positional_file.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace kelvora {

namespace format = searchBookFormat;

// --- PageSet ---------------------------------------------------------------

PageSet::PageSet(int pageCount, bool full) : m_pageCount(pageCount), m_words(size_t((pageCount + 63) / 64), full ? ~quint64(0) : 0)
{
    // Bits past pageCount in the last word are cleared so isEmpty, pages and intersect never see
    // pages beyond the book; with 70 pages the second word keeps only its low 6 bits.
    if (full && pageCount % 64 != 0) m_words.back() = (quint64(1) << (pageCount % 64)) - 1;
}

bool PageSet::isEmpty() const
{
    return std::all_of(m_words.begin(), m_words.end(), [](quint64 w) { return w == 0; });
}

void PageSet::insert(int page)
{
    // Pages outside 1..pageCount are ignored.
    if (page >= 1 && page <= m_pageCount) m_words[size_t(page - 1) / 64] |= quint64(1) << ((page - 1) % 64);
}

void PageSet::intersect(const PageSet& other)
{
    // Words the other set lacks count as zero, so the set is cleared beyond the other's length.
    for (size_t i = 0; i < m_words.size(); ++i) m_words[i] &= i < other.m_words.size() ? other.m_words[i] : 0;
}

void PageSet::subtract(const PageSet& other)
{
    // Words beyond the other set's length are left as they are.
    for (size_t i = 0; i < m_words.size() && i < other.m_words.size(); ++i) m_words[i] &= ~other.m_words[i];
}

std::vector<int> PageSet::pages() const
{
    std::vector<int> out;
    for (size_t i = 0; i < m_words.size(); ++i) {
        // Each round clears the lowest set bit, and countr_zero gives its index; a first word of
        // 0b101 yields pages 1 and 3.
        for (quint64 w = m_words[i]; w != 0; w &= w - 1) out.push_back(int(i * 64) + std::countr_zero(w) + 1);
    }
    return out;
}

// --- The head cache ---------------------------------------------------------

struct SearchHeadCache::Head {
    std::vector<quint32> pageStarts;   // pageCount + 1, in the texts section
    std::vector<quint32> pageChecksums;
    std::vector<quint64> firstKeys;
    std::vector<quint32> blockStarts;  // blockCount + 1, in the blocks section
    std::vector<quint32> blockChecksums;

    // The memory a head is counted as against the cache's capacity; heads are const, so it gives
    // the same value at insertion and at removal and m_bytes stays balanced.
    qsizetype bytes() const
    {
        return qsizetype(sizeof(Head) + (pageStarts.size() + pageChecksums.size() + blockStarts.size() + blockChecksums.size()) * 4
                         + firstKeys.size() * 8);
    }
};

SearchHeadCache::SearchHeadCache(qsizetype capacityBytes) : m_capacity(capacityBytes) {}
SearchHeadCache::~SearchHeadCache() = default;

// A hit moves the entry to the front. The same path with another header checksum means the file
// was replaced, so its entry is dropped and a miss is returned.
std::shared_ptr<const SearchHeadCache::Head> SearchHeadCache::find(const QString& path, quint64 headerChecksum)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->path != path) continue;
        if (it->headerChecksum != headerChecksum) {
            // Another version of the book: this one is of no more use.
            m_bytes -= it->head->bytes();
            m_entries.erase(it);
            return nullptr;
        }
        // splice moves the node without invalidating `it`, so it->head is still valid.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return it->head;
    }
    return nullptr;
}

void SearchHeadCache::insert(const QString& path, quint64 headerChecksum, std::shared_ptr<const Head> head)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const qsizetype bytes = head->bytes();
    // A head larger than the whole capacity is not cached, since it could not fit.
    if (bytes > m_capacity) return;
    // At most one entry per path: an older head for this path is removed and its bytes subtracted
    // before the new one goes in front.
    m_entries.remove_if([&](const Entry& e) {
        if (e.path != path) return false;
        m_bytes -= e.head->bytes();
        return true;
    });
    m_entries.push_front(Entry{path, headerChecksum, std::move(head)});
    m_bytes += bytes;
    // Evicts from the back, the least recently found or inserted. The new entry fits by itself, so
    // it is never the one evicted.
    while (m_bytes > m_capacity) {
        m_bytes -= m_entries.back().head->bytes();
        m_entries.pop_back();
    }
}

void SearchHeadCache::clear()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_bytes = 0;
}

// --- Reading ----------------------------------------------------------------

SearchBookFile::SearchBookFile(std::unique_ptr<files::PositionalFile> file, QString path, SearchHeadCache* cache)
    : m_file(std::move(file)), m_path(std::move(path)), m_cache(cache)
{
}

SearchBookFile::~SearchBookFile() = default;

// A short read means the file is shorter than its sections claim, so it counts as damage.
QByteArray SearchBookFile::readAt(quint64 offset, quint64 length) const
{
    QByteArray bytes = m_file->readAt(offset, length);
    if (quint64(bytes.size()) < length) format::damaged("file shorter than it says");
    return bytes;
}

std::unique_ptr<SearchBookFile> SearchBookFile::open(const QString& path, const QString& key, SearchHeadCache* cache)
{
    std::unique_ptr<files::PositionalFile> opened;
    try {
        // A file that is not a plain file is damage; a null result, meaning no such file, returns
        // nullptr.
        opened = files::PositionalFile::open(path);
    } catch (const files::NotAPlainFile&) {
        format::damaged("not a plain file");
    }
    if (!opened) return nullptr;
    const quint64 size = opened->size();
    std::unique_ptr<SearchBookFile> file(new SearchBookFile(std::move(opened), path, cache));
    if (size < quint64(format::fixedHeader)) format::damaged("file too short");

    // The header with a key and signature of the usual length in one read.
    QByteArray header = file->readAt(0, std::min<quint64>(size, quint64(format::fixedHeader) + 256));
    const char* h = header.constData();
    if (!header.startsWith(format::magic)) format::damaged("not an index file");
    if (format::get<quint32>(h, 8) != format::fileFormat) format::damaged("another format");
    const quint32 keyBytes = format::get<quint32>(h, 12);
    const quint32 signatureBytes = format::get<quint32>(h, 16);
    const quint32 pageCount = format::get<quint32>(h, 20);
    const quint32 blockCount = format::get<quint32>(h, 24);
    const quint64 fileBytes = format::get<quint64>(h, 32);
    const quint64 headOffset = format::get<quint64>(h, 40);
    const quint64 headBytes = format::get<quint64>(h, 48);
    const quint64 textsOffset = format::get<quint64>(h, 56);
    const quint64 blocksOffset = format::get<quint64>(h, 64);
    // Bounding the counts first keeps the table sizes computed from them below within range.
    if (keyBytes > format::maxNameBytes || signatureBytes > format::maxNameBytes || pageCount > format::maxPages ||
        blockCount > format::maxBlocks) {
        format::damaged("sizes out of range");
    }
    const quint64 headerBytes = quint64(format::fixedHeader) + keyBytes + signatureBytes;
    // The sections must lie back to back as the builder writes them. The head starts right after
    // the header, with the exact size its counts give. Texts follow the head, the blocks lie
    // between texts and the end, and the stated length equals the real size.
    if (fileBytes != size || headOffset != headerBytes || headerBytes > size
        || headBytes != quint64(pageCount) * 8 + 4 + quint64(blockCount) * 16 + 4 || textsOffset != headOffset + headBytes
        || blocksOffset < textsOffset || blocksOffset > fileBytes) {
        format::damaged("sections out of bounds");
    }
    // Reads the rest of the header when the key and signature did not fit the first read, and cuts
    // off any head bytes the first read took in.
    if (quint64(header.size()) < headerBytes) header += file->readAt(quint64(header.size()), headerBytes - quint64(header.size()));
    header.truncate(qsizetype(headerBytes));
    const quint64 stated = format::get<quint64>(header.constData(), format::checksumAt);
    // The checksum field is zeroed before checking, as it was zero when the builder computed it.
    std::memset(header.data() + format::checksumAt, 0, 8);
    h = header.constData();
    if (format::checksum(header) != stated) format::damaged("header checksum");
    // An intact file of another book is still rejected; keys are compared as UTF-8 bytes.
    if (header.mid(format::fixedHeader, keyBytes) != key.toUtf8()) format::damaged("another book's file");

    file->m_signature = QString::fromUtf8(header.mid(format::fixedHeader + keyBytes, signatureBytes));
    file->m_pageCount = int(pageCount);
    file->m_blockCount = blockCount;
    file->m_headOffset = headOffset;
    file->m_headBytes = headBytes;
    file->m_headChecksum = format::get<quint64>(h, 72);
    // The header checksum tells versions of the same path apart in the cache.
    file->m_headerChecksum = stated;
    file->m_textsOffset = textsOffset;
    file->m_blocksOffset = blocksOffset;
    file->m_fileBytes = fileBytes;
    return file;
}

const SearchHeadCache::Head& SearchBookFile::head()
{
    // Own head first, then the shared cache, then the disk.
    if (m_head) return *m_head;
    if (m_cache) m_head = m_cache->find(m_path, m_headerChecksum);
    if (m_head) return *m_head;

    // The head's exact size was checked in open, so every read below stays within these bytes.
    const QByteArray bytes = readAt(m_headOffset, m_headBytes);
    if (format::checksum(bytes) != m_headChecksum) format::damaged("head checksum");
    const char* d = bytes.constData();
    auto loaded = std::make_shared<SearchHeadCache::Head>();
    const size_t pages = size_t(m_pageCount);
    qsizetype at = 0;
    loaded->pageStarts.resize(pages + 1);
    for (quint32& v : loaded->pageStarts) v = format::get<quint32>(d, std::exchange(at, at + 4));
    loaded->pageChecksums.resize(pages);
    for (quint32& v : loaded->pageChecksums) v = format::get<quint32>(d, std::exchange(at, at + 4));
    loaded->firstKeys.resize(m_blockCount);
    loaded->blockStarts.resize(size_t(m_blockCount) + 1);
    loaded->blockChecksums.resize(m_blockCount);
    for (quint32 b = 0; b < m_blockCount; ++b) {
        loaded->firstKeys[b] = format::get<quint64>(d, std::exchange(at, at + 8));
        loaded->blockStarts[b] = format::get<quint32>(d, std::exchange(at, at + 4));
        loaded->blockChecksums[b] = format::get<quint32>(d, std::exchange(at, at + 4));
    }
    // The last entry is the blocks section's length, the end of the last block.
    loaded->blockStarts[m_blockCount] = format::get<quint32>(d, at);

    const quint64 textsBytes = m_blocksOffset - m_textsOffset;
    // Page starts must begin at 0, end at the texts length, never decrease and be even, since
    // UTF-16 code units take two bytes; pageText relies on this.
    if (loaded->pageStarts.front() != 0 || loaded->pageStarts.back() != textsBytes) format::damaged("page table");
    for (size_t p = 0; p < pages; ++p) {
        if (loaded->pageStarts[p] > loaded->pageStarts[p + 1] || loaded->pageStarts[p] % 2 != 0) format::damaged("page table");
    }
    // Block starts must strictly increase (no empty block) and end at the file's end. First keys
    // must strictly increase, which the binary search in pagesWith needs.
    if (loaded->blockStarts.front() != 0 || quint64(loaded->blockStarts.back()) != m_fileBytes - m_blocksOffset) {
        format::damaged("block table");
    }
    for (quint32 b = 0; b < m_blockCount; ++b) {
        if (loaded->blockStarts[b] >= loaded->blockStarts[b + 1]) format::damaged("block table");
        if (b > 0 && loaded->firstKeys[b - 1] >= loaded->firstKeys[b]) format::damaged("block table");
    }
    m_head = std::move(loaded);
    // Cached only after every check passed, so a damaged head is never shared.
    if (m_cache) m_cache->insert(m_path, m_headerChecksum, m_head);
    return *m_head;
}

PageSet SearchBookFile::pagesWith(quint64 key)
{
    const SearchHeadCache::Head& h = head();
    PageSet out(m_pageCount, false);
    // The first block whose first key exceeds `key`; only the block before it can hold the key.
    // With first keys 10, 50 and 90, key 60 points at 90, so block 1 is searched. With no block
    // before, the key is below every first key.
    const auto after = std::upper_bound(h.firstKeys.begin(), h.firstKeys.end(), key);
    if (after == h.firstKeys.begin()) return out;
    const qint64 block = (after - h.firstKeys.begin()) - 1;
    if (block != m_lastBlock) {
        const quint32 start = h.blockStarts[size_t(block)];
        const quint32 end = h.blockStarts[size_t(block) + 1];
        m_lastBlockBytes = readAt(m_blocksOffset + start, end - start);
        // Cleared before the check so that, if it throws, the next call does not take the
        // unchecked bytes for a verified block.
        m_lastBlock = -1;
        if (format::checksum32(m_lastBlockBytes.constData(), size_t(m_lastBlockBytes.size())) != h.blockChecksums[size_t(block)]) {
            format::damaged("block checksum");
        }
        m_lastBlock = block;
    }
    const uchar* data = reinterpret_cast<const uchar*>(m_lastBlockBytes.constData());
    const qsizetype end = m_lastBlockBytes.size();
    // The keys of a block stay below the next block's first.
    const bool last = size_t(block) + 1 == h.firstKeys.size();
    const quint64 limit = last ? ~quint64(0) : h.firstKeys[size_t(block) + 1];
    quint64 current = h.firstKeys[size_t(block)];
    qsizetype pos = 0;
    bool first = true;
    while (pos < end) {
        const quint64 delta = format::getVarint(data, pos, end);
        // Only the first delta may be 0, so keys strictly increase. Comparing with limit - current
        // also keeps the sum from overflowing.
        if ((first ? delta != 0 : delta == 0) || delta > limit - current) format::damaged("keys out of order");
        current += delta;
        first = false;
        if (current >= limit && !last) format::damaged("keys out of order");
        const quint64 descriptor = format::getVarint(data, pos, end);
        const quint64 length = descriptor >> 1;
        // No posting may be empty or run past its block.
        if (length == 0 || length > quint64(end - pos)) format::damaged("posting beyond its block");
        const qsizetype payloadEnd = pos + qsizetype(length);
        // Keys ascend, so smaller ones are skipped by their length, and a larger one means the
        // term is absent.
        if (current < key) {
            pos = payloadEnd;
            continue;
        }
        if (current > key) return out;
        if (descriptor & 1) {
            // A bitset of the pages from page 1.
            if (length > quint64(m_pageCount + 7) / 8) format::damaged("bitset longer than the book");
            std::vector<quint64>& words = out.words();
            for (quint64 i = 0; i < length; ++i) words[size_t(i / 8)] |= quint64(data[pos + qsizetype(i)]) << (8 * (i % 8));
            if (m_pageCount % 64 != 0 && !words.empty() && (words.back() >> (m_pageCount % 64)) != 0) {
                format::damaged("page beyond the book");
            }
        } else {
            quint64 page = 0;
            bool firstPage = true;
            while (pos < payloadEnd) {
                const quint64 step = format::getVarint(data, pos, payloadEnd);
                // A zero step after the first page would repeat a page.
                if (!firstPage && step == 0) format::damaged("pages out of order");
                page = firstPage ? step : page + step;
                firstPage = false;
                // Pages are stored from 0 and must be below pageCount; insert takes them from 1.
                if (page >= quint64(m_pageCount)) format::damaged("page beyond the book");
                out.insert(int(page) + 1);
            }
        }
        return out;
    }
    return out;
}

QString SearchBookFile::pageText(int page)
{
    const SearchHeadCache::Head& h = head();
    // Pages outside 1..pageCount give an empty string without any read.
    if (page < 1 || page > m_pageCount) return {};
    const quint32 start = h.pageStarts[size_t(page - 1)];
    const quint32 end = h.pageStarts[size_t(page)];
    const QByteArray bytes = readAt(m_textsOffset + start, end - start);
    if (format::checksum32(bytes.constData(), size_t(bytes.size())) != h.pageChecksums[size_t(page - 1)]) format::damaged("page checksum");
    // The page table guarantees an even byte count, so this is one code unit per two bytes, read
    // little-endian.
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), text.size(), text.data());
    return text;
}

} // namespace kelvora
