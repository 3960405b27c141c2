// The reader at a full-text search result counts and steps through every
// occurrence of the query, not the pages: the bar says where it stands among
// the book's occurrences and how many there are on how many pages, and the
// page shown has each of its occurrences highlighted, the current one apart.
#include "core/digests.h"
#include "home/home_state.h"
#include "home/library_home.h"
#include "home/search_hit_steps.h"
#include "booktext/book_pages.h"
#include "reading/book_reader.h"
#include "reading/pdf_view.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/pdf_fixtures.h"
#include "support/screen_helpers.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Pages as a reader sees them: `occurrences` per hit, in the order given.
QList<SearchHit> hitsOf(const QList<std::tuple<QString, int, int>>& pages)
{
    QList<SearchHit> hits;
    for (const auto& [key, page, occurrences] : pages) {
        SearchHit hit;
        hit.key = key;
        hit.page = page;
        hit.occurrences = occurrences;
        hits.append(hit);
    }
    return hits;
}

TEST(HitStepsTest, WalksBookByBookPageByPageAndStopsAtEitherEnd)
{
    // Ranked as the search ranks them: book a's page 9 (the other character
    // form) after book b, its page 11 (characters apart) last.
    const QList<SearchHit> hits = hitsOf({{"a", 5, 2}, {"a", 2, 1}, {"b", 4, 1}, {"a", 9, 1}, {"a", 11, 0}});
    const HitSteps steps(hits);
    const QList<HitStop> walk = {{1, 0}, {0, 0}, {0, 1}, {3, 0}, {2, 0}};
    for (qsizetype i = 0; i < walk.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps.step(walk[i], 1), i + 1 < walk.size() ? std::optional(walk[i + 1]) : std::nullopt);
        EXPECT_EQ(steps.step(walk[i], -1), i > 0 ? std::optional(walk[i - 1]) : std::nullopt);
    }
    // Where each stands in its book, and the book's totals.
    struct Case {
        HitStop at;
        int position;
        int occurrences;
        int pages;
    };
    const QList<Case> places = {{{1, 0}, 1, 4, 3}, {{0, 1}, 3, 4, 3}, {{3, 0}, 4, 4, 3}, {{2, 0}, 1, 1, 1},
                                {{4, 0}, 0, 4, 3}};
    for (const Case& c : places) {
        const HitSteps::Place place = steps.placeOf(c.at);
        EXPECT_EQ(place.position, c.position) << c.at.hit << "/" << c.at.occurrence;
        EXPECT_EQ(place.occurrences, c.occurrences);
        EXPECT_EQ(place.pages, c.pages);
    }
    // A page without an occurrence steps to the nearest either side.
    EXPECT_EQ(steps.step({4, 0}, -1), std::optional(HitStop{3, 0}));
    EXPECT_EQ(steps.step({4, 0}, 1), std::optional(HitStop{2, 0}));
}

// A PDF with "温故知新" 11 times on 8 pages (three on page 5, two on page 2,
// one across a line break on page 3, one in traditional characters on page
// 9), a page holding its characters apart (11), and a text book with it
// twice on its first page and three times on its second.
class SearchOccurrencesTest : public ::testing::Test {
protected:
    static inline const QString query = QStringLiteral("温故知新");

    SearchOccurrencesTest()
    {
        QDir().mkpath(dir.file("books"));
        const QString pdf = dir.file("books/lunyu.pdf");
        writePdf(pdf,
                 {QStringLiteral("论语选读"), QStringLiteral("子曰：温故知新，可以为师矣。\n又曰：温故知新。"),
                  QStringLiteral("学而时习之，温故\n知新，不亦说乎？"), QStringLiteral("有朋自远方来，不亦乐乎？"),
                  QStringLiteral("温故知新其一。\n温故知新其二。\n温故知新其三。"), QStringLiteral("其六：温故知新。"),
                  QStringLiteral("其七：温故知新。"), QStringLiteral("其八：温故知新。"), QStringLiteral("其九：溫故知新。"),
                  QStringLiteral("其十：温故知新。"), QStringLiteral("温故而知新者，可以为师。"),
                  QStringLiteral("人不知而不愠，不亦君子乎？")},
                 PdfFont::UnembeddedSong);
        const QString head = QStringLiteral("开卷温故知新。");
        const QString tail = QStringLiteral("掩卷又温故知新。");
        const QString first = head + QString(bookPages::pageLength - head.size() - tail.size(), QChar(u'文')) + tail;
        const QString second = QStringLiteral("子曰：温故知新。\n再说温故\n知新。\n三说温故知新。\n");
        dir.write("books/notes.txt", (first + second).toUtf8());
        store = await(AppStore::load(dir.path()));
        store->books = {Book{"file_pdf", "论语", pdf, Book::importedColor, sha256HexOfFile(pdf), {}},
                        Book{"file_txt", "读书札记", dir.file("books/notes.txt"), 0xFF8A8F00, {}, {}}};
        home = std::make_unique<LibraryHome>(*store);
        home->resize(1280, 800);
        home->show();
        const auto index = home->state().searchIndex->files();
        EXPECT_TRUE(spinUntil([&] { return index->indexedKeys().size() == 2; }, 60000));
        state().openSearch();
        state().setSearchQuery(query);
        EXPECT_TRUE(spinUntil([&] { return state().searchResults && state().searchResults->query == query; }, 60000));
        settleEvents();
    }

