// The PDF viewer on PDFs made by the test with reportlab.
#include "reading/pdf_view.h"
#include "support/pdf_fixtures.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QPdfDocument>
#include <QPdfSelection>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class PdfViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder;
        writePdf(folder->file("song.pdf"), {"学而时习之，不亦说乎？\n有朋自远方来，不亦乐乎？", "第二页 温故而知新", "第三页"},
                 PdfFont::UnembeddedSong);
        writeNumberedPdf(folder->file("thirty.pdf"), 30, PdfFont::EmbeddedHei);
    }
    static void TearDownTestSuite() { delete folder; }

    void open(const QString& name, int page = 1)
    {
        view.resize(600, 500);
        view.show();
        view.open(folder->file(name), page);
        ASSERT_TRUE(spinUntil([this] { return view.isReady(); }));
    }

    double fit() const { return view.viewportSize().width() / view.documentSize().width(); }

    static inline TempFolder* folder = nullptr;
    PdfView view;
};

TEST_F(PdfViewTest, OpensAtTheInitialPageFittedToTheWidth)
{
    open("thirty.pdf", 7);
    EXPECT_EQ(view.pageCount(), 30);
    EXPECT_EQ(view.currentPage(), 7);
    EXPECT_DOUBLE_EQ(view.zoom(), fit());
    // A4 is 595 × 842 points: 793.7 × 1122.5 pixels at zoom 1, with margins.
    EXPECT_NEAR(view.pageRect(1).width(), 595.0 * 4 / 3, 1);
    EXPECT_NEAR(view.documentSize().width(), view.pageRect(1).width() + 2 * PdfView::margin, 0.01);
    EXPECT_NEAR(view.visibleRect().top(), view.pageRect(7).top() - PdfView::margin, 1 / view.zoom());
}

TEST_F(PdfViewTest, AnInitialPageBeyondTheEndOpensTheLastPage)
{
    open("song.pdf", 250);
    EXPECT_EQ(view.currentPage(), 3);
}

TEST_F(PdfViewTest, SetViewPutsTheCentreInTheMiddleAtThatZoom)
{
    open("thirty.pdf");
    const QPointF centre(300.25, 9000.5);
    view.setView(centre, 1.5);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.5);
    // To the pixel of the viewport at that zoom.
    EXPECT_LE(std::abs(view.visibleRect().center().x() - centre.x()) * 1.5, 0.5 + 1e-9);
    EXPECT_LE(std::abs(view.visibleRect().center().y() - centre.y()) * 1.5, 0.5 + 1e-9);
    // The page under the viewport's centre is the current one.
    EXPECT_TRUE(view.pageRect(view.currentPage()).contains(QPointF(view.pageRect(1).center().x(), centre.y())));
}

TEST_F(PdfViewTest, PagesArePaintedOnWhite)
{
    open("song.pdf");
    ASSERT_TRUE(spinUntil([this] { return view.viewComplete(); }));
    const QImage shot = view.viewport()->grab().toImage();
    const QRectF page = view.pageRect(1);
    const double z = view.zoom();
    const QPointF origin = -view.visibleRect().topLeft() * z;
    // Blank paper on the right of the page's text; the backdrop in the margin.
    const QPoint paper = (origin + QPointF(page.right() - 20, page.top() + 300) * z).toPoint();
    const QPoint margin = (origin + QPointF(page.left() - 6, page.top() + 40) * z).toPoint();
    EXPECT_EQ(shot.pixelColor(paper * shot.devicePixelRatio()), QColor(Qt::white));
    EXPECT_NE(shot.pixelColor(margin * shot.devicePixelRatio()), QColor(Qt::white));
    // Ink where the first line is written (STSong drawn by a system Song face).
    bool ink = false;
    const int lineY = qRound((origin.y() + (page.top() + (842 - 780 - 5) * 4.0 / 3) * z) * shot.devicePixelRatio());
    for (int x = 0; x < shot.width() && !ink; ++x) ink = qGray(shot.pixel(x, lineY)) < 128;
    EXPECT_TRUE(ink);
    const QString folderName = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!folderName.isEmpty()) view.grab().save(folderName + "/pdf-song.png");
}

TEST_F(PdfViewTest, ChineseTextComesOutOfBothFontKinds)
{
    open("song.pdf");
    EXPECT_TRUE(view.document()->getAllText(0).text().contains(QStringLiteral("学而时习之")));
    PdfView other;
    other.open(folder->file("thirty.pdf"), 1);
    ASSERT_TRUE(spinUntil([&] { return other.isReady(); }));
    EXPECT_TRUE(other.document()->getAllText(29).text().contains(QStringLiteral("温故而知新")));
}

