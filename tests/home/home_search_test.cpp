// The shelf's full-text search on screen: the search beside the book
// filter, results grouped by book, the reader at a result stepping through
// the others, and Escape back to the shelf as it was.
#include "core/digests.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "home/search_hit_list.h"
#include "home/search_pane.h"
#include "home/search_results_view.h"
#include "home/shelf_panel.h"
#include "reading/book_reader.h"
#include "reading/pdf_view.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/app_store.h"
#include "storage/file_stamp.h"
#include "storage/page_text_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Fixture with two books on disk: a three-page PDF and a text file. It loads the store from the
// temp folder, shows the home window, and waits until it is active and the shelf index holds both
// books, so each test starts with searchable content. Members are destroyed in reverse order
// (home, store, dir); the destructor drops the window first explicitly.
class HomeSearchTest : public ::testing::Test {
protected:
    HomeSearchTest()
    {
        const QString pdf = dir.file("books/lunyu.pdf");
        QDir().mkpath(dir.file("books"));
        // Page 2 splits the phrase 学而时习 across a line break, while page 3 has it on one line. The
        // first test relies on this for one highlight made of two polygons on page 2.
        writePdf(pdf,
                 {QStringLiteral("学而第一"), QStringLiteral("子曰：学而时\n习之，不亦说乎？\n有朋自远方来，不亦乐乎？"),
                  QStringLiteral("温故而知新，可以为师矣。\n学而时习之，又见于此页。")},
                 PdfFont::UnembeddedSong);
        // 2,500 code units of filler come before the phrase. The tests expect the text book's
        // match on its page 2, so it is not on the first page.
        const QString text = QString(2500, QChar(u'文')) + QStringLiteral("第二页上也说：学而时习之，温故知新。");
        dir.write("books/notes.txt", text.toUtf8());
        store = await(AppStore::load(dir.path()));
        store->books = {Book{"file_pdf", "论语", pdf, Book::importedColor, sha256HexOfFile(pdf), {}},
                        Book{"file_txt", "读书札记", dir.file("books/notes.txt"), 0xFF8A8F00, {}, {}}};
        home = std::make_unique<LibraryHome>(*store);
        home->resize(1280, 800);
        home->show();
        // Window shortcuts (Ctrl+Shift+F, Escape) need the window active.
        home->activateWindow();
        // Ctrl+Shift+F and Escape are window shortcuts, so the window must be active before any
        // test sends them.
        EXPECT_TRUE(spinUntil([&] { return home->isActiveWindow(); }));
        const auto index = home->state().searchIndex->files();
        // Waits up to 60 s for both books to be indexed. A book not yet indexed is reported as
        // pending instead of being searched, as the pending test shows.
        EXPECT_TRUE(spinUntil([&] { return index->indexedKeys().size() == 2; }, 60000));
    }

    ~HomeSearchTest() override { home.reset(); }

    HomeState& state() { return home->state(); }
    QLineEdit* field() { return home->searchPane()->queryField(); }
    QLineEdit* filter() { return home->findChild<ShelfPanel*>()->filterField(); }

    void typeQuery(const QString& text)
    {
        // Each character goes in as a key event carrying text with Key_unknown, so the field
        // receives it as typed input rather than as a shortcut.
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, field(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        // Waits until results exist for the trimmed current query, so a caller never reads the
        // results of an earlier or partial query.
        ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->query == state().searchQuery.trimmed(); }));
        settleEvents();
    }

    template <typename W = QWidget>
    W* find(const QString& name)
    {
        // On a miss this records a failure naming the widget and returns nullptr; EXPECT rather
        // than ASSERT lets the helper return a value.
        W* widget = home->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    TempFolder dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<LibraryHome> home;
};

