// The source panes over real files, and the split workspace, driven as a user would.
#include "home/home_state.h"
#include "home/library_home.h"
#include "core/digests.h"
#include "core/timer_source.h"
#include "reading/book_reader.h"
#include "storage/app_store.h"
#include "reading/pdf_view.h"
#include "storage/reading_memory.h"
#include "reading/reading_workspace.h"
#include "reading/reader_header_controller.h"
#include "reading/source_panes.h"
#include "quotes/page_text_library.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/spin.h"
#include "support/temp_folder.h"
#include "support/screen_helpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;
using namespace kelvora::test::pieces;

namespace {


// Drives the answer source panes and the reading workspace through their widgets the way a user
// would, saving screenshots along the way through shoot. SourcePaneTest builds one eight-page PDF
// per suite, opens a ReaderPane on it from an AnswerBlock and waits until the pane has either
// located the quote or reported a failure. It then finds child widgets by object name and checks
// their texts, visibility and geometry. TextPaneTest does the same for TextOriginalPane over a
// plain text file that each case writes, reading back the shown lines and the characters drawn
// with a background. The remaining tests drive ReadingWorkspace's divider and modes directly, and
// a scanned PDF whose quote is marked from stored recognised-word boxes.
void shoot(QWidget& widget, const QString& name) { saveScreenshot(&widget, name); }

// Fixture sharing one PDF across the whole suite through the static folder; closed counts how many
// times a pane made by open() has called its close callback.
class SourcePaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once per suite and deleted in TearDownTestSuite, so every test reads the same
        // book.pdf and none may rewrite it.
        folder = new TempFolder;
        // Page 3 holds the quote (A, B) between other lines; page 5 only A and C, apart.
        writePdfWith(folder->file("book.pdf"), 8,
                     {{3, "第三页\n" + A + "\n" + B + "\n之后的一行"}, {5, "第五页\n" + A + "\n中间的一行\n" + C}},
                     PdfFont::EmbeddedHei);
    }
    static void TearDownTestSuite() { delete folder; }

    // Builds an answer whose source is book.pdf, with pages as the page hint given to the pane;
    // when the quote is found nowhere the hint is reported counted from one, so 6 shows as page 7.
    // Tests that want the file's digest checked pass sha256HexOfFile of the book as fingerprint.
    AnswerBlock block(const QString& quote, QList<qint64> pages, const QString& fingerprint = {}) const
    {
        AnswerBlock b;
        b.text = "解读";
        b.quote = quote;
        b.source.id = "S1";
        b.source.text = "检索到的片段原文";
        b.source.book = Book{"doc-1", "道德经", folder->file("book.pdf"), Book::importedColor, fingerprint, {}};
        b.source.pages = std::move(pages);
        return b;
    }

    std::unique_ptr<ReaderPane> open(const AnswerBlock& b, const QString& path, PageBookmarks marks = {})
    {
        // The close callback only increments closed, so a test can count clicks on close-original.
        auto pane = std::make_unique<ReaderPane>(b, path, [this] { ++closed; }, std::move(marks));
        pane->resize(520, 820);
        pane->show();
        // Waiting for either a location or a failure text means the returned pane has settled in
        // both successful and failing cases; EXPECT rather than ASSERT reports a timeout without
        // stopping the test here.
        EXPECT_TRUE(spinUntil([&] { return pane->location().has_value() || !pane->failure().isEmpty(); }));
        return pane;
    }

    template <typename T = QWidget>
    static T* in(QWidget& root, const char* name)
    {
        // Looks the child up by object name; when it is absent the failure is recorded with that
        // name and null is returned.
        auto* w = root.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // Inline static, so the fixture needs no definition outside the class.
    static inline TempFolder* folder = nullptr;
    int closed = 0;
};

