// The book reader driven as a user would, over real files and records, with
// its save and hide delays run by hand.
#include "core/digests.h"
#include "booktext/book_pages.h"
#include "reading/book_reader.h"
#include "reading/pdf_view.h"
#include "reading/reader_header_controller.h"
#include "storage/reading_memory.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/spin.h"
#include "support/temp_folder.h"
#include "support/screen_helpers.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// The two shared PDFs are written once for the whole suite. Each test gets its own profile folder,
// reading memory, header controller and manual timers, so records never carry over between tests.
class BookReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // books is a static raw pointer so the folder outlives every test and is removed only in
        // TearDownTestSuite.
        books = new TempFolder;
        writeNumberedPdf(books->file("thirty.pdf"), 30, PdfFont::EmbeddedHei);
        writePdf(books->file("three.pdf"), {"一", "二", "三"}, PdfFont::UnembeddedSong);
    }
    static void TearDownTestSuite() { delete books; }

    Book textBook(int units, const QString& id = QStringLiteral("text_a"))
    {
        QString text;
        // Numbered sentences are appended until there are at least units code units, then cut to
        // exactly units. Page counts therefore follow the 2500-unit split: 6000 gives 3 pages,
        // 20000 gives 8.
        for (int i = 0; text.size() < units; ++i) text += QStringLiteral("第%1句，读书百遍，其义自见。\n").arg(i);
        text.truncate(units);
        profile.write(id + ".txt", text.toUtf8());
        return Book{id, QStringLiteral("读书"), profile.file(id + ".txt"), Book::importedColor, {}, {}};
    }

    Book pdfBook(const QString& name) { return Book{"pdf_" + name, name, books->file(name), Book::importedColor, {}, {}}; }

    BookReader& open(const Book& book, QSize size = QSize(800, 600))
    {
        // closes counts calls of the close callback handed to the reader; it is reset on each open
        // so a test sees only the current reader's calls.
        closes = 0;
        // Assigning a new reader destroys any previous one first.
        reader = std::make_unique<BookReader>(book, memory, header, [this] { ++closes; }, timers);
        reader->resize(size);
        reader->show();
        // Loading does not finish inside the constructor, so the test waits until the reader
        // reports it is loaded.
        EXPECT_TRUE(spinUntil([&] { return reader->isLoaded(); }));
        // A PDF is ready and restored, or the viewer could not open it.
        if (reader->isPdf()) {
            EXPECT_TRUE(spinUntil([&] { return reader->isRestored() || !reader->viewerReady(); }));
        }
        return *reader;
    }

    // Closes the reader (it saves once more) and waits for the record.
    void close()
    {
        reader.reset();
        await(memory.idle());
    }

    void saveDelayPasses()
    {
        // Expiring every pending timer runs the save delay. Awaiting memory then lets the write
        // finish, and processing events lets the widgets show the result.
        timers.expireAll();
        await(memory.idle());
        QCoreApplication::processEvents();
    }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        W* w = reader->findChild<W*>(name);
        // Toolbar controls live in the separate header widget, so a name not found among the
        // reader's children is looked up there.
        if (w == nullptr && reader->header()) w = reader->header()->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }

    void enterPage(const QString& text)
    {
        auto* field = find<QLineEdit>("reader-page");
        field->setText(text);
        // The page is submitted by pressing Return in the field, as a user would.
        QTest::keyClick(field, Qt::Key_Return);
    }

    QByteArray record(const Book& book) { return profile.read(recordFile(book)); }
    QString recordFile(const Book& book)
    {
        // recordPath is absolute; cutting the profile path and its separator gives the relative
        // name that profile.read and write take.
        return memory.recordPath(ReadingMemory::keyFor(book)).mid(profile.path().size() + 1);
    }

    void shoot(const QString& name) { saveScreenshot(reader.get(), name); }

    static inline TempFolder* books = nullptr;
    TempFolder profile;
    // memory is built from profile's path, so profile must stay declared before it.
    ReadingMemory memory{profile.path()};
    ReaderHeaderController header;
    ManualTimers timers;
    // Declared last, reader is destroyed first, while the timers, header and memory it was given
    // still exist.
    std::unique_ptr<BookReader> reader;
    int closes = 0;
};