// Opens search with the shortcut and types 学而时习. It checks the three results, opens the second one
// in the PDF reader, steps to the text book and back, then reopens search and uses Enter twice to
// open the first result.
TEST_F(HomeSearchTest, FindsThePagesOfEveryBookAndOpensTheReaderAtEach)
{
    QTest::keyClick(home.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    settleEvents();
    ASSERT_TRUE(state().searching);
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(home->findChild<QStackedWidget*>("main-area")->currentWidget(), home->searchPane());
    typeQuery(QStringLiteral("学而时习"));

    // Exact matches: the PDF's page 2 (across a line break) and page 3, the
    // text book's page 2 (after 2,500 code units).
    const SearchResults& results = *state().searchResults;
    // Hits come out grouped by book in shelf order, then by page: PDF page 2, PDF page 3, text
    // page 2.
    ASSERT_EQ(results.hits.size(), 3);
    EXPECT_EQ(results.hits[0].page, 2);
    EXPECT_EQ(results.hits[1].page, 3);
    EXPECT_EQ(results.hits[2].page, 2);
    EXPECT_EQ(state().bookForKey(results.hits[2].key)->id, "file_txt");
    EXPECT_TRUE(find<QLabel>("search-summary")->text().startsWith(QStringLiteral("在全部 2 本书中找到 3 处 · 用时 ")));
    QWidget* first = find("hit-0");
    EXPECT_EQ(first->findChild<QLabel*>("hit-page")->text(), QStringLiteral("第 2 页"));
    // hit-0 is the page where a line break splits the phrase; the check accepts a highlight span
    // that closes after either 学而 or the whole phrase.
    EXPECT_TRUE(first->findChild<QLabel*>("hit-snippet")->text().contains(QStringLiteral("学而</span>")) ||
                first->findChild<QLabel*>("hit-snippet")->text().contains(QStringLiteral("学而时习</span>")));
    saveScreenshot(home.get(), QStringLiteral("search-results"));

    // A click opens the reader at the page with the match highlighted.
    QWidget* second = find("hit-1");
    QTest::mouseClick(second, Qt::LeftButton, {}, second->rect().center());
    // The reader's object name carries the book id, which is how the test tells which book is
    // open.
    ASSERT_TRUE(spinUntil([&] { return home->reader() && home->reader()->objectName() == "reading-file_pdf"; }));
    BookReader* reader = home->reader();
    bool shown = false;
    QObject::connect(reader, &BookReader::matchShown, [&shown] { shown = true; });
    ASSERT_TRUE(spinUntil([&] { return shown; }, 60000));
    // Opening a hit leaves search mode while keeping the results for the hits bar.
    EXPECT_FALSE(state().searching);
    EXPECT_EQ(reader->currentPage(), 3);
    ASSERT_FALSE(reader->pdfView()->highlights().isEmpty());
    EXPECT_EQ(reader->pdfView()->highlights().first().page, 3);
    ASSERT_TRUE(home->hitsBar()->isVisible());
    // The bar counts within the open book: this is its second of two matches, over two pages, and
    // the reader is on page 3.
    EXPECT_EQ(find<QLabel>("search-hits-text")->text(), QStringLiteral("“学而时习” 第 2 / 2 处 · 共 2 页 2 处 · 第 3 页"));
    ASSERT_TRUE(spinUntil([&] { return reader->pdfView()->viewComplete(); }));
    saveScreenshot(home.get(), QStringLiteral("search-reader-pdf"));

    // 下一处: the text book, its page 2, the match selected on the page.
    QTest::mouseClick(find<QPushButton>("next-hit"), Qt::LeftButton);
    // Waits for both the switch to the text reader and its load, since the match selection exists
    // only once the text is loaded.
    ASSERT_TRUE(spinUntil([&] {
        return home->reader() && home->reader()->objectName() == "reading-file_txt" && home->reader()->isLoaded();
    }));
    settleEvents();
    reader = home->reader();
    EXPECT_EQ(reader->currentPage(), 2);
    const QList<QTextEdit::ExtraSelection> marks = reader->textView()->extraSelections();
    // Exactly one extra selection, covering the match text itself.
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.selectedText(), QStringLiteral("学而时习"));
    // The text hit is the last of the three, so there is no next one.
    EXPECT_FALSE(find<QPushButton>("next-hit")->isEnabled());
    saveScreenshot(home.get(), QStringLiteral("search-reader-text"));

    // 上一处 goes back to the PDF; Enter in the search goes to the first result, Enter there opens it.
    QTest::mouseClick(find<QPushButton>("previous-hit"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return home->reader() && home->reader()->objectName() == "reading-file_pdf" && home->reader()->isRestored(); }));
    settleEvents();
    // readerHit is the zero-based index into the results; 1 is the PDF's page-3 hit.
    EXPECT_EQ(state().readerHit, 1);
    // Reopening search shows the same query's results again without retyping.
    QTest::keyClick(home.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    settleEvents();
    ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->query == QStringLiteral("学而时习"); }));
    bool again = false;
    // The first hit is in the same PDF, and the test expects the reader already open to show it,
    // so it listens on that reader.
    QObject::connect(home->reader(), &BookReader::matchShown, [&again] { again = true; });
    QTest::keyClick(field(), Qt::Key_Return);
    settleEvents();
    // Return in the query field opens nothing: it moves focus to the hit list, and Return there
    // opens the selected result.
    ASSERT_TRUE(home->searchResults()->hitList()->hasFocus());
    QTest::keyClick(home->searchResults()->hitList(), Qt::Key_Return);
    settleEvents();
    EXPECT_FALSE(state().searching);
    EXPECT_EQ(state().readerHit, 0);
    // The match across the line break is highlighted on both lines of page 2.
    ASSERT_TRUE(spinUntil([&] { return again; }, 60000));
    reader = home->reader();
    EXPECT_EQ(reader->currentPage(), 2);
    ASSERT_EQ(reader->pdfView()->highlights().size(), 1);
    EXPECT_EQ(reader->pdfView()->highlights().first().page, 2);
    // One polygon for each line the split match covers.
    EXPECT_EQ(reader->pdfView()->highlights().first().polygons.size(), 2);
    ASSERT_TRUE(spinUntil([&] { return reader->pdfView()->viewComplete(); }));
    saveScreenshot(home.get(), QStringLiteral("search-reader-pdf-line-break"));
}

