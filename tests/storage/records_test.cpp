/*
 * Checks how the stored records Book, Source, AnswerBlock and Turn go to and from JSON: the exact
 * key order and number forms that dumpJson writes, which keys may be missing or null, which wrong
 * types make fromJson throw FormatError, and that reading then writing gives back the same bytes.
 * Most tests build on sampleBook, and its text is compared byte for byte inside the Source,
 * AnswerBlock and Turn expectations. So a change to how a Book is written shows up in those
 * expectations too.
 */
#include "core/errors.h"
#include "storage/answer_block.h"
#include "storage/book.h"
#include "storage/source.h"
#include "storage/turn.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// A full Book with every key filled: a non-ASCII title and path so that UTF-8 must survive the
// round trip, the imported colour constant, and a 64-character fingerprint made of 'a'.
Book sampleBook()
{
    return Book{QStringLiteral("file_0123456789abcdef0123456789abcdef_12345678"), QStringLiteral("论语"),
                QStringLiteral("/books/ab/论语.pdf"), Book::importedColor, QString(64, QLatin1Char('a')),
                QStringLiteral("idx-1")};
}

// Lets expectations compare the exact bytes that dumpJson writes, which pins key order and number
// formatting as well as values.
QByteArray dump(const Json& json) { return dumpJson(json); }

} // namespace

TEST(Book, WritesKeysInOrderWithAnIntegerColour)
{
    // The colour must come out as a plain integer, with no fraction and no quotes. The keys follow
    // the order id, title, path, color, fingerprint, indexId.
    EXPECT_EQ(dump(sampleBook().toJson()),
              QByteArray(R"({"id":"file_0123456789abcdef0123456789abcdef_12345678","title":"论语",)"
                         R"("path":"/books/ab/论语.pdf","color":4282541399,"fingerprint":")")
                  + QByteArray(64, 'a') + R"(","indexId":"idx-1"})");
}

TEST(Book, OptionalKeysReadAsEmptyAndAreWrittenBack)
{
    // Only the four required keys are given; fingerprint and indexId are absent.
    const Book book = Book::fromJson(parseJson(R"({"id":"b","title":"t","path":"/p","color":4282541399})"));
    EXPECT_EQ(book.fingerprint, QString());
    EXPECT_EQ(book.indexId, QString());
    EXPECT_EQ(book.color, 4282541399LL);
    // Absent optional keys are written back as empty strings rather than left out, so a second
    // read finds them present.
    EXPECT_EQ(dump(book.toJson()), R"({"id":"b","title":"t","path":"/p","color":4282541399,"fingerprint":"","indexId":""})");
}

TEST(Book, DetailsAreWrittenOnlyWhenKnownAndReadBack)
{
    // A book without details is stored exactly as before.
    Book plain = sampleBook();
    // With no details set, no detail key such as author is written at all.
    EXPECT_EQ(dump(plain.toJson()).indexOf("author"), -1);

    Book detailed = sampleBook();
    detailed.details = BookDetails{QStringLiteral("杨伯峻"), QStringLiteral("中华书局"), QStringLiteral("北京"), QStringLiteral("1980")};
    const QByteArray text = dump(detailed.toJson());
    // Detail keys come after indexId, in the order author, publisher, place, year.
    EXPECT_TRUE(text.endsWith(R"("indexId":"idx-1","author":"杨伯峻","publisher":"中华书局","place":"北京","year":"1980"})")) << text.constData();
    EXPECT_EQ(Book::fromJson(parseJson(text)).details, detailed.details);

    // Only some details: the others stay unknown and are not written.
    Book partial = sampleBook();
    // Only one field of details is set; the empty ones count as unknown and must not be written.
    partial.details.publisher = QStringLiteral("中华书局");
    const QByteArray partialText = dump(partial.toJson());
    EXPECT_TRUE(partialText.endsWith(R"("indexId":"idx-1","publisher":"中华书局"})")) << partialText.constData();
    const Book reread = Book::fromJson(parseJson(partialText));
    EXPECT_EQ(reread.details.publisher, QStringLiteral("中华书局"));
    EXPECT_TRUE(reread.details.author.isEmpty());

    // Null reads as unknown; a value of another type breaks the record like any optional text.
    EXPECT_TRUE(Book::fromJson(parseJson(R"({"id":"b","title":"t","path":"/p","color":1,"author":null})")).details.empty());
    // A year given as the number 1980 instead of text is rejected, not converted.
    EXPECT_THROW(Book::fromJson(parseJson(R"({"id":"b","title":"t","path":"/p","color":1,"year":1980})")), FormatError);
}

