// The composer and the heading above an answer: a new book that landed
// unselected, a question cut at its limit, a long question folded.
#include "home/folded_heading.h"
#include "home/home_screen_fixture.h"
#include "imports/import_controller.h"
#include "home/question_composer.h"

#include <QPushButton>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// An import finishing: its book joins the shelf and the controller says so.
void land(HomeState& state, const Book& book)
{
    state.store.books.append(book);
    Q_EMIT state.imports->changed();
}

TEST_F(HomeScreenTest, ABookThatLandsUnselectedIsShownUnderTheComposer)
{
    clickBook("file_c");   // 伤寒论 and 脾胃论 stay selected
    ASSERT_EQ(state().selected.size(), 2);
    EXPECT_FALSE(find("new-books")->isVisible());

    land(state(), Book{"file_d", "金匮要略", "/books/d.pdf", Book::importedColor, {}, {}});
    settle();
    EXPECT_FALSE(state().selected.contains("file_d"));   // the selection the user made holds
    ASSERT_TRUE(find("new-books")->isVisible());
    EXPECT_EQ(find<QLabel>("new-books-note")->text(), "新书未选中：《金匮要略》");
    shoot("new-book-unselected");
    click("include-new-books");
    EXPECT_TRUE(state().selected.contains("file_d"));
    EXPECT_EQ(state().selected.size(), 3);
    EXPECT_FALSE(find("new-books")->isVisible());

    // Any change of the selection by the user dismisses the note as well.
    land(state(), Book{"file_e", "温病条辨", "/books/e.pdf", Book::importedColor, {}, {}});
    settle();
    EXPECT_TRUE(find("new-books")->isVisible());
    clickBook("file_a");
    EXPECT_FALSE(find("new-books")->isVisible());
    EXPECT_FALSE(state().selected.contains("file_e"));

    // With nothing selected a new book is no surprise: no note.
    click("clear-selection");
    land(state(), Book{"file_f", "本草纲目", "/books/f.pdf", Book::importedColor, {}, {}});
    settle();
    EXPECT_FALSE(find("new-books")->isVisible());
}

TEST_F(HomeScreenTest, AQuestionCutAtItsLimitIsToldAtOnce)
{
    auto* field = find<QPlainTextEdit>("question");
    EXPECT_FALSE(find("question-cut")->isVisible());
    QString pasted;
    while (pasted.size() < 1700) pasted += QStringLiteral("太阳病的脉象与恶寒如何辨别，");
    pasted += QStringLiteral("最后请总结。");
    field->setFocus();
    field->insertPlainText(pasted);
    settle();
    EXPECT_EQ(field->toPlainText().size(), 1500);
    EXPECT_EQ(state().question.size(), 1500);
    ASSERT_TRUE(find("question-cut")->isVisible());
    EXPECT_EQ(find<QLabel>("question-cut")->text(), "问题最多 1500 个字符，超出的部分已截去，请检查结尾。");
    shoot("question-cut");

    // Once the text is under the limit again the line goes.
    QTest::keyClick(field, Qt::Key_Backspace);
    settle();
    EXPECT_FALSE(find("question-cut")->isVisible());
}

TEST_F(HomeScreenTest, ALongQuestionShowsThreeLinesUntilExpanded)
{
    Turn turn;
    turn.question = QString(400, QChar(u'问'));
    turn.books = {store->books[0]};
    turn.costOperation = QStringLiteral("qa-long");
    state().currentTurn = turn;
    Q_EMIT state().changed();
    settle();
    auto* heading = find<QLabel>("answer-heading");
    auto* toggle = find<QPushButton>("expand-heading");
    ASSERT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), "展开");
    EXPECT_EQ(heading->text().count(u'\n'), 2);
    EXPECT_TRUE(heading->text().endsWith(u'…'));
    EXPECT_LE(heading->heightForWidth(heading->width()), QFontMetrics(heading->font()).lineSpacing() * 3 + 8);
    shoot("long-question-folded");

    click("expand-heading");
    EXPECT_EQ(heading->text(), turn.question);
    EXPECT_EQ(toggle->text(), "收起");
    click("expand-heading");
    EXPECT_EQ(heading->text().count(u'\n'), 2);

    // A short question has no fold.
    turn.question = QStringLiteral("太阳病是什么？");
    state().currentTurn = turn;
    Q_EMIT state().changed();
    settle();
    EXPECT_EQ(heading->text(), "太阳病是什么？");
    EXPECT_FALSE(toggle->isVisible());
}

} // namespace
