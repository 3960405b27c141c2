// How the home screen looks and lays out: the look reaching every widget,
// the finish of menus, dialogs and controls, and the layout at the widths
// users have. Visual faults are checked on rendered pixels and geometry.
#include "home/home_screen_fixture.h"

#include "home/shelf_lists.h"
#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/material_menu.h"
#include "ui/placeholder.h"
#include "ui/spinner.h"
#include "core/timer_source.h"

#include <QFontInfo>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// The darkest pixel of an image: the core of a glyph drawn on a light ground.
QColor darkest(const QImage& image)
{
    // Starts from white, so an image with no pixel darker than white returns white itself.
    QColor best(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The strict comparison keeps the first pixel found among equally dark ones, in
            // row-by-row order from the top.
            if (c.lightness() < best.lightness()) best = c;
        }
    }
    return best;
}

// Reports whether any pixel in the area has a red channel more than 60 above both green and blue.
// For example, (200, 90, 90) counts, while (200, 150, 90) does not, because green trails red by
// only 50.
bool hasReddish(const QImage& image, const QRect& area)
{
    // QRect's bottom() and right() are inclusive, hence the <= bounds; the whole rectangle, edges
    // included, is scanned.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > c.green() + 60 && c.red() > c.blue() + 60) return true;
        }
    }
    return false;
}

// Builds a turn that cites one book with the given title and has `blocks` answer blocks, each
// quoting the same passage. With zero blocks the turn has no quotes at all, which the check-line
// test relies on.
Turn turnWith(const QString& title, int blocks)
{
    Turn turn;
    turn.question = QStringLiteral("问题");
    const Book book{"file_long", title, "/books/l.pdf", Book::importedColor, {}, {}};
    turn.books = {book};
    for (int i = 0; i < blocks; ++i) {
        AnswerBlock block;
        block.text = QStringLiteral("解读文字。");
        block.quote = QStringLiteral("原文一段。");
        // Labels start at one, so two blocks are labelled S1 and S2; every source points back to
        // the same book.
        block.source = Source{QStringLiteral("S%1").arg(i + 1), block.quote, book, {}};
        turn.blocks.append(block);
    }
    turn.costOperation = QStringLiteral("qa-1");
    return turn;
}

} // namespace

// A label placed anywhere, even inside a widget with its own style sheet,
// gets the body font and the text colour without any styling of its own.
TEST_F(HomeScreenTest, TheLookReachesWidgetsThatAreNotStyled)
{
    auto* card = find("question-composer");   // has a style sheet of its own
    auto* label = new QLabel(QStringLiteral("书"), card);
    // Polishing applies the style before the font is read; without it the label could still report
    // its unstyled font.
    label->ensurePolished();
    EXPECT_EQ(label->font().pixelSize(), 14);
    EXPECT_EQ(QFontInfo(label->font()).family(), "Noto Sans CJK SC");
    QFont semiBold = label->font();
    semiBold.setWeight(QFont::DemiBold);
    // QFontInfo reports the face actually matched, so this fails if only a regular face is
    // installed and bold would be synthesised.
    EXPECT_GE(QFontInfo(semiBold).weight(), int(QFont::DemiBold));   // a real bold face, not regular
    label->resize(40, 30);
    // The label is given room to draw its glyph, and the darkest pixel of the grab is taken as the
    // ink colour.
    const QColor glyph = darkest(label->grab().toImage());
    // Each channel may be off by up to 16 from the expected text colour, which leaves room for
    // antialiasing at the glyph's edges.
    EXPECT_NEAR(glyph.red(), 0x24, 16);
    EXPECT_NEAR(glyph.green(), 0x3D, 16);
    EXPECT_NEAR(glyph.blue(), 0x34, 16);
}