TEST_F(SourcePaneTest, AVerifiedQuoteIsShownOnItsPageHighlightedAndInView)
{
    // The hint is index 1 while the quote sits on page 3, and the fingerprint is the file's real
    // digest, so the pane both verifies the file and finds the quote away from its hint.
    auto pane = open(block(A + B, {1}, sha256HexOfFile(folder->file("book.pdf"))), folder->file("book.pdf"));
    // Highlights arrive after the view is ready, so the test waits for both before reading any
    // geometry.
    ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->isReady() && !pane->pdfView()->highlights().isEmpty(); }));
    EXPECT_EQ(in<QLabel>(*pane, "source-status")->text(), "原句已在本地 PDF 第 3 页核对");
    EXPECT_EQ(pane->currentPage(), 3);
    EXPECT_EQ(in<QLabel>(*pane, "source-page")->text(), "PDF 3");
    PdfView* view = pane->pdfView();
    // Index 0 is the first highlight, the one covering A+B on page 3.
    const QRectF marked = view->highlightRect(0);
    EXPECT_TRUE(view->pageRect(3).contains(marked));
    EXPECT_TRUE(view->visibleRect().contains(marked));
    // The quote's page starts at the top of the view: no strip of the page before it.
    EXPECT_NEAR(view->visibleRect().top(), view->pageRect(3).top() - PdfView::margin, 1 / view->zoom());
    EXPECT_EQ(in<QTextEdit>(*pane, "source-quote")->toPlainText(), "引用原句\n" + A + B);
    // The short quote must keep its box below 155 px so the page gets most of the 820 px pane.
    EXPECT_LT(in<QTextEdit>(*pane, "source-quote")->height(), 155);
    EXPECT_EQ(in<QLabel>(*pane, "source-footer")->text(), "PDF 页序与书内印刷页码可能不同。\n出处来自文件本身，不采用 AI 推测的章节名。");
    // Screenshots are taken only once the view reports itself complete, so the image shows drawn
    // pages.
    ASSERT_TRUE(spinUntil([&] { return view->viewComplete(); }));
    shoot(*pane, "pane-verified");

    // The passage and back; the navigation row; the close button.
    QTest::mouseClick(in<QAbstractButton>(*pane, "show-passage"), Qt::LeftButton);
    EXPECT_TRUE(pane->showsPassage());
    EXPECT_TRUE(in(*pane, "source-passage")->isVisible());
    QTest::mouseClick(in<QAbstractButton>(*pane, "show-pdf"), Qt::LeftButton);
    EXPECT_TRUE(view->isVisible());
    // From page 3, next moves to page 4, and the page label follows.
    QTest::mouseClick(in<QAbstractButton>(*pane, "source-next"), Qt::LeftButton);
    EXPECT_EQ(pane->currentPage(), 4);
    EXPECT_EQ(in<QLabel>(*pane, "source-page")->text(), "PDF 4");
    // Close runs the callback from open(), the only code that increments closed.
    QTest::mouseClick(in<QAbstractButton>(*pane, "close-original"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
}

// The dialog form on a window 1100 px wide: the page keeps at least half the
// pane, however long the quote, and the highlight stays in view. The panes
// are the dialog's on windows 760 and 1000 px high.
TEST_F(SourcePaneTest, ALowPaneKeepsHalfItsHeightForThePage)
{
    // Six pieces repeated four times, far more than the quote box can show at once.
    const QString longQuote = (A + B + C + D + E + F).repeated(4);
    // Both heights run the same checks; SCOPED_TRACE tags each failure with the height that caused
    // it.
    for (const int height : {664, 712}) {
        SCOPED_TRACE(height);
        // Built directly instead of through open() so the quote text can be replaced before the
        // first show and layout; the close callback does nothing.
        auto pane = std::make_unique<ReaderPane>(block(A + B, {2}), folder->file("book.pdf"), [] {});
        auto* quote = in<QTextEdit>(*pane, "source-quote");
        // Only the widget's text changes, not the block's quote, which is why the highlight is
        // still A+B on page 3.
        quote->setPlainText(QStringLiteral("引用原句\n") + longQuote);
        pane->resize(852, height);
        pane->show();
        ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->isReady() && !pane->pdfView()->highlights().isEmpty(); }));
        // The quote gives way once the layout has placed the page.
        EXPECT_TRUE(spinUntil([&] { return pane->pdfView()->height() * 2 >= pane->height(); }))
            << pane->pdfView()->height() << " of " << pane->height();
        EXPECT_TRUE(pane->pdfView()->visibleRect().contains(pane->pdfView()->highlightRect(0)));
        EXPECT_EQ(pane->currentPage(), 3);
        ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->viewComplete(); }));
        shoot(*pane, QStringLiteral("pane-dialog-%1").arg(height));
    }
}

