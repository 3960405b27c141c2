#include "standin/extractive_reading.h"
#include "standin/standin_model.h"

#include "core/json_fields.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kelvora::standin {
namespace {

// A passage as a PDF page gives it: lines broken in mid-sentence.
const QString rmPassage = QStringLiteral(
    "本手册页记录 GNU 版本的 rm。rm 移除每一个指定的文件。默认情况下，它不删除目\n"
    "录。\n"
    "请注意，如果你使用 rm删除一个文件，在有足够技术水平和/或时间的情况下，它\n"
    "的部分内容可能仍然能够被恢复。如果需要更高的保障来使得文件内容不可恢复，请考\n"
    "虑使用 shred(1)。\n");
const QString contentsPassage = QStringLiteral(
    "目录\nrm - 移除文件或者目录 .......... 3\n    描述 .......... 3\n    选项 .......... 3\n"
    "ln - 在文件间建立链接 .......... 5\n");

QString withoutSpace(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

Json answerPayload(const QString& question, const Json& sources)
{
    return Json{{"question", jsonText(question)}, {"selected_books", Json::array()},
                {"recent_questions", Json::array()}, {"sources", sources}};
}

Json source(const char* id, const char* book, const QString& text)
{
    return Json{{"id", id}, {"book", book}, {"text", jsonText(text)}};
}

// A full stop after an initial or an abbreviation does not end the
// sentence, and a text book's own line breaks stay apart in the reading
// while a page's wrapped lines are joined.
TEST(ExtractiveReading, KeepsInitialsInTheirSentenceAndTheBooksOwnLinesApart)
{
    struct Case {
        const char* what;
        const char* passage;
        const char* question;
        const char* expected;
    };
    const Case cases[] = {
        {"an initial", "TeX 是由 Donald E. Knuth 设计的排版系统。它常用于排版数学文字。", "TeX 是谁设计的排版系统？",
         "原文要点：TeX 是由 Donald E. Knuth 设计的排版系统。"},
        {"an abbreviation", "常见的格式有很多，e.g. PDF 和 EPUB 都可以导入书架。其他格式暂不支持。", "哪些格式可以导入书架？",
         "原文要点：常见的格式有很多，e.g. PDF 和 EPUB 都可以导入书架。"},
        {"a text book's short lines", "《春晓》作者：孟浩然\n春眠不觉晓，处处闻啼鸟。\n夜来风雨声，花落知多少。\n",
         "《春晓》的作者是谁？", "原文要点：《春晓》作者：孟浩然 春眠不觉晓，处处闻啼鸟。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString passage = QString::fromUtf8(c.passage);
        const QString reading = extractiveReading(QString::fromUtf8(c.question), passage);
        EXPECT_EQ(reading, QString::fromUtf8(c.expected));
        EXPECT_TRUE(isVerbatimReading(reading, passage));
    }
}

// The reading quotes the sentences that answer, exactly (the page's line
// breaks aside), marked as taken from the passage, within 100 characters.
TEST(ExtractiveReading, QuotesTheBestSentencesOfThePassageVerbatim)
{
    struct Case {
        const char* question;
        const char* expected;
    };
    const QList<Case> cases = {
        {"rm 默认会删除目录吗？", "原文要点：默认情况下，它不删除目录。"},
        {"用 rm 删除的文件还能被恢复吗？",
         "原文要点：请注意，如果你使用 rm删除一个文件，在有足够技术水平和/或时间的情况下，它的部分内容可能仍然能够被恢复。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        const QString reading = extractiveReading(QString::fromUtf8(c.question), rmPassage);
        EXPECT_EQ(reading, QString::fromUtf8(c.expected));
        EXPECT_LE(reading.size(), longestReading);
        ASSERT_TRUE(reading.startsWith(readingMarker));
        EXPECT_TRUE(withoutSpace(rmPassage).contains(withoutSpace(reading.mid(readingMarker.size()))));
        EXPECT_TRUE(isVerbatimReading(reading, rmPassage));
    }
    // Nothing of the question in the passage: no reading at all.
    EXPECT_EQ(extractiveReading(QStringLiteral("桂枝汤由哪几味药组成？"), rmPassage), QString());
}

TEST(ExtractiveReading, ALongSentenceIsCutAroundItsMatchAndStaysVerbatim)
{
    QString passage;
    for (int i = 0; i < 12; ++i) passage += QStringLiteral("前面的铺垫文字，");
    passage += QStringLiteral("备份文件的后缀为波浪号，");
    for (int i = 0; i < 12; ++i) passage += QStringLiteral("后面的补充说明，");
    passage += QStringLiteral("完。");
    const QString reading = extractiveReading(QStringLiteral("备份文件的后缀是什么？"), passage);
    EXPECT_LE(reading.size(), longestReading);
    EXPECT_TRUE(reading.contains(QStringLiteral("备份文件的后缀为波浪号")));
    EXPECT_TRUE(reading.startsWith(readingMarker + readingGap));
    EXPECT_TRUE(reading.endsWith(readingGap));
    EXPECT_TRUE(isVerbatimReading(reading, passage));
}

// The audit stays real: only a reading quoted from its passage passes.
TEST(ExtractiveReading, TheAuditPassesVerbatimReadingsOnly)
{
    struct Case {
        const char* name;
        QString interpretation;
        bool supported;
    };
    const QList<Case> cases = {
        {"verbatim across a line break", QStringLiteral("原文要点：默认情况下，它不删除目录。"), true},
        {"two sentences with a gap", QStringLiteral("原文要点：rm 移除每一个指定的文件。……请考虑使用 shred(1)。"), true},
        {"paraphrase", QStringLiteral("原文要点：rm 默认不会删除目录。"), false},
        {"a changed word", QStringLiteral("原文要点：默认情况下，它会删除目录。"), false},
        {"verbatim but unmarked", QStringLiteral("默认情况下，它不删除目录。"), false},
        {"an interpretation", QStringLiteral("rm 只删除文件，删除目录需要加 -r 选项。"), false},
        {"the marker alone", QStringLiteral("原文要点：……"), false},
        {"one piece verbatim, one not", QStringLiteral("原文要点：默认情况下，它不删除目录。……rm 很安全。"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isVerbatimReading(c.interpretation, rmPassage), c.supported);
        const Json audit = Json::array({Json{{"interpretation", jsonText(c.interpretation)},
                                             {"quote", jsonText(rmPassage)}, {"context", jsonText(rmPassage)}}});
        EXPECT_EQ(StandinModel::reply(audit), (Json{{"supported", Json::array({c.supported})}}));
    }
}

// The answer: the passage that answers first whatever its label, the
// table of contents not at all, each block with a reading that passes the
// audit of the same model.
TEST(ExtractiveReading, TheModelCitesThePassagesThatAnswerBestFirstAndTheAuditPassesThem)
{
    const Json sources = Json::array({source("S1", "手册", contentsPassage),
                                      source("S2", "手册", QStringLiteral("ln 在文件间建立链接，默认创建硬链接。")),
                                      source("S3", "手册", rmPassage),
                                      source("S4", "笔记", QStringLiteral("读书笔记：白虎汤清气分实热。"))});
    const Json answer = StandinModel::reply(answerPayload(QStringLiteral("rm 默认会删除目录吗？"), sources));
    ASSERT_EQ(answer.at("blocks").size(), 1u) << answer.dump();
    const Json& block = answer.at("blocks").at(0);
    EXPECT_EQ(block.at("source"), "S3");
    EXPECT_EQ(fromJsonText(block.at("text")), QStringLiteral("原文要点：默认情况下，它不删除目录。"));

    const Json audit = Json::array({Json{{"interpretation", block.at("text")}, {"quote", jsonText(rmPassage)},
                                         {"context", jsonText(rmPassage)}}});
    EXPECT_EQ(StandinModel::reply(audit), (Json{{"supported", Json::array({true})}}));
}

// A one-passage note is cited when it holds the question's words and left
// out when it does not, whatever its place among the passages.
TEST(ExtractiveReading, ANoteIsCitedForItsMatchNotItsPlace)
{
    const QString note = QStringLiteral("读书笔记\n桂枝汤调和营卫，是仲景群方之魁。\n另记：白虎汤清气分实热，主治大热大汗。\n");
    const Json sources = Json::array({source("S1", "笔记", note),
                                      source("S2", "伤寒论", QStringLiteral("麻黄汤由麻黄、桂枝、杏仁、甘草四味药组成。")),
                                      source("S3", "伤寒论", QStringLiteral("白虎汤由石膏、知母、甘草、粳米组成。"))});
    struct Case {
        const char* question;
        QStringList labels;
    };
    const QList<Case> cases = {
        {"麻黄汤由哪几味药组成？", {"S2", "S3"}},
        {"白虎汤主治什么？", {"S1", "S3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        QStringList labels;
        const Json answer = StandinModel::reply(answerPayload(QString::fromUtf8(c.question), sources));
        for (const Json& b : answer.at("blocks")) {
            labels << fromJsonText(b.at("source"));
        }
        EXPECT_EQ(labels, c.labels);
    }
}

} // namespace
} // namespace kelvora::standin
