/*
 * Writes and reads a per-book search index file made of four sections: a fixed header with the
 * book's key and signature, a head of page and block tables, the UTF-16 page texts, and blocks of
 * postings that map each term key to the pages containing it. SearchBookBuilder takes pages one at
 * a time, and finish lays the sections out. SearchBookFile opens a file, checks its header against
 * the expected key, and loads the head lazily on the first lookup, sharing it through a
 * SearchHeadCache keyed by path and header checksum. Each section is checksummed, and
 * inconsistencies found while reading throw SearchIndexDamaged. PageSet is the 1-based page bitmap
 * that lookups return.
 */
#include "reading/search_book_file.h"

#include "core/errors.h"
#include "reading/search_terms.h"
#include "reading/search_text.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelvora {
namespace {

// Header layout, all little-endian. The magic sits at 0. At 8 to 28 come 32-bit values: format,
// key length, signature length, page count, block count and key count. At 32 to 88 come 64-bit
// values: file size, header size, head size, texts offset, blocks offset, head checksum, an unused
// zero and the header checksum. That makes 96 fixed bytes, followed by the key and the signature.
const QByteArray magic("KVSEARCH");
constexpr quint32 fileFormat = 2;
constexpr qsizetype fixedHeader = 96;
constexpr qsizetype checksumAt = 88;
constexpr quint32 maxNameBytes = 4096;
// Bounds that open accepts before allocating tables from the header's counts.
constexpr quint32 maxPages = 1u << 24;
constexpr quint32 maxBlocks = 1u << 28;
// A block closes after 128 keys or once it has reached 4096 bytes. This is checked before each new
// key, so a block can exceed 4096 bytes by its last posting.
constexpr int blockEntries = 128;
constexpr qsizetype blockBytes = 4096;

// A fast 64-bit checksum for telling damaged data (not a defence against
// someone forging it: the index is derived data).
quint64 checksum(const char* data, size_t size)
{
    // Mixes the input eight bytes at a time as little-endian words, so the result does not depend
    // on host byte order. A short tail is zero-padded into one more word. The size is folded into
    // the seed, so inputs that differ only by trailing zero bytes still hash differently.
    constexpr quint64 k1 = 0x87c37b91114253d5ull;
    constexpr quint64 k2 = 0x4cf5ad432745937full;
    quint64 h = 0x9e3779b97f4a7c15ull ^ (quint64(size) * k2);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h ^= qFromLittleEndian<quint64>(data + i) * k1;
        h = std::rotl(h, 31) * k2;
    }
    if (i < size) {
        uchar tail[8] = {};
        std::memcpy(tail, data + i, size - i);
        h ^= qFromLittleEndian<quint64>(tail) * k1;
        h = std::rotl(h, 31) * k2;
    }
    // The final shifts and multiplies carry the high bits into the low ones, which checksum32
    // keeps.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

quint64 checksum(const QByteArray& bytes) { return checksum(bytes.constData(), size_t(bytes.size())); }
// Keeps the low 32 bits; used for the per-page and per-block checksums stored in the head.
quint32 checksum32(const char* data, size_t size) { return quint32(checksum(data, size)); }

[[noreturn]] void damaged(const char* what) { throw SearchIndexDamaged(what); }

// Base-128 with the low seven bits first and the high bit set on every byte but the last. For
// example, 300 becomes 0xAC 0x02.
void putVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

// The number of bytes putVarint would write, so the builder can size a page list before choosing
// its form.
int varintSize(quint64 value)
{
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

// Reads a varint at `pos` that must end before `end`.
quint64 getVarint(const uchar* data, qsizetype& pos, qsizetype end)
{
    // At most ten bytes. The tenth byte carries only bit 63, so a final byte above 1 at that shift
    // would overflow and is rejected, as is a tenth byte with its continuation bit set.
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= end) damaged("varint beyond its block");
        const uchar byte = data[pos++];
        value |= quint64(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            if (shift == 63 && byte > 1) damaged("varint too long");
            return value;
        }
    }
    damaged("varint too long");
}

