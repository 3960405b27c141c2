// Pages as quotes are compared with them: the orders of a page's text, and
// the running heads and feet that lie between the halves of a quote that
// crosses a page break.
#include "core/text_rules.h"
#include "booktext/page_comparison.h"

#include <gtest/gtest.h>

using namespace kelvora;

namespace {

QMap<int, PdfPageText> layoutPages(const QStringList& texts, int first = 1)
{
    QMap<int, PdfPageText> pages;
    for (int i = 0; i < texts.size(); ++i) pages.insert(first + i, PdfPageText{texts[i], {}, {}});
    return pages;
}

TEST(PageComparison, RunningHeadsAndFeetAreToldFromTheNeighbours)
{
    struct Case {
        const char* what;
        QStringList pages;   // pages 1 … n in layout order
        int page;            // the page looked at
        QStringList running; // its running lines, in comparison form
    };
    const Case cases[] = {
        {"a bare page number at the foot",
         {"正文一\n正文二\n12", "正文三\n正文四\n13"}, 1, {"12"}},
        {"roman numbers of the front matter",
         {"序言正文\nxii", "序言续文\nxiii"}, 2, {"xiii"}},
        {"a book title and copyright line repeated at the foot",
         {"第一段\nCTEX FAQ v0.4\nCopyright ©2003–2009", "第二段\nCTEX FAQ v0.4\nCopyright ©2003–2009"}, 1,
         {"ctexfaqv04", "copyright20032009"}},
        {"a section title with the page number, the next page has the next number",
         {"第一章\n开篇的正文", "从键盘输入 9\n接着的正文", "使用 TeX 10\n又一页正文"}, 2, {"从键盘输入9"}},
        {"two-sided heads: each side repeats two pages on",
         {"书名 1\n甲", "第一章 引言 2\n乙", "书名 3\n丙", "第一章 引言 4\n丁"}, 3, {"书名3"}},
        {"body text is kept, numbers and all",
         {"开头\n共有 3 种方法", "第二页的正文\n还有 4 种方法，详见后文"}, 1, {}},
    };
    for (const Case& c : cases) {
        QList<NeighbourPage> neighbours;
        for (int d : {-2, -1, 1, 2}) {
            const int near = c.page + d;
            if (near >= 1 && near <= c.pages.size()) neighbours.append({&c.pages[near - 1], d});
        }
        EXPECT_EQ(runningLines(c.pages[c.page - 1], neighbours), c.running) << c.what;
    }
}

TEST(PageComparison, AQuoteRunsAcrossTheBreakPastTheFootAndTheHead)
{
    const QStringList texts = {
        "目录 3\n前文\nCTEX FAQ\n4",
        "目录 4\n这一段从这一页开始，讲到\nCTEX FAQ\n5",
        "目录 5\n下一页才结束。另一段\nCTEX FAQ\n6",
        "目录 6\n后文\nCTEX FAQ\n7",
    };
    const QMap<int, ComparablePage> pages = comparablePages(layoutPages(texts));
    const QString wanted = normalize(QStringLiteral("讲到下一页才结束"));
    EXPECT_FALSE(pages[2].contains(wanted));
    EXPECT_TRUE(runsAcross(pages[2], pages[3], wanted));
    EXPECT_FALSE(runsAcross(pages[1], pages[2], wanted));
    // Only the running lines are passed over, not the text of a page.
    EXPECT_FALSE(runsAcross(pages[2], pages[3], normalize(QStringLiteral("开始讲到另一段"))));
}

TEST(PageComparison, EveryOrderOfAPageIsComparedAndScored)
{
    // A table: the layout reads across the rows, the content stream cell by
    // cell, the reading order column by column.
    const PdfPageText table{"名称 说明\n甲字体 宋体\n乙字体 黑体", "名称\n甲字体\n乙字体\n说明\n宋体\n黑体",
                            "名称说明甲字体宋体乙字体黑体"};
    const ComparablePage page = comparablePages(QMap<int, PdfPageText>{{1, table}}).value(1);
    EXPECT_EQ(page.texts.size(), 2);   // the content stream runs row by row here, as the layout: kept once
    EXPECT_TRUE(page.contains(normalize(QStringLiteral("甲字体 宋体"))));
    EXPECT_TRUE(page.contains(normalize(QStringLiteral("甲字体 乙字体 说明"))));
    EXPECT_FALSE(page.contains(normalize(QStringLiteral("宋体 乙字体 说明"))));
    const QSet<QString> pieces = {normalize(QStringLiteral("名称甲字体")), normalize(QStringLiteral("乙字体说明"))};
    EXPECT_EQ(page.score(pieces), 2);
}

} // namespace
