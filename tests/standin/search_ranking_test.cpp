#include "standin/answer_kind.h"
#include "standin/chunker.h"
#include "standin/search_index.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvora::standin {
namespace {

const QString kb = QStringLiteral("kb-ranking");

class SearchRankingTest : public ::testing::Test {
protected:
    void add(const QString& doc, const QStringList& pages)
    {
        QList<Chunk> chunks;
        for (qsizetype p = 0; p < pages.size(); ++p) chunks.append(Chunk{pages[p], {static_cast<int>(p)}});
        index.replaceDocument(kb, doc, chunks);
    }
    QList<int> firstPages(const QString& doc, const QString& question, int limit = 5,
                          SearchIndex::Ranking ranking = SearchIndex::Ranking::reranked)
    {
        QList<int> out;
        for (const SearchIndex::Hit& h : index.search(kb, {doc}, question, limit, ranking)) out << h.pages.value(0, -1);
        return out;
    }

    test::TempFolder folder;
    SearchIndex index{folder.file(QStringLiteral("index"))};
};

const QStringList texBook = {
    QStringLiteral("第一章 用 xelatex 编译 ctex 文档\n使用 ctex 宏集的文档应当用 xelatex 或 lualatex 编译，"
                   "pdflatex 不能直接处理 UTF-8 编码的中文字体。\n编译两遍，交叉引用才会正确。"),
    QStringLiteral("第二章 分栏与浮动体\n在 multicols 分栏环境里不能放 figure 浮动体，图片会丢失；"
                   "应改用 figure* 或 wrapfig，或在分栏环境外放置。\n"),
    QStringLiteral("第三章 C++ 代码的排版\n用 listings 宏包排版 C++ 代码时，设置 language=C++，"
                   "关键字 std::vector 会被高亮。AND、OR、NOT 在代码中只是普通的单词。\n"),
};

// Questions with Chinese between Latin words, query syntax, stray quotes
// and brackets: none makes the search fail, and each finds its page.
TEST_F(SearchRankingTest, NoQuestionTextMakesTheSearchFail)
{
    add(QStringLiteral("file_tex"), texBook);
    struct Case {
        const char* question;
        int page;   // -1: anything, even nothing, will do
    };
    const QList<Case> cases = {
        {"用 xelatex 编译 ctex 文档", 0},
        {"在 multicols 分栏环境里放的 figure 图片不见了", 1},
        {"ctex 文档用 pdflatex 编译报错怎么办", 0},
        {"figure* 和 wrapfig 哪个能放进 multicols", 1},
        {"C++ 代码里 std::vector 怎么高亮", 2},
        {"AND OR NOT 在 listings 代码中是什么", 2},
        {"\"未闭合的引号 xelatex 编译", 0},
        {"(括号 multicols 分栏", 1},
        {"language=C++ 的 listings 设置", 2},
        {"+xelatex -pdflatex 中文字体", 0},
        {"xelatex: 编译 ctex: 文档", 0},
        {"site:ctex.org 编译", -1},
        {"*", -1},
        {"。。。？？", -1},
        {"", -1},
        {"😀 编译 😀", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        QList<int> pages;
        ASSERT_NO_THROW(pages = firstPages(QStringLiteral("file_tex"), QString::fromUtf8(c.question)));
        if (c.page >= 0) {
            ASSERT_FALSE(pages.isEmpty());
            EXPECT_EQ(pages.first(), c.page);
        }
    }
}

// A table of contents repeats the words of its chapters in a few short
// lines, which BM25 loves; the chapter's prose comes first all the same.
TEST_F(SearchRankingTest, ATableOfContentsLosesToTheProseHoldingTheSameWords)
{
    const QString contents = QStringLiteral(
        "目录\n第一章 桂枝汤的组成与煎服法 .......... 3\n第二章 麻黄汤的组成与煎服法 .......... 9\n"
        "第三章 小柴胡汤的组成 .......... 15\n第四章 白虎汤的组成 .......... 21\n附录 方剂索引 .......... 30\n"
        "i\n");
    const QString prose = QStringLiteral(
        "第一章 桂枝汤\n桂枝汤的组成是桂枝、芍药、甘草、生姜、大枣五味药。煎服法：以水七升，微火煮取三升，"
        "去滓，适寒温，服一升。服已须臾，啜热稀粥一升余，以助药力。温覆令一时许，遍身微似有汗者益佳，"
        "不可令如水流漓，病必不除。若一服汗出病差，停后服，不必尽剂。若不汗，更服依前法。"
        "又不汗，后服小促其间，半日许令三服尽。若病重者，一日一夜服，周时观之。");
    add(QStringLiteral("file_book"), {contents, prose});
    const QString question = QStringLiteral("桂枝汤的组成和煎服法是什么？");
    EXPECT_EQ(firstPages(QStringLiteral("file_book"), question, 5, SearchIndex::Ranking::bm25).value(0), 0)
        << "BM25 alone puts the table of contents first";
    EXPECT_EQ(firstPages(QStringLiteral("file_book"), question), (QList<int>{1, 0}));
}

// Two passages hold the same words; the one holding them in one sentence
// ranks above the one that scatters them over the page.
TEST_F(SearchRankingTest, WordsCloseTogetherRankAboveWordsFarApart)
{
    const QString filler = QStringLiteral("这一段讲的是别的事情，与问题没有关系，只是占据篇幅而已。");
    QString scattered = QStringLiteral("备份文件有多种命名方式。");
    for (int i = 0; i < 8; ++i) scattered += filler;
    scattered += QStringLiteral("后缀通常是一个波浪号。");
    for (int i = 0; i < 8; ++i) scattered += filler;
    scattered += QStringLiteral("也可以由环境变量指定。");
    QString close;
    for (int i = 0; i < 8; ++i) close += filler;
    close += QStringLiteral("备份文件的后缀默认是波浪号，也可以由环境变量指定。");
    for (int i = 0; i < 8; ++i) close += filler;
    add(QStringLiteral("file_backup"), {scattered, close});
    EXPECT_EQ(firstPages(QStringLiteral("file_backup"), QStringLiteral("备份文件的后缀是什么？")).value(0), 1);
}

// The chunker's overlap puts a sentence at the end of one chunk and the
// start of the next: the two take one place, and the next place goes to
// another page.
TEST_F(SearchRankingTest, OverlappingChunksHoldingTheSameWordsTakeOnePlace)
{
    QString page;
    for (int i = 0; i < 80; ++i) page += QStringLiteral("第%1句只是铺垫，说的是别的内容，不涉及问题。").arg(i);
    const qsizetype at = 1600 - 60;   // inside the 160 characters both chunks hold
    page.insert(at, QStringLiteral("硬链接不能跨越文件系统。"));
    const QString other = QStringLiteral("符号链接可以跨越文件系统，硬链接则受到限制。\n另有说明。\n再有说明。");
    QList<Chunk> chunks = chunkPages({ParsedPage{0, page}, ParsedPage{1, other}}, 1600, 160);
    ASSERT_EQ(chunks.size(), 3);
    ASSERT_TRUE(chunks[0].text.contains(QStringLiteral("硬链接不能跨越文件系统")));
    ASSERT_TRUE(chunks[1].text.contains(QStringLiteral("硬链接不能跨越文件系统")));
    index.replaceDocument(kb, QStringLiteral("file_links"), chunks);
    QList<int> pages = firstPages(QStringLiteral("file_links"), QStringLiteral("硬链接能跨越文件系统吗？"), 3);
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (QList<int>{0, 1}));
}

// A short note that shares no word with the question, only single
// ideographs and question words, is not offered as an answer.
TEST_F(SearchRankingTest, AChunkWithoutTheQuestionsWordsIsNotReturned)
{
    add(QStringLiteral("file_note"), {QStringLiteral("读书笔记\n白虎汤清气分实热，主治大热大汗，大渴脉洪大。\n")});
    EXPECT_TRUE(firstPages(QStringLiteral("file_note"), QStringLiteral("怎样用 ln 创建符号链接？")).isEmpty());
    EXPECT_TRUE(firstPages(QStringLiteral("file_note"), QStringLiteral("什么是热？")).isEmpty());
    EXPECT_EQ(firstPages(QStringLiteral("file_note"), QStringLiteral("白虎汤主治什么？")), (QList<int>{0}));
}

// A question's interrogative words tell what kind of answer it wants, and a
// stretch of text holds one or not; section numbers and the "一" of "一个"
// are no quantity.
TEST(AnswerKind, IsToldFromTheQuestionAndFoundInTheText)
{
    const QList<std::pair<const char*, AnswerKind>> questions = {
        {"debian 项目有多少名开发者？", AnswerKind::quantity},
        {"软件包至少要待几天？", AnswerKind::quantity},
        {"root 密码至少要多长？", AnswerKind::quantity},
        {"ian murdock 是哪一年去世的？", AnswerKind::time},
        {"长期支持计划是什么时候开始的？", AnswerKind::time},
        {"主机名保存在哪个文件里？", AnswerKind::place},
        {"webmin 在浏览器里用什么地址打开？", AnswerKind::place},
        {"自由软件基金会为什么不推荐 debian？", AnswerKind::reason},
        {"date 用哪个选项显示文件的修改时间？", AnswerKind::option},
        {"怎样创建符号链接？", AnswerKind::any},
        {"硬链接能跨越文件系统吗？", AnswerKind::any},
    };
    for (const auto& [question, kind] : questions) {
        EXPECT_EQ(answerKindOf(QString::fromUtf8(question)), kind) << question;
    }
    struct Stretch {
        AnswerKind kind;
        const char* text;
        bool holds;
    };
    const QList<Stretch> stretches = {
        {AnswerKind::quantity, "大约有一千左右的 debian 开发者", true},
        {AnswerKind::quantity, "每个稳定版预计有五年寿命", true},
        {AnswerKind::quantity, "已安装版本的优先性是 100", true},
        {AnswerKind::quantity, "磁盘的容量不能超过 2 tib", true},
        {AnswerKind::quantity, "1.1.3. 法律框架：一个非营利组织", false},
        {AnswerKind::time, "于 2015 年 12 月 28 日去世", true},
        {AnswerKind::time, "见第 3.2 节", false},
        {AnswerKind::place, "保存在 /etc/hostname 文件内", true},
        {AnswerKind::place, "输入地址 https://localhost:10000", true},
        {AnswerKind::place, "a/b 测试与 tcp/ip 协议", false},
        {AnswerKind::reason, "这也是基金会拒绝推荐的主要原因", true},
        {AnswerKind::reason, "基金会不推荐它", false},
        {AnswerKind::option, "使用 -r 选项创建相对链接", true},
        {AnswerKind::option, "gcc-9-base 软件包", false},
        {AnswerKind::any, "1993 年 /etc/passwd 因为 -a", false},
    };
    for (const Stretch& s : stretches) EXPECT_EQ(holdsAnswerOf(s.kind, QString::fromUtf8(s.text)), s.holds) << s.text;
}

// Two passages state the question's words alike; the one that also gives
// the kind of answer asked for (a number, a date, a path, a reason, an
// option) comes first, though the other is shorter and repeats the words
// (BM25 alone prefers it).
TEST_F(SearchRankingTest, ThePassageGivingTheKindOfAnswerAskedForComesFirst)
{
    struct Case {
        const char* question;
        const char* talksAbout;
        const char* answers;
    };
    const QList<Case> cases = {
        {"日志文件保留多少天？", "日志文件保留的期限由管理员决定，日志文件会定期轮换，旧的日志文件会被压缩。",
         "日志文件保留三十天，之后自动删除。"},
        {"这个项目是哪一年创立的？", "这个项目创立之初只有几名志愿者，这个项目创立的经过写在前言里。",
         "这个项目创立于 1993 年夏天。"},
        {"系统的主机名保存在哪个文件里？", "系统的主机名保存在一个文件里，系统启动时读取主机名并设置系统的主机名。",
         "系统的主机名保存在 /etc/hostname 文件里。"},
        {"为什么硬链接不能跨越文件系统？", "硬链接不能跨越文件系统，硬链接与原文件共享数据，删除硬链接不影响原文件。",
         "硬链接不能跨越文件系统，因为索引节点号只在一个文件系统内唯一。"},
        {"ls 用哪个选项显示隐藏文件？", "ls 默认不显示隐藏文件，ls 显示隐藏文件的选项写在手册里，隐藏文件以点开头。",
         "ls 加上 -a 选项显示隐藏文件。"},
    };
    const QString filler = QStringLiteral("\n这一段讲的是别的事情，与问题没有关系。\n另有说明。\n再有说明。");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].question);
        const QString doc = QStringLiteral("file_kind_%1").arg(i);
        add(doc, {QString::fromUtf8(cases[i].talksAbout) + filler,
                  QString::fromUtf8(cases[i].answers) + filler + filler + filler});
        ASSERT_EQ(firstPages(doc, QString::fromUtf8(cases[i].question), 2, SearchIndex::Ranking::bm25).value(0), 0);
        EXPECT_EQ(firstPages(doc, QString::fromUtf8(cases[i].question), 2), (QList<int>{1, 0}));
    }
}

} // namespace
} // namespace kelvora::standin
