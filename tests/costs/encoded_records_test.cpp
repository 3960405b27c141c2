// The ledger's records laid out in blocks: whatever is appended, replaced or
// removed, the blocks joined with commas are the records joined with commas.
#include "costs/encoded_records.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// Blocks and records are compared after joining each with commas, which is the layout rule these
// tests check.
QByteArray joinedWithCommas(const QList<QByteArray>& parts) { return parts.join(','); }

// Puts width x characters before the number in the id, so a replacement can make a record longer
// or shorter.
QByteArray recordJson(int i, int width = 1) { return "{\"id\":\"" + QByteArray(width, 'x') + QByteArray::number(i) + "\"}"; }

void expectRecords(const EncodedRecords& records, const QList<QByteArray>& expected)
{
    ASSERT_EQ(records.size(), expected.size());
    EXPECT_EQ(joinedWithCommas(records.blocks()), joinedWithCommas(expected));
    // Also checks records one by one, since the joined text alone could hide a boundary shifted
    // between records.
    for (qsizetype i = 0; i < expected.size(); ++i) EXPECT_EQ(records.at(i), expected[i]) << i;
}

} // namespace

TEST(EncodedRecords, EveryChangeKeepsTheBlocksEqualToTheRecords)
{
    // Three full blocks plus five records gives four blocks.
    const qsizetype n = EncodedRecords::perBlock * 3 + 5;
    QList<QByteArray> expected;
    for (int i = 0; i < n; ++i) expected.append(recordJson(i));
    EncodedRecords records(expected);
    expectRecords(records, expected);
    EXPECT_EQ(records.blocks().size(), 4);

    struct Step {
        const char* what;
        qsizetype index;
        int width;   // of the new record; 0 removes
    };
    // The steps apply in order, so each index refers to the list as earlier steps left it;
    // together they hit both ends of a block and the newest record with longer and shorter
    // replacements and removals.
    const Step steps[] = {
        {"longer, first record", 0, 40},
        {"shorter, middle of a block", EncodedRecords::perBlock + 7, 0 + 1},
        {"last record of a block", EncodedRecords::perBlock - 1, 25},
        {"newest record", n - 1, 3},
        {"remove from the first block", 3, 0},
        {"remove the newest", n - 2, 0},
        {"remove the first of a block", EncodedRecords::perBlock * 2, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.width == 0) {
            records.removeAt(step.index);
            expected.removeAt(step.index);
        } else {
            records.replace(step.index, recordJson(-1, step.width));
            expected[step.index] = recordJson(-1, step.width);
        }
        expectRecords(records, expected);
    }
    // An append after all the edits must land at the end of the last block.
    records.append(recordJson(9999));
    expected.append(recordJson(9999));
    expectRecords(records, expected);
}

TEST(EncodedRecords, BlocksHandedToAWriterDoNotChangeWithTheRecords)
{
    EncodedRecords records;
    for (int i = 0; i < 3; ++i) records.append(recordJson(i));
    // Taken before the changes below, and expected to keep its old content after replace and
    // append.
    const QList<QByteArray> written = records.blocks();
    records.replace(1, recordJson(7, 10));
    records.append(recordJson(8));
    EXPECT_EQ(joinedWithCommas(written), joinedWithCommas({recordJson(0), recordJson(1), recordJson(2)}));
    EXPECT_EQ(joinedWithCommas(records.blocks()), joinedWithCommas({recordJson(0), recordJson(7, 10), recordJson(2), recordJson(8)}));
    // An empty record set has no blocks at all, not one empty block.
    EXPECT_TRUE(EncodedRecords().blocks().isEmpty());
}
