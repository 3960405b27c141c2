/*
 * Keeps records in blocks of perBlock. A block's bytes hold its records joined by commas, and its
 * ends list holds each record's end offset, so record i lives in block i / perBlock at position i
 * % perBlock.
 */
#include "costs/encoded_records.h"

namespace kelvora {

EncodedRecords::EncodedRecords(const QList<QByteArray>& records)
{
    for (const QByteArray& record : records) append(record);
}

void EncodedRecords::append(const QByteArray& json)
{
    // A new block starts when none exists or the last one already holds perBlock records. Appended
    // records only ever go into the last block.
    if (m_blocks.isEmpty() || m_blocks.constLast().ends.size() == perBlock) {
        Block fresh;
        fresh.ends.reserve(perBlock);
        m_blocks.append(std::move(fresh));
    }
    Block& last = m_blocks.last();
    if (!last.ends.isEmpty()) last.bytes.append(',');
    last.bytes.append(json);
    last.ends.append(last.bytes.size());
    ++m_count;
}

void EncodedRecords::replace(qsizetype index, const QByteArray& json)
{
    Block& block = m_blocks[index / perBlock];
    const qsizetype k = index % perBlock;
    const qsizetype from = start(block, k);
    const qsizetype length = block.ends[k] - from;
    block.bytes.replace(from, length, json);
    const qsizetype shift = json.size() - length;
    if (shift == 0) return;
    // Only the ends within this block move. A 10-byte record replaced by a 14-byte one shifts its
    // own end and every later end by 4; other blocks are untouched.
    for (qsizetype i = k; i < block.ends.size(); ++i) block.ends[i] += shift;
}

void EncodedRecords::removeAt(qsizetype index)
{
    // Rare (a record whose first write failed, nearly always the newest):
    // the blocks from the record's own onward are laid out again.
    const qsizetype first = index / perBlock;
    QList<QByteArray> rest;
    rest.reserve(m_count - first * perBlock);
    for (qsizetype i = first * perBlock; i < m_count; ++i) {
        if (i != index) rest.append(at(i));
    }
    // Blocks before the record's own block are kept as they were. m_count is reset to the records
    // they hold before the rest is appended again.
    m_blocks.resize(first);
    m_count = first * perBlock;
    for (const QByteArray& record : std::as_const(rest)) append(record);
}

QByteArray EncodedRecords::at(qsizetype index) const
{
    const Block& block = m_blocks[index / perBlock];
    const qsizetype k = index % perBlock;
    const qsizetype from = start(block, k);
    return block.bytes.mid(from, block.ends[k] - from);
}

QList<QByteArray> EncodedRecords::blocks() const
{
    QList<QByteArray> out;
    out.reserve(m_blocks.size());
    for (const Block& block : m_blocks) out.append(block.bytes);
    return out;
}

} // namespace kelvora