TEST_F(PdfViewTest, KeysMoveAndZoomAsAReaderExpects)
{
    open("thirty.pdf");
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.currentPage(), 30);
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.currentPage(), 1);
    QTest::keyClick(&view, Qt::Key_PageDown);
    const int target = view.viewport()->height() - 40;
    ASSERT_TRUE(spinUntil([&] { return view.verticalScrollBar()->value() == target; }));

    const double fitted = view.zoom();
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_GT(view.zoom(), fitted);
    QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_LT(view.zoom(), fitted);
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view.zoom(), fit());
}

TEST_F(PdfViewTest, TheCacheStaysWithinItsBound)
{
    open("thirty.pdf");
    view.setCacheLimit(4 << 20);
    qint64 page = 0;
    for (int p = 1; p <= 30; p += 3) {
        view.goToPage(p);
        ASSERT_TRUE(spinUntil([this] { return view.viewComplete(); })) << p;
        page = std::max(page, view.cachedBytes());
        // Pages in view and their neighbours are kept even past the bound.
        EXPECT_LE(view.cachedBytes(), (4 << 20) + 4 * 600 * 850 * 4 * view.devicePixelRatioF() * view.devicePixelRatioF());
    }
    EXPECT_GT(page, 0);
}

// Pages shorter than half the viewport never reach its centre: the page asked
// for must stay current, and the last page must be reachable.
TEST_F(PdfViewTest, ThePageAskedForIsCurrentWhateverItsShape)
{
    struct Shape {
        const char* name;
        QSizeF points;
        std::optional<double> zoom;   // none: fitted to the width
    };
    const Shape shapes[] = {
        {"deck.pdf", QSizeF(720, 405), std::nullopt},          // 16:9 slides
        {"a4-small.pdf", QSizeF(595.28, 841.89), 0.30},        // A4 far out
        {"a4-fit.pdf", QSizeF(595.28, 841.89), std::nullopt},  // A4 taller than the view
        {"card.pdf", QSizeF(300, 120), 1.0},                   // many pages in one view
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        writeNumberedPdf(folder->file(shape.name), 6, PdfFont::EmbeddedHei, shape.points);
        PdfView v;
        v.resize(700, 900);
        v.show();
        v.open(folder->file(shape.name), 1);
        ASSERT_TRUE(spinUntil([&] { return v.isReady(); }));
        if (shape.zoom) v.setView(v.visibleRect().center(), *shape.zoom);
        QSignalSpy changed(&v, &PdfView::pageChanged);
        for (int page : {6, 1, 5, 2, 4, 3, 6}) {
            v.goToPage(page);
            EXPECT_EQ(v.currentPage(), page);
            ASSERT_FALSE(changed.isEmpty());
            EXPECT_EQ(changed.last().at(0).toInt(), page);
        }
        // At the document's end the last page is current, however it came there.
        v.goToPage(1);
        v.setFocus();
        QTest::keyClick(&v, Qt::Key_End);
        EXPECT_EQ(v.currentPage(), 6);
        // Zooming is not scrolling: the page asked for stays while in view.
        v.goToPage(2);
        v.zoomIn();
        EXPECT_EQ(v.currentPage(), 2);
    }
}

TEST_F(PdfViewTest, ScrollingHandsTheCurrentPageBackToTheCentre)
{
    writeNumberedPdf(folder->file("a4-scroll.pdf"), 6, PdfFont::EmbeddedHei, QSizeF(595.28, 841.89));
    PdfView v;
    v.resize(700, 900);
    v.show();
    v.open(folder->file("a4-scroll.pdf"), 1);
    ASSERT_TRUE(spinUntil([&] { return v.isReady(); }));
    v.setView(v.visibleRect().center(), 0.30);
    v.goToPage(2);
    EXPECT_EQ(v.currentPage(), 2);
    // A page is a third of the view here: after the user's step down the
    // centre lies on page 3.
    v.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(v.currentPage(), 3);
    EXPECT_TRUE(v.pageRect(3).contains(QPointF(v.pageRect(3).center().x(), v.visibleRect().center().y())));
}

TEST_F(PdfViewTest, ADamagedFileIsReportedInTheView)
{
    folder->write("damaged.pdf", "%PDF-1.4\nthis is not a PDF");
    QSignalSpy failed(&view, &PdfView::failed);
    view.resize(600, 500);
    view.show();
    view.open(folder->file("damaged.pdf"), 1);
    ASSERT_TRUE(spinUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(failed.at(0).at(0).toString(), PdfView::openFailed);
    EXPECT_FALSE(view.isReady());
    EXPECT_EQ(view.pageCount(), 0);
}

} // namespace