    ~SearchOccurrencesTest() override { home.reset(); }

    HomeState& state() { return home->state(); }
    QString barText() { return home->findChild<QLabel*>("search-hits-text")->text(); }
    QPushButton* button(const QString& name) { return home->findChild<QPushButton*>(name); }

    qsizetype hitOn(const QString& id, int page)
    {
        const QList<SearchHit>& hits = state().searchResults->hits;
        for (qsizetype i = 0; i < hits.size(); ++i) {
            if (hits[i].page == page && state().bookForKey(hits[i].key)->id == id) return i;
        }
        return -1;
    }

    // The reader shows `id` at `page`, its occurrences there highlighted
    // (`marks` of them), the `current`-th set apart.
    bool shows(const QString& id, int page, int marks, int current)
    {
        BookReader* reader = home->reader();
        if (!reader || reader->objectName() != "reading-" + id || reader->currentPage() != page) return false;
        if (reader->isPdf() ? !reader->pdfView() : !reader->textView()) return false;
        if (reader->isPdf()) {
            const QList<PdfView::Highlight>& shown = reader->pdfView()->highlights();
            if (shown.size() != marks) return false;
            for (qsizetype i = 0; i < shown.size(); ++i) {
                if (shown[i].page != page || shown[i].current != (i == current)) return false;
            }
            return true;
        }
        // Each occurrence's marks (one per line it stands on) spell the query.
        const QStringList texts = textOccurrences(reader, current);
        return texts.size() == marks && texts.count(query) == marks;
    }

    // The text view's marks as occurrences: the text each spells, in page
    // order; a mark in the wrong colour for `current` spells nothing.
    static QStringList textOccurrences(BookReader* reader, int current)
    {
        QStringList texts;
        for (const QTextEdit::ExtraSelection& mark : reader->textView()->extraSelections()) {
            const int index = mark.format.property(BookReader::occurrenceProperty).toInt();
            const QColor wanted = index == current ? PdfView::currentMarkerColour() : PdfView::markerColour();
            if (mark.format.background().color() != wanted) return {};
            while (texts.size() <= index) texts.append(QString());
            texts[index] += mark.cursor.selectedText();
        }
        return texts;
    }

    struct Stop {
        QString id;
        int page;
        int marks;
        int current;
        QString bar;
    };

    void expectAt(const Stop& stop)
    {
        ASSERT_TRUE(spinUntil([&] { return shows(stop.id, stop.page, stop.marks, stop.current); }, 60000))
            << stop.bar.toStdString();
        settleEvents();
        EXPECT_EQ(barText(), stop.bar);
    }

    TempFolder dir;
    std::unique_ptr<AppStore> store;
    std::unique_ptr<LibraryHome> home;
};

TEST_F(SearchOccurrencesTest, TheIndexCountsTheOccurrencesOfEachPage)
{
    QHash<int, int> pdf;
    for (const SearchHit& hit : state().searchResults->hits) {
        if (state().bookForKey(hit.key)->id == "file_pdf") pdf.insert(hit.page, hit.occurrences);
    }
    const QHash<int, int> expected = {{2, 2}, {3, 1}, {5, 3}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 0}};
    EXPECT_EQ(pdf, expected);
}