TEST_F(HomeScreenTest, MenusShowDestructiveEntriesInRed)
{
    MaterialMenu menu;
    QAction* open = menu.addAction(QStringLiteral("打开阅读"));
    QAction* remove = menu.addAction(QStringLiteral("删除书籍"));
    // Only the marked entry should come out red; the unmarked one shows that the red comes from
    // the marking and not from the menu itself.
    MaterialMenu::markDanger(remove);
    // The menu is sized before the grab so that the pixels and actionGeometry describe the same
    // layout.
    menu.resize(menu.sizeHint());
    const QImage image = menu.grab().toImage();
    EXPECT_TRUE(hasReddish(image, menu.actionGeometry(remove)));
    EXPECT_FALSE(hasReddish(image, menu.actionGeometry(open)));
}

TEST_F(HomeScreenTest, DialogsSpeakChineseAndTheCostGuardDefaultsToCancel)
{
    showPlaceholder(app.get(), QStringLiteral("原文出处"));
    auto* box = find<QMessageBox>("placeholder");
    ASSERT_NE(box, nullptr);
    // The placeholder box must offer exactly one button, so the label check below looks at the
    // only choice the user has.
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "知道了");
    box->close();

    // With this preference set, sending is expected to raise a modal confirmation before any
    // request goes out.
    await(store->ledger.preferences(std::nullopt, 0.0001, std::nullopt));
    type("问题");
    QString defaultText;
    // The zero-delay timer fires inside the modal box's own event loop, because click() below does
    // not return until the box is closed.
    QTimer::singleShot(0, [&] {
        auto* confirmation = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(confirmation, nullptr);
        defaultText = confirmation->defaultButton()->text();
        QTest::keyClick(confirmation, Qt::Key_Return);   // Enter takes the default
    });
    find<SoftButton>("send")->click();
    settle();
    // Cancel being the default means that Enter declined the send: no request reached the fake
    // server, and the question stays in the field.
    EXPECT_EQ(defaultText, "取消");
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "问题");
}

TEST_F(HomeScreenTest, AClickLeavesNoFocusRingButTheKeyboardReachesButtons)
{
    auto* button = find<SoftButton>("settings");
    // A mouse click on the button must not leave it focused.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
    EXPECT_FALSE(button->hasFocus());
    app->activateWindow();
    // Focus that arrives with TabFocusReason, as keyboard navigation brings it, must still be
    // accepted by the button.
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->hasFocus());
}

