/*
 * Checks the helpers that turn retrieved text into checked answer material. evidenceExcerpts
 * splits plain text into windows. sourceFromNode builds a Source from a search node for one book.
 * parseAnswerBlock and checkedBlock bind a model's block to a known passage. Both JSON readers
 * refuse nesting past a fixed depth. Inputs are built inline, so each expectation shows the rule
 * it pins down.
 */
#include "answering/evidence.h"
#include "core/errors.h"
#include "core/json_view.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

// The id given here is the document id the nodes below must carry; the path and colour play no
// part in these checks.
Book bookWithId(const QString& id = QStringLiteral("file_a"))
{
    return Book{id, QStringLiteral("伤寒论"), QStringLiteral("/b.pdf"), Book::importedColor, {}, {}};
}

} // namespace

TEST(EvidenceExcerpts, CutsAtSentenceEndsFarEnoughIn)
{
    // Five hundred characters with no sentence end split into 240, 240 and the remaining 20.
    const QString plain = QString(500, QChar(0x4E00));
    const QStringList pieces = evidenceExcerpts(plain);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[0].size(), 240);
    EXPECT_EQ(pieces[1].size(), 240);
    EXPECT_EQ(pieces[2].size(), 20);

    // A full stop at offset 100 ends the first piece there: 100 characters plus the stop gives
    // 101.
    QString early = QString(100, QChar(0x4E00)) + QStringLiteral("。") + QString(300, QChar(0x4E8C));
    EXPECT_EQ(evidenceExcerpts(early).at(0).size(), 101);

    // A sentence end before offset 60 does not cut.
    QString tooEarly = QString(30, QChar(0x4E00)) + QStringLiteral("！") + QString(300, QChar(0x4E8C));
    EXPECT_EQ(evidenceExcerpts(tooEarly).at(0).size(), 240);

    // The last window is never cut at a sentence end.
    EXPECT_EQ(evidenceExcerpts(QString(100, QChar(0x4E00)) + QStringLiteral("。") + QString(50, QChar(0x4E8C))).size(), 1);
}

TEST(EvidenceExcerpts, DropsPiecesWithFewerThanSixComparableCharacters)
{
    // Full-width spaces, punctuation and title marks do not count toward the six. A kept piece is
    // trimmed of surrounding whitespace.
    EXPECT_TRUE(evidenceExcerpts(QStringLiteral("　《一二三四五》，，  ")).isEmpty());
    EXPECT_EQ(evidenceExcerpts(QStringLiteral("　一二三四五六\n")), QStringList{QStringLiteral("一二三四五六")});
}

TEST(SourceFromNode, TakesContentOrTextPagesAndOnlyTheBooksDocument)
{
    // Content comes from metadata.content. Numeric pages are kept, with 4.7 truncated to 4, while
    // a string or null page is skipped.
    const Json node = parseJson(R"({"metadata":{"doc_id":"file_a","content":"太阳之为病","page_number":[3,4.7,"x",null]}})");
    const std::optional<Source> source = sourceFromNode(node, bookWithId(), QStringLiteral("S1"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->text, "太阳之为病");
    EXPECT_EQ(source->pages, (QList<qint64>{3, 4}));
    EXPECT_EQ(source->id, "S1");

    // A null content falls back to the node's top-level text.
    EXPECT_EQ(sourceFromNode(parseJson(R"({"text":"正文","metadata":{"doc_id":"file_a","content":null}})"), bookWithId(), "S1")->text,
              "正文");
    // A node from another document, a node without metadata, and blank content all give no source.
    EXPECT_FALSE(sourceFromNode(parseJson(R"({"metadata":{"doc_id":"file_b","content":"x"}})"), bookWithId(), "S1"));
    EXPECT_FALSE(sourceFromNode(parseJson(R"({"text":"正文"})"), bookWithId(), "S1"));
    EXPECT_FALSE(sourceFromNode(parseJson(R"({"metadata":{"doc_id":"file_a","content":"  \n "}})"), bookWithId(), "S1"));
}

TEST(AnswerBlockParsing, NeedsAKnownPassageATextAndAContainedQuote)
{
    const QList<Source> passages = {Source{QStringLiteral("S1"), QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。"), bookWithId(), {}}};
    const auto parse = [&](const char* json) { return parseAnswerBlock(parseJson(json), passages); };
    const std::optional<AnswerBlock> good = parse(R"({"text":"解读","source":"S1","quote":"太阳之为病，脉浮，头项强痛而恶寒。"})");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->source.id, "S1");
    EXPECT_FALSE(good->extractive);
    EXPECT_FALSE(parse(R"({"text":"解读","source":"S9","quote":"太阳之为病，脉浮"})"));
    EXPECT_FALSE(parse(R"({"text":5,"source":"S1","quote":"太阳之为病，脉浮"})"));
    EXPECT_FALSE(parse(R"({"text":"解读","source":"S1","quote":"太阳之为"})"));          // 4 comparable characters
    EXPECT_FALSE(parse(R"({"text":"解读","source":"S1","quote":"少阳之为病，口苦"})"));   // not in the passage
    EXPECT_FALSE(parse(R"(["not an object"])"));

    // checkedBlock with false replaces the interpretation by the quote and marks the block
    // extractive; with true the model's text stands.
    const AnswerBlock shown = checkedBlock(*good, false);
    EXPECT_TRUE(shown.extractive);
    EXPECT_EQ(shown.text, good->quote);
    EXPECT_EQ(checkedBlock(*good, true).text, "解读");
}

TEST(SourceFromNode, PagesOutsideAnyBookAreSkippedNeverWrapped)
{
    // Only 2 and 9007199254740992 (2^53) survive. Every larger magnitude is skipped instead of
    // converted: the unsigned maximum, qint64's own limits, ±1e300, and 2^53+1.
    const Json node = parseJson(
        R"({"metadata":{"doc_id":"file_a","content":"太阳之为病","page_number":[18446744073709551615,9223372036854775807,)"
        R"(-9223372036854775808,1e300,-1e300,2,9007199254740992,9007199254740993]}})");
    const std::optional<Source> source = sourceFromNode(node, bookWithId(), QStringLiteral("S1"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pages, (QList<qint64>{2, 9007199254740992LL}));
}

TEST(ServiceJson, NestingPastTheLimitIsRefusedInBothReaders)
{
    // Two hundred thousand nested brackets are far past maxJsonDepth. Both readers throw
    // FormatError instead of descending through them.
    const QByteArray deep = QByteArray(200'000, '[') + QByteArray(200'000, ']');
    EXPECT_THROW(parseJson(deep), FormatError);
    EXPECT_THROW(JsonDocumentView::parse(deep), FormatError);
    // Exactly maxJsonDepth levels parse and one more level fails, so the limit is inclusive.
    const QByteArray justDeepEnough = QByteArray(maxJsonDepth, '[') + QByteArray(maxJsonDepth, ']');
    EXPECT_NO_THROW(parseJson(justDeepEnough));
    EXPECT_NO_THROW(JsonDocumentView::parse(justDeepEnough));
    const QByteArray oneTooDeep = "[" + justDeepEnough + "]";
    EXPECT_THROW(parseJson(oneTooDeep), FormatError);
    EXPECT_THROW(JsonDocumentView::parse(oneTooDeep), FormatError);
    // Brackets inside text do not count.
    EXPECT_NO_THROW(parseJson("{\"a\":\"" + QByteArray(1000, '[') + "\\\"\"}"));
}