TEST_F(BookReaderTest, A6000UnitTextOpensAsThreePages)
{
    open(textBook(6000));
    EXPECT_EQ(reader->pageCount(), 3);
    // The label shows the kind of book and "current / total".
    EXPECT_EQ(find<QLabel>("reader-page-label")->text(), "文本 1 / 3");
    EXPECT_EQ(reader->textView()->objectName(), "text-page-1");
    EXPECT_EQ(reader->textPages()[0].size(), 2500);
    // The view shows the first page's text unchanged.
    EXPECT_EQ(reader->textView()->toPlainText(), reader->textPages()[0]);
    // On page 1 previous is disabled and next is enabled.
    EXPECT_FALSE(find<QToolButton>("reader-previous")->isEnabled());
    EXPECT_TRUE(find<QToolButton>("reader-next")->isEnabled());
    EXPECT_EQ(find<QToolButton>("reader-minus")->toolTip(), "减小字号");
    EXPECT_EQ(find<QLabel>("reader-version")->toolTip(), "按原文分段分页 · 本地阅读不调用模型");
    shoot("text-page");
    QTest::mouseClick(find<QToolButton>("reader-next"), Qt::LeftButton);
    EXPECT_EQ(reader->currentPage(), 2);
    EXPECT_EQ(reader->textView()->objectName(), "text-page-2");
}

TEST_F(BookReaderTest, AnInvalidPageNumberIsRefusedAndThePageKept)
{
    open(textBook(6000));
    // The entries are 0 below the range, a non-number, 4 above three pages, and an empty field;
    // each leaves page 1 and shows the range message.
    for (const QString& typed : {QStringLiteral("0"), QStringLiteral("abc"), QStringLiteral("4"), QString()}) {
        enterPage(typed);
        EXPECT_EQ(reader->pageMessage(), "请输入 1 至 3 的页码") << typed.toStdString();
        EXPECT_EQ(reader->currentPage(), 1);
        EXPECT_TRUE(find<QLabel>("reader-page-message")->isVisibleTo(reader.get()));
    }
    enterPage("3");
    EXPECT_EQ(reader->currentPage(), 3);
    // A valid page clears the message left by the invalid entries.
    EXPECT_TRUE(reader->pageMessage().isEmpty());
    EXPECT_EQ(find<QLabel>("reader-page-label")->text(), "文本 3 / 3");
}

TEST_F(BookReaderTest, TextPositionAndFontSizeSurviveARestart)
{
    const Book book = textBook(6000);
    open(book);
    reader->go(2);
    for (int i = 0; i < 8; ++i) QTest::mouseClick(find<QToolButton>("reader-plus"), Qt::LeftButton);
    EXPECT_EQ(reader->fontSize(), 32);   // 19 + 2 … stops at 32
    QScrollBar* bar = reader->textView()->verticalScrollBar();
    // The page must scroll further than 300 for that offset to be set exactly.
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);
    // The scroll offset reaches the record only after the save delay has run.
    saveDelayPasses();
    EXPECT_EQ(ReadingPosition::decode(record(book)).textOffset, 300);
    close();

    open(book);
    // On reopening, the page, font size and scroll offset all come back from the record.
    EXPECT_EQ(reader->currentPage(), 2);
    EXPECT_EQ(reader->fontSize(), 32);
    EXPECT_EQ(reader->textView()->verticalScrollBar()->value(), 300);
    // Twelve steps of 2 down from 32 reach 12 after ten steps, and the last two change nothing.
    for (int i = 0; i < 12; ++i) reader->zoomOut();
    EXPECT_EQ(reader->fontSize(), 12);
    close();
    // No delay ran after zooming out, so the closing save alone wrote the size 12.
    EXPECT_EQ(ReadingPosition::decode(record(book)).fontSize, 12);
}