template <typename T>
void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

template <typename T>
T get(const char* data, qsizetype at)
{
    return qFromLittleEndian<T>(data + at);
}

// One 16-bit little-endian unit per QChar, with no terminator; pageText reverses this.
QByteArray utf16le(const QString& text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.constData(), text.size(), out.data());
    return out;
}

} // namespace

// --- PageSet ---------------------------------------------------------------

PageSet::PageSet(int pageCount, bool full) : m_pageCount(pageCount), m_words(size_t((pageCount + 63) / 64), full ? ~quint64(0) : 0)
{
    // A full set must have no bits past the last page, because pages, isEmpty and intersect work
    // on whole words. With 70 pages, the second word keeps only its low 6 bits.
    if (full && pageCount % 64 != 0) m_words.back() = (quint64(1) << (pageCount % 64)) - 1;
}

bool PageSet::isEmpty() const
{
    return std::all_of(m_words.begin(), m_words.end(), [](quint64 w) { return w == 0; });
}

void PageSet::insert(int page)
{
    // Page p is bit (p-1)%64 of word (p-1)/64. Pages outside 1 to pageCount are ignored.
    if (page >= 1 && page <= m_pageCount) m_words[size_t(page - 1) / 64] |= quint64(1) << ((page - 1) % 64);
}

void PageSet::intersect(const PageSet& other)
{
    // Words that the other set lacks count as empty, so intersecting with a shorter set clears the
    // rest.
    for (size_t i = 0; i < m_words.size(); ++i) m_words[i] &= i < other.m_words.size() ? other.m_words[i] : 0;
}

void PageSet::subtract(const PageSet& other)
{
    // Words beyond the other set's size are left unchanged.
    for (size_t i = 0; i < m_words.size() && i < other.m_words.size(); ++i) m_words[i] &= ~other.m_words[i];
}

std::vector<int> PageSet::pages() const
{
    std::vector<int> out;
    for (size_t i = 0; i < m_words.size(); ++i) {
        // Each step clears the lowest set bit, so the loop runs once per page and the pages come
        // out ascending.
        for (quint64 w = m_words[i]; w != 0; w &= w - 1) out.push_back(int(i * 64) + std::countr_zero(w) + 1);
    }
    return out;
}

// --- Building ---------------------------------------------------------------

SearchBookBuilder::SearchBookBuilder(const QString& key, const QString& signature)
    : m_key(key.toUtf8()), m_signature(signature.toUtf8())
{
    // The same limit that open applies, so a file built here passes that check.
    if (quint32(m_key.size()) > maxNameBytes || quint32(m_signature.size()) > maxNameBytes) {
        throw std::invalid_argument("search index: key or signature too long");
    }
    // Page ends begin with 0, giving pageCount + 1 offsets; page p, counted from 0, spans ends[p]
    // to ends[p+1].
    m_pageEnds.push_back(0);
}

void SearchBookBuilder::addPage(const QString& joinedText)
{
    // Pages are numbered from 0 inside the index; the page being added is the current count.
    const quint32 page = quint32(m_pageChecksums.size());
    const QByteArray text = utf16le(joinedText);
    // Text offsets are 32-bit, so the texts section may not exceed 4 GiB. The page cap matches the
    // one open accepts.
    if (quint64(m_texts.size()) + quint64(text.size()) > 0xFFFFFFFFull || page >= maxPages) {
        throw std::length_error("search index: book too large");
    }
    m_texts.append(text);
    m_pageEnds.push_back(quint32(m_texts.size()));
    m_pageChecksums.push_back(checksum32(text.constData(), size_t(text.size())));
    m_scratch.clear();
    searchTerms::collect(searchText::comparable(joinedText), m_scratch);
    // Sorting then deduplicating posts each term key once per page, however often it occurs.
    std::sort(m_scratch.begin(), m_scratch.end());
    const auto end = std::unique(m_scratch.begin(), m_scratch.end());
    for (auto it = m_scratch.begin(); it != end; ++it) m_postings.push_back(Posting{*it, page});
}

