// Quote location on PDFs made by the test with reportlab, in both kinds of
// Chinese font the books use.
#include "core/digests.h"
#include "core/errors.h"
#include "core/text_rules.h"
#include "booktext/pdf_page_texts.h"
#include "reading/pdf_setup.h"
#include "quotes/quote_locator.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QPdfDocument>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;
using namespace kelvora::test::pieces;

namespace {

Source sourceOn(QList<qint64> zeroBasedPages, const QString& fingerprint = {})
{
    Source s;
    s.id = "S1";
    s.text = "检索片段";
    s.book.id = "doc-1";
    s.book.title = "论语";
    s.book.fingerprint = fingerprint;
    s.pages = std::move(zeroBasedPages);
    return s;
}

QString fontName(PdfFont font) { return font == PdfFont::UnembeddedSong ? "song" : "hei"; }

class QuoteLocatorTest : public ::testing::TestWithParam<PdfFont> {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        for (const PdfFont font : {PdfFont::UnembeddedSong, PdfFont::EmbeddedHei}) {
            const QString f = fontName(font);
            // The quote on pages 5 and 6; split over the break between 7 and 8;
            // three pieces each on 10 and 11; alone on 14 and in part on 16.
            writePdfWith(folder->file(f + "-book.pdf"), 16,
                         {{5, "第五页\n" + inPdfLines(A + B)},
                          {6, "第六页\n" + inPdfLines(A + B)},
                          {7, "第七页\n" + inPdfLines("温故知新" + E)},
                          {8, inPdfLines(F) + "\n第八页"},
                          {10, inPdfLines(A + B + C) + "\n第十页"},
                          {11, inPdfLines(B + C + D) + "\n第十一页"},
                          {14, "第十四页\n学而时习之，“不亦说乎”？\nKelvora：书山有路勤为径！"},
                          {16, "第十六页\n" + inPdfLines(D + "另起一行" + A + "又起一行" + C)}},
                         font);
        }
    }
    static void TearDownTestSuite() { delete folder; }

    QString book() const { return folder->file(fontName(GetParam()) + "-book.pdf"); }
    QuoteLocation find(const QList<qint64>& pages, const QString& quote) const
    {
        return await(findQuote(book(), sourceOn(pages), quote));
    }

    static inline TempFolder* folder = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Fonts, QuoteLocatorTest, ::testing::Values(PdfFont::UnembeddedSong, PdfFont::EmbeddedHei),
                         [](const auto& fonts) { return fontName(fonts.param).toStdString(); });

TEST(QuoteLocator, CandidatesAreTheSourcePagesAndTheirNeighboursInsideTheDocument)
{
    EXPECT_EQ(candidatePages(sourceOn({4, 5}).pdfPages(), 300), (QList<int>{4, 5, 6, 7}));
    EXPECT_EQ(sourceOn({5, -1, 3, 5}).pdfPages(), (QList<int>{4, 6}));
    EXPECT_EQ(candidatePages({1, 30}, 30), (QList<int>{1, 2, 29, 30}));
    EXPECT_EQ(candidatePages({40, 41}, 30), QList<int>{});
}

TEST(QuoteLocator, PiecesAreWholeTwentyCharacterRunsCountedOnce)
{
    EXPECT_TRUE(quotePieces("学而时习之").isEmpty());
    EXPECT_EQ(quotePieces(A + B + "多余的字").size(), 2);
    EXPECT_EQ(quotePieces(A + A).size(), 1);
    EXPECT_EQ(score(C + A, quotePieces(A + B + C)), 2);
}

TEST_P(QuoteLocatorTest, AQuoteOnTwoCandidatesIsVerifiedOnTheFirst)
{
    const QuoteLocation found = find({5, 4}, A + B);   // pages 6 and 5: candidates 4 … 7
    EXPECT_EQ(found.match, (PageMatch{5, true, false}));
    ASSERT_EQ(found.highlights.size(), 1);
    EXPECT_EQ(found.highlights[0].page, 5);
    EXPECT_FALSE(found.highlights[0].polygons.isEmpty());
}

