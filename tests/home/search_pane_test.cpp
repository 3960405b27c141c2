// The full-text search beside the shelf: its own query field, so the shelf
// (title filter, selection, scroll) stays as the user left it while results
// are shown and after they close; the found pages as a list the keyboard
// walks, from Enter in the query to Enter on a page opening the reader there.
#include "home/book_list_model.h"
#include "home/book_shelf_view.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "home/search_hit_list.h"
#include "home/search_pane.h"
#include "home/search_results_view.h"
#include "home/shelf_panel.h"
#include "booktext/book_pages.h"
#include "reading/book_reader.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// A text book whose pages hold these texts, each filled up to a whole page.
QByteArray pagedText(const QStringList& pages)
{
    QString text;
    for (const QString& page : pages) text += page + QString(bookPages::pageLength - page.size(), QChar(u'文'));
    return text.toUtf8();
}

// What the user sees of the shelf.
struct ShelfAsSeen {
    QStringList rows;
    QString filter;
    QSet<QString> selected;
    int scroll = 0;
    QString emptyText;

    bool operator==(const ShelfAsSeen&) const = default;
};

void PrintTo(const ShelfAsSeen& shelf, std::ostream* out)
{
    QStringList selected(shelf.selected.begin(), shelf.selected.end());
    selected.sort();
    *out << "rows " << shelf.rows.join(u',').toStdString() << ", filter \"" << shelf.filter.toStdString() << "\", selected "
         << selected.join(u',').toStdString() << ", scroll " << shelf.scroll << ", empty \"" << shelf.emptyText.toStdString()
         << '"';
}

class SearchPaneTest : public ::testing::Test {
protected:
    SearchPaneTest()
    {
        QDir().mkpath(dir.file("books"));
        // "温故知新": 论语 pages 1 and 3, 孟子 page 2; the volumes hold none.
        dir.write("books/lunyu.txt", pagedText({QStringLiteral("温故知新，可以为师矣。"), QStringLiteral("学而时习之。"),
                                                QStringLiteral("再说一次：温故知新。")}));
        dir.write("books/mengzi.txt", pagedText({QStringLiteral("孟子见梁惠王。"), QStringLiteral("孟子也曾温故知新。")}));
        store = await(AppStore::load(dir.path()));
        store->books = {Book{"file_lun", "论语", dir.file("books/lunyu.txt"), Book::importedColor, {}, {}},
                        Book{"file_meng", "孟子", dir.file("books/mengzi.txt"), 0xFF8A8F00, {}, {}}};
        // Enough volumes for the shelf to scroll.
        for (int i = 1; i <= 16; ++i) {
            const QString name = QStringLiteral("books/juan%1.txt").arg(i);
            dir.write(name, QStringLiteral("第 %1 卷，别无他言。").arg(i).toUtf8());
            store->books.append(Book{QStringLiteral("file_juan%1").arg(i), QStringLiteral("史记 卷%1").arg(i), dir.file(name),
                                     0xFF4CAF50, {}, {}});
        }
        home = std::make_unique<LibraryHome>(*store);
        home->resize(1280, 800);
        home->show();
        home->activateWindow();
        EXPECT_TRUE(spinUntil([&] { return home->isActiveWindow(); }));
        const auto index = home->state().searchIndex->files();
        EXPECT_TRUE(spinUntil([&] { return index->indexedKeys().size() == store->books.size(); }, 60000));
        settleEvents();
    }

    ~SearchPaneTest() override { home.reset(); }

    HomeState& state() { return home->state(); }
    QLineEdit* query() { return home->searchPane()->queryField(); }
    QLineEdit* filter() { return home->findChild<ShelfPanel*>()->filterField(); }
    BookShelfView* shelfView() { return home->findChild<ShelfPanel*>()->bookView(); }
    SearchHitList* hits() { return home->searchResults()->hitList(); }
    bool searchShown() { return home->findChild<QStackedWidget*>("main-area")->currentWidget() == home->searchPane(); }

    ShelfAsSeen shelf()
    {
        ShelfAsSeen seen;
        auto* model = static_cast<BookListModel*>(shelfView()->model());
        for (int row = 0; row < model->rowCount(); ++row) seen.rows.append(model->book(row).id);
        seen.filter = filter()->text();
        seen.selected = state().selected;
        seen.scroll = shelfView()->verticalScrollBar()->value();
        seen.emptyText = shelfView()->emptyText();
        return seen;
    }

