/*
 * Tests two pieces: chunkPages, and StandinModel's replies and completions. chunkPages cuts each
 * page's text into chunks of a given size that overlap by a given amount, and tags each chunk with
 * its page. StandinModel::reply picks its kind of answer from the shape of the payload: a question
 * with sources gives answer blocks, an array of interpretations gives an audit, and a question
 * with a previous question gives a query. complete wraps a reply as JSON text inside a
 * chat-completion-shaped object. The helpers sources and labels build passage payloads and read
 * back the source labels of the answer blocks.
 */
#include "standin/chunker.h"
#include "standin/standin_model.h"

#include "core/json_fields.h"

#include <QMap>

#include <gtest/gtest.h>

namespace kelvora::standin {
namespace {

// Reduces chunks to their text lengths, so a case can state the whole layout of its chunks as one
// list.
QList<int> lengths(const QList<Chunk>& chunks)
{
    QList<int> out;
    for (const Chunk& c : chunks) out << static_cast<int>(c.text.size());
    return out;
}

TEST(Chunker, CutsEachPageIntoOverlappingChunksThatKeepTheirPage)
{
    struct Case {
        const char* name;
        int pageLength;
        QList<int> expected;
    };
    // With size 1600 and overlap 160, each chunk starts 1440 after the one before. For 1601 the
    // second chunk starts at 1440 and holds 161. For 4000 the chunks start at 0, 1440 and 2880, so
    // the last holds 1120. Exactly 1600 gives no extra chunk made only of overlap.
    const QList<Case> cases = {
        {"short page", 500, {500}},
        {"exactly one chunk", 1600, {1600}},
        {"one more than a chunk", 1601, {1600, 161}},
        {"three chunks", 4000, {1600, 1600, 1120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every character is the same, so only the lengths say anything here; the next test checks
        // content.
        const QString text(c.pageLength, QChar(0x4E00));
        // Every chunk of the page must carry that page's number and no other.
        const QList<Chunk> chunks = chunkPages({ParsedPage{7, text}}, 1600, 160);
        EXPECT_EQ(lengths(chunks), c.expected);
        for (const Chunk& chunk : chunks) EXPECT_EQ(chunk.pages, (QList<int>{7}));
    }
}

TEST(Chunker, OverlapRepeatsTheEndOfThePreviousChunk)
{
    QString text;
    // Each character is distinct, so a chunk's content shows exactly where it was cut.
    for (int i = 0; i < 2000; ++i) text += QChar(0x4E00 + i);
    const QList<Chunk> chunks = chunkPages({ParsedPage{0, text}}, 1600, 160);
    ASSERT_EQ(chunks.size(), 2);
    // The second chunk starts at 1600 - 160 = 1440 and runs to the end of the 2000 characters.
    EXPECT_EQ(chunks[1].text, text.mid(1440));
    EXPECT_EQ(chunks[0].text.right(160), chunks[1].text.left(160));
}

TEST(Chunker, NeverSpansPagesSplitsSurrogatesOrKeepsBlankChunks)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");   // two code units
    // page0 is nine letters, then the pair at code units 9 and 10, then four letters. A cut at 10
    // would split the pair, so it must move back to 9.
    const QString page0 = QString(9, QLatin1Char('a')) + emoji + QStringLiteral("bbbb");
    // Page 1 is only whitespace, and page -1 stands for a text file. With size 10 and overlap 2,
    // each of the last two pages fits in one chunk.
    const QList<Chunk> chunks = chunkPages({ParsedPage{0, page0}, ParsedPage{1, QStringLiteral("  \n ")},
                                            ParsedPage{2, QStringLiteral("末页")}, ParsedPage{-1, QStringLiteral("文本")}},
                                           10, 2);
    // Only a lower bound is asserted: how page0 is cut after the pair is not pinned, but the
    // first, the page-2 and the text chunks must exist.
    ASSERT_GE(chunks.size(), 3);
    for (const Chunk& c : chunks) {
        // Checks both ends of every chunk, so no cut anywhere may fall inside a surrogate pair.
        EXPECT_FALSE(c.text.front().isLowSurrogate());
        EXPECT_FALSE(c.text.back().isHighSurrogate());
    }
    EXPECT_EQ(chunks[0].text, QString(9, QLatin1Char('a')));   // the cut moved before the pair
    EXPECT_EQ(chunks[chunks.size() - 2].text, QStringLiteral("末页"));
    EXPECT_EQ(chunks[chunks.size() - 2].pages, (QList<int>{2}));
    EXPECT_EQ(chunks.last().pages, QList<int>{});              // a text file has no pages
    for (const Chunk& c : chunks) EXPECT_NE(c.pages, (QList<int>{1}));   // the blank page gives nothing
}

// Passages that all hold the question's words, better the lower the
// number ending a label: 1 holds most of them, 4 only two.
Json sources(std::initializer_list<std::pair<const char*, const char*>> idsAndBooks)
{
    // Every passage holds the question's words. The label's last character picks which passage
    // text is used.
    const QMap<QString, QString> texts = {
        {QStringLiteral("1"), QStringLiteral("桂枝汤由桂枝、芍药、甘草、生姜、大枣五味药组成。")},
        {QStringLiteral("2"), QStringLiteral("桂枝汤共五味药，另有加减。")},
        {QStringLiteral("3"), QStringLiteral("桂枝汤的药味，历代注家说法不一。")},
        {QStringLiteral("4"), QStringLiteral("桂枝汤与芍药相配。")},
    };
    Json out = Json::array();
    for (const auto& [id, book] : idsAndBooks) {
        // The last character of the id is the strength, so "D1" and "S1" both get passage "1". A
        // strength missing from the map gives an empty text.
        const QString strength = QString::fromUtf8(id).right(1);
        out.push_back(Json{{"id", id}, {"book", book}, {"text", jsonText(texts.value(strength))}});
    }
    return out;
}

QStringList labels(const Json& reply)
{
    QStringList out;
    // The prefix check sits in the helper, so every case checks it on every block it returns.
    for (const Json& b : reply.at("blocks")) {
        EXPECT_TRUE(fromJsonText(b.at("text")).startsWith(QStringLiteral("原文要点："))) << b.dump();
        out << fromJsonText(b.at("source"));
    }
    return out;
}

// Labels end in the passage's strength (1 best); their order in the list
// does not matter, the match does.
TEST(StandinModel, AnswersWithTheBestPassageOfEveryBookThenTheNextUpToThree)
{
    struct Case {
        const char* name;
        Json sources;
        QStringList expected;
    };
    // In "two books", the bests are S1 for the first book and S4 for the second, and then the next
    // best, S2, fills up to three. In "four books", each book gives its best, so four labels come
    // back. No sources gives no blocks.
    const QList<Case> cases = {
        {"one book", sources({{"S1", "甲"}, {"S2", "甲"}, {"S3", "甲"}, {"S4", "甲"}}), {"S1", "S2", "S3"}},
        {"one book, best last", sources({{"A4", "甲"}, {"B3", "甲"}, {"C2", "甲"}, {"D1", "甲"}}), {"D1", "C2", "B3"}},
        {"two books", sources({{"S1", "甲"}, {"S2", "甲"}, {"S3", "甲"}, {"S4", "乙"}}), {"S1", "S2", "S4"}},
        {"four books", sources({{"S1", "甲"}, {"S2", "乙"}, {"S3", "丙"}, {"S4", "丁"}}), {"S1", "S2", "S3", "S4"}},
        {"no passages", Json::array(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These four keys make the payload a question; the empty lists of books and recent
        // questions do not change the choice.
        const Json payload{{"question", "桂枝汤由哪几味药组成？"}, {"selected_books", Json::array()},
                           {"recent_questions", Json::array()}, {"sources", c.sources}};
        EXPECT_EQ(labels(StandinModel::reply(payload)), c.expected);
    }
}

TEST(StandinModel, AuditsInterpretationsItDidNotQuoteAsUnsupportedAndRewritesNothing)
{
    // The model quotes nothing, so every interpretation is unsupported, even one whose quote
    // appears in its context. A non-object item still gets its own false, which keeps one flag for
    // each of the three items.
    const Json audit = Json::array({Json{{"interpretation", "a"}, {"quote", "b"}, {"context", "b"}},
                                    Json{{"interpretation", "b"}}, "not an object"});
    EXPECT_EQ(StandinModel::reply(audit), (Json{{"supported", Json::array({false, false, false})}}));
    // A follow-up comes back as a query holding the new question unchanged, not rewritten with the
    // previous one.
    const Json followUp{{"question", "那它的脉象呢？"}, {"previous_question", "太阳病是什么？"}, {"previous_answer", Json::array()}};
    EXPECT_EQ(StandinModel::reply(followUp), (Json{{"query", "那它的脉象呢？"}}));
}

TEST(StandinModel, ACompletionCarriesTheReplyAsJsonTextAndCountsTokens)
{
    // The user message holds an audit array as JSON text, so the completion's content must be the
    // audit reply.
    const Json request{{"model", "qwen3.6-plus"},
                       {"messages", Json::array({Json{{"role", "system"}, {"content", "你是原文审校员。"}},
                                                 Json{{"role", "user"}, {"content", "[{\"interpretation\":\"甲\"}]"}}})}};
    const std::optional<Json> answer = StandinModel().complete(request);
    ASSERT_TRUE(answer.has_value());
    const Json& choice = answer->at("choices").at(0);
    EXPECT_EQ(choice.at("finish_reason"), "stop");
    // The content is a JSON string that must be parsed again to reach the reply object.
    EXPECT_EQ(parseJson(QByteArray::fromStdString(choice.at("message").at("content").get<std::string>())),
              (Json{{"supported", Json::array({false})}}));
    EXPECT_EQ(answer->at("model"), "qwen3.6-plus");
    // The token counts are only bounded from below: the prompt must count above 8 and the
    // completion above 0.
    EXPECT_GT(answer->at("usage").at("prompt_tokens").get<int>(), 8);
    EXPECT_GT(answer->at("usage").at("completion_tokens").get<int>(), 0);
    // A request with no messages has nothing to answer, so complete returns nothing.
    EXPECT_FALSE(StandinModel().complete(Json{{"messages", Json::array()}}).has_value());
}

} // namespace
} // namespace kelvora::standin