// A passage whose PDF text holds noncharacters is shown without boxes.
TEST_F(SourcePaneTest, NoncharactersAreNotShownInThePassageOrTheQuote)
{
    // U+FFFE and U+FFFF are Unicode noncharacters and U+0001 is a control character; the expected
    // texts below contain none of them, so both the quote and the passage drop them.
    AnswerBlock b = block(QStringLiteral("docu") + QChar(0xFFFE) + QStringLiteral("ment ") + A + B, {2});
    b.source.text = QStringLiteral("检索") + QChar(0xFFFF) + QStringLiteral("片段") + QChar(0x0001);
    auto pane = open(b, folder->file("book.pdf"));
    EXPECT_EQ(in<QTextEdit>(*pane, "source-quote")->toPlainText(), "引用原句\ndocument " + A + B);
    EXPECT_EQ(in<QPlainTextEdit>(*pane, "source-passage")->toPlainText(), "检索片段");
    ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->isReady() && pane->pdfView()->viewComplete(); }));
    shoot(*pane, "pane-noncharacters");
}

TEST_F(SourcePaneTest, PartialAndCandidateLocationsSaySoInTheirStatus)
{
    auto partial = open(block(A + B + C, {4}), folder->file("book.pdf"));   // A and C, apart, on page 5
    EXPECT_EQ(in<QLabel>(*partial, "source-status")->text(), "原句部分文字已匹配 PDF 第 5 页 · 存在 OCR 差异");
    // Two highlights, one for A and one for C, because other lines separate them on page 5.
    EXPECT_EQ(partial->location()->highlights.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return partial->pdfView()->isReady() && partial->pdfView()->viewComplete(); }));
    shoot(*partial, "pane-partial");

    // The quote is absent from every page, so the pane falls back to its hint, index 6 shown as
    // page 7, with no highlight.
    auto candidate = open(block("这句话不在书里的任何一页上", {6}), folder->file("book.pdf"));
    EXPECT_EQ(in<QLabel>(*candidate, "source-status")->text(), "候选 PDF 第 7 页 · 尚未核对，请查阅原书");
    EXPECT_TRUE(candidate->location()->highlights.isEmpty());
}

TEST_F(SourcePaneTest, FailuresNameTheCauseAndThePassageStaysReachable)
{
    // One row per way that opening can fail: the path, the fingerprint, and the exact message
    // expected.
    struct Case {
        QString path;
        QString fingerprint;
        QString text;
    };
    TempFolder dir;
    // The file exists but holds only a header with nothing after it, so it cannot be opened as a
    // PDF.
    dir.write("broken.pdf", "%PDF-1.7 truncated");
    // First row: the real book under a 64-character fingerprint that is not its digest. Second:
    // the broken file. Third: a file that was never written.
    const QList<Case> cases = {
        {folder->file("book.pdf"), QString(64, 'c'), "当前 PDF 与入库原书不一致，无法作为该引用的出处。请重新关联原始文件。"},
        {dir.file("broken.pdf"), {}, "原书打开失败。可以先查看检索片段，或到设置重新关联 PDF。"},
        {dir.file("gone.pdf"), {}, "本地 PDF 未找到。请到阅读设置重新关联原书。"},
    };
    for (const Case& c : cases) {
        // The page hint is 0; only the failure matters here.
        auto pane = open(block(A, {0}, c.fingerprint), c.path);
        EXPECT_EQ(pane->failure(), c.text) << c.path.toStdString();
        EXPECT_EQ(in<QLabel>(*pane, "source-failure")->text(), c.text);
        // Even when the PDF fails, the passage button still switches to the retrieved text.
        QTest::mouseClick(in<QAbstractButton>(*pane, "show-passage"), Qt::LeftButton);
        EXPECT_EQ(in<QPlainTextEdit>(*pane, "source-passage")->toPlainText(), "检索到的片段原文");
    }
}

