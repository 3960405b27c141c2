#pragma once

#include <QByteArray>
#include <QList>

namespace kelvora {

// The ledger's records as costs.json holds them between the brackets of its
// "events" array: each record's compact JSON, separated by commas. They are
// kept in blocks of `perBlock` records, each block one contiguous byte array,
// so a save hands the writer a few hundred large pieces that are shared, not
// copied, and a change re-encodes only the record that changed. (One piece
// per record made the kernel's copy of a 20,000-record file three times
// slower than one plain write of the same bytes.)
class EncodedRecords {
public:
    static constexpr qsizetype perBlock = 128;

    EncodedRecords() = default;
    explicit EncodedRecords(const QList<QByteArray>& records);

    qsizetype size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    void append(const QByteArray& json);
    void replace(qsizetype index, const QByteArray& json);
    void removeAt(qsizetype index);

    // One record's JSON, as stored.
    QByteArray at(qsizetype index) const;

    // The blocks in order; writing them with a comma between each two gives
    // the array's contents. Copies share the bytes until either side changes.
    QList<QByteArray> blocks() const;

private:
    struct Block {
        QByteArray bytes;        // the block's records, comma-separated
        QList<qsizetype> ends;   // where each record ends within `bytes`
    };
    qsizetype start(const Block& block, qsizetype k) const { return k == 0 ? 0 : block.ends[k - 1] + 1; }

    QList<Block> m_blocks;
    qsizetype m_count = 0;
};

} // namespace kelvora
