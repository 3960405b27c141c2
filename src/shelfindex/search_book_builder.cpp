/*
 * Collects a book's pages one at a time and then writes them out as an index file. Each addPage
 * call appends the page's UTF-16 text, records where it ends and its checksum, and turns the
 * page's distinct search terms into (key, page) postings. finish sorts the postings, groups them
 * by key into delta-coded blocks, and builds the head tables from the page and block records. It
 * then builds the header, which points at every section and carries their checksums. Every page
 * must be added before finish, which moves the texts out and empties the postings.
 */
#include "shelfindex/search_book_builder.h"

#include "shelfindex/search_book_format.h"
#include "booktext/search_terms.h"
#include "booktext/search_text.h"

#include <algorithm>
#include <stdexcept>

namespace kelvora {

namespace format = searchBookFormat;

// Key and signature are kept as UTF-8, whose byte lengths the header records and the reader limits
// by maxNameBytes, so longer ones throw here instead of making a file the reader rejects.
SearchBookBuilder::SearchBookBuilder(const QString& key, const QString& signature)
    : m_key(key.toUtf8()), m_signature(signature.toUtf8())
{
    if (quint32(m_key.size()) > format::maxNameBytes || quint32(m_signature.size()) > format::maxNameBytes) {
        throw std::invalid_argument("search index: key or signature too long");
    }
    // The leading 0 makes m_pageEnds hold pageCount + 1 offsets: page p's text runs from entry p
    // to entry p + 1 of the texts section.
    m_pageEnds.push_back(0);
}

void SearchBookBuilder::addPage(const QString& joinedText)
{
    // Pages are numbered from 0 here, so the first page added is page 0.
    const quint32 page = quint32(m_pageChecksums.size());
    const QByteArray text = format::utf16le(joinedText);
    // Texts offsets are stored as 32-bit values, so the whole texts section must fit in 32 bits;
    // the sum is taken in 64 bits so the check itself cannot wrap.
    if (quint64(m_texts.size()) + quint64(text.size()) > 0xFFFFFFFFull || page >= format::maxPages) {
        throw std::length_error("search index: book too large");
    }
    m_texts.append(text);
    m_pageEnds.push_back(quint32(m_texts.size()));
    m_pageChecksums.push_back(format::checksum32(text.constData(), size_t(text.size())));
    m_scratch.clear();
    // Terms are sorted and deduplicated so each key gives at most one posting per page, which
    // keeps each key's pages strictly increasing once the postings are sorted.
    searchTerms::collect(searchText::searchable(joinedText), m_scratch);
    std::sort(m_scratch.begin(), m_scratch.end());
    const auto end = std::unique(m_scratch.begin(), m_scratch.end());
    for (auto it = m_scratch.begin(); it != end; ++it) m_postings.push_back(Posting{*it, page});
}

QList<QByteArray> SearchBookBuilder::finish()
{
    // Sorting by key, then page, puts each key's pages together in ascending order, which the
    // grouping loop and the page deltas below rely on.
    std::sort(m_postings.begin(), m_postings.end());
    const quint32 pageCount = quint32(m_pageChecksums.size());

    QByteArray blocks;
    std::vector<quint64> firstKeys;
    std::vector<quint32> blockStarts;
    std::vector<quint32> blockChecksums;
    quint32 keyCount = 0;
    int entries = 0;
    quint64 previous = 0;
    // The checksum covers the bytes from the open block's start to the current end. With no
    // entries open it does nothing, so the final call adds no checksum for a block that was never
    // opened, and no postings at all means zero blocks.
    const auto closeBlock = [&] {
        if (entries == 0) return;
        const qsizetype start = blockStarts.back();
        blockChecksums.push_back(format::checksum32(blocks.constData() + start, size_t(blocks.size() - start)));
        entries = 0;
    };
    for (size_t i = 0; i < m_postings.size();) {
        const quint64 key = m_postings[i].key;
        size_t end = i;
        while (end < m_postings.size() && m_postings[end].key == key) ++end;
        // Measured before this key is added, so a block closes once it already holds blockEntries
        // keys or has reached blockBytes; its last key's posting may take it past blockBytes.
        const qsizetype blockSoFar = blocks.size() - (blockStarts.empty() ? 0 : blockStarts.back());
        if (entries == format::blockEntries || blockSoFar >= format::blockBytes) closeBlock();
        // A block's first key is stored whole in the head and as a delta of 0 in the block itself.
        if (entries == 0) {
            firstKeys.push_back(key);
            blockStarts.push_back(quint32(blocks.size()));
            format::putVarint(blocks, 0);
        } else {
            format::putVarint(blocks, key - previous);
        }
        previous = key;
        ++entries;
        ++keyCount;
        // The shorter of the two forms of the posting.
        const auto step = [this, i](size_t j) { return j == i ? m_postings[j].page : m_postings[j].page - m_postings[j - 1].page; };
        qsizetype listBytes = 0;
        for (size_t j = i; j < end; ++j) listBytes += format::varintSize(step(j));
        // The bitset covers pages 0 up to the key's last page, one bit each, so a last page of 20
        // needs 3 bytes. It is chosen only when strictly shorter than the list; ties keep the
        // list.
        const qsizetype bitsetBytes = qsizetype(m_postings[end - 1].page / 8 + 1);
        if (bitsetBytes < listBytes) {
            // Descriptor: the payload's byte length shifted left by one, the low bit 1 for a
            // bitset and 0 for a list.
            format::putVarint(blocks, (quint64(bitsetBytes) << 1) | 1);
            QByteArray bits(bitsetBytes, '\0');
            for (size_t j = i; j < end; ++j) {
                const quint32 page = m_postings[j].page;
                bits[page / 8] = char(uchar(bits[page / 8]) | (1u << (page % 8)));
            }
            blocks.append(bits);
        } else {
            format::putVarint(blocks, quint64(listBytes) << 1);
            for (size_t j = i; j < end; ++j) format::putVarint(blocks, step(j));
        }
        // Block starts are stored as 32-bit values, so the blocks section must fit in 32 bits.
        if (quint64(blocks.size()) > 0xFFFFFFFFull) throw std::length_error("search index: book too large");
        i = end;
    }
    closeBlock();
    m_postings = {};

    QByteArray head;
    const quint32 blockCount = quint32(firstKeys.size());
    // Head size: pageCount + 1 page ends and pageCount checksums at 4 bytes each, 16 bytes per
    // block (first key, start, checksum), and the 4-byte blocks length, which stands as the end of
    // the last block.
    head.reserve(qsizetype(pageCount) * 8 + 4 + qsizetype(blockCount) * 16 + 4);
    for (const quint32 end : m_pageEnds) format::put<quint32>(head, end);
    for (const quint32 sum : m_pageChecksums) format::put<quint32>(head, sum);
    for (quint32 b = 0; b < blockCount; ++b) {
        format::put<quint64>(head, firstKeys[b]);
        format::put<quint32>(head, blockStarts[b]);
        format::put<quint32>(head, blockChecksums[b]);
    }
    format::put<quint32>(head, quint32(blocks.size()));

    QByteArray header;
    header.reserve(format::fixedHeader + m_key.size() + m_signature.size());
    // Sections follow one another as header, head, texts, blocks, so each offset is the one before
    // plus its size, and the file length is the blocks offset plus the blocks.
    const quint64 headerBytes = quint64(format::fixedHeader + m_key.size() + m_signature.size());
    const quint64 textsOffset = headerBytes + quint64(head.size());
    const quint64 blocksOffset = textsOffset + quint64(m_texts.size());
    header.append(format::magic);
    format::put<quint32>(header, format::fileFormat);
    format::put<quint32>(header, quint32(m_key.size()));
    format::put<quint32>(header, quint32(m_signature.size()));
    format::put<quint32>(header, pageCount);
    format::put<quint32>(header, blockCount);
    format::put<quint32>(header, keyCount);
    format::put<quint64>(header, blocksOffset + quint64(blocks.size()));
    format::put<quint64>(header, headerBytes);
    format::put<quint64>(header, quint64(head.size()));
    format::put<quint64>(header, textsOffset);
    format::put<quint64>(header, blocksOffset);
    format::put<quint64>(header, format::checksum(head));
    format::put<quint64>(header, 0);
    format::put<quint64>(header, 0);   // the header's own checksum, below
    header.append(m_key);
    header.append(m_signature);
    // The checksum is taken while its own field is still zero and only then written into it.
    qToLittleEndian<quint64>(format::checksum(header), header.data() + format::checksumAt);
    // The pieces in file order: header, head, texts, blocks.
    return {header, head, std::move(m_texts), blocks};
}

} // namespace kelvora