TEST_F(SourcePaneTest, TheLocatedPageIsBookmarkedInOneClick)
{
    // A fresh profile for this test, so the bookmark record starts empty.
    TempFolder profile;
    ReadingMemory memory(profile.path());
    // No callback is given, so the pane writes the bookmark into memory itself.
    auto pane = open(block(A + B, {2}), folder->file("book.pdf"), PageBookmarks{&memory, {}});
    ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->isReady(); }));
    QTest::mouseClick(in<QAbstractButton>(*pane, "source-bookmark"), Qt::LeftButton);
    // The write is asynchronous, and the pane reports the page as bookmarked once it has landed.
    ASSERT_TRUE(spinUntil([&] { return pane->pageBookmarked(3); }));
    EXPECT_EQ(await(memory.read("doc-1")).bookmarks, QList<qint64>{3});
    // A page that is already bookmarked cannot be added again, so the button is disabled.
    EXPECT_FALSE(in<QAbstractButton>(*pane, "source-bookmark")->isEnabled());

    // A damaged record is left as it is and the pane says so.
    profile.write("reading/" + sha256Hex(QByteArray("doc-1")) + ".json", "{broken");
    // Moves to page 4, which is not bookmarked yet, so the press is a real write attempt against
    // the damaged record.
    pane->nextPage();
    pane->bookmarkPage();
    ASSERT_TRUE(spinUntil([&] { return !pane->bookmarkMessage().isEmpty(); }));
    EXPECT_EQ(pane->bookmarkMessage(), "阅读记录无法读取，原记录已保留；本次不会覆盖，请检查本机数据目录。");
    // The file still holds exactly the broken bytes, because the failed read kept the pane from
    // writing.
    EXPECT_EQ(profile.read("reading/" + sha256Hex(QByteArray("doc-1")) + ".json"), "{broken");

    // With the book open in the reader, the reader takes the page.
    QList<std::pair<QString, int>> taken;
    // With a callback, the pane hands the key and page to it instead of writing memory, and a true
    // result is enough to mark the page.
    auto viaReader = open(block(A + B, {2}), folder->file("book.pdf"),
                          PageBookmarks{&memory, [&](const QString& key, int page) {
                                            taken.append({key, page});
                                            return true;
                                        }});
    ASSERT_TRUE(spinUntil([&] { return viaReader->pdfView()->isReady(); }));
    viaReader->bookmarkPage();
    // The key is the book id, and the page is the located page 3.
    EXPECT_EQ(taken, (QList<std::pair<QString, int>>{{"doc-1", 3}}));
    EXPECT_TRUE(viaReader->pageBookmarked(3));
}

// One writer per record: with the book open in the reader, the pane's
// bookmark goes into the reader's position, and what the reader removes the
// pane shows as removed.
TEST_F(SourcePaneTest, ThePanesBookmarkGoesThroughTheOpenReader)
{
    TempFolder profile;
    ReadingMemory memory(profile.path());
    ReaderHeaderController header;
    // ManualTimers holds the reader's timers until the test fires them, so the reader saves only
    // on expireAll.
    ManualTimers timers;
    const AnswerBlock b = block(A + B, {2});
    BookReader reader(b.source.book, memory, header, [] {}, timers);
    reader.resize(700, 700);
    reader.show();
    // The pane opens only after the reader has restored its position, so the bookmark joins a
    // loaded state.
    ASSERT_TRUE(spinUntil([&] { return reader.isRestored(); }));
    // The callback accepts only a key that matches the reader's book and then lets the reader add
    // the page; any other key yields false.
    auto pane = open(b, folder->file("book.pdf"), PageBookmarks{&memory, [&](const QString& key, int page) {
                                                         return ReadingMemory::keyFor(reader.book()) == key
                                                             && reader.addBookmark(page);
                                                     }});
    ASSERT_TRUE(spinUntil([&] { return pane->pdfView()->isReady(); }));
    pane->bookmarkPage();
    // The bookmark is already in the reader's in-memory position, before any save.
    EXPECT_EQ(reader.position().bookmarks, QList<qint64>{3});
    EXPECT_TRUE(pane->pageBookmarked(3));
    // The reader's own pending save carries the page: nothing drops it.
    reader.go(5);
    // Moving to page 5 queues the reader's save; firing the timers and waiting for memory to go
    // idle writes it out, bookmark included.
    timers.expireAll();
    await(memory.idle());
    EXPECT_EQ(await(memory.read("doc-1")).bookmarks, QList<qint64>{3});

    reader.go(3);
    reader.toggleBookmark();   // removes page 3
    EXPECT_TRUE(reader.position().bookmarks.isEmpty());
    // The pane reflects the reader's removal without any call of its own, and its button becomes
    // usable again.
    EXPECT_FALSE(pane->pageBookmarked(3));
    EXPECT_TRUE(in<QAbstractButton>(*pane, "source-bookmark")->isEnabled());
    // Waiting for idle before reading makes sure the removal's save has reached the record.
    await(memory.idle());
    EXPECT_TRUE(await(memory.read("doc-1")).bookmarks.isEmpty());
}