TEST_P(QuoteLocatorTest, AQuoteAcrossAPageBreakIsVerifiedOnItsFirstPageAndHighlightedOnBoth)
{
    const QString quote = E + F;
    const QuoteLocation found = find({6, 7}, quote);   // pages 7 and 8 and around
    EXPECT_EQ(found.match, (PageMatch{7, true, false}));
    ASSERT_EQ(found.highlights.size(), 2);
    EXPECT_EQ(found.highlights[0].page, 7);
    EXPECT_EQ(found.highlights[1].page, 8);
    EXPECT_FALSE(found.highlights[0].polygons.isEmpty());
    EXPECT_FALSE(found.highlights[1].polygons.isEmpty());

    // Away from the candidates the break is not bridged: at best in part.
    const PageMatch elsewhere = await(locateQuote(book(), sourceOn({0}), quote));
    EXPECT_FALSE(elsewhere.verified);
}

TEST_P(QuoteLocatorTest, PunctuationSpacesFullWidthMarksAndCaseDoNotMatter)
{
    const QuoteLocation found = find({13}, "“学而时习之”,不亦说乎! kelvora 书山有路勤为径。");
    EXPECT_EQ(found.match, (PageMatch{14, true, false}));
}

TEST_P(QuoteLocatorTest, EqualScoresOnTwoCandidatesGiveTheLowerPageAsPartial)
{
    const QuoteLocation found = find({9, 10}, A + B + C + D);   // candidates 9 … 12
    EXPECT_EQ(found.match, (PageMatch{10, false, true}));
    // The three pieces follow one another on page 10: one highlight.
    ASSERT_EQ(found.highlights.size(), 1);
    EXPECT_EQ(found.highlights[0].page, 10);
    EXPECT_EQ(found.highlights[0].length, 60 + 2 * 2);   // with the two "\r\n" inside
}

TEST_P(QuoteLocatorTest, TheWholeDocumentIsScannedWhenTheCandidatesGiveNothing)
{
    EXPECT_EQ(find({0}, "书山有路勤为径").match, (PageMatch{14, true, false}));
    // Three pieces apart on page 16 beat two on page 10.
    const QuoteLocation partial = find({0}, D + A + C);
    EXPECT_EQ(partial.match, (PageMatch{16, false, true}));
    EXPECT_EQ(partial.highlights.size(), 3);
}

// A scan of the whole book asks before each step whether anyone still waits,
// and stops at the first no.
TEST_P(QuoteLocatorTest, AScanNobodyWaitsForAnyMoreStops)
{
    int asked = 0;
    const auto wantedOnce = [&asked] { return ++asked == 1; };
    EXPECT_THROW(await(findQuote(book(), sourceOn({0}), "书山有路勤为径", wantedOnce)), QuoteSearchAbandoned);
    EXPECT_EQ(asked, 2);

    asked = 0;
    const auto alwaysWanted = [&asked] { return ++asked > 0; };
    EXPECT_EQ(await(findQuote(book(), sourceOn({0}), "书山有路勤为径", alwaysWanted)).match, (PageMatch{14, true, false}));
    EXPECT_GE(asked, 2);
}

TEST_P(QuoteLocatorTest, AQuoteOfFiveCharactersIsOnlyACandidate)
{
    EXPECT_EQ(find({2, 8}, "书山有路勤").match, (PageMatch{3, false, false}));
}

TEST_P(QuoteLocatorTest, NoMatchWithSourcePagesBeyondTheEndGivesPageOne)
{
    const QuoteLocation found = find({40, 41}, "天下没有这样的一句话在书里");
    EXPECT_EQ(found.match, (PageMatch{1, false, false}));
    EXPECT_TRUE(found.highlights.isEmpty());
}

