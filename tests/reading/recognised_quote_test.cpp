// Quotes on pages whose text was recognised on this computer: a quote the
// recognition changed by a character here and there is still found there,
// in part; on a page of the text layer the rule is the exact one as before.
#include "core/text_rules.h"
#include "booktext/approximate_match.h"
#include "booktext/page_comparison.h"
#include "quotes/quote_locator.h"
#include "quotes/recognised_match.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kelvora;

namespace {

// A page of a scanned book as printed, and the passage the knowledge base
// gives from it (20 characters in comparison form).
const QString printedPage = QStringLiteral("甲戌年秋，先生自序曰：\n余少好读书，未尝一日废卷。己所不欲，勿施于人，\n"
                                           "此圣人之训也。学者当以此为本，日省其身。");
const QString scannedPassage = QStringLiteral("余少好读书，未尝一日废卷。己所不欲，勿施于人，此");

// Other pages of the book: nothing of the passage on them.
QStringList scannedBookWith(const QString& pageThree, const QString& pageFour = QStringLiteral("秋风萧瑟，天气凉。\n草木摇落露为霜。"))
{
    return {QStringLiteral("序\n群燕辞归雁南翔。"), QStringLiteral("念君客游思断肠，\n慊慊思归恋故乡。"), pageThree,
            pageFour, QStringLiteral("援琴鸣弦发清商，\n短歌微吟不能长。")};
}

QList<ComparablePage> comparableBook(const QStringList& pages, QList<int> recognised)
{
    QList<ComparablePage> book = comparablePages(pages, {}, {});
    for (const int page : recognised) book[page - 1].recognised = true;
    return book;
}

// Where the rule puts the quote, as a check would show it.
enum class PlaceOnPage { Verified, Partial, NotThere };

PlaceOnPage outcomeOf(const PageMatch& match, int page)
{
    if (match.page != page) return PlaceOnPage::NotThere;
    return match.verified ? PlaceOnPage::Verified : match.partial ? PlaceOnPage::Partial : PlaceOnPage::NotThere;
}

const char* nameOf(PlaceOnPage o)
{
    return o == PlaceOnPage::Verified ? "verified" : o == PlaceOnPage::Partial ? "partial" : "not there";
}

TEST(RecognisedQuote, AQuoteOnARecognisedPageStandsWithinOneEditInTen)
{
    ASSERT_EQ(normalize(scannedPassage).size(), 20);
    struct Case {
        const char* what;
        QString page;     // page 3 as recognised (or read from the text layer)
        QString quote;
        bool recognised;
        PlaceOnPage expected;
    };
    const auto misread = [](QString text, const QList<std::pair<QString, QString>>& swaps) {
        for (const auto& [from, to] : swaps) {
            const qsizetype at = text.indexOf(from);
            EXPECT_GE(at, 0) << from.toStdString();
            text.replace(at, from.size(), to);
        }
        return text;
    };
    const QString eightCharacters = QStringLiteral("未尝一日废卷己所");
    const Case cases[] = {
        {"word for word", printedPage, scannedPassage, true, PlaceOnPage::Verified},
        {"the punctuation dropped by the recognition", misread(printedPage, {{"，", ""}, {"。", ""}}), scannedPassage, true,
         PlaceOnPage::Verified},
        {"one character in twenty misread (未 as 末)", misread(printedPage, {{"未尝", "末尝"}}), scannedPassage, true,
         PlaceOnPage::Partial},
        {"two in twenty (未 as 末, 己 as 已): a tenth", misread(printedPage, {{"未尝", "末尝"}, {"己所", "已所"}}),
         scannedPassage, true, PlaceOnPage::Partial},
        {"three in twenty: past a tenth",
         misread(printedPage, {{"未尝", "末尝"}, {"己所", "已所"}, {"一日", "一曰"}}), scannedPassage, true,
         PlaceOnPage::NotThere},
        {"a character left out", misread(printedPage, {{"读书", "读"}}), scannedPassage, true, PlaceOnPage::Partial},
        {"a character added", misread(printedPage, {{"废卷", "废丨卷"}}), scannedPassage, true, PlaceOnPage::Partial},
        {"one left out and one added", misread(printedPage, {{"读书", "读"}, {"废卷", "废丨卷"}}), scannedPassage, true,
         PlaceOnPage::Partial},
        {"the quote misread, not the page (戍 for 戌)", printedPage,
         QStringLiteral("甲戍年秋先生自序曰余少好读书未尝一日废"), true, PlaceOnPage::Partial},
        {"eight characters, one misread: too short for any", misread(printedPage, {{"未尝", "末尝"}}),
         eightCharacters, true, PlaceOnPage::NotThere},
        {"eight characters word for word", printedPage, eightCharacters, true, PlaceOnPage::Verified},
        {"one misread on a page of the text layer: the exact rule", misread(printedPage, {{"未尝", "末尝"}}), scannedPassage,
         false, PlaceOnPage::NotThere},
        {"word for word on the text layer", printedPage, scannedPassage, false, PlaceOnPage::Verified},
    };
    for (const Case& c : cases) {
        const QList<ComparablePage> book = comparableBook(scannedBookWith(c.page), c.recognised ? QList<int>{3} : QList<int>{});
        // Among the candidates (source page 3), and found by the scan of
        // the whole book (no source pages).
        for (const QList<int>& sourcePages : {QList<int>{3}, QList<int>{}}) {
            const PageMatch match = matchInBook(book, sourcePages, normalize(c.quote));
            const char* where = sourcePages.isEmpty() ? "scan" : "candidates";
            EXPECT_EQ(outcomeOf(match, 3), c.expected)
                << c.what << " (" << where << "): " << nameOf(outcomeOf(match, 3)) << " on page " << match.page;
            if (c.expected != PlaceOnPage::NotThere) {
                EXPECT_EQ(match.recognised, c.recognised) << c.what << " (" << where << ")";
            }
        }
    }
}

// A Latin word in a Chinese page is where recognition goes most wrong (the
// raised and lowered letters of the LaTeX logo come back as anything): it
// counts as one character, whatever it was read as. A quote mostly of Latin
// letters is not reduced that way.
TEST(RecognisedQuote, ALatinWordCountsAsOneCharacterWhateverItWasReadAs)
{
    const QString printed = QStringLiteral("本书介绍 LaTeX 排版系统的基本用法，并说明 CTeX 宏集如何处理中文的版式与字体。");
    const QString quote = QStringLiteral("本书介绍 LaTeX 排版系统的基本用法，并说明 CTeX 宏集如何处理中文");
    struct Case {
        const char* what;
        QString page;
        QString quote;
        PlaceOnPage expected;
    };
    const Case cases[] = {
        {"both logos read as other letters", QStringLiteral("本书介绍 BT RX 排版系统的基本用法，并说明 CIEX 宏集如何处理中文的版式与字体。"),
         quote, PlaceOnPage::Partial},
        {"a logo misread and a character too", QStringLiteral("本书介绍 IAIFX 排版系统的基本用法，并说明 CTeX 宏集如何处理巾文的版式与字体。"),
         quote, PlaceOnPage::Partial},
        {"a logo read as nothing Latin: a character missing is more",
         QStringLiteral("本书介绍排版系统的基本用法，并说明宏集如何处理巾文的版式与字休。"), quote, PlaceOnPage::NotThere},
        {"word for word", printed, quote, PlaceOnPage::Verified},
        {"a quote of Latin letters only: the letters count",
         QStringLiteral("序 See the manual of pdfTeX and XeTeX for details 跋"),
         QStringLiteral("See the manual of LuaTeX and ConTeXt for details"), PlaceOnPage::NotThere},
    };
    for (const Case& c : cases) {
        const QList<ComparablePage> book = comparableBook(scannedBookWith(c.page), {3});
        const PageMatch match = matchInBook(book, {3}, normalize(c.quote));
        EXPECT_EQ(outcomeOf(match, 3), c.expected) << c.what << ": " << nameOf(outcomeOf(match, 3)) << " on page " << match.page;
    }
}

TEST(RecognisedQuote, TheClosestRecognisedPageWinsThenTheLowest)
{
    const QString twice = QStringLiteral("余少好读书未尝一日废卷己所不欲勿施于人此");
    const QString oneOff = QStringLiteral("余少好读书末尝一日废卷己所不欲勿施于人此");
    const QString twoOff = QStringLiteral("余少好读书末尝一日废卷已所不欲勿施于人此");
    QList<ComparablePage> book = comparableBook({QStringLiteral("别的话"), twoOff, oneOff, oneOff, twoOff}, {1, 2, 3, 4, 5});
    EXPECT_EQ(matchInBook(book, {}, twice), (PageMatch{3, false, true, true}));
    // The candidates are asked first: page 4 among them, though 3 is as close.
    EXPECT_EQ(matchInBook(book, {5}, twice), (PageMatch{4, false, true, true}));
}

TEST(RecognisedQuote, AQuoteAcrossTheBreakOfTwoRecognisedPages)
{
    // The scannedPassage's first half ends page 3, the rest starts page 4, with a
    // running foot and head between and one character misread.
    const QString end = QStringLiteral("甲戌年秋，先生自序曰：\n余少好读书，末尝一日\n— 3 —");
    const QString start = QStringLiteral("— 4 —\n废卷。己所不欲，勿施于人，此\n圣人之训也。");
    const QStringList pages = scannedBookWith(end, start);
    const QString wanted = normalize(scannedPassage);
    EXPECT_EQ(matchInBook(comparableBook(pages, {3, 4}), {3}, wanted), (PageMatch{3, false, true, true}));
    // With the next page from the text layer the exact rule decides.
    EXPECT_FALSE(matchInBook(comparableBook(pages, {3}), {3}, wanted).partial);
    // Word for word across the break: verified, as on any pages.
    const QString exactEnd = QStringLiteral("甲戌年秋，先生自序曰：\n余少好读书，未尝一日\n— 3 —");
    EXPECT_EQ(matchInBook(comparableBook(scannedBookWith(exactEnd, start), {3, 4}), {3}, wanted),
              (PageMatch{3, true, false, true}));
}

// The fewest edits between a quote and any run of a text, worked out in full.
int editsByFullTable(const QString& text, const QString& quote)
{
    const qsizetype m = quote.size();
    std::vector<int> column(static_cast<size_t>(m + 1));
    for (qsizetype i = 0; i <= m; ++i) column[static_cast<size_t>(i)] = static_cast<int>(i);
    int best = static_cast<int>(m);
    for (const QChar c : text) {
        int diagonal = 0;
        for (qsizetype i = 1; i <= m; ++i) {
            const auto row = static_cast<size_t>(i);
            const int before = column[row];
            column[row] = quote[i - 1] == c ? diagonal : 1 + std::min({diagonal, before, column[row - 1]});
            diagonal = before;
        }
        best = std::min(best, column[static_cast<size_t>(m)]);
    }
    return best;
}

QString randomText(QRandomGenerator& random, int length, int alphabet)
{
    QString text;
    for (int i = 0; i < length; ++i) text.append(QChar(char16_t(u'甲' + random.bounded(alphabet))));
    return text;
}

// The cut-off search gives the full table's answer whenever that is within
// the limit, and nothing otherwise; the pairs a text holds never promise
// fewer edits than it takes.
TEST(RecognisedQuote, TheCutOffSearchAgreesWithTheFullTable)
{
    QRandomGenerator random(20261217);
    for (int round = 0; round < 2000; ++round) {
        const int alphabet = 2 + random.bounded(6);
        const QString text = randomText(random, random.bounded(60), alphabet);
        QString quote = randomText(random, 1 + random.bounded(24), alphabet);
        if (!text.isEmpty() && random.bounded(2) == 0) {
            // Often a run of the text, a little changed.
            const int from = random.bounded(text.size());
            quote = text.mid(from, 1 + random.bounded(24));
            for (int e = random.bounded(4); e > 0; --e) {
                quote.insert(random.bounded(quote.size() + 1), QChar(char16_t(u'甲' + random.bounded(alphabet))));
            }
        }
        const ApproximateQuote approximate(quote);
        const int full = editsByFullTable(text, quote);
        const int limit = random.bounded(8);
        const std::optional<int> found = approximate.editsIn(text, limit);
        if (full <= limit) {
            ASSERT_EQ(found, std::optional<int>(full)) << text.toStdString() << " / " << quote.toStdString() << " ≤ " << limit;
        } else {
            ASSERT_EQ(found, std::nullopt) << text.toStdString() << " / " << quote.toStdString() << " ≤ " << limit;
        }
        ASSERT_LE(approximate.fewestEdits(approximate.pairsIn(text)), full) << text.toStdString() << " / "
                                                                            << quote.toStdString();
    }
}

TEST(RecognisedQuote, OneEditInTenRoundedDown)
{
    EXPECT_EQ(allowedEdits(9), 0);
    EXPECT_EQ(allowedEdits(10), 1);
    EXPECT_EQ(allowedEdits(29), 2);
    EXPECT_EQ(allowedEdits(60), 6);
    EXPECT_FALSE(ApproximateQuote(QStringLiteral("未尝一日废卷己所")).tolerant());
    // Text-layer pages are never searched approximately.
    const QList<ComparablePage> book = comparablePages({QStringLiteral("余少好读书末尝一日废卷己所不欲勿施于人此")}, {}, {});
    EXPECT_EQ(closestRecognisedPage({{1, &book[0]}}, normalize(scannedPassage)), std::nullopt);
}

} // namespace