// From an answer's source button to the pane beside the answers, and the
// same answers beside the open book in split mode.
TEST_F(SourcePaneTest, AnAnswersSourceOpensBesideItAndTheSplitWorkspaceHoldsBoth)
{
    TempFolder profile;
    // Loads a store in an empty profile, then gives it this single book.
    std::unique_ptr<AppStore> store = await(AppStore::load(profile.path()));
    const AnswerBlock b = block(A + B, {2});
    store->books = {b.source.book};
    auto home = std::make_unique<LibraryHome>(*store);
    home->resize(1400, 860);
    home->show();
    Turn turn;
    turn.question = "道可道，说的是什么？";
    turn.books = store->books;
    turn.blocks = {b};
    home->state().currentTurn = turn;
    // Setting the turn does not notify anyone; the changed signal makes the home render the answer
    // and its source button.
    Q_EMIT home->state().changed();
    auto* source = home->findChild<QAbstractButton*>("source-1");
    // The button appears only after that render, so the lookup is retried on each spin until it
    // exists.
    ASSERT_TRUE(spinUntil([&] { return source != nullptr || (source = home->findChild<QAbstractButton*>("source-1")); }));
    QTest::mouseClick(source, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        auto* pane = qobject_cast<ReaderPane*>(home->sourcePaneContent());
        return pane != nullptr && pane->pdfView()->isReady() && pane->pdfView()->viewComplete();
    }));
    EXPECT_TRUE(home->findChild<QWidget*>("source-pane")->isVisible());
    EXPECT_EQ(home->sourcePaneContent()->findChild<QLabel*>("source-status")->text(), "原句已在本地 PDF 第 3 页核对");
    // One pass of the event loop before the screenshot lets pending paints land.
    QTest::qWait(0);
    shoot(*home, "home-side-pane");

    // Too narrow for the side pane: the same source in a dialog, closed by its close button.
    home->state().closeSource();
    // With the side source closed, the same click at 1179 px opens a 900 px dialog instead of the
    // side pane, as the checks below show.
    home->resize(1179, 860);
    QTest::mouseClick(home->findChild<QAbstractButton*>("source-1"), Qt::LeftButton);
    // QPointer becomes null when the dialog is deleted, which is how the test observes the close.
    QPointer<QWidget> dialog = home->findChild<QWidget*>("source-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), 900);
    auto* inDialog = dialog->findChild<ReaderPane*>("reader-pane");
    ASSERT_NE(inDialog, nullptr);
    ASSERT_TRUE(spinUntil([&] { return inDialog->location().has_value(); }));
    QTest::mouseClick(inDialog->findChild<QAbstractButton*>("close-original"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return dialog.isNull(); }));
    home->resize(1400, 860);

    // Split: the book in the reader, the answers beside it.
    home->state().openBook(store->books[0]);
    // Mode 2 shows the reader and the answers together; mode 1, used later, shows the answers
    // only.
    home->state().setWorkspaceMode(2);
    ASSERT_TRUE(spinUntil([&] { return home->reader() && home->reader()->isRestored(); }));
    auto* workspace = home->findChild<ReadingWorkspace*>("reading-workspace");
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(spinUntil([&] { return workspace->mode() == 2; }));
    EXPECT_TRUE(home->findChild<QWidget*>("reading-divider")->isVisible());
    EXPECT_TRUE(home->findChild<QWidget*>("search-slot")->isVisible());
    EXPECT_TRUE(home->findChild<QWidget*>("reader-slot")->isVisible());
    ASSERT_TRUE(spinUntil([&] { return home->reader()->pdfView()->viewComplete(); }));
    shoot(*home, "home-split");

    // Answers only and back: the reader is the same one, on the same page.
    // The split's layout and the reader's refit to its narrower width come a
    // turn or two after the first complete frame: let them land first.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return home->reader()->pdfView()->viewComplete(); }));
    // The pointer is kept to show later that switching modes does not build a new reader.
    BookReader* reader = home->reader();
    reader->go(4);
    // Lets the jump to page 4 and any refit settle before the current page is read.
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    ASSERT_TRUE(spinUntil([&] { return reader->pdfView()->viewComplete(); }));
    // The page holding the viewport's centre: page 4 at the top, or the next
    // one when the narrow split makes pages shorter than half the viewport.
    const int shown = reader->currentPage();
    ASSERT_TRUE(shown == 4 || shown == 5) << shown;
    home->state().setWorkspaceMode(1);
    ASSERT_TRUE(spinUntil([&] { return workspace->mode() == 1; }));
    EXPECT_FALSE(home->findChild<QWidget*>("reader-slot")->isVisible());
    home->state().setWorkspaceMode(2);
    ASSERT_TRUE(spinUntil([&] { return workspace->mode() == 2; }));
    // Same pointer and same page after leaving the split and coming back, so mode 1 hid the reader
    // slot without destroying it.
    EXPECT_EQ(home->reader(), reader);
    EXPECT_EQ(reader->currentPage(), shown);
}

