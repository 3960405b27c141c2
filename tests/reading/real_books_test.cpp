// Quote checks on real Chinese books that nobody here wrote: the TeX
// documentation Debian ships in texlive-lang-chinese (scripts/bootstrap
// installs it). Their pages hold what made checks fail on real books:
// tables, two-column indexes, listings with line numbers, running heads and
// feet between the halves of a quote that crosses a page. Quotes are taken
// from the books' text as Poppler's own command-line tool gives it, in both
// orders, so the knowledge base may have delivered either.
#include "core/digests.h"
#include "core/text_rules.h"
#include "quotes/page_text_library.h"
#include "quotes/quote_locator.h"
#include "quotes/quote_verifier.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

using namespace kelvora;
using namespace kelvora::test;

namespace {

const QString texDocs = QStringLiteral("/usr/share/doc/texlive-doc/");

QString realBook(const QString& relative)
{
    const QString path = texDocs + relative;
    if (!QFileInfo(path).isFile()) {
        ADD_FAILURE() << path.toStdString() << " is missing: scripts/bootstrap installs texlive-lang-chinese";
    }
    return path;
}

// The oracle: Poppler's pdftotext, in reading order or (-raw) in the order
// of the content streams, page 1 first.
QStringList pdftotextPages(const QString& path, bool contentOrder)
{
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (contentOrder) arguments << QStringLiteral("-raw");
    arguments << path << QStringLiteral("-");
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), arguments);
    EXPECT_TRUE(tool.waitForFinished(120000));
    QStringList pages = QString::fromUtf8(tool.readAllStandardOutput()).split(QChar(u'\f'));
    if (!pages.isEmpty()) pages.removeLast();
    return pages;
}

struct RealQuote {
    QString quote;
    int page = 0;   // 1-based
};

// Quotes of two lines each from one order of the pages, that the other
// order does not hold as they stand (cells of a table, columns, numbered
// lines) and that stand on one page of the book only; at most one a page.
QList<RealQuote> quotesOnlyIn(const QStringList& from, const QStringList& other, int most)
{
    QStringList comparedFrom;
    for (const QString& page : from) comparedFrom.append(normalize(page));
    QList<RealQuote> quotes;
    for (qsizetype p = 0; p < from.size() && p < other.size() && quotes.size() < most; ++p) {
        const QString otherPage = normalize(other[p]);
        QStringList lines = from[p].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (qsizetype i = 2; i + 1 < lines.size(); ++i) {
            const QString quote = lines[i] + QLatin1Char('\n') + lines[i + 1];
            const QString compared = normalize(quote);
            if (compared.size() < 12 || compared.size() > 80 || otherPage.contains(compared)) continue;
            const qsizetype holders = std::count_if(comparedFrom.cbegin(), comparedFrom.cend(),
                                                    [&](const QString& page) { return page.contains(compared); });
            if (holders != 1) continue;
            quotes.append({quote, int(p + 1)});
            break;
        }
    }
    return quotes;
}

AnswerBlock realBlock(const QString& quote, int page, const QString& fingerprint)
{
    AnswerBlock block;
    block.text = QStringLiteral("解读");
    block.quote = quote;
    block.source.id = QStringLiteral("S1");
    block.source.text = quote;
    block.source.book.id = QStringLiteral("doc-real");
    block.source.book.title = QStringLiteral("TeX 文档");
    block.source.book.fingerprint = fingerprint;
    block.source.pages = {page - 1};
    return block;
}

class RealBooksTest : public ::testing::Test {
protected:
    RealBooksTest() : store(profile.path()), library(std::make_shared<PageTextLibrary>(store)) {}

    QuoteCheck check(const QString& path, const QString& fingerprint, const QString& quote, int page)
    {
        return await(checkQuote(library, realBlock(quote, page, fingerprint), path, {}));
    }

    TempFolder profile;
    PageTextStore store;
    std::shared_ptr<PageTextLibrary> library;
};

