// Taking an answer out of the app from its "导出" menu, and the book details
// that its reference list names.
#include "home/answer_column.h"
#include "home/home_screen_fixture.h"
#include "books/book_details_dialog.h"
#include "ui/material_menu.h"

#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// The save dialog's answer for the length of one test.
class PickedSavePath {
public:
    explicit PickedSavePath(QString path) : m_saved(AnswerColumn::saveFilePicker())
    {
        AnswerColumn::saveFilePicker() = [this](QWidget*, const QString& suggested, const QString& filter) {
            suggestions.append(suggested + u'|' + filter);
            return next;
        };
        next = std::move(path);
    }
    ~PickedSavePath() { AnswerColumn::saveFilePicker() = m_saved; }

    QString next;
    QStringList suggestions;

private:
    AnswerColumn::SaveFilePicker m_saved;
};

class AnswerExportMenuTest : public HomeScreenTest {
protected:
    QMenu* openMenu()
    {
        click("export-answer");
        auto* menu = app->findChild<QMenu*>("export-menu");
        EXPECT_NE(menu, nullptr);
        return menu;
    }

    void choose(QMenu* menu, const char* entry)
    {
        QAction* action = menu->findChild<QAction*>(entry);
        ASSERT_NE(action, nullptr) << entry;
        menu->close();
        action->trigger();
        settleEvents(true);
    }

    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) out.append(action->text());
        }
        return out;
    }

    void askAndWait(const QString& question, qsizetype turns)
    {
        type(question);
        click("send");
        waitUntil([&] { return store->history.size() == turns && !state().asking; });
    }

    // The window with the open menu drawn over it (offscreen, a popup is a window of its own).
    void shootWithMenu(QMenu* menu, const QString& name)
    {
        const QString folder = qEnvironmentVariable("KELVORA_SCREENSHOTS");
        if (folder.isEmpty()) return;
        QPixmap window = app->grab();
        QPainter painter(&window);
        // Where the menu opens under "导出" on a screen as large as the window
        // (the offscreen screen is smaller and pushes it aside).
        const QWidget* button = find("export-answer");
        const QPoint corner = button->mapTo(app.get(), QPoint(button->width() + MaterialMenu::shadow, button->height()));
        painter.drawPixmap(corner - QPoint(menu->width(), 0), menu->grab());
        painter.end();
        window.save(folder + "/" + name + ".png");
    }
};

} // namespace

TEST_F(AnswerExportMenuTest, CopiesAndWritesTheAnswerThenTheWholeConversation)
{
    store->books[0].details = BookDetails{"张仲景", "人民卫生出版社", "北京", "2005"};
    askAndWait("太阳病是什么？", 1);
    QMenu* menu = openMenu();
    EXPECT_EQ(entries(menu), (QStringList{"导出为 Markdown（.md）…", "导出为 PDF…", "复制为 Markdown"}));
    shootWithMenu(menu, "export-menu");

    choose(menu, "copy-markdown");
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("# 太阳病是什么？\n")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("\n> " + passageA + "\n")) << copied.toStdString();
    // The books' files are not where the test says: no check succeeded.
    EXPECT_TRUE(copied.contains("出处：《伤寒论》，页码未核对 [1]")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("[1] 张仲景. 伤寒论[M]. 北京: 人民卫生出版社, 2005.")) << copied.toStdString();
    EXPECT_FALSE(copied.contains("/books/"));

    // A follow-up: the answer alone, or the conversation it ends.
    cloud.rewrite = [](const Json&) { return Json{{"query", "太阳病的脉象"}}; };
    askAndWait("它的脉象呢？", 2);
    PickedSavePath picked(dir.file("对话.md"));
    menu = openMenu();
    EXPECT_EQ(entries(menu).mid(3), (QStringList{"导出整段对话为 Markdown…", "导出整段对话为 PDF…"}));
    choose(menu, "export-conversation-markdown");
    // The message follows the write (the file is there before the screen hears of it).
    waitUntil([&] { return find<QLabel>("message")->text() == "已导出：对话.md"; });
    EXPECT_EQ(picked.suggestions, QStringList{"它的脉象呢？.md|Markdown (*.md)"});
    const QString written = QString::fromUtf8(dir.read("对话.md"));
    EXPECT_TRUE(written.startsWith("# 太阳病是什么？\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\n## 追问：它的脉象呢？\n\n检索为：太阳病的脉象\n")) << written.toStdString();
    EXPECT_EQ(written.count("## 参考文献"), 1);
    EXPECT_EQ(find<QLabel>("message")->text(), "已导出：对话.md");

    // The answer alone, as a PDF.
    picked.next = dir.file("回答.pdf");
    choose(openMenu(), "export-pdf");
    waitUntil([&] { return QFile::exists(dir.file("回答.pdf")); });
    EXPECT_TRUE(dir.read("回答.pdf").startsWith("%PDF-"));

    // Cancelled in the dialog: nothing is written; a place that cannot be written: said so.
    picked.next.clear();
    choose(openMenu(), "export-markdown");
    picked.next = dir.file("回答.pdf/不能.md");
    choose(openMenu(), "export-markdown");
    waitUntil([&] { return find<QLabel>("message")->text() == HomeState::exportFailed; });
    EXPECT_EQ(dir.entries().filter(".md").size(), 1);
}

TEST_F(AnswerExportMenuTest, TheShelfMenuOpensTheBookDetails)
{
    clickBook("file_b", BookRowDelegate::Part::Menu);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* details = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == "书目信息") details = action;
    }
    ASSERT_NE(details, nullptr);
    menu->close();
    details->trigger();
    settle();
    auto* dialog = app->findChild<BookDetailsDialog*>("book-details-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("details-title")->text(), "《脾胃论》");
    dialog->findChild<QLineEdit*>("details-author")->setText("李杲");
    dialog->submit();
    waitUntil([&] { return store->books[1].details.author == "李杲"; });
}

// The message under the answer ("已导出：…") shortens the answer's view: the
// action row the user just used stays in sight instead of slipping under
// the edge until one scrolls.
TEST_F(AnswerExportMenuTest, TheActionRowStaysInSightWhenTheExportIsReported)
{
    app->resize(1280, 520);
    askAndWait("太阳病是什么？", 1);
    auto* scroll = app->findChild<QScrollArea*>("answer-scroll");
    ASSERT_NE(scroll, nullptr);
    waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; });   // the answer is taller than its view
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settleEvents(true);
    const QWidget* button = find("export-answer");
    const auto inSight = [&] {
        const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
        return scroll->viewport()->rect().contains(shown);
    };
    ASSERT_TRUE(inSight());

    PickedSavePath picked(dir.file("回答.md"));
    choose(openMenu(), "export-markdown");
    waitUntil([&] { return find<QLabel>("message")->text() == "已导出：回答.md"; });
    settleEvents(true);
    EXPECT_TRUE(inSight());
}