TEST_F(HomeSearchTest, EscapeBringsTheShelfBackAsItWas)
{
    // The filter 论 matches 论语 only. The selection is then set to just the text book, which the
    // filter hides.
    QTest::sendKeyEvent(QTest::Click, filter(), Qt::Key_unknown, QStringLiteral("论"), Qt::NoModifier);
    state().clearSelection();
    state().toggleSelection("file_txt");
    settleEvents();
    ASSERT_EQ(state().filter, QStringLiteral("论"));
    QTest::mouseClick(find<QPushButton>("full-text-search"), Qt::LeftButton);
    settleEvents();
    // Search opens with an empty query showing its placeholder, whatever the filter holds.
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("全文搜索：输入词句"));
    typeQuery(QStringLiteral("温故"));
    // Only the selected text book is searched.
    ASSERT_EQ(state().searchResults->hits.size(), 1);
    EXPECT_EQ(state().bookForKey(state().searchResults->hits[0].key)->id, "file_txt");
    EXPECT_TRUE(find<QLabel>("search-summary")->text().startsWith(QStringLiteral("在所选 1 本书中找到 1 处")));

    QTest::keyClick(field(), Qt::Key_Escape);
    settleEvents();
    EXPECT_FALSE(state().searching);
    // Escape restores the filter text, the selection and the chat view exactly as they were before
    // search.
    EXPECT_EQ(filter()->text(), QStringLiteral("论"));
    EXPECT_EQ(state().selected, QSet<QString>{"file_txt"});
    EXPECT_NE(home->findChild<QStackedWidget*>("main-area")->currentWidget(), home->searchPane());
    EXPECT_EQ(find<QLabel>("top-bar-title")->text(), QStringLiteral("与书对话"));
}