    // The shelf narrowed to the volumes, two books chosen (one of them not
    // shown by the filter) and scrolled to its end; the filter has the focus.
    void arrangeShelf()
    {
        filter()->setFocus();
        QTest::sendKeyEvent(QTest::Click, filter(), Qt::Key_unknown, QStringLiteral("卷"), Qt::NoModifier);
        state().clearSelection();
        state().toggleSelection("file_juan3");
        state().toggleSelection("file_meng");
        settleEvents();
        QScrollBar* bar = shelfView()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the shelf should scroll";
        bar->setValue(bar->maximum());
        settleEvents();
    }

    void openWithShortcut()
    {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : home.get(), Qt::Key_F,
                        Qt::ControlModifier | Qt::ShiftModifier);
        settleEvents();
    }

    void typeQuery(const QString& text)
    {
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, query(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->query == state().searchQuery.trimmed(); }));
        settleEvents();
    }

    void click(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settleEvents();
    }

    QString summary() { return home->findChild<QLabel*>("search-summary")->text(); }

    TempFolder dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<LibraryHome> home;
};

TEST_F(SearchPaneTest, TheShelfStaysAsItWasWhileResultsAreShownAndAfterTheyClose)
{
    arrangeShelf();
    const ShelfAsSeen before = shelf();
    ASSERT_EQ(before.rows.size(), 16);
    ASSERT_EQ(before.filter, QStringLiteral("卷"));

    struct Closing {
        const char* how;
        std::function<void()> close;
        bool focusBack;   // the focus goes back to the shelf's filter
    };
    const std::vector<Closing> closings = {
        {"Escape in the query", [&] { QTest::keyClick(query(), Qt::Key_Escape); }, true},
        {"Escape in the found pages", [&] {
             QTest::keyClick(query(), Qt::Key_Return);
             settleEvents();
             ASSERT_TRUE(hits()->hasFocus());
             QTest::keyClick(hits(), Qt::Key_Escape);
         }, true},
        {"the pane's 返回书架", [&] { click(home->findChild<QPushButton*>("close-search")); }, true},
        {"the shelf's 全文搜索", [&] { click(home->findChild<QPushButton*>("full-text-search")); }, false},
    };
    for (const Closing& closing : closings) {
        SCOPED_TRACE(closing.how);
        filter()->setFocus();
        openWithShortcut();
        ASSERT_TRUE(state().searching);
        EXPECT_TRUE(query()->hasFocus());
        EXPECT_EQ(shelf(), before);
        if (&closing == &closings.front()) saveScreenshot(home.get(), QStringLiteral("search-opened"));
        query()->clear();
        typeQuery(QStringLiteral("温故知新"));
        // Found in the two books selected when the query ran.
        ASSERT_EQ(state().searchResults->hits.size(), 1);
        EXPECT_TRUE(summary().startsWith(QStringLiteral("在所选 2 本书中找到 1 处")));
        EXPECT_TRUE(shelfView()->isVisible());
        EXPECT_EQ(shelf(), before);
        saveScreenshot(home.get(), QStringLiteral("search-beside-shelf"));

        closing.close();
        settleEvents();
        EXPECT_FALSE(state().searching);
        EXPECT_FALSE(searchShown());
        EXPECT_EQ(shelf(), before);
        if (closing.focusBack) {
            EXPECT_TRUE(filter()->hasFocus());
        }
    }
}