TEST(Spinner, TurnsOnlyWhileShown)
{
    // Timer ticks fire only when the test expires them, so the angle counts ticks rather than wall
    // time.
    ManualTimers timers;
    Spinner spinner(18, timers);
    // Nothing is armed before the spinner is shown.
    EXPECT_EQ(timers.pending(), 0);
    spinner.show();
    timers.expireAll();
    timers.expireAll();
    // Two expirations while shown advance the angle by two steps from zero.
    EXPECT_EQ(spinner.angle(), 2 * Spinner::step);
    spinner.hide();
    // Hiding disarms the timer, so a hidden spinner takes no further ticks.
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(HomeScreenTest, TheComposerGrowsFromTwoToFourLinesAndShowsItsFocus)
{
    auto* field = find<QPlainTextEdit>("question");
    // This local helper hides the fixture's type(): it sets the text directly, without key events,
    // and settles so that the field's height is updated.
    const auto type = [&](const QString& text) {
        field->setPlainText(text);
        settle();
    };
    type("一行");
    const int two = field->height();
    type("一\n二\n三");
    const int three = field->height();
    type("一\n二\n三\n四\n五\n六");
    const int four = field->height();
    EXPECT_GT(three, two);
    EXPECT_GT(four, three);
    // Equal growth from two to three lines and from three to four lines means one line height per
    // step; six lines already stop at the four-line height.
    EXPECT_EQ(four - three, three - two);   // one line each, then no more
    type("一\n二\n三\n四\n五\n六\n七\n八");
    // Eight lines keep the same height as six: four lines is the cap.
    EXPECT_EQ(field->height(), four);
    field->setFocus();
    settle();
    // Focus is reported on the surrounding composer card through its focused property, not on the
    // field itself.
    EXPECT_TRUE(find("question-composer")->property("focused").toBool());
}

// The hint changes with the selection; the field must repaint for it.
TEST_F(HomeScreenTest, TheComposerHintRepaintsWhenItChanges)
{
    auto* field = find<QPlainTextEdit>("question");
    int paints = 0;
    // Counts paint events reaching the viewport; returning false lets every paint go through
    // unchanged.
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    // A QPlainTextEdit draws in its viewport, so paints are counted there rather than on the
    // field.
    field->viewport()->installEventFilter(&counter);
    settle();
    // Paints caused by the initial settle are dropped, so that only those following the hint
    // change are counted.
    paints = 0;
    state().clearSelection();
    settle();
    EXPECT_EQ(field->placeholderText(), "请先选择要查阅的书籍");
    EXPECT_GT(paints, 0);
}

TEST_F(HomeScreenTest, TheBrandSitsAtTheRightEndAndTheWelcomeIsCentred)
{
    app->resize(1600, 900);
    settle();
    QWidget* welcome = find("welcome");
    auto* scroll = find<QScrollArea>("answer-scroll");
    // The welcome's centre, mapped into viewport coordinates, must lie within 4 pixels of the
    // viewport's middle; for a 1200-wide viewport that is 596 to 604.
    const int welcomeCentre = welcome->mapTo(scroll->viewport(), welcome->rect().center()).x();
    EXPECT_NEAR(welcomeCentre, scroll->viewport()->width() / 2, 4);

    // A 300-character message must wrap or elide within 860 pixels rather than widen its line.
    state().message = QString(300, QChar(0x4E00));
    Q_EMIT state().changed();
    settle();
    EXPECT_LE(find("message-line")->width(), 860);

    // The brand check is made after switching to settings, so it covers that page.
    click("settings");
    QWidget* brand = find("top-bar-brand");
    QWidget* bar = home().topBar();
    // The brand's right edge must reach the bar's width less an 18-pixel margin and 2 pixels of
    // slack; for a 1600-wide bar that is x of 1580 or more.
    EXPECT_GE(brand->mapTo(bar, brand->rect().topRight()).x(), bar->width() - 18 - 2);
}

TEST_F(HomeScreenTest, EscapeEndsFocusReadingWhenNothingHasFocus)
{
    click("workspace-mode-0");
    click("focus-reading");
    ASSERT_TRUE(state().focusReading);
    // With no widget holding focus, Escape goes to the window rather than to a child that could
    // consume it.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    app->activateWindow();
    QTest::keyClick(app.get(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state().focusReading);
}

TEST_F(HomeScreenTest, TheShelfWorksFromTheKeyboard)
{
    app->activateWindow();
    BookShelfView* view = shelfView();
    view->setFocus(Qt::TabFocusReason);
    settle();
    // Focus brought by the keyboard is reported by the view, and the first row starts as current.
    EXPECT_TRUE(view->keyboardFocus());
    EXPECT_EQ(view->currentIndex().row(), 0);
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(view->currentIndex().row(), 1);
    // After the first Space the selection lacks file_b and after the second it holds it, so Space
    // toggles the current row.
    QTest::keyClick(view, Qt::Key_Space);
    settle();
    EXPECT_FALSE(state().selected.contains("file_b"));
    QTest::keyClick(view, Qt::Key_Space);
    settle();
    EXPECT_TRUE(state().selected.contains("file_b"));
    // The Menu key opens the row's popup; it is closed before Return so that the key reaches the
    // view and not the menu.
    QTest::keyClick(view, Qt::Key_Menu);
    auto* menu = qobject_cast<MaterialMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->close();
    settle();
    // Return opens the current row, file_b, for reading.
    QTest::keyClick(view, Qt::Key_Return);
    settle();
    ASSERT_TRUE(state().readingBook.has_value());
    EXPECT_EQ(state().readingBook->id, "file_b");
}

TEST_F(HomeScreenTest, LongTitlesTakeTwoLinesAndRecentQuestionsUseTheirWidth)
{
    const QString title = QStringLiteral("黄帝内经素问灵枢合编注释本附历代名家评注与校勘记全二十四卷精装珍藏版");
    const QFont bold = BookRowDelegate::titleFont(shelfView()->font());
    // The title is far wider than 150 pixels, so it must split into exactly two lines, the second
    // cut with an ellipsis and still within the width.
    const QStringList lines = BookRowDelegate::titleLines(title, bold, 150);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…")));
    EXPECT_LE(QFontMetrics(bold).horizontalAdvance(lines[1]), 150);
    // A title that fits comes back as a single unchanged line.
    EXPECT_EQ(BookRowDelegate::titleLines(QStringLiteral("伤寒论"), bold, 150), QStringList{QStringLiteral("伤寒论")});

    store->history.prepend(turnWith(QStringLiteral("书"), 1));
    // Sixty characters are enough to force eliding in the recent entry.
    store->history[0].question = QString(60, QChar(0x95EE));
    Q_EMIT state().changed();
    settle();
    auto* entry = find<QPushButton>("recent-0");
    const int shown = entry->fontMetrics().horizontalAdvance(entry->text());
    EXPECT_TRUE(entry->text().endsWith(QStringLiteral("…")));
    EXPECT_LE(shown, entry->width());
    // The elided text uses more than 180 pixels, so the cut follows the entry's actual width.
    EXPECT_GT(shown, 180);   // the shelf has more room than the old fixed 180-pixel cut
}

TEST_F(HomeScreenTest, AnswerCardsStayInsideANarrowColumn)
{
    // An 80-character title forces elision on the card title at every width tried.
    const QString title = QString(80, QChar(0x957F));
    state().currentTurn = turnWith(title, 2);
    struct Case {
        int width;
        int mode;
        bool pane;
    };
    // The three layouts are: 1180 in mode 1 with the source pane open, 1280 in mode 2, and 900 in
    // mode 1 with no pane.
    for (const Case c : {Case{1180, 1, true}, Case{1280, 2, false}, Case{900, 1, false}}) {
        app->resize(c.width, 800);
        state().setWorkspaceMode(c.mode);
        // The first block's source is opened, with the window width passed along.
        if (c.pane) state().viewSource(state().currentTurn->blocks[0], c.width);
        settle();
        auto* scroll = find<QScrollArea>("answer-scroll");
        QWidget* card = find("answer-card-1");
        // The card's right edge, mapped into the viewport, must not pass the viewport's width.
        const int right = card->mapTo(scroll->viewport(), QPoint(card->width(), 0)).x();
        EXPECT_LE(right, scroll->viewport()->width()) << c.width;
        auto* cardTitle = card->findChild<ElidedLabel*>("card-book-title");
        EXPECT_TRUE(cardTitle->text().endsWith(QStringLiteral("…"))) << c.width;
        // Elision changes only what is shown; fullText still holds the whole title.
        EXPECT_EQ(cardTitle->fullText(), title);
    }
}

TEST_F(HomeScreenTest, TheMatchClaimShowsOnlyUnderQuotes)
{
    // A turn with no blocks has no quotes, so the check line stays hidden; a turn with one block
    // shows it.
    state().currentTurn = turnWith(QStringLiteral("伤寒论"), 0);
    Q_EMIT state().changed();
    settle();
    EXPECT_FALSE(find("check-line")->isVisible());
    state().currentTurn = turnWith(QStringLiteral("伤寒论"), 1);
    Q_EMIT state().changed();
    settle();
    EXPECT_TRUE(find("check-line")->isVisible());
}

TEST_F(HomeScreenTest, AnEmptyShelfAndAFruitlessSearchSayWhatToDo)
{
    state().setFilter(QStringLiteral("金匮"));
    settle();
    // A search that finds nothing names its filter in the empty text.
    EXPECT_TRUE(shelfView()->emptyText().contains(QStringLiteral("没有书名含有“金匮”的书")));
    store->books.clear();
    // Once the shelf holds no books, the empty text speaks of the empty shelf, both without a
    // filter and with one.
    state().setFilter(QString());
    settle();
    EXPECT_TRUE(shelfView()->emptyText().contains(QStringLiteral("书架上还没有书")));
    state().setFilter(QStringLiteral("伤寒"));
    settle();
    EXPECT_TRUE(shelfView()->emptyText().contains(QStringLiteral("书架上还没有书")));
}

// The screen at the widths users have, with an answer and its source open:
// nothing sticks out past the main column. KELVORA_SCREENSHOTS keeps a picture of each.
TEST_F(HomeScreenTest, ScreensAtTheWidthsUsersHave)
{
    // A long title with brackets is set to stress wrapping at the narrow widths.
    store->books[1].title = QStringLiteral("脾胃论（金元四大家医学全书·李东垣卷，附兰室秘藏与内外伤辨惑论）");
    // One stored turn is in place, so the question sent next is a follow-up.
    store->history = {turnWith(QStringLiteral("伤寒论"), 1)};
    type("继续追问：太阳病的脉象为何是浮脉？");
    click("send");
    // Layout is checked only after the answer has arrived and asking has ended.
    waitUntil([&] { return state().currentTurn.has_value() && !state().asking; });
    struct Case {
        const char* name;
        int width;
        int mode;
        bool pane;
    };
    for (const Case c : {Case{"width-900", 900, 1, false}, Case{"width-1180-source", 1180, 1, true},
                         Case{"width-1280-split", 1280, 2, false}, Case{"width-1600", 1600, 1, false}}) {
        app->resize(c.width, 820);
        state().setWorkspaceMode(c.mode);
        if (c.pane) state().viewSource(state().currentTurn->blocks[0], c.width);
        settle();
        shoot(QString::fromLatin1(c.name));
        EXPECT_EQ(app->width(), c.width) << c.name;   // nothing forces the window wider
        QWidget* column = find("answer-column");
        for (const char* name : {"answer-card-1", "answer-card-2", "question-composer"}) {
            QWidget* widget = find(QString::fromLatin1(name));
            // Each widget's right edge, mapped into the column, must stay within the column's
            // width.
            EXPECT_LE(widget->mapTo(column, QPoint(widget->width(), 0)).x(), column->width()) << c.name << " " << name;
        }
    }
}

// An unreadable library's notice stays in sight on every page until dismissed.
TEST_F(HomeScreenTest, TheStoresNoticeStaysInABannerUntilDismissed)
{
    // The notice is set before a new ReadingApp is built, replacing the fixture's app, so that the
    // notice is present from the start.
    store->notice = AppStore::unreadableNotice;
    app = std::make_unique<ReadingApp>(*store);
    app->resize(1280, 800);
    app->show();
    settle();
    auto* banner = find("notice-banner");
    EXPECT_TRUE(banner->isVisible());
    // The banner text names the library directory.
    EXPECT_TRUE(find<QLabel>("notice-text")->text().contains(store->directory));
    EXPECT_FALSE(find("message-line")->isVisible());   // not said twice
    // Switching to settings and then to a new reading must leave the banner in view.
    click("settings");
    EXPECT_TRUE(banner->isVisible());
    click("new-reading");
    EXPECT_TRUE(banner->isVisible());
    click("dismiss-notice");
    EXPECT_FALSE(banner->isVisible());
}

TEST_F(HomeScreenTest, AskingWithoutAConnectionSaysWhereToSetItUp)
{
    store->settings = ConnectionSettings{};   // nothing configured at all
    type("问题");
    click("send");
    // The message points to where the connection is set up; no request is sent, and the question
    // stays for a later try.
    EXPECT_EQ(find<QLabel>("message")->text(), HomeState::connectionMissing);
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "问题");
}

TEST_F(HomeScreenTest, AFollowUpShowsTheQueryItWasSearchedWith)
{
    type("太阳病是什么？");
    click("send");
    waitUntil([&] { return state().currentTurn.has_value() && !state().asking; });
    settle();
    // The first question must be answered, with its label hidden, before the rewrite hook is set.
    EXPECT_FALSE(find("searched-as")->isVisible());   // a first question is searched as asked
    // From here on the fake cloud returns a rewritten query for the follow-up search.
    cloud.rewrite = [](const Json&) { return Json{{"query", "太阳病的脉象"}}; };
    type("它的脉象呢？");
    click("send");
    // Two turns in history mark the follow-up as stored.
    waitUntil([&] { return store->history.size() == 2 && !state().asking; });
    settle();
    EXPECT_TRUE(find("searched-as")->isVisible());
    // The label shows the rewritten query, while the heading keeps the question as typed.
    EXPECT_EQ(find<QLabel>("searched-as")->text(), "检索为：太阳病的脉象");
    EXPECT_EQ(find<QLabel>("answer-heading")->text(), "它的脉象呢？");
    EXPECT_EQ(store->history[0].question, "它的脉象呢？");   // the stored turn is as asked
    // Reopening the same follow-up from the recent list hides the label, because the rewritten
    // query is not part of the stored turn.
    click("recent-0");
    EXPECT_FALSE(find("searched-as")->isVisible());      // kept for the shown turn only
}

TEST_F(HomeScreenTest, PlainButtonsShowFocusOnlyWhenTheKeyboardBringsIt)
{
    state().currentTurn = turnWith(QStringLiteral("伤寒论"), 1);
    Q_EMIT state().changed();
    settle();
    for (const char* name : {"select-all", "source-1", "workspace-mode-0"}) {
        auto* button = find<QPushButton>(name);
        const QImage idle = button->grab().toImage();
        // The click lands 2 pixels from the left edge at mid-height, inside each button whatever
        // its width.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, button->height() / 2));
        settle();
        EXPECT_FALSE(button->hasFocus()) << name;
        app->activateWindow();
        button->setFocus(Qt::TabFocusReason);
        settle();
        ASSERT_TRUE(button->hasFocus()) << name;
        // The focus state is drawn: the button's own pixels change.
        EXPECT_NE(button->grab().toImage(), idle) << name;
        shoot(QStringLiteral("keyboard-focus-") + QString::fromLatin1(name));
    }
}

TEST_F(HomeScreenTest, AnswerCardsTakeAStateLayerUnderThePointer)
{
    state().currentTurn = turnWith(QStringLiteral("伤寒论"), 1);
    Q_EMIT state().changed();
    settle();
    QWidget* card = find("answer-card-1");
    const QPoint inside(card->width() / 2, 4);   // card ground, clear of text and border
    const QColor idle = card->grab().toImage().pixelColor(inside);
    // The test marks the card as under the mouse and sends HoverEnter itself instead of moving the
    // pointer.
    card->setAttribute(Qt::WA_UnderMouse, true);
    QEvent enter(QEvent::HoverEnter);
    QApplication::sendEvent(card, &enter);
    card->update();
    settle();
    const QColor hovered = card->grab().toImage().pixelColor(inside);
    shoot(QStringLiteral("answer-card-hovered"));
    // The idle ground is white; the hovered ground must differ yet keep a lightness above 235.
    EXPECT_EQ(idle, QColor(Qt::white));
    EXPECT_NE(hovered, idle);
    EXPECT_GT(hovered.lightness(), 235);   // a light layer, not a new surface colour
}

// At the heights users have, every book tile and recent entry is whole (or
// out of view and reached by scrolling), and the recent list follows the
// books without a gap when the shelf is short.
TEST_F(HomeScreenTest, ShelfTilesAndRecentEntriesAreNeverCut)
{
    // Nine books and twelve turns are set up; the shelf then holds 2 or all 9 of them, each tried
    // at two window sizes.
    QList<Book> books;
    for (int i = 0; i < 9; ++i) {
        books.append(Book{QStringLiteral("file_%1").arg(i), QStringLiteral("第%1本书").arg(i), "/books/x.pdf", Book::importedColor, {}, {}});
    }
    for (int i = 0; i < 12; ++i) store->history.append(turnWith(QStringLiteral("书"), 1));
    for (const int shelfSize : {2, 9}) {
        store->books = books.mid(0, shelfSize);
        Q_EMIT home().state().changed();
        for (const QSize size : {QSize(1280, 760), QSize(1600, 1000)}) {
            SCOPED_TRACE(QStringLiteral("%1 books at %2×%3").arg(shelfSize).arg(size.width()).arg(size.height()).toStdString());
            app->resize(size);
            settle();
            auto* list = find<QListView>("book-list");
            // Heights only: a tile is cut when part of it is out of view above or below.
            auto whollyIn = [](const QRect& room, const QRect& r) { return r.top() >= room.top() && r.bottom() <= room.bottom(); };
            // A rectangle lies out of view when it ends above the room's top or starts below its
            // bottom.
            auto outOf = [](const QRect& room, const QRect& r) { return r.bottom() < room.top() || r.top() > room.bottom(); };
            const QRect shown = list->viewport()->rect();
            int whole = 0;
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QRect tile = list->visualRect(list->model()->index(row, 0));
                // Each tile must be either wholly inside the viewport or wholly outside it; a tile
                // straddling an edge fails.
                EXPECT_TRUE(whollyIn(shown, tile) || outOf(shown, tile)) << row;
                whole += whollyIn(shown, tile) ? 1 : 0;
            }
            // At least min(shelfSize, 2) tiles must be whole: both books when there are 2, and at
            // least two when there are 9.
            EXPECT_GE(whole, std::min(shelfSize, 2));
            auto* recent = find<QWidget>("recent-list");
            const QRect room = recent->parentWidget()->rect();   // the scroll area's viewport
            int entries = 0;
            for (auto* entry : recent->findChildren<QPushButton*>()) {
                const QRect at(entry->mapTo(recent->parentWidget(), QPoint(0, 0)), entry->size());
                EXPECT_TRUE(whollyIn(room, at) || outOf(room, at)) << entry->objectName().toStdString();
                entries += whollyIn(room, at) ? 1 : 0;
            }
            // At least three recent entries must be wholly in view at each size.
            EXPECT_GE(entries, 3);
            if (shelfSize == 2) {
                // The heading of the recent list right under the last book.
                auto* lists = find<QWidget>("shelf-lists");
                // Only labels directly inside shelf-lists are counted, so labels nested in tiles
                // or entries are left out; exactly one is expected.
                const QList<QLabel*> heading = lists->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
                ASSERT_EQ(heading.size(), 1);
                const QRect last = list->visualRect(list->model()->index(1, 0));
                const int below = list->viewport()->mapTo(lists, last.bottomLeft()).y();
                // The heading's top may sit at most the lists' gap, plus the list spacing, plus 2
                // pixels below the second book's bottom.
                EXPECT_LE(heading.front()->geometry().top() - below, ShelfLists::gap + list->spacing() + 2);
            }
            // A picture is kept for each shelf size at each window size.
            if (size == QSize(1280, 760)) saveScreenshot(app.get(), QStringLiteral("shelf-%1-books-1280x760").arg(shelfSize));
            if (size == QSize(1600, 1000)) saveScreenshot(app.get(), QStringLiteral("shelf-%1-books-1600x1000").arg(shelfSize));
        }
    }
}
