// The checked quotes of the history, kept beside library.json: per turn and
// block, the setting that turns checking off, and older profiles without them.
#include "core/json_fields.h"
#include "storage/quote_check_record.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::TempFolder;

namespace {

// Builds a turn with only the question, a fixed date and the cost operation set; keyFor is given
// these turns.
Turn turnAsked(const QString& question, const QString& operation)
{
    return Turn{.question = question, .books = {}, .blocks = {}, .note = {},
                .date = Timestamp::parseIso("2026-12-01T10:00:00.000001"), .costOperation = operation};
}

// A verified check of /books/a.pdf on the given page, with a fixed file stamp.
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
    // With no quote-checks.json, load leaves automatic checking on with nothing kept, and it
    // creates no file.
    EXPECT_TRUE(record.automatic());
    EXPECT_TRUE(record.outcomes(QuoteCheckRecord::keyFor(turnAsked("问", "qa-1"))).isEmpty());
    EXPECT_FALSE(dir.exists("quote-checks.json"));
}

TEST(QuoteCheckRecord, OutcomesAndTheSettingSurviveAReopening)
{
    TempFolder dir;
    const QString kept = QuoteCheckRecord::keyFor(turnAsked("脾与消化", "qa-1"));
    const QString dropped = QuoteCheckRecord::keyFor(turnAsked("脾与消化", "qa-2"));
    // The two turns differ only in their cost operation, so the operation takes part in the key.
    ASSERT_NE(kept, dropped);
    {
        QuoteCheckRecord record(dir.path());
        await(record.load());
        const QuoteCheck missing{QuoteCheck::State::FileMissing, 0, "/books/b.pdf", FileStamp{}};
        // keep takes a turn key, that turn's outcomes block by block, and the keys still in the
        // history; here dropped lists only itself.
        await(record.keep(dropped, {verifiedOn(1)}, {dropped}));
        // Only settled outcomes are kept; the turn no longer in the history goes.
        await(record.keep(kept, {verifiedOn(7), QuoteCheck{}, missing}, {kept}));
        // The setting is written to the file as well, as the reopening shows.
        await(record.setAutomatic(false));
    }
    QuoteCheckRecord reopened(dir.path());
    await(reopened.load());
    EXPECT_FALSE(reopened.automatic());
    const QList<QuoteCheck> outcomes = reopened.outcomes(kept);
    // All three block positions come back; the default QuoteCheck in the middle reads as not
    // settled, so the outcomes stay aligned with their blocks.
    ASSERT_EQ(outcomes.size(), 3);
    EXPECT_EQ(outcomes[0], verifiedOn(7));
    EXPECT_FALSE(outcomes[1].settled());
    EXPECT_EQ(outcomes[2].state, QuoteCheck::State::FileMissing);
    EXPECT_TRUE(reopened.outcomes(dropped).isEmpty());
}

// A check located on a page recognised locally says so; every other check
// is written exactly as before the mark existed, and older files read as
// checks on the text layer.
TEST(QuoteCheckRecord, TheRecognisedMarkIsWrittenOnlyWhenSet)
{
    const QByteArray plain =
        R"({"state":"verified","page":7,"path":"/books/a.pdf","exists":true,"size":1234,"modified":1700000000000})";
    // Without the mark, the check is written as exactly these six keys in this order.
    EXPECT_EQ(dumpJson(verifiedOn(7).toJson()), plain);

    QuoteCheck recognised = verifiedOn(7);
    recognised.state = QuoteCheck::State::Partial;
    recognised.recognised = true;
    const QByteArray marked = dumpJson(recognised.toJson());
    // With recognised set, the mark is added as the last key.
    EXPECT_EQ(marked, R"({"state":"partial","page":7,"path":"/books/a.pdf","exists":true,"size":1234,)"
                      R"("modified":1700000000000,"recognised":true})");

    struct Case {
        const char* what;
        QByteArray json;
        QuoteCheck expected;
    };
    // Reading ignores key order, and an explicit false reads the same as no mark.
    const Case cases[] = {
        {"written without the mark", plain, verifiedOn(7)},
        {"written with it", marked, recognised},
        {"a file from before the mark, keys in another order",
         R"({"page":7,"state":"verified","exists":true,"path":"/books/a.pdf","modified":1700000000000,"size":1234})",
         verifiedOn(7)},
        {"the mark false", R"({"state":"verified","page":7,"path":"/books/a.pdf","exists":true,"size":1234,)"
                           R"("modified":1700000000000,"recognised":false})",
         verifiedOn(7)},
    };
    for (const Case& c : cases) {
        const QuoteCheck read = QuoteCheck::fromJson(parseJson(c.json));
        EXPECT_EQ(read, c.expected) << c.what;
        EXPECT_EQ(read.recognised, c.expected.recognised) << c.what;
    }
}

TEST(QuoteCheckRecord, AnUnreadableFileIsKeptAsideAndCheckingStartsAfresh)
{
    TempFolder dir;
    // The stored check has nothing but a state; the file as a whole is treated as unreadable.
    dir.write("quote-checks.json", "{\"automatic\":false,\"turns\":{\"x\":[{\"state\":\"verified\"}]}}");
    QuoteCheckRecord record(dir.path());
    await(record.load());
    // Automatic checking is back on, despite the false in the unreadable file.
    EXPECT_TRUE(record.automatic());
    bool copied = false;
    // A copy named with the quote-checks.json.unreadable- prefix must exist beside the original.
    for (const QString& name : dir.entries()) copied = copied || name.startsWith("quote-checks.json.unreadable-");
    EXPECT_TRUE(copied);
    EXPECT_TRUE(dir.exists("quote-checks.json"));   // never written over until something is kept
}
