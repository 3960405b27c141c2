// Reading memory against real record files in a temporary profile.
#include "core/digests.h"
#include "storage/reading_memory.h"
#include "storage/book.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Each test gets a fresh temporary profile and a ReadingMemory that keeps its records under it.
class ReadingMemoryTest : public ::testing::Test {
protected:
    // The record path relative to the profile: reading/<SHA-256 hex of the key's UTF-8
    // bytes>.json.
    QString recordOf(const QString& key) const { return "reading/" + sha256Hex(key.toUtf8()) + ".json"; }

    TempFolder dir;
    ReadingMemory memory{dir.path()};
};

TEST_F(ReadingMemoryTest, NoRecordGivesTheDefaults)
{
    const ReadingPosition p = await(memory.read("file_a"));
    EXPECT_EQ(p, ReadingPosition{});
    // Defaults are page 1, font size 19 and no zoom.
    EXPECT_EQ(p.page, 1);
    EXPECT_EQ(p.fontSize, 19);
    EXPECT_FALSE(p.zoom.has_value());
    EXPECT_FALSE(dir.exists("reading"));   // reading creates nothing
}

TEST_F(ReadingMemoryTest, PositionsAndBookmarksSurviveARestart)
{
    ReadingPosition p;
    p.page = 12;
    p.zoom = 1.25;
    p.viewportWidth = 812.5;
    p.centerX = 410;
    p.centerY = 15230.75;
    p.bookmarks = {3, 12};
    await(memory.save("file_a", p));

    ReadingMemory afterRestart(dir.path());
    // A new ReadingMemory over the same folder reads the same position, so the result does not
    // rest on the first object's memory.
    EXPECT_EQ(await(afterRestart.read("file_a")), p);
    EXPECT_EQ(memory.recordPath("file_a"), dir.path() + "/" + recordOf("file_a"));
    // Keys come in a fixed order with no spaces; page and bookmarks are integers, and doubles keep
    // a decimal point even when whole, as 410.0 and 19.0 show.
    EXPECT_EQ(dir.read(recordOf("file_a")),
              R"({"page":12,"zoom":1.25,"viewportWidth":812.5,"centerX":410.0,"centerY":15230.75,)"
              R"("textOffset":0.0,"fontSize":19.0,"bookmarks":[3,12]})");
    // The save leaves no temporary file behind.
    EXPECT_FALSE(dir.exists(recordOf("file_a") + ".tmp"));
}

TEST_F(ReadingMemoryTest, StoredValuesAreReadByTheirRules)
{
    struct Case {
        const char* json;
        int page;
        std::optional<double> zoom;
        double textOffset;
        double fontSize;
        QList<qint64> bookmarks;
    };
    // Page is clamped to 1..1000000; zoom is kept only when above zero; fontSize is clamped to
    // 12..32; a negative or non-numeric textOffset becomes 0; bookmarks are sorted with duplicates
    // dropped; unknown keys are ignored and null means the default.
    const Case cases[] = {
        {R"({"page":0,"bookmarks":[]})", 1, {}, 0, 19, {}},
        {R"({"page":-4,"bookmarks":[]})", 1, {}, 0, 19, {}},
        {R"({"page":2000000,"bookmarks":[]})", 1000000, {}, 0, 19, {}},
        {R"({"page":3,"zoom":0,"fontSize":40,"textOffset":-50,"bookmarks":[5,2,5]})", 3, {}, 0, 32, {2, 5}},
        {R"({"page":3,"zoom":-1,"fontSize":5,"textOffset":"x","bookmarks":[]})", 3, {}, 0, 12, {}},
        {R"({"page":3,"zoom":2,"fontSize":20,"textOffset":7.5,"extra":1,"bookmarks":[9]})", 3, 2.0, 7.5, 20, {9}},
        {R"({"page":3,"zoom":null,"fontSize":null,"bookmarks":[]})", 3, {}, 0, 19, {}},
        // Integers of any size are clamped, never refused; bookmarks have no
        // upper bound (one beyond 64 bits stands at the end of the range).
        {R"({"page":123456789012345678901234567890,"bookmarks":[]})", 1000000, {}, 0, 19, {}},
        {R"({"page":-123456789012345678901234567890,"bookmarks":[]})", 1, {}, 0, 19, {}},
        {R"({"page":9223372036854775807,"bookmarks":[3000000000]})", 1000000, {}, 0, 19, {3000000000}},
        {R"({"page":7,"bookmarks":[99999999999999999999999,4]})", 7, {}, 0, 19, {4, 9223372036854775807}},
    };
    for (const Case& c : cases) {
        // Every case overwrites the same record and reads it through the same object, and each
        // read returns the new content.
        dir.write(recordOf("k"), c.json);
        const ReadingPosition p = await(memory.read("k"));
        EXPECT_EQ(p.page, c.page) << c.json;
        EXPECT_EQ(p.zoom, c.zoom) << c.json;
        EXPECT_EQ(p.textOffset, c.textOffset) << c.json;
        EXPECT_EQ(p.fontSize, c.fontSize) << c.json;
        // The list comparison includes order, so {4, 9223372036854775807} shows that sorting
        // happens after an oversized value is clamped.
        EXPECT_EQ(p.bookmarks, c.bookmarks) << c.json;
    }
}