TEST(Book, InvalidObjects)
{
    // Each text breaks one rule. The colour has a fraction, is missing or is quoted. A required
    // text is null, of the wrong type or missing. An optional text has the wrong type. The
    // top-level value is not an object.
    for (const char* text : {
             R"({"id":"b","title":"t","path":"/p","color":4282541399.0})",
             R"({"id":"b","title":"t","path":"/p"})",
             R"({"id":"b","title":"t","path":"/p","color":"4282541399"})",
             R"({"id":null,"title":"t","path":"/p","color":1})",
             R"({"id":"b","title":3,"path":"/p","color":1})",
             R"({"title":"t","path":"/p","color":1})",
             R"({"id":"b","title":"t","path":"/p","color":1,"fingerprint":5})",
             R"({"id":"b","title":"t","path":"/p","color":1,"indexId":[]})",
             R"(["not an object"])",
         }) {
        EXPECT_THROW(Book::fromJson(parseJson(text)), FormatError) << text;
    }
    // Null optional keys read as empty; unknown keys are ignored.
    EXPECT_NO_THROW(Book::fromJson(
        parseJson(R"({"id":"b","title":"t","path":"/p","color":1,"fingerprint":null,"indexId":null,"extra":1})")));
}

TEST(Book, WithPathChangesOnlyThePath)
{
    const Book book = sampleBook();
    const Book moved = book.withPath(QStringLiteral("/elsewhere.pdf"));
    EXPECT_EQ(moved.path, "/elsewhere.pdf");
    EXPECT_EQ(book.path, "/books/ab/论语.pdf");
    // Moving back to the old path gives the original bytes, which shows withPath touches no other
    // field.
    EXPECT_EQ(dump(moved.withPath(book.path).toJson()), dump(book.toJson()));
}

TEST(Book, ContentHashPrefersTheFingerprint)
{
    Book book = sampleBook();
    // With a fingerprint present, contentHash returns it unchanged.
    EXPECT_EQ(book.contentHash(), QString(64, QLatin1Char('a')));
    book.fingerprint.clear();
    EXPECT_EQ(book.contentHash(), QString());   // the default build knows no documents
}

TEST(Source, PagesMustBeIntegers)
{
    const QByteArray book = dump(sampleBook().toJson());
    // An empty page list is accepted, and the book is embedded as a whole Book object.
    const Source ok = Source::fromJson(parseJson(R"({"id":"S1","book":)" + book + R"(,"text":"学而时习之","pages":[]})"));
    EXPECT_TRUE(ok.pages.isEmpty());
    // A page given as text, or as 3.0, is rejected: pages must be JSON integers.
    EXPECT_THROW(Source::fromJson(parseJson(R"({"id":"S1","book":)" + book + R"(,"text":"x","pages":[3,"4"]})")),
                 FormatError);
    EXPECT_THROW(Source::fromJson(parseJson(R"({"id":"S1","book":)" + book + R"(,"text":"x","pages":[3.0]})")),
                 FormatError);
    // A Source without its book is invalid.
    EXPECT_THROW(Source::fromJson(parseJson(R"({"id":"S1","text":"x","pages":[]})")), FormatError);
    const Source read = Source::fromJson(parseJson(R"({"id":"S2","book":)" + book + R"(,"text":"x","pages":[3,12]})"));
    EXPECT_EQ(read.pages, (QList<qint64>{3, 12}));
    EXPECT_EQ(dump(read.toJson()), R"({"id":"S2","book":)" + book + R"(,"text":"x","pages":[3,12]})");
}