TEST_F(HomeSearchTest, ARemovedBookLeavesTheResults)
{
    state().openSearch();
    typeQuery(QStringLiteral("学而时习"));
    ASSERT_EQ(state().searchResults->hits.size(), 3);
    // The PDF is taken off store->books before bookManaged is called with true. Its two hits then
    // drop out of the live results, and its key leaves the index.
    const Book removed = store->books.takeFirst();
    state().bookManaged(removed, true, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->hits.size() == 1; }));
    EXPECT_EQ(state().bookForKey(state().searchResults->hits[0].key)->id, "file_txt");
    const auto index = state().searchIndex->files();
    ASSERT_TRUE(spinUntil([&] { return index->indexedKeys().size() == 1; }));
}

TEST_F(HomeSearchTest, BooksStillBeingIndexedAreToldAndJoinTheResultsWhenIndexed)
{
    // A book put on the shelf whose page texts are still to be read.
    const QString pdf = dir.file("books/later.pdf");
    const QStringList pages = {QStringLiteral("后来的书里也说学而时习")};
    writePdf(pdf, pages, PdfFont::UnembeddedSong);
    // A PDF with no stored page texts yet; bookManaged with false puts it on the shelf.
    const Book later{"file_later", "后来的书", pdf, Book::importedColor, sha256HexOfFile(pdf), {}};
    store->books.append(later);
    state().bookManaged(later, false, std::nullopt);
    state().clearSelection();   // every book searched
    state().openSearch();
    typeQuery(QStringLiteral("学而时习"));
    EXPECT_EQ(state().searchResults->hits.size(), 3);
    // It is counted as pending rather than searched, and the pending label states one book.
    EXPECT_EQ(state().searchResults->pending, 1);
    QLabel* pending = find<QLabel>("search-pending");
    EXPECT_TRUE(pending->isVisible());
    EXPECT_EQ(pending->text(), QStringLiteral("另有 1 本书正在建立索引"));
    saveScreenshot(home.get(), QStringLiteral("search-pending"));

    // Its page texts come in: the results take its page by themselves.
    store->pageTexts.files()->write(StoredPageTexts{later.contentHash(), FileStamp::of(pdf), pages, pdf});
    ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->hits.size() == 4; }, 60000));
    settleEvents();
    EXPECT_EQ(state().searchResults->pending, 0);
    EXPECT_FALSE(pending->isVisible());
    // The new book's hit comes after the others, at index 3.
    EXPECT_EQ(state().bookForKey(state().searchResults->hits[3].key)->id, "file_later");
}

TEST_F(HomeSearchTest, AMatchInTheOtherCharacterFormSaysWhichFormThePageHas)
{
    state().openSearch();
    // A traditional-form query matches the simplified text on every page. Each hit is flagged
    // otherForm and labelled with the form the page uses, and the snippet highlights the page's
    // own characters.
    typeQuery(QStringLiteral("學而時習"));
    const SearchResults& results = *state().searchResults;
    ASSERT_EQ(results.hits.size(), 3);
    for (const SearchHit& hit : results.hits) EXPECT_TRUE(hit.otherForm);
    QWidget* first = find("hit-0");
    ASSERT_NE(first->findChild<QLabel*>("hit-form"), nullptr);
    EXPECT_EQ(first->findChild<QLabel*>("hit-form")->text(), QStringLiteral("（简体写法）"));
    EXPECT_TRUE(first->findChild<QLabel*>("hit-snippet")->text().contains(QStringLiteral("学而时习</span>")));
    saveScreenshot(home.get(), QStringLiteral("search-other-form"));
    // As written, no note.
    field()->clear();
    typeQuery(QStringLiteral("学而时习"));
    // Querying in the page's own form shows no form label.
    EXPECT_EQ(find("hit-0")->findChild<QLabel*>("hit-form"), nullptr);
}

} // namespace