TEST_F(BookReaderTest, BookmarksAreKeptInOrderAndOpenTheirPage)
{
    const Book book = textBook(20000);   // eight pages
    open(book);
    reader->go(7);
    // Page 7 is marked first; the toggle's tooltip then shows whether the current page is marked.
    QTest::mouseClick(find<QToolButton>("reader-bookmark-toggle"), Qt::LeftButton);
    EXPECT_EQ(find<QToolButton>("reader-bookmark-toggle")->toolTip(), "取消当前页书签");
    reader->go(3);
    EXPECT_EQ(find<QToolButton>("reader-bookmark-toggle")->toolTip(), "保存当前页书签");
    reader->toggleBookmark();
    // The bookmarks button shows how many pages are marked.
    EXPECT_EQ(find<QToolButton>("reader-bookmarks")->text(), "书签 2");
    reader->go(1);

    reader->showBookmarks();
    auto* dialog = reader->findChild<QDialog*>("bookmark-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* three = dialog->findChild<QPushButton*>("open-bookmark-3");
    auto* seven = dialog->findChild<QPushButton*>("open-bookmark-7");
    ASSERT_TRUE(three && seven);
    // Page 3's row lies above page 7's although 7 was marked first, so the list is in page order.
    EXPECT_LT(three->parentWidget()->y(), seven->parentWidget()->y());
    EXPECT_EQ(three->text(), "第 3 页");
    // No row is the dialog's default button, whose dark fill would hide the icon.
    QCoreApplication::processEvents();
    EXPECT_FALSE(three->isDefault());
    EXPECT_FALSE(seven->isDefault());
    saveScreenshot(dialog, "bookmark-dialog");
    // Deleting a row in the open dialog changes the reader's position at once.
    QTest::mouseClick(dialog->findChild<QToolButton*>("delete-bookmark-7"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->position().bookmarks, QList<qint64>{3});
    // A row's open button jumps to its page.
    QTest::mouseClick(dialog->findChild<QPushButton*>("open-bookmark-3"), Qt::LeftButton);
    EXPECT_EQ(reader->currentPage(), 3);
    close();
    EXPECT_EQ(ReadingPosition::decode(record(book)).bookmarks, QList<qint64>{3});
}

// A slide deck's last page is shorter than half the view: jumping to it, the
// next-page button and its bookmark all mean that page, and it is saved.
TEST_F(BookReaderTest, TheLastPageOfADeckCanBeReadMarkedAndRemembered)
{
    // The deck is written into the shared folder, next to the suite's other PDFs.
    writeNumberedPdf(books->file("deck.pdf"), 6, PdfFont::EmbeddedHei, QSizeF(720, 405));
    const Book deck = pdfBook("deck.pdf");
    open(deck, QSize(700, 900));
    reader->go(6);
    EXPECT_EQ(reader->currentPage(), 6);
    // The reader and the PDF view both report page 6, though the view cannot scroll that short
    // page to the top.
    EXPECT_EQ(reader->pdfView()->currentPage(), 6);
    reader->toggleBookmark();
    EXPECT_EQ(reader->position().bookmarks, QList<qint64>{6});
    reader->go(4);
    // From page 4, next goes to 5 and then to 6, so the last page can be reached page by page.
    QTest::mouseClick(find<QToolButton>("reader-next"), Qt::LeftButton);
    EXPECT_EQ(reader->currentPage(), 5);
    QTest::mouseClick(find<QToolButton>("reader-next"), Qt::LeftButton);
    EXPECT_EQ(reader->currentPage(), 6);
    EXPECT_EQ(find<QToolButton>("reader-bookmark-toggle")->toolTip(), "取消当前页书签");
    saveDelayPasses();
    close();
    EXPECT_EQ(ReadingPosition::decode(record(deck)).page, 6);

    open(deck, QSize(700, 900));
    EXPECT_EQ(reader->currentPage(), 6);
    reader->go(2);
    reader->go(5);   // the view stops at the end; page 5 is the one asked for
    EXPECT_EQ(reader->currentPage(), 5);
    saveDelayPasses();
    // The page asked for is still current after the save delay runs.
    EXPECT_EQ(reader->currentPage(), 5);
}

TEST_F(BookReaderTest, ABookmarkBeyondTheBookIsShownButCannotOpen)
{
    const Book book = textBook(6000);
    ReadingPosition saved;
    // Bookmark 40 lies far past this book's three pages.
    saved.bookmarks = {2, 40};
    await(memory.save(ReadingMemory::keyFor(book), saved));
    open(book);
    reader->showBookmarks();
    auto* dialog = reader->findChild<QDialog*>("bookmark-dialog");
    ASSERT_NE(dialog, nullptr);
    auto* beyond = dialog->findChild<QPushButton*>("open-bookmark-40");
    ASSERT_NE(beyond, nullptr);
    EXPECT_TRUE(beyond->text().contains("超出当前书籍页数"));
    // The row beyond the book is listed but disabled, while the row for page 2 can still open.
    EXPECT_FALSE(beyond->isEnabled());
    EXPECT_TRUE(dialog->findChild<QPushButton*>("open-bookmark-2")->isEnabled());
}

TEST_F(BookReaderTest, ADamagedRecordIsReportedAndNeverWrittenOver)
{
    const Book book = textBook(6000);
    // The record's bookmarks include 0, which makes the reader treat it as unreadable.
    const QByteArray damaged = R"({"page":2,"bookmarks":[0]})";
    profile.write(recordFile(book), damaged);
    open(book);
    EXPECT_EQ(reader->memoryMessage(), BookReader::recordUnreadable);
    EXPECT_EQ(find<QLabel>("reader-memory-message")->text(), BookReader::recordUnreadable);
    // The bookmark controls are disabled, so nothing can be marked into a record that cannot be
    // read.
    EXPECT_FALSE(find<QToolButton>("reader-bookmark-toggle")->isEnabled());
    EXPECT_FALSE(find<QToolButton>("reader-bookmarks")->isEnabled());
    // The reader opens at page 1 and ignores the page in the record.
    EXPECT_EQ(reader->currentPage(), 1);
    reader->go(3);
    reader->zoomIn();
    reader->textView()->verticalScrollBar()->setValue(50);
    saveDelayPasses();
    close();
    // After a page change, zoom, scroll, the save delay and the closing save, the file's bytes are
    // unchanged.
    EXPECT_EQ(record(book), damaged);
}

TEST_F(BookReaderTest, AMissingOrOtherFileShowsWhyAndChangesNothing)
{
    Book gone = textBook(100, "gone");
    // The path is changed after the text was written, so the book points at a file that does not
    // exist.
    gone.path = profile.file("nowhere.txt");
    open(gone);
    EXPECT_EQ(reader->failure(), bookPages::missingFile);
    EXPECT_EQ(find<QLabel>("reader-failure")->text(), bookPages::missingFile);
    EXPECT_EQ(reader->pageCount(), 0);
    close();
    // A failed open writes no record.
    EXPECT_FALSE(profile.exists(recordFile(gone)));

    Book other = textBook(100, "other");
    // The fingerprint is the digest of other bytes, so the file on disk does not match.
    other.fingerprint = sha256Hex("the indexed version");
    ReadingPosition saved;
    saved.page = 1;
    saved.bookmarks = {1};
    await(memory.save(ReadingMemory::keyFor(other), saved));
    const QByteArray before = record(other);
    open(other);
    EXPECT_EQ(find<QLabel>("reader-failure")->text(), bookPages::otherVersion);
    EXPECT_FALSE(find<QToolButton>("reader-bookmark-toggle")->isEnabled());
    close();
    EXPECT_EQ(record(other), before);

    Book broken = textBook(10, "broken");
    // 0xC3 starts a two-byte UTF-8 sequence but 0x28 cannot continue it, so the file is not valid
    // UTF-8.
    profile.write("broken.txt", QByteArray("\xc3\x28 not UTF-8"));
    open(broken);
    EXPECT_EQ(reader->failure(), bookPages::unreadable);

    Book damagedPdf{"pdf_bad", "坏书", profile.file("bad.pdf"), Book::importedColor, {}, {}};
    profile.write("bad.pdf", "%PDF-1.4 nothing else");
    open(damagedPdf);
    // For a PDF with only a header, open() stops waiting once viewerReady is false, and no pages
    // are counted.
    EXPECT_FALSE(reader->viewerReady());
    EXPECT_EQ(reader->pageCount(), 0);
}

TEST_F(BookReaderTest, ThePdfViewIsRestoredExactly)
{
    const Book book = pdfBook("thirty.pdf");
    open(book);
    EXPECT_EQ(find<QLabel>("reader-page-label")->text(), "PDF 1 / 30");
    EXPECT_EQ(find<QToolButton>("reader-plus")->toolTip(), "阅读放大");
    PdfView* view = reader->pdfView();
    // The point is offset from the page's middle by fractions, so restoring it exactly shows that
    // nothing is rounded to a page or a step.
    const QPointF centre(view->documentSize().width() / 2 + 37.25, view->pageRect(12).center().y() + 101.5);
    view->setView(centre, 1.75);
    EXPECT_EQ(reader->currentPage(), 12);
    saveDelayPasses();
    const ReadingPosition saved = ReadingPosition::decode(record(book));
    EXPECT_EQ(saved.page, 12);
    EXPECT_EQ(saved.zoom, 1.75);
    // The viewport width is saved together with the zoom.
    EXPECT_EQ(saved.viewportWidth, view->viewportSize().width());
    // The centre actually shown is kept, since the view may not place the requested point exactly.
    const QPointF seen = view->visibleRect().center();
    close();

    open(book);
    view = reader->pdfView();
    EXPECT_EQ(reader->currentPage(), 12);
    EXPECT_EQ(find<QLineEdit>("reader-page")->text(), "12");
    EXPECT_DOUBLE_EQ(view->zoom(), 1.75);
    // The same point at the viewport's centre, to the pixel at that zoom.
    EXPECT_LE(std::abs(view->visibleRect().center().x() - seen.x()) * 1.75, 1.0);
    EXPECT_LE(std::abs(view->visibleRect().center().y() - seen.y()) * 1.75, 1.0);
    // The restored centre also lies within one pixel of the requested point.
    EXPECT_LE(std::abs(seen.y() - centre.y()) * 1.75, 1.0);
}

TEST_F(BookReaderTest, ARememberedPageBeyondTheEndOpensTheLastPage)
{
    const Book book = pdfBook("three.pdf");
    ReadingPosition saved;
    // The saved page, 250, lies far past this three-page book.
    saved.page = 250;
    await(memory.save(ReadingMemory::keyFor(book), saved));
    open(book);
    // The reader and the view both open at the last page, 3.
    EXPECT_EQ(reader->currentPage(), 3);
    EXPECT_EQ(reader->pdfView()->currentPage(), 3);
    EXPECT_EQ(find<QLabel>("reader-page-label")->text(), "PDF 3 / 3");
    shoot("pdf-reader");
}

TEST_F(BookReaderTest, AWiderWindowRefitsAndKeepsTheVerticalPlace)
{
    open(pdfBook("thirty.pdf"));
    PdfView* view = reader->pdfView();
    reader->go(9);
    const double centreY = view->visibleRect().center().y();
    reader->resize(1000, 600);
    // The refit is done once zoom times document width equals the viewport width, within 1e-6.
    ASSERT_TRUE(spinUntil([&] { return std::abs(view->zoom() * view->documentSize().width() - view->viewportSize().width()) < 1e-6; }));
    // The vertical centre is kept within one screen pixel, which is 1/zoom in document units.
    EXPECT_NEAR(view->visibleRect().center().y(), centreY, 1.0 / view->zoom());
    EXPECT_EQ(reader->currentPage(), 9);
}

// A split opening or closing changes width and height at once, often in
// several steps before the layout settles: the refit keeps the point that
// was at the centre before the first step.
TEST_F(BookReaderTest, ResizesOfWidthAndHeightKeepThePlaceAndThePage)
{
    const struct {
        const char* name;
        QList<QSize> steps;
    } cases[] = {
        {"narrower and lower", {QSize(460, 380)}},
        {"wider and higher", {QSize(1100, 900)}},
        {"in steps before the layout settles", {QSize(700, 560), QSize(600, 500), QSize(420, 400)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(pdfBook("thirty.pdf"), QSize(800, 600));
        PdfView* view = reader->pdfView();
        reader->go(4);
        // The centre is set 40 units below the top of page 4, so the kept point lies on that page.
        view->setView(QPointF(view->documentSize().width() / 2, view->pageRect(4).top() + 40), view->zoom());
        const double centreY = view->visibleRect().center().y();
        ASSERT_EQ(reader->currentPage(), 4);
        for (const QSize& step : c.steps) {
            reader->resize(step);
            // Layout requests are handled after each step, so the view sees every intermediate
            // size before the next resize.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        const int width = c.steps.last().width();
        ASSERT_TRUE(spinUntil([&] {
            return view->viewportSize().width() < width
                && std::abs(view->zoom() * view->documentSize().width() - view->viewportSize().width()) < 1e-6;
        }));
        EXPECT_NEAR(view->visibleRect().center().y(), centreY, 1.0 / view->zoom());
        EXPECT_EQ(reader->currentPage(), 4);
        // Each case closes its reader, so the next case opens a fresh one at 800 by 600.
        close();
    }
}

TEST_F(BookReaderTest, TheToolbarHidesAfterTwoSecondsUnlessInUse)
{
    open(textBook(6000));
    EXPECT_TRUE(reader->toolsVisible());
    // After opening, the longest pending timer is the hide delay, so expiring all timers hides the
    // toolbar.
    EXPECT_EQ(timers.longestPending(), BookReader::hideDelay);
    timers.expireAll();
    EXPECT_FALSE(reader->toolsVisible());

    // Focus in the page field brings it back and keeps it.
    auto* field = find<QLineEdit>("reader-page");
    reader->activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    // The field gets focus only when the window can be activated, so this check runs only if it
    // did.
    if (field->hasFocus()) {
        EXPECT_TRUE(reader->toolsVisible());
        timers.expireAll();
        EXPECT_TRUE(reader->toolsVisible());
    }
    reader->setFocus();
    // With focus back on the reader, scheduling the hide again lets the toolbar hide.
    reader->scheduleHide();
    timers.expireAll();
    EXPECT_FALSE(reader->toolsVisible());

    // A message keeps it visible.
    reader->go(9);
    // Page 9 lies past this book's three pages.
    EXPECT_TRUE(reader->toolsVisible());
}

TEST_F(BookReaderTest, TheHeaderRowFollowsTheOpenReader)
{
    QSignalSpy changed(&header, &ReaderHeaderController::changed);
    open(textBook(6000));
    // While the reader is open, the header controller exposes the reader's own toolbar.
    EXPECT_EQ(header.toolbar(), reader->header());
    EXPECT_EQ(find<QLabel>("reader-title")->text(), "读书");
    EXPECT_EQ(find<QLabel>("reader-title")->toolTip(), "读书\n本地阅读 · 不调用模型");
    QTest::mouseClick(find<QToolButton>("reader-close"), Qt::LeftButton);
    // The close button only calls the callback once; the reader still exists until the test resets
    // it.
    EXPECT_EQ(closes, 1);
    EXPECT_GT(changed.count(), 0);
    reader.reset();
    // Destroying the reader clears the controller's toolbar.
    EXPECT_EQ(header.toolbar(), nullptr);
}

} // namespace