const char* const realBookFiles[] = {
    "latex/ctex-faq/ctex-faq.pdf",
    "latex/ctex/ctex.pdf",
    "latex/lshort-chinese/lshort-zh-cn.pdf",
    "plain/impatient-cn/cnbook.pdf",
};

TEST_F(RealBooksTest, QuotesInEitherTextOrderAreVerifiedOnTheirPage)
{
    int tried[2] = {0, 0};
    int verified[2] = {0, 0};
    for (const char* file : realBookFiles) {
        const QString path = realBook(QString::fromUtf8(file));
        const QString fingerprint = sha256HexOfFile(path);
        const QStringList reading = pdftotextPages(path, false);
        const QStringList content = pdftotextPages(path, true);
        ASSERT_EQ(reading.size(), content.size()) << file;
        // [0]: in content order only (tables, columns, numbered listings);
        // [1]: in reading order only.
        const QList<RealQuote> picked[2] = {quotesOnlyIn(content, reading, 15), quotesOnlyIn(reading, content, 5)};
        for (int order = 0; order < 2; ++order) {
            for (const RealQuote& q : picked[order]) {
                ++tried[order];
                const QuoteCheck found = check(path, fingerprint, q.quote, q.page);
                if (found.state == QuoteCheck::State::Verified && found.page == q.page) {
                    ++verified[order];
                } else {
                    ADD_FAILURE() << file << " page " << q.page << " (" << (order == 0 ? "content" : "reading")
                                  << " order): " << q.quote.toStdString() << " → state " << int(found.state)
                                  << " page " << found.page;
                }
            }
        }
    }
    std::printf("real books: %d of %d quotes in content order only verified on their page, "
                "%d of %d in reading order only\n",
                verified[0], tried[0], verified[1], tried[1]);
    EXPECT_GE(tried[0], 30);   // the books do hold such pages
    EXPECT_GE(tried[1], 10);
}

TEST_F(RealBooksTest, QuotesAcrossAPageBreakWithRunningHeadsAndFeetAreVerified)
{
    struct Case {
        const char* file;
        const char* quote;
        int page;   // where the quote starts
    };
    // Between the halves: the book's title and copyright line at the foot,
    // the section's title, its letter and the page number at the head.
    const Case cases[] = {
        {"latex/ctex-faq/ctex-faq.pdf", "TeX 2.09 使用 \\documentstyle 命令定义文档类型以及所包含宏包", 6},
        {"latex/ctex-faq/ctex-faq.pdf", "不能用 \\clearpage 命令，这个命令会开始在新的一页上排版，而不管当前在哪一栏上", 15},
        {"plain/impatient-cn/cnbook.pdf", "以及它们的功能. TeX 的标准安装形式, 也就是在这本书中所描述的", 32},
    };
    int verified = 0;
    for (const Case& c : cases) {
        const QString path = realBook(QString::fromUtf8(c.file));
        const QString fingerprint = sha256HexOfFile(path);
        const QString quote = QString::fromUtf8(c.quote);
        const QuoteCheck checked = check(path, fingerprint, quote, c.page);
        EXPECT_EQ(checked.state, QuoteCheck::State::Verified) << c.quote;
        EXPECT_EQ(checked.page, c.page) << c.quote;

        // The source pane finds it too, and marks both halves.
        Source source = realBlock(quote, c.page, fingerprint).source;
        const QuoteLocation located = await(findQuote(path, source, quote));
        EXPECT_EQ(located.match, (PageMatch{c.page, true, false})) << c.quote;
        QList<int> marked;
        for (const PageHighlight& h : located.highlights) marked.append(h.page);
        EXPECT_EQ(marked, (QList<int>{c.page, c.page + 1})) << c.quote;
        if (checked.state == QuoteCheck::State::Verified && located.match.verified) ++verified;
    }
    std::printf("real books: %d of %zu quotes across a page break verified\n", verified, std::size(cases));
}

} // namespace