TEST_F(SearchPaneTest, ChangingTheSelectionKeepsTheResultsUntilTheQueryRunsAgain)
{
    state().clearSelection();
    state().toggleSelection("file_meng");
    settleEvents();
    openWithShortcut();
    typeQuery(QStringLiteral("温故知新"));
    ASSERT_EQ(state().searchResults->hits.size(), 1);
    QTest::keyClick(query(), Qt::Key_Return);
    settleEvents();
    ASSERT_TRUE(hits()->hasFocus());
    QWidget* found = hits()->currentWidget();
    ASSERT_NE(found, nullptr);

    for (const char* button : {"select-all", "clear-selection"}) {
        SCOPED_TRACE(button);
        click(home->findChild<QPushButton*>(button));
        // However long a search would take, none starts.
        spinUntil([] { return false; }, 300);
        settleEvents();
        EXPECT_TRUE(state().searching);
        EXPECT_TRUE(searchShown());
        ASSERT_TRUE(state().searchResults);
        EXPECT_EQ(state().searchResults->hits.size(), 1);
        EXPECT_TRUE(summary().startsWith(QStringLiteral("在所选 1 本书中找到 1 处")));
        EXPECT_EQ(hits()->currentWidget(), found);   // the same row, not a rebuilt list
        EXPECT_EQ(found->findChild<QLabel*>("hit-page")->text(), QStringLiteral("第 2 页"));
        QLabel* note = home->findChild<QLabel*>("search-scope-note");
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), QStringLiteral("书架上选择的书已改变，按回车在这些书中重新查找。"));
    }
    saveScreenshot(home.get(), QStringLiteral("search-selection-changed"));

    // Enter runs the query in the books chosen now (none: every book) and
    // lands on the first page found.
    query()->setFocus();
    QTest::keyClick(query(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->hits.size() == 3 && hits()->hasFocus(); }));
    settleEvents();
    EXPECT_TRUE(summary().startsWith(QStringLiteral("在全部 18 本书中找到 3 处")));
    EXPECT_FALSE(home->findChild<QLabel*>("search-scope-note")->isVisible());
    EXPECT_EQ(hits()->currentHit(), 0);
}

TEST_F(SearchPaneTest, EnterInTheQueryLandsOnTheFirstPageAndEnterThereOpensTheReaderAtIt)
{
    struct Case {
        const char* name;
        QString words;
        bool waitForResults;   // Enter after the results came, or before any search of these words
    };
    for (const Case& c : {Case{"after the results", QStringLiteral("温故知新"), true},
                          Case{"before the results", QStringLiteral("温故"), false}}) {
        SCOPED_TRACE(c.name);
        openWithShortcut();
        ASSERT_TRUE(query()->hasFocus());
        query()->clear();
        if (c.waitForResults) {
            typeQuery(c.words);
        } else {
            // The words put in at once, not typed (as an input method may): Enter searches them.
            query()->setText(c.words);
            ASSERT_NE(state().searchQuery, c.words);
        }
        QTest::keyClick(query(), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] { return hits()->hasFocus(); }));
        settleEvents();
        ASSERT_EQ(state().searchResults->hits.size(), 3);
        EXPECT_TRUE(state().searching);
        EXPECT_EQ(hits()->currentRow(), 0);
        EXPECT_EQ(hits()->currentHit(), 0);
        EXPECT_EQ(hits()->currentWidget(), home->findChild<QWidget*>("hit-0"));
        saveScreenshot(home.get(), QStringLiteral("search-first-hit"));

        // Up and Down walk the pages; Up from the first goes back to the query, Down from there into the pages.
        QTest::keyClick(hits(), Qt::Key_Down);
        EXPECT_EQ(hits()->currentRow(), 1);
        QTest::keyClick(hits(), Qt::Key_Up);
        EXPECT_EQ(hits()->currentRow(), 0);
        QTest::keyClick(hits(), Qt::Key_Up);
        EXPECT_TRUE(query()->hasFocus());
        QTest::keyClick(query(), Qt::Key_Down);
        ASSERT_TRUE(hits()->hasFocus());
        QTest::keyClick(hits(), Qt::Key_End);
        EXPECT_EQ(hits()->currentRow(), 2);
        QTest::keyClick(hits(), Qt::Key_Down);   // the last stays the last
        EXPECT_EQ(hits()->currentRow(), 2);
        QTest::keyClick(hits(), Qt::Key_Up);
        ASSERT_EQ(hits()->currentRow(), 1);

        // Enter opens the reader at that page: 论语 page 3.
        const qsizetype hit = hits()->currentHit();
        const SearchHit chosen = state().searchResults->hits[hit];
        ASSERT_EQ(state().bookForKey(chosen.key)->id, "file_lun");
        ASSERT_EQ(chosen.page, 3);
        QTest::keyClick(hits(), Qt::Key_Return);
        ASSERT_TRUE(spinUntil([&] {
            return home->reader() && home->reader()->objectName() == "reading-file_lun" && home->reader()->isLoaded();
        }));
        settleEvents();
        EXPECT_FALSE(state().searching);
        EXPECT_EQ(state().readerHit, hit);
        EXPECT_EQ(home->reader()->currentPage(), 3);
    }
}

} // namespace