TEST_F(SearchOccurrencesTest, StepsThroughEveryOccurrenceForwardAndBack)
{
    const auto bar = [](int position, int total, int pages, int page) {
        return QStringLiteral("“温故知新” 第 %1 / %2 处 · 共 %3 页 %2 处 · 第 %4 页").arg(position).arg(total).arg(pages).arg(page);
    };
    // Page by page in the PDF (the other character form on page 9 in its
    // place), on into the text book.
    const QList<Stop> walk = {
        {"file_pdf", 2, 2, 0, bar(1, 11, 8, 2)},  {"file_pdf", 2, 2, 1, bar(2, 11, 8, 2)},
        {"file_pdf", 3, 1, 0, bar(3, 11, 8, 3)},  {"file_pdf", 5, 3, 0, bar(4, 11, 8, 5)},
        {"file_pdf", 5, 3, 1, bar(5, 11, 8, 5)},  {"file_pdf", 5, 3, 2, bar(6, 11, 8, 5)},
        {"file_pdf", 6, 1, 0, bar(7, 11, 8, 6)},  {"file_pdf", 7, 1, 0, bar(8, 11, 8, 7)},
        {"file_pdf", 8, 1, 0, bar(9, 11, 8, 8)},  {"file_pdf", 9, 1, 0, bar(10, 11, 8, 9)},
        {"file_pdf", 10, 1, 0, bar(11, 11, 8, 10)}, {"file_txt", 1, 2, 0, bar(1, 5, 2, 1)},
        {"file_txt", 1, 2, 1, bar(2, 5, 2, 1)},   {"file_txt", 2, 3, 0, bar(3, 5, 2, 2)},
        {"file_txt", 2, 3, 1, bar(4, 5, 2, 2)},   {"file_txt", 2, 3, 2, bar(5, 5, 2, 2)},
    };
    state().openHit(hitOn("file_pdf", 2));
    expectAt(walk.first());
    EXPECT_FALSE(button("previous-hit")->isEnabled());
    // The line break on page 3 is crossed: one occurrence, two lines marked.
    for (qsizetype i = 1; i < walk.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(button("next-hit")->isEnabled());
        QTest::mouseClick(button("next-hit"), Qt::LeftButton);
        expectAt(walk[i]);
        if (walk[i].id == "file_pdf" && walk[i].page == 3) {
            EXPECT_EQ(home->reader()->pdfView()->highlights().first().polygons.size(), 2);
        }
        if (walk[i].id == "file_pdf" && walk[i].page == 5 && walk[i].current == 2) {
            ASSERT_TRUE(spinUntil([&] { return home->reader()->pdfView()->viewComplete(); }));
            saveScreenshot(home.get(), QStringLiteral("search-occurrences-pdf"));
        }
    }
    // The last: nothing further, and asking changes nothing.
    EXPECT_FALSE(button("next-hit")->isEnabled());
    const int opened = state().hitsOpened;
    state().stepHit(1);
    EXPECT_EQ(state().hitsOpened, opened);
    for (qsizetype i = walk.size() - 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(button("previous-hit")->isEnabled());
        QTest::mouseClick(button("previous-hit"), Qt::LeftButton);
        expectAt(walk[i]);
    }
    EXPECT_FALSE(button("previous-hit")->isEnabled());
    state().stepHit(-1);
    EXPECT_EQ(state().hitsOpened, opened + qsizetype(walk.size()) - 1);
}

TEST_F(SearchOccurrencesTest, TheTextViewMarksEveryOccurrenceOfItsPage)
{
    state().openHit(hitOn("file_txt", 2));
    expectAt({"file_txt", 2, 3, 0, QStringLiteral("“温故知新” 第 3 / 5 处 · 共 2 页 5 处 · 第 2 页")});
    QTest::mouseClick(button("next-hit"), Qt::LeftButton);
    expectAt({"file_txt", 2, 3, 1, QStringLiteral("“温故知新” 第 4 / 5 处 · 共 2 页 5 处 · 第 2 页")});
    // The one across the line break is marked on each of its two lines.
    const QList<QTextEdit::ExtraSelection> marks = home->reader()->textView()->extraSelections();
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks[1].cursor.selectedText(), QStringLiteral("温故"));
    EXPECT_EQ(marks[2].cursor.selectedText(), QStringLiteral("知新"));
    saveScreenshot(home.get(), QStringLiteral("search-occurrences-text"));
}

TEST_F(SearchOccurrencesTest, APageWithoutTheQueryStepsToTheNearestOccurrence)
{
    // Page 11 holds the characters apart: no occurrence, no position.
    state().openHit(hitOn("file_pdf", 11));
    ASSERT_TRUE(spinUntil([&] { return home->reader() && home->reader()->currentPage() == 11; }, 60000));
    settleEvents();
    EXPECT_EQ(barText(), QStringLiteral("“温故知新” 共 8 页 11 处 · 第 11 页"));
    QTest::mouseClick(button("previous-hit"), Qt::LeftButton);
    expectAt({"file_pdf", 10, 1, 0, QStringLiteral("“温故知新” 第 11 / 11 处 · 共 8 页 11 处 · 第 10 页")});
}

} // namespace