TEST_P(QuoteLocatorTest, AFileWithAnotherDigestIsRefusedEvenWhenItHoldsTheQuote)
{
    const QString other = QString(64, 'a');
    try {
        await(locateQuote(book(), sourceOn({4}, other), A + B));
        FAIL() << "no identity failure";
    } catch (const UserError& e) {
        EXPECT_EQ(e.text(), "当前 PDF 与入库原书不一致，无法作为该引用的出处。请重新关联原始文件。");
    }
    const QString right = sha256HexOfFile(book());
    EXPECT_TRUE(await(locateQuote(book(), sourceOn({4}, right), A + B)).verified);
}

TEST(QuoteLocator, AMissingFileAndADamagedFileFailDifferently)
{
    TempFolder dir;
    EXPECT_THROW(await(locateQuote(dir.file("gone.pdf"), sourceOn({0}), A)), FileSystemError);
    dir.write("broken.pdf", "%PDF-1.4\nnot really a document");
    EXPECT_THROW(await(locateQuote(dir.file("broken.pdf"), sourceOn({0}), A)), FormatError);
}

// The outlines cover the quote's own characters on a known line, and no
// character before or after it.
TEST_P(QuoteLocatorTest, TheHighlightCoversTheQuoteAndNothingElse)
{
    // Page 5: line 0 "第五页", line 1 A, line 2 B. The quote is A's characters 5 … 14.
    const QuoteLocation found = find({4}, A.mid(5, 10));
    ASSERT_EQ(found.highlights.size(), 1);
    QRectF box;
    for (const QPolygonF& p : found.highlights[0].polygons) box = box.united(p.boundingRect());
    using L = PdfLayout;
    const double baseline = L::pageHeight - (L::top - L::lineStep);   // line 1, from the top
    EXPECT_NEAR(box.left(), L::left + 5 * L::fontSize, 1.5);
    EXPECT_NEAR(box.right(), L::left + 15 * L::fontSize, 1.5);
    // Inside line 1's band: below line 0's baseline and above line 2's glyphs.
    EXPECT_GT(box.top(), baseline - L::lineStep);
    EXPECT_LT(box.bottom(), baseline + L::lineStep - L::fontSize);
    EXPECT_GT(box.height(), L::fontSize * 0.6);
}

TEST(PdfSetup, RunsOnceAndSaysWhatToInstallWhenAFaceIsMissing)
{
    const PdfSetup first = await(initializeReadingPdf());
    const PdfSetup second = await(initializeReadingPdf());
    EXPECT_EQ(pdfEngineStarts(), 1);
    EXPECT_EQ(first.fonts.song, second.fonts.song);
    // This machine has the bootstrap's faces.
    EXPECT_TRUE(first.simplifiedForms());
    EXPECT_TRUE(first.fontNotice().isEmpty());

    PdfSetup notoOnly{SystemFonts{"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
                                  "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"}};
    EXPECT_TRUE(notoOnly.complete());
    EXPECT_FALSE(notoOnly.simplifiedForms());
    EXPECT_TRUE(notoOnly.fontNotice().contains("fonts-arphic-uming"));
    EXPECT_TRUE(notoOnly.fontNotice().contains("fonts-wqy-microhei"));
    EXPECT_FALSE(PdfSetup{}.fontNotice().isEmpty());
}

// Poppler reads the pages the stand-in, the page-text store and the scan
// use; QtPdf draws them and outlines the quote. In comparison form both agree.
TEST_P(QuoteLocatorTest, PopplersPageTextsEqualQtPdfsInComparisonForm)
{
    const QStringList poppler = readPdfPageTexts(book());
    QPdfDocument qt;
    ASSERT_EQ(qt.load(book()), QPdfDocument::Error::None);
    ASSERT_EQ(poppler.size(), qt.pageCount());
    for (int i = 0; i < qt.pageCount(); ++i) {
        EXPECT_EQ(normalize(poppler[i]), normalize(qt.getAllText(i).text())) << "page " << i + 1;
    }
}

} // namespace