// Fixture for the text original pane; each test writes its own book.txt into dir, and open waits
// until the file is loaded or has failed.
class TextPaneTest : public ::testing::Test {
protected:
    std::unique_ptr<TextOriginalPane> open(const QString& quote, const QString& fingerprint = {})
    {
        AnswerBlock b;
        b.quote = quote;
        b.source.book = Book{"doc-t", "论语", dir.file("book.txt"), Book::importedColor, fingerprint, {}};
        // The pane reads dir's book.txt, which is also the path stored in the block's book.
        auto pane = std::make_unique<TextOriginalPane>(b, dir.file("book.txt"), [] {});
        pane->resize(520, 700);
        pane->show();
        EXPECT_TRUE(spinUntil([&] { return pane->isLoaded() || !pane->failure().isEmpty(); }));
        return pane;
    }
    QStringList lines(TextOriginalPane& pane) const
    {
        QStringList out;
        // Each text block of the pane's document is one shown line.
        for (QTextBlock b = pane.body()->document()->begin(); b.isValid(); b = b.next()) out.append(b.text());
        return out;
    }
    // The characters drawn with a background.
    QString marked(TextOriginalPane& pane) const
    {
        QString out;
        // Collects only the fragments whose format sets a background brush, which is how the pane
        // marks the quote.
        for (QTextBlock b = pane.body()->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().hasProperty(QTextFormat::BackgroundBrush)) out += it.fragment().text();
            }
        }
        return out;
    }

    TempFolder dir;
};

TEST_F(TextPaneTest, AVerbatimQuoteIsCheckedAndMarkedInItsContext)
{
    // 20000 characters before the quote and 30000 after are too many to show whole, so only
    // context around the match appears, with the partial-text note at the end.
    dir.write("book.txt", (QString(20000, u'文') + "子曰：学而时习之，不亦说乎？" + QString(30000, u'字')).toUtf8());
    auto pane = open("子曰：学而时习之，不亦说乎？");
    const QStringList shown = lines(*pane);
    EXPECT_EQ(shown.value(0), "引文已在本地原文核对");
    EXPECT_TRUE(shown.contains("原文上下文"));
    EXPECT_EQ(shown.last(), "当前展示部分原文；全文可在本地文件中阅读。");
    EXPECT_EQ(marked(*pane), "子曰：学而时习之，不亦说乎？");
}