QList<QByteArray> SearchBookBuilder::finish()
{
    // Groups postings by key. The encoding below needs each key's pages in ascending order, since
    // gaps are unsigned and a reader rejects zero gaps.
    std::sort(m_postings.begin(), m_postings.end());
    const quint32 pageCount = quint32(m_pageChecksums.size());

    QByteArray blocks;
    std::vector<quint64> firstKeys;
    std::vector<quint32> blockStarts;
    std::vector<quint32> blockChecksums;
    quint32 keyCount = 0;
    int entries = 0;
    quint64 previous = 0;
    // Stores the checksum of the open block, from its start to the current end. It runs before
    // each new block and once after the loop, and does nothing when no block is open.
    const auto closeBlock = [&] {
        if (entries == 0) return;
        const qsizetype start = blockStarts.back();
        blockChecksums.push_back(checksum32(blocks.constData() + start, size_t(blocks.size() - start)));
        entries = 0;
    };
    for (size_t i = 0; i < m_postings.size();) {
        const quint64 key = m_postings[i].key;
        size_t end = i;
        while (end < m_postings.size() && m_postings[end].key == key) ++end;
        if (entries == blockEntries || blocks.size() - (blockStarts.empty() ? 0 : blockStarts.back()) >= blockBytes) closeBlock();
        if (entries == 0) {
            firstKeys.push_back(key);
            blockStarts.push_back(quint32(blocks.size()));
            // A block's first key is written as a zero delta, because its value is in the head's
            // first-key table. Later keys are deltas from the previous key and are nonzero because
            // keys are grouped.
            putVarint(blocks, 0);
        } else {
            putVarint(blocks, key - previous);
        }
        previous = key;
        ++entries;
        ++keyCount;
        // The shorter of the two forms of the posting.
        const auto step = [this, i](size_t j) { return j == i ? m_postings[j].page : m_postings[j].page - m_postings[j - 1].page; };
        qsizetype listBytes = 0;
        for (size_t j = i; j < end; ++j) listBytes += varintSize(step(j));
        // Bitset form: one bit per page up to the highest, with page n at bit n%8 of byte n/8. For
        // example, pages 0, 3 and 10 give steps 0, 3 and 7, which take three bytes, while the
        // bitset needs 10/8+1 = 2 bytes, so the bitset is written.
        const qsizetype bitsetBytes = qsizetype(m_postings[end - 1].page / 8 + 1);
        if (bitsetBytes < listBytes) {
            // The descriptor is the payload length shifted left once; its low bit tells a bitset
            // (1) from a list (0).
            putVarint(blocks, (quint64(bitsetBytes) << 1) | 1);
            QByteArray bits(bitsetBytes, '\0');
            for (size_t j = i; j < end; ++j) {
                const quint32 page = m_postings[j].page;
                bits[page / 8] = char(uchar(bits[page / 8]) | (1u << (page % 8)));
            }
            blocks.append(bits);
        } else {
            putVarint(blocks, quint64(listBytes) << 1);
            for (size_t j = i; j < end; ++j) putVarint(blocks, step(j));
        }
        if (quint64(blocks.size()) > 0xFFFFFFFFull) throw std::length_error("search index: book too large");
        i = end;
    }
    closeBlock();
    // Assigning an empty vector releases its storage, which clear would keep.
    m_postings = {};

    QByteArray head;
    const quint32 blockCount = quint32(firstKeys.size());
    // The head holds pageCount+1 text ends and pageCount page checksums, then 16 bytes per block
    // (first key, start, checksum), then the total blocks size, which ends the last block. open
    // checks the head size with this same formula.
    head.reserve(qsizetype(pageCount) * 8 + 4 + qsizetype(blockCount) * 16 + 4);
    for (const quint32 end : m_pageEnds) put<quint32>(head, end);
    for (const quint32 sum : m_pageChecksums) put<quint32>(head, sum);
    for (quint32 b = 0; b < blockCount; ++b) {
        put<quint64>(head, firstKeys[b]);
        put<quint32>(head, blockStarts[b]);
        put<quint32>(head, blockChecksums[b]);
    }
    put<quint32>(head, quint32(blocks.size()));

    QByteArray header;
    header.reserve(fixedHeader + m_key.size() + m_signature.size());
    // Sections follow each other as header, head, texts, blocks, so each offset is the previous
    // one plus its size, and the returned list must be written in that order.
    const quint64 headerBytes = quint64(fixedHeader + m_key.size() + m_signature.size());
    const quint64 textsOffset = headerBytes + quint64(head.size());
    const quint64 blocksOffset = textsOffset + quint64(m_texts.size());
    header.append(magic);
    put<quint32>(header, fileFormat);
    put<quint32>(header, quint32(m_key.size()));
    put<quint32>(header, quint32(m_signature.size()));
    put<quint32>(header, pageCount);
    put<quint32>(header, blockCount);
    put<quint32>(header, keyCount);
    put<quint64>(header, blocksOffset + quint64(blocks.size()));
    put<quint64>(header, headerBytes);
    put<quint64>(header, quint64(head.size()));
    put<quint64>(header, textsOffset);
    put<quint64>(header, blocksOffset);
    put<quint64>(header, checksum(head));
    // The unused field and the checksum field are written as zero. The checksum is then computed
    // over the whole header with its field still zero and stored in it, which is the form open
    // recomputes.
    put<quint64>(header, 0);
    put<quint64>(header, 0);   // the header's own checksum, below
    header.append(m_key);
    header.append(m_signature);
    qToLittleEndian<quint64>(checksum(header), header.data() + checksumAt);
    // m_texts is moved out, so the builder no longer holds its texts after finish.
    return {header, head, std::move(m_texts), blocks};
}