TEST(AnswerBlock, ExtractiveIsTrueOnlyForTheJsonValueTrue)
{
    // The Source is built positionally as id, text, book and pages, with no pages.
    const QByteArray source = dump(Source{QStringLiteral("S1"), QStringLiteral("q"), sampleBook(), {}}.toJson());
    struct Case {
        const char* extractive;
        bool expected;
    };
    // Only the JSON literal true reads as true. The string "true", the number 1, null and an
    // absent key all read as false without throwing.
    for (const Case c : {Case{"true", true}, Case{"false", false}, Case{"\"true\"", false}, Case{"1", false},
                         Case{"null", false}, Case{nullptr, false}}) {
        QByteArray text = R"({"text":"t","quote":"q","source":)" + source;
        if (c.extractive != nullptr) text += QByteArray(R"(,"extractive":)") + c.extractive;
        text += "}";
        EXPECT_EQ(AnswerBlock::fromJson(parseJson(text)).extractive, c.expected) << text.constData();
    }
    AnswerBlock block{QStringLiteral("t"), QStringLiteral("q"), Source::fromJson(parseJson(source)), true};
    // extractive is always written, and it comes after source.
    EXPECT_EQ(dump(block.toJson()), R"({"text":"t","quote":"q","source":)" + source + R"(,"extractive":true})");
}

TEST(Turn, RoundTripKeepsTheLocalDateAndDefaultsTheCostOperation)
{
    // The date has no zone and only milliseconds; it must be written back as the same text.
    const QByteArray text = R"({"question":"何为仁？","books":[],"blocks":[],"note":"","date":"2025-03-08T21:04:05.123"})";
    const Turn turn = Turn::fromJson(parseJson(text));
    // costOperation is absent from the input, so it reads as empty and is then written last as an
    // empty string.
    EXPECT_EQ(turn.costOperation, QString());
    EXPECT_EQ(dump(turn.toJson()),
              R"({"question":"何为仁？","books":[],"blocks":[],"note":"","date":"2025-03-08T21:04:05.123","costOperation":""})");
}

TEST(Turn, NestedRecordsAreWrittenInFull)
{
    const Book book = sampleBook();
    const Source source{QStringLiteral("S1"), QStringLiteral("学而时习之"), book, {1}};
    // Designated initialisers fill every field, and the date has a six-digit fraction.
    const Turn turn{.question = QStringLiteral("q"),
                    .books = {book},
                    .blocks = {AnswerBlock{QStringLiteral("解释"), source.text, source, false}},
                    .note = QStringLiteral("n"),
                    .date = Timestamp::parseIso(QStringLiteral("2025-03-08T21:04:05.123456")),
                    .costOperation = QStringLiteral("qa-1741439045123456")};
    // Reads back what was written so the bytes of the two writes can be compared.
    const Turn back = Turn::fromJson(parseJson(dump(turn.toJson())));
    EXPECT_EQ(dump(back.toJson()), dump(turn.toJson()));
    EXPECT_EQ(back.blocks.at(0).source.book.fingerprint, book.fingerprint);
    // All six fraction digits survive the round trip.
    EXPECT_EQ(back.date.toIsoText(), "2025-03-08T21:04:05.123456");
}

TEST(Turn, InvalidTurns)
{
    // The cases are a date that does not parse, a missing note, books given as an object, a book
    // missing required keys, and a costOperation that is not text.
    for (const char* text : {
             R"({"question":"q","books":[],"blocks":[],"note":"","date":"not a date"})",
             R"({"question":"q","books":[],"blocks":[],"date":"2025-03-08"})",
             R"({"question":"q","books":{},"blocks":[],"note":"","date":"2025-03-08"})",
             R"({"question":"q","books":[{"id":"x"}],"blocks":[],"note":"","date":"2025-03-08"})",
             R"({"question":"q","books":[],"blocks":[],"note":"","date":"2025-03-08","costOperation":7})",
         }) {
        EXPECT_THROW(Turn::fromJson(parseJson(text)), FormatError) << text;
    }
}

TEST(Turn, DateDefaultsToNowFromTheAppClock)
{
    // The ManualClock is fixed at one instant, and ScopedClock makes it the app clock for this
    // test's scope.
    ManualClock clock(Timestamp::parseIso(QStringLiteral("2026-01-02T03:04:05.006")));
    ScopedClock scoped(clock);
    // date is left out of the initialiser, so it takes its default from the app clock.
    const Turn turn{.question = QStringLiteral("q"), .books = {}, .blocks = {}, .note = {}};
    EXPECT_EQ(turn.date.toIsoText(), "2026-01-02T03:04:05.006");
}