TEST_F(TextPaneTest, ANormalisedMatchShowsTheBeginningAndANonMatchSaysSo)
{
    dir.write("book.txt", "序。\n子曰：学而时习之，不亦说乎？\n有朋自远方来。");
    // The space and the missing punctuation differ from the file, yet the quote still matches; the
    // marked text is taken from the file, so it includes the comma and stops before the question
    // mark.
    auto pane = open("学而时习之 不亦说乎");
    EXPECT_EQ(lines(*pane).value(0), "引文已在本地原文核对");
    // A short file is shown from its start, so neither the context heading nor the partial note
    // appears.
    EXPECT_TRUE(lines(*pane).contains("原文开头"));
    EXPECT_FALSE(lines(*pane).contains("当前展示部分原文；全文可在本地文件中阅读。"));
    EXPECT_EQ(marked(*pane), "学而时习之，不亦说乎");
    shoot(*pane, "text-pane");

    // A second pane on the same file, with a quote found nowhere in it.
    auto other = open("温故而知新");
    EXPECT_EQ(lines(*other).value(0), "引文未能逐字匹配，请对照原书");
    EXPECT_TRUE(marked(*other).isEmpty());
}

TEST_F(TextPaneTest, FailuresShowTheirOwnTexts)
{
    // The lone 0xE9 byte is not valid UTF-8, so reading fails even with no fingerprint.
    dir.write("book.txt", "caf\xe9");
    EXPECT_EQ(open("x")->failure(), "无法读取原文，请确认文件存在且使用 UTF-8 编码。");
    // With a fingerprint that doesn't match, the same undecodable file yields the mismatch text
    // instead, so that check is reported first.
    EXPECT_EQ(open("x", QString(64, 'd'))->failure(), "本地文件与入库原书不一致，请关联原文件。");
    // A missing file gets the same message as an undecodable one.
    QFile::remove(dir.file("book.txt"));
    auto missing = open("x");
    EXPECT_EQ(missing->findChild<QLabel*>("original-failure")->text(), "无法读取原文，请确认文件存在且使用 UTF-8 编码。");
}

TEST(ReadingWorkspace, TheDividerKeepsBothSlotsWideEnoughAndDoubleClickSplitsEvenly)
{
    auto* reader = new QWidget;
    auto* answers = new QWidget;
    ReadingWorkspace workspace(reader, answers);
    workspace.resize(1000, 600);
    workspace.setMode(2);
    workspace.show();
    // The divider is 12 px wide, so a 1000 px workspace leaves 988 px for the slots; each slot
    // keeps at least 320 of them.
    EXPECT_NEAR(ReadingWorkspace::minimumFraction(988), 320.0 / 988, 1e-12);
    // The starting share is half, so the reader gets qRound(494.0) = 494 px.
    EXPECT_EQ(reader->width(), qRound(0.5 * 988));
    EXPECT_EQ(workspace.divider()->geometry(), QRect(reader->width(), 0, 12, 600));
    EXPECT_EQ(workspace.divider()->toolTip(), "拖动调整宽度 · 双击恢复平分");

    QWidget* divider = workspace.divider();
    // Presses at the divider's middle and drags far to the left; the share stops at the reader's
    // minimum.
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(6, 300));
    QTest::mouseMove(divider, QPoint(-600, 300));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-600, 300));
    EXPECT_NEAR(workspace.ratio(), 320.0 / 988, 1e-9);
    // dragDivider moves the divider by a pixel offset; 2000 overshoots and stops at the answers'
    // minimum on the other side.
    workspace.dragDivider(2000);
    EXPECT_NEAR(workspace.ratio(), 1 - 320.0 / 988, 1e-9);
    // A double click resets the split to even.
    QTest::mouseDClick(divider, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(workspace.ratio(), 0.5);

    // At 2000 px, 320/1988 would allow about 0.16, yet the share stops at 0.3 and 0.7, so a fixed
    // bound on the share applies whenever it is the larger one.
    workspace.resize(2000, 600);
    workspace.dragDivider(-5000);
    EXPECT_DOUBLE_EQ(workspace.ratio(), 0.3);
    workspace.dragDivider(5000);
    EXPECT_DOUBLE_EQ(workspace.ratio(), 0.7);

    // Modes hide a slot without dropping it, and keep the share.
    workspace.setMode(1);
    EXPECT_FALSE(reader->isVisible());
    EXPECT_FALSE(divider->isVisible());
    // With the reader hidden, the answers take the full 2000 px, the divider's strip included.
    EXPECT_EQ(answers->width(), 2000);
    workspace.setMode(2);
    EXPECT_TRUE(reader->isVisible());
    EXPECT_DOUBLE_EQ(workspace.ratio(), 0.7);
    // 0.7 of 1988 is 1391.6, which rounds to 1392.
    EXPECT_EQ(reader->width(), qRound(0.7 * 1988));
}

} // namespace

