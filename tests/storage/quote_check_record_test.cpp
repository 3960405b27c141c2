// The checked quotes of the history, kept beside library.json: per turn and
// block, the setting that turns checking off, and older profiles without them.
#include "storage/quote_check_record.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

Turn turnAsked(const QString& question, const QString& operation)
{
    return Turn{.question = question, .books = {}, .blocks = {}, .note = {},
                .date = Timestamp::parseIso("2026-12-01T10:00:00.000001"), .costOperation = operation};
}

QuoteCheck verifiedOn(int page)
{
    return QuoteCheck{QuoteCheck::State::Verified, page, "/books/a.pdf", FileStamp{true, 1234, 1700000000000}};
}

} // namespace

TEST(QuoteCheckRecord, AProfileWithoutTheFileChecksAndHasNothingKept)
{
    TempFolder dir;
    QuoteCheckRecord record(dir.path());
    await(record.load());
    EXPECT_TRUE(record.automatic());
    EXPECT_TRUE(record.outcomes(QuoteCheckRecord::keyFor(turnAsked("问", "qa-1"))).isEmpty());
    EXPECT_FALSE(dir.exists("quote-checks.json"));
}

TEST(QuoteCheckRecord, OutcomesAndTheSettingSurviveAReopening)
{
    TempFolder dir;
    const QString kept = QuoteCheckRecord::keyFor(turnAsked("脾与消化", "qa-1"));
    const QString dropped = QuoteCheckRecord::keyFor(turnAsked("脾与消化", "qa-2"));
    ASSERT_NE(kept, dropped);
    {
        QuoteCheckRecord record(dir.path());
        await(record.load());
        const QuoteCheck missing{QuoteCheck::State::FileMissing, 0, "/books/b.pdf", FileStamp{}};
        await(record.keep(dropped, {verifiedOn(1)}, {dropped}));
        // Only settled outcomes are kept; the turn no longer in the history goes.
        await(record.keep(kept, {verifiedOn(7), QuoteCheck{}, missing}, {kept}));
        await(record.setAutomatic(false));
    }
    QuoteCheckRecord reopened(dir.path());
    await(reopened.load());
    EXPECT_FALSE(reopened.automatic());
    const QList<QuoteCheck> outcomes = reopened.outcomes(kept);
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_EQ(outcomes[0], verifiedOn(7));
    EXPECT_FALSE(outcomes[1].settled());
    EXPECT_EQ(outcomes[2].state, QuoteCheck::State::FileMissing);
    EXPECT_TRUE(reopened.outcomes(dropped).isEmpty());
}

TEST(QuoteCheckRecord, AnUnreadableFileIsKeptAsideAndCheckingStartsAfresh)
{
    TempFolder dir;
    dir.write("quote-checks.json", "{\"automatic\":false,\"turns\":{\"x\":[{\"state\":\"verified\"}]}}");
    QuoteCheckRecord record(dir.path());
    await(record.load());
    EXPECT_TRUE(record.automatic());
    bool copied = false;
    for (const QString& name : dir.entries()) copied = copied || name.startsWith("quote-checks.json.unreadable-");
    EXPECT_TRUE(copied);
    EXPECT_TRUE(dir.exists("quote-checks.json"));   // never written over until something is kept
}