// --- The head cache ---------------------------------------------------------

struct SearchHeadCache::Head {
    std::vector<quint32> pageStarts;   // pageCount + 1, in the texts section
    std::vector<quint32> pageChecksums;
    std::vector<quint64> firstKeys;
    std::vector<quint32> blockStarts;  // blockCount + 1, in the blocks section
    std::vector<quint32> blockChecksums;

    // The size the cache charges for a head: struct plus table element sizes, not vector
    // capacities.
    qsizetype bytes() const
    {
        return qsizetype(sizeof(Head) + (pageStarts.size() + pageChecksums.size() + blockStarts.size() + blockChecksums.size()) * 4
                         + firstKeys.size() * 8);
    }
};

SearchHeadCache::SearchHeadCache(qsizetype capacityBytes) : m_capacity(capacityBytes) {}
SearchHeadCache::~SearchHeadCache() = default;

// Looks up by path; the most recently used entries are at the front. An entry for the same path
// with a different header checksum belongs to a rewritten file and is dropped, so the caller loads
// the head afresh and inserts it.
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
        // Moves the hit to the front; splice keeps list iterators valid, so it still refers to the
        // entry.
        m_entries.splice(m_entries.begin(), m_entries, it);
        return it->head;
    }
    return nullptr;
}

// A head larger than the whole capacity is not cached. Otherwise any entry for the same path is
// replaced, and the least recently used entries are evicted from the back until the total fits.
void SearchHeadCache::insert(const QString& path, quint64 headerChecksum, std::shared_ptr<const Head> head)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const qsizetype bytes = head->bytes();
    if (bytes > m_capacity) return;
    m_entries.remove_if([&](const Entry& e) {
        if (e.path != path) return false;
        m_bytes -= e.head->bytes();
        return true;
    });
    m_entries.push_front(Entry{path, headerChecksum, std::move(head)});
    m_bytes += bytes;
    while (m_bytes > m_capacity) {
        // An evicted head stays alive for any SearchBookFile still holding its shared pointer.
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

SearchBookFile::SearchBookFile(int fd, QString path, SearchHeadCache* cache) : m_fd(fd), m_path(std::move(path)), m_cache(cache) {}

// The object owns the descriptor it got from open and closes it here.
SearchBookFile::~SearchBookFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

// pread reads at an offset without moving a shared file position. Partial reads are continued and
// interrupted calls retried. Reaching end of file before length bytes means the header's sizes are
// wrong.
QByteArray SearchBookFile::readAt(quint64 offset, quint64 length) const
{
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    quint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out.data() + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileSystemError(QStringLiteral("cannot read the search index: ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0) damaged("file shorter than it says");
        done += quint64(n);
    }
    return out;
}

// Returns null when no index file exists at the path. Other failures throw: FileSystemError for
// system errors and SearchIndexDamaged for bad content. Only the header is read here; the head
// waits for the first lookup.
std::unique_ptr<SearchBookFile> SearchBookFile::open(const QString& path, const QString& key, SearchHeadCache* cache)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is reported as damage instead of
    // being followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return nullptr;
        if (error == ELOOP) damaged("a link instead of a file");
        throw FileSystemError(QStringLiteral("cannot open the search index: ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    // Owned at once, so the destructor closes the descriptor if a later check throws.
    std::unique_ptr<SearchBookFile> file(new SearchBookFile(fd, path, cache));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) damaged("not a file");
    const quint64 size = quint64(info.st_size);
    if (size < quint64(fixedHeader)) damaged("file too short");

    // The header with a key and signature of the usual length in one read.
    QByteArray header = file->readAt(0, std::min<quint64>(size, quint64(fixedHeader) + 256));
    const char* h = header.constData();
    if (!header.startsWith(magic)) damaged("not an index file");
    if (get<quint32>(h, 8) != fileFormat) damaged("another format");
    const quint32 keyBytes = get<quint32>(h, 12);
    const quint32 signatureBytes = get<quint32>(h, 16);
    const quint32 pageCount = get<quint32>(h, 20);
    const quint32 blockCount = get<quint32>(h, 24);
    const quint64 fileBytes = get<quint64>(h, 32);
    const quint64 headOffset = get<quint64>(h, 40);
    const quint64 headBytes = get<quint64>(h, 48);
    const quint64 textsOffset = get<quint64>(h, 56);
    const quint64 blocksOffset = get<quint64>(h, 64);
    // The counts are bounded before any size is derived from them, so the 64-bit arithmetic below
    // cannot overflow.
    if (keyBytes > maxNameBytes || signatureBytes > maxNameBytes || pageCount > maxPages || blockCount > maxBlocks) {
        damaged("sizes out of range");
    }
    const quint64 headerBytes = quint64(fixedHeader) + keyBytes + signatureBytes;
    // Each offset must match the layout finish writes: head right after the header, texts right
    // after the head, blocks within the file, and the stated size equal to the actual size.
    if (fileBytes != size || headOffset != headerBytes || headerBytes > size
        || headBytes != quint64(pageCount) * 8 + 4 + quint64(blockCount) * 16 + 4 || textsOffset != headOffset + headBytes
        || blocksOffset < textsOffset || blocksOffset > fileBytes) {
        damaged("sections out of bounds");
    }
    if (quint64(header.size()) < headerBytes) header += file->readAt(quint64(header.size()), headerBytes - quint64(header.size()));
    header.truncate(qsizetype(headerBytes));
    const quint64 stated = get<quint64>(header.constData(), checksumAt);
    // The checksum was computed with its own field zero, so the field is cleared before
    // recomputing.
    std::memset(header.data() + checksumAt, 0, 8);
    h = header.constData();
    if (checksum(header) != stated) damaged("header checksum");
    // A file with an intact header that was made for another key is treated as damaged.
    if (header.mid(fixedHeader, keyBytes) != key.toUtf8()) damaged("another book's file");

    file->m_signature = QString::fromUtf8(header.mid(fixedHeader + keyBytes, signatureBytes));
    file->m_pageCount = int(pageCount);
    file->m_blockCount = blockCount;
    file->m_headOffset = headOffset;
    file->m_headBytes = headBytes;
    // The head checksum verifies the head when it is loaded later; the header checksum acts as the
    // cache's version tag.
    file->m_headChecksum = get<quint64>(h, 72);
    file->m_headerChecksum = stated;
    file->m_textsOffset = textsOffset;
    file->m_blocksOffset = blocksOffset;
    file->m_fileBytes = fileBytes;
    return file;
}

// Loads the head at most once per object: first from this object, then from the shared cache if
// the entry matches this header checksum, and only then from disk. A head read from disk is
// verified and validated before it is published to the cache.
const SearchHeadCache::Head& SearchBookFile::head()
{
    if (m_head) return *m_head;
    if (m_cache) m_head = m_cache->find(m_path, m_headerChecksum);
    if (m_head) return *m_head;

    const QByteArray bytes = readAt(m_headOffset, m_headBytes);
    if (checksum(bytes) != m_headChecksum) damaged("head checksum");
    const char* d = bytes.constData();
    auto loaded = std::make_shared<SearchHeadCache::Head>();
    const size_t pages = size_t(m_pageCount);
    qsizetype at = 0;
    loaded->pageStarts.resize(pages + 1);
    // std::exchange returns the current offset and advances it by the field size, walking the head
    // in the order finish wrote it.
    for (quint32& v : loaded->pageStarts) v = get<quint32>(d, std::exchange(at, at + 4));
    loaded->pageChecksums.resize(pages);
    for (quint32& v : loaded->pageChecksums) v = get<quint32>(d, std::exchange(at, at + 4));
    loaded->firstKeys.resize(m_blockCount);
    loaded->blockStarts.resize(size_t(m_blockCount) + 1);
    loaded->blockChecksums.resize(m_blockCount);
    for (quint32 b = 0; b < m_blockCount; ++b) {
        loaded->firstKeys[b] = get<quint64>(d, std::exchange(at, at + 8));
        loaded->blockStarts[b] = get<quint32>(d, std::exchange(at, at + 4));
        loaded->blockChecksums[b] = get<quint32>(d, std::exchange(at, at + 4));
    }
    // The trailing blocks size becomes the end of the last block.
    loaded->blockStarts[m_blockCount] = get<quint32>(d, at);

    const quint64 textsBytes = m_blocksOffset - m_textsOffset;
    // Page starts must begin at 0, end at the texts section size, never decrease, and stay even
    // because texts use two bytes per unit. Equal neighbours, meaning an empty page, are allowed.
    if (loaded->pageStarts.front() != 0 || loaded->pageStarts.back() != textsBytes) damaged("page table");
    for (size_t p = 0; p < pages; ++p) {
        if (loaded->pageStarts[p] > loaded->pageStarts[p + 1] || loaded->pageStarts[p] % 2 != 0) damaged("page table");
    }
    // Blocks must exactly tile the blocks section, each block nonempty, with first keys strictly
    // ascending, which the binary search in pagesWith relies on.
    if (loaded->blockStarts.front() != 0 || quint64(loaded->blockStarts.back()) != m_fileBytes - m_blocksOffset) {
        damaged("block table");
    }
    for (quint32 b = 0; b < m_blockCount; ++b) {
        if (loaded->blockStarts[b] >= loaded->blockStarts[b + 1]) damaged("block table");
        if (b > 0 && loaded->firstKeys[b - 1] >= loaded->firstKeys[b]) damaged("block table");
    }
    m_head = std::move(loaded);
    if (m_cache) m_cache->insert(m_path, m_headerChecksum, m_head);
    return *m_head;
}

// Picks the only block that could hold the key: the last one whose first key is not above it. For
// example, first keys 10, 50, 90 and key 60 put upper_bound at 90, so block 1 is used. A key below
// every first key, or an index with no blocks, gives an empty set.
PageSet SearchBookFile::pagesWith(quint64 key)
{
    const SearchHeadCache::Head& h = head();
    PageSet out(m_pageCount, false);
    const auto after = std::upper_bound(h.firstKeys.begin(), h.firstKeys.end(), key);
    if (after == h.firstKeys.begin()) return out;
    const qint64 block = (after - h.firstKeys.begin()) - 1;
    // Only the most recently read block is kept, so repeated lookups in one block skip the read
    // and the checksum.
    if (block != m_lastBlock) {
        const quint32 start = h.blockStarts[size_t(block)];
        const quint32 end = h.blockStarts[size_t(block) + 1];
        m_lastBlockBytes = readAt(m_blocksOffset + start, end - start);
        // Invalidated before the check, so a block that fails its checksum is not reused on the
        // next call.
        m_lastBlock = -1;
        if (checksum32(m_lastBlockBytes.constData(), size_t(m_lastBlockBytes.size())) != h.blockChecksums[size_t(block)]) {
            damaged("block checksum");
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
    // Keys are walked in order: smaller keys skip their payload, and a larger key means the one
    // sought is absent.
    while (pos < end) {
        const quint64 delta = getVarint(data, pos, end);
        // The first delta must be zero and later ones nonzero, and the running key must stay below
        // the next block's first key. Checking against limit - current avoids overflowing current.
        if ((first ? delta != 0 : delta == 0) || delta > limit - current) damaged("keys out of order");
        current += delta;
        first = false;
        if (current >= limit && !last) damaged("keys out of order");
        const quint64 descriptor = getVarint(data, pos, end);
        const quint64 length = descriptor >> 1;
        // The payload must be nonempty and fit in what remains of the block.
        if (length == 0 || length > quint64(end - pos)) damaged("posting beyond its block");
        const qsizetype payloadEnd = pos + qsizetype(length);
        if (current < key) {
            pos = payloadEnd;
            continue;
        }
        if (current > key) return out;
        if (descriptor & 1) {
            // A bitset of the pages from page 1.
            if (length > quint64(m_pageCount + 7) / 8) damaged("bitset longer than the book");
            std::vector<quint64>& words = out.words();
            for (quint64 i = 0; i < length; ++i) words[size_t(i / 8)] |= quint64(data[pos + qsizetype(i)]) << (8 * (i % 8));
            if (m_pageCount % 64 != 0 && !words.empty() && (words.back() >> (m_pageCount % 64)) != 0) damaged("page beyond the book");
        } else {
            // List form: the first step is the page and later steps are positive gaps. Pages are
            // counted from 0 in the file, so 1 is added.
            quint64 page = 0;
            bool firstPage = true;
            while (pos < payloadEnd) {
                const quint64 step = getVarint(data, pos, payloadEnd);
                if (!firstPage && step == 0) damaged("pages out of order");
                page = firstPage ? step : page + step;
                firstPage = false;
                if (page >= quint64(m_pageCount)) damaged("page beyond the book");
                out.insert(int(page) + 1);
            }
        }
        return out;
    }
    return out;
}

// Returns an empty string for pages outside 1 to pageCount, and for an empty page. Otherwise it
// reads the page's bytes from the texts section, verifies the page checksum, and decodes the
// UTF-16 units.
QString SearchBookFile::pageText(int page)
{
    const SearchHeadCache::Head& h = head();
    if (page < 1 || page > m_pageCount) return {};
    const quint32 start = h.pageStarts[size_t(page - 1)];
    const quint32 end = h.pageStarts[size_t(page)];
    const QByteArray bytes = readAt(m_textsOffset + start, end - start);
    if (checksum32(bytes.constData(), size_t(bytes.size())) != h.pageChecksums[size_t(page - 1)]) damaged("page checksum");
    QString text(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), text.size(), text.data());
    return text;
}

} // namespace kelvora