// A scanned page has no text for the drawing engine: the quote a check
// found there is marked from the boxes of the words recognised on it.
TEST(ScannedSourcePane, TheQuoteIsMarkedFromTheRecognisedWords)
{
    TempFolder disk;
    TempFolder profile;
    // The test is skipped when the image-only PDF cannot be written.
    if (!writeImageOnlyPdf(disk.file("scan.pdf"), 4)) GTEST_SKIP() << "img2pdf is not installed";
    const QString path = disk.file("scan.pdf");
    // The digest ties the stored texts and the check to this exact file.
    const QString fingerprint = sha256HexOfFile(path);
    // The page as the engine read it: the quote in two words, over two of
    // the page's bars of print.
    PageTextStore store(profile.path());
    StoredPageTexts texts;
    texts.fingerprint = fingerprint;
    texts.stamp = FileStamp::of(path);
    texts.path = path;
    // Four pages, and only the second, index 1, has text; the word boxes are stored under key 2,
    // the same page number that the check and the pane report.
    texts.pages = QStringList{{}, QStringLiteral("知者不言言者不知塞其兑闭其门"), {}, {}};
    texts.recognisedWords.insert(2, {{QStringLiteral("知者不言言者不知"), QRectF(45, 120, 360, 13.5), 90},
                                     {QStringLiteral("塞其兑闭其门"), QRectF(45, 150, 360, 13.5), 90}});
    // Written and awaited before the library is built over the store.
    await(store.write(texts));
    auto library = std::make_shared<PageTextLibrary>(store);

    AnswerBlock block;
    block.text = "解读";
    // The punctuation in this quote is absent from the recognised text, yet the check below
    // already says Verified.
    block.quote = QStringLiteral("知者不言，言者不知。塞其兑，闭其门");
    block.source.id = "S1";
    block.source.book = Book{"scan", "道德经（扫描版）", path, Book::importedColor, fingerprint, {}};
    block.source.pages = {1};
    // A finished, verified check on page 2 with recognised set, so the pane marks the quote from
    // the stored word boxes rather than from the page's own text.
    QuoteCheck checked{QuoteCheck::State::Verified, 2, path, texts.stamp};
    checked.recognised = true;

    // The page hint of 1 is overridden by the check's page 2.
    ReaderPane pane(block, path, [] {}, {}, nullptr, checked, library);
    pane.resize(520, 820);
    pane.show();
    ASSERT_TRUE(spinUntil([&] { return pane.pdfView()->isReady() && !pane.pdfView()->highlights().isEmpty(); }));
    EXPECT_EQ(pane.currentPage(), 2);
    const QList<QPolygonF> marked = pane.pdfView()->highlights().value(0).polygons;
    // One polygon per recognised word, each bounded by exactly its stored box.
    ASSERT_EQ(marked.size(), 2);
    EXPECT_EQ(marked[0].boundingRect(), QRectF(45, 120, 360, 13.5));
    EXPECT_EQ(marked[1].boundingRect(), QRectF(45, 150, 360, 13.5));
    EXPECT_TRUE(pane.pdfView()->pageRect(2).contains(pane.pdfView()->highlightRect(0)));
    ASSERT_TRUE(spinUntil([&] { return pane.pdfView()->viewComplete(); }));
    saveScreenshot(&pane, "pane-scanned-page");
}