TEST_F(ReadingMemoryTest, ADamagedRecordFailsAndStaysAsItWas)
{
    struct Case {
        const char* content;
        const char* failure;   // empty: the decoder's own text
    };
    // A page written as 3.0 or 1e3, a page given as a string, a missing page or bookmarks, a
    // non-object record, and a bookmark of zero, a string, a fraction or a huge negative value are
    // all refused; a cut-off text fails with the JSON decoder's message.
    const Case cases[] = {
        {R"({"page":3.0,"bookmarks":[]})", "Invalid reading record"},
        {R"({"page":"3","bookmarks":[]})", "Invalid reading record"},
        {R"({"bookmarks":[]})", "Invalid reading record"},
        {R"({"page":3})", "Invalid reading record"},
        {R"({"page":3,"bookmarks":{}})", "Invalid reading record"},
        {R"([1,2])", "Invalid reading record"},
        {R"({"page":3,"bookmarks":[0]})", "Invalid bookmark"},
        {R"({"page":3,"bookmarks":["4"]})", "Invalid bookmark"},
        {R"({"page":3,"bookmarks":[2.5]})", "Invalid bookmark"},
        {R"({"page":3,"bookmarks":[-99999999999999999999999]})", "Invalid bookmark"},
        {R"({"page":1e3,"bookmarks":[]})", "Invalid reading record"},
        {R"({"page":3,"bookm)", ""},
    };
    for (const Case& c : cases) {
        dir.write(recordOf("k"), c.content);
        // failureOf gives the task's failure text, or "(no failure)" when the task succeeds.
        const QString failure = failureOf(memory.read("k"));
        if (*c.failure) {
            EXPECT_EQ(failure, QString::fromUtf8(c.failure)) << c.content;
        } else {
            EXPECT_NE(failure, "(no failure)") << c.content;
        }
        // A failed read leaves the file exactly as it was written.
        EXPECT_EQ(dir.read(recordOf("k")), QByteArray(c.content));
    }
}

TEST_F(ReadingMemoryTest, AMergedBookmarkJoinsTheRecordInItsTurn)
{
    ReadingPosition saved;
    saved.page = 4;
    saved.bookmarks = {2};
    QList<QList<qint64>> told;
    QObject::connect(&memory, &ReadingMemory::bookmarksChanged,
                     [&](const QString& key, const QList<qint64>& pages) { if (key == "file_a") told.append(pages); });
    // Queued behind a save: the merge starts from what that save wrote.
    QCoro::Task<void> first = memory.save("file_a", saved);
    QCoro::Task<void> merge = memory.addBookmark("file_a", 9);
    await(std::move(first));
    await(std::move(merge));
    const ReadingPosition read = await(memory.read("file_a"));
    EXPECT_EQ(read.page, 4);
    // The merge keeps page 4 from the save and adds 9 to its bookmarks.
    EXPECT_EQ(read.bookmarks, (QList<qint64>{2, 9}));
    // The save reports {2} and the merge reports {2, 9}, so a save announces its bookmarks too.
    EXPECT_EQ(told, (QList<QList<qint64>>{{2}, {2, 9}}));

    // A record that cannot be read is never rewritten from that read.
    const QByteArray damaged = R"({"page":3,"bookmarks":[0]})";
    dir.write(recordOf("file_b"), damaged);
    // The merge fails because the stored bookmark 0 is invalid.
    EXPECT_NE(failureOf(memory.addBookmark("file_b", 5)), "(no failure)");
    EXPECT_EQ(dir.read(recordOf("file_b")), damaged);
    // The failed merge announces nothing, so only the two earlier lists were recorded.
    EXPECT_EQ(told.size(), 2);
}

TEST_F(ReadingMemoryTest, BackToBackSavesLeaveTheLastOne)
{
    ReadingPosition first;
    first.page = 4;
    ReadingPosition second;
    second.page = 9;
    second.fontSize = 23;
    QCoro::Task<void> a = memory.save("file_a", first);
    second.textOffset = 88;   // the position is taken at the call
    QCoro::Task<void> b = memory.save("file_a", second);
    // Changing the local after the second call does not affect what gets written.
    second.page = 100;
    await(std::move(a));
    await(std::move(b));
    const ReadingPosition read = await(memory.read("file_a"));
    // The later of the two saves is what remains.
    EXPECT_EQ(read.page, 9);
    EXPECT_EQ(read.textOffset, 88);
    EXPECT_EQ(read.fontSize, 23);
}

TEST_F(ReadingMemoryTest, AFailedWriteFailsItsCallerAndKeepsThePreviousRecord)
{
    ReadingPosition kept;
    kept.page = 5;
    await(memory.save("file_a", kept));
    const QByteArray before = dir.read(recordOf("file_a"));
    // A folder where the temporary file must go: the write cannot start.
    QDir().mkpath(dir.file(recordOf("file_a") + ".tmp/blocker"));
    ReadingPosition lost;
    lost.page = 6;
    // The save's task fails, and the earlier record stays byte for byte.
    EXPECT_NE(failureOf(memory.save("file_a", lost)), "(no failure)");
    EXPECT_EQ(dir.read(recordOf("file_a")), before);

    // A profile whose reading folder cannot be made fails the same way.
    dir.write("blocked/reading", "a file, not a folder");
    ReadingMemory blocked(dir.file("blocked"));
    EXPECT_NE(failureOf(blocked.save("file_a", kept)), "(no failure)");
}

TEST_F(ReadingMemoryTest, BooksAreKeyedByIdThenContentHashThenPath)
{
    const QString hash = QString(64, QLatin1Char('a'));
    // keyFor uses the id when there is one, the content hash when the id is empty, and the path
    // when both are empty.
    EXPECT_EQ(ReadingMemory::keyFor(Book{"file_a", "论语", "/b/a.pdf", 0, hash, {}}), "file_a");
    EXPECT_EQ(ReadingMemory::keyFor(Book{"", "论语", "/b/a.pdf", 0, hash, {}}), hash);
    EXPECT_EQ(ReadingMemory::keyFor(Book{"", "论语", "/b/a.pdf", 0, {}, {}}), "/b/a.pdf");
    // Same title, different ids: different records.
    EXPECT_NE(memory.recordPath(ReadingMemory::keyFor(Book{"file_a", "论语", "/b/a.pdf", 0, {}, {}})),
              memory.recordPath(ReadingMemory::keyFor(Book{"file_b", "论语", "/b/a.pdf", 0, {}, {}})));
}

TEST(RestoredReadingZoom, FollowsTheSavedViewportWidth)
{
    struct Case {
        std::optional<double> savedWidth;
        std::optional<double> savedZoom;
        double viewport;
        double expected;
    };
    // The fit zoom is viewport / document, so 1000 gives 2.0, 800 gives 1.6 and 801 gives 1.602.
    const double document = 500;
    // A width difference of less than one pixel (800.4 against 800) keeps the saved zoom, while a
    // difference of one pixel or more refits.
    const Case cases[] = {
        {800, 1.7, 800.4, 1.7},            // same width: the saved zoom
        {800, 1.7, 1000, 2.0},             // another width: fit
        {std::nullopt, 1.7, 1000, 1.7},    // old record: the smaller of saved and fit
        {std::nullopt, 2.5, 1000, 2.0},
        {800, std::nullopt, 800, 1.6},     // no saved zoom: fit
        {800, 1.7, 801, 1.602},            // exactly 1 pixel wider counts as changed
    };
    for (const Case& c : cases) {
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so the computed 801 / 500 matches
        // 1.602.
        EXPECT_DOUBLE_EQ(restoredReadingZoom(c.savedWidth, c.savedZoom, document, c.viewport), c.expected)
            << c.viewport;
    }
}

} // namespace
