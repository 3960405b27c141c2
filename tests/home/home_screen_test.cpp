// The home screen driven as a user would, against the fake cloud.
#include "home/home_screen_fixture.h"
#include "imports/import_controller.h"

#include <QMimeData>
#include <QTimer>
#include <QToolTip>

using namespace kelvora;
using namespace kelvora::test;

TEST_F(HomeScreenTest, WelcomePageAndTheSendRules)
{
    shoot("welcome");
    EXPECT_TRUE(find("welcome")->isVisible());
    EXPECT_EQ(find<QLabel>("top-bar-line")->text(), "已选 3 本 · 回答仅依据所选书籍");
    auto* send = find<SoftButton>("send");
    EXPECT_FALSE(send->isEnabled());                // nothing typed
    click("prompt-1");
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "分别说明脾与消化的关系");
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(cloud.server.requests().isEmpty());   // a prompt card does not send
    click("clear-selection");
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(find<QPlainTextEdit>("question")->placeholderText(), "请先选择要查阅的书籍");
    EXPECT_EQ(find<QLabel>("top-bar-line")->text(), "先从书架选择一本书");
    type(QString(1600, QChar(0x4E00)));
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText().size(), 1500);
}

TEST_F(HomeScreenTest, AskingShowsProgressThenTheAnswerCardsAndCopies)
{
    clickBook("file_c");   // the third book is not part of this question
    type("太阳病和脾胃有什么关系？");
    cloud.fault("answer", ScriptedReply::silent());
    click("send");
    waitUntil([&] { return cloud.calls().contains("answer"); });
    settle();
    shoot("asking");
    EXPECT_EQ(find<QLabel>("answer-heading")->text(), "太阳病和脾胃有什么关系？");
    EXPECT_EQ(find<QLabel>("answer-books")->text(), "正在查阅所选原书");
    EXPECT_EQ(find<QLabel>("progress")->text(), "正在整理回答与原文依据");
    EXPECT_EQ(find<SoftButton>("send")->text(), "停止");
    EXPECT_TRUE(find<SoftButton>("send")->isEnabled());
    EXPECT_FALSE(find<QPlainTextEdit>("question")->isEnabled());
    EXPECT_FALSE(find<SoftButton>("new-reading")->isEnabled());
    EXPECT_FALSE(find("select-all")->isEnabled());
    clickBook("file_a", BookRowDelegate::Part::Menu);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);   // no managing while asking
    clickBook("file_a");
    EXPECT_TRUE(state().selected.contains("file_a"));         // nor changing the question's books
    clickBook("file_a", BookRowDelegate::Part::Open);
    EXPECT_EQ(state().readingBook->id, "file_a");             // reading stays possible
    click("workspace-mode-1");

    // Stop, then ask again: only the second question is shown and stored.
    click("send");
    EXPECT_EQ(find<QLabel>("message")->text(), "已停止。本次未完成的回答不会保存。");
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "太阳病和脾胃有什么关系？");
    cloud.fault("answer", ScriptedReply::json(Json{{"choices", Json::array({Json{{"finish_reason", "stop"},
        {"message", Json{{"content", R"({"blocks":[{"text":"太阳病以脉浮、恶寒为提纲，病位在表。","source":"S1"},{"text":"脾胃相合而主消化。","source":"S2"}]})"}}}}})}}));
    click("send");
    waitUntil([&] { return state().currentTurn.has_value() && !state().asking; });
    settle();
    shoot("answer");
    EXPECT_EQ(store->history.size(), 1);
    EXPECT_EQ(find<QLabel>("answer-books")->text(), "伤寒论 / 脾胃论");
    auto* first = find("answer-card-1");
    EXPECT_EQ(first->findChild<QLabel*>("kind")->text(), "阅读解读");
    EXPECT_EQ(first->findChild<QLabel*>("block-quote")->property("plainText").toString(), "“" + passageA + "”");
    EXPECT_TRUE(first->findChild<QLabel*>("block-text")->text().contains("line-height:160%"));
    auto* second = find("answer-card-2");
    EXPECT_EQ(second->findChild<QLabel*>("kind")->text(), "原文摘录");
    EXPECT_EQ(second->findChild<QLabel*>("block-quote"), nullptr);
    EXPECT_EQ(find<QLabel>("answer-note")->text(), "部分解读未通过核对，已改为展示原文。");
    EXPECT_TRUE(find<QPlainTextEdit>("question")->toPlainText().isEmpty());
    EXPECT_EQ(find<QPlainTextEdit>("question")->placeholderText(), "继续追问，或提出新的问题…");
    EXPECT_NE(find("recent-0"), nullptr);

    click("copy-answer");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "太阳病和脾胃有什么关系？\n\n太阳病以脉浮、恶寒为提纲，病位在表。\n原文：" + passageA + "\n来源：伤寒论\n\n"
                  + passageB + "\n原文：" + passageB + "\n来源：脾胃论");
}

TEST_F(HomeScreenTest, ADeclinedConfirmationSendsNothingAndFailuresKeepTheQuestion)
{
    state().confirm = [](const QString&, const QString&) { return false; };
    await(store->ledger.preferences(std::nullopt, 0.0001, std::nullopt));
    type("问题");
    click("send");
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "问题");

    await(store->ledger.preferences(std::nullopt, std::nullopt, std::nullopt));
    cloud.fault("search", ScriptedReply::json(Json{{"success", false}}));
    click("send");
    waitUntil([&] { return !state().asking; });
    EXPECT_EQ(find<QLabel>("message")->text(), "知识库检索失败，请检查检索服务与知识库 ID。");
    EXPECT_EQ(find<QPlainTextEdit>("question")->toPlainText(), "问题");
}

TEST_F(HomeScreenTest, ASaveFailureIsShownAndTheAnswerStays)
{
    QDir(dir.path()).mkdir("library.tmp");
    type("问题");
    click("send");
    waitUntil([&] { return state().message == HomeState::saveFailed; });
    EXPECT_EQ(find<QLabel>("message")->text(), "保存失败，本次内容仍在窗口中，请检查磁盘空间。");
    EXPECT_TRUE(find("answer-card-1")->isVisible());
}

TEST_F(HomeScreenTest, LayoutFollowsTheWindowWidthAndTheMode)
{
    struct Case {
        int width;
        int shelf;
    };
    for (const Case c : {Case{899, 210}, Case{900, 258}, Case{1179, 258}, Case{1180, 258}}) {
        app->resize(c.width, 760);
        settle();
        EXPECT_EQ(home().shelf()->width(), c.shelf) << c.width;
    }

    // The source pane opens beside the answers only from 1180 pixels in mode 1.
    type("问题");
    click("send");
    waitUntil([&] { return state().currentTurn.has_value() && !state().asking; });
    app->resize(1179, 760);
    settle();
    click("source-1");
    EXPECT_FALSE(find("source-pane")->isVisible());
    for (QWidget* box : app->findChildren<QWidget*>("placeholder")) box->close();
    app->resize(1180, 760);
    settle();
    click("source-1");
    EXPECT_TRUE(find("source-pane")->isVisible());
    EXPECT_EQ(find("source-pane")->width(), 425);   // 36 % of 1180

    // Focus reading hides the shelf outside mode 1; Escape brings it back.
    click("workspace-mode-0");
    EXPECT_EQ(home().topBar()->objectName(), "slim-reader-header");
    click("focus-reading");
    EXPECT_FALSE(home().shelf()->isVisible());
    click("workspace-mode-1");
    EXPECT_TRUE(home().shelf()->isVisible());
    EXPECT_TRUE(state().focusReading);
    click("workspace-mode-0");
    QTest::keyClick(home().topBar(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(home().shelf()->isVisible());
}

TEST_F(HomeScreenTest, ShelfTilesSearchAndSpines)
{
    EXPECT_EQ(shelfModel().index(shelfModel().rowOf("file_c")).data(BookListModel::SpineRole).toString(), "😀");
    EXPECT_EQ(find<QLabel>("book-count")->text(), "3 本");
    auto* search = find<QLineEdit>("shelf-search");
    search->setFocus();
    typeInto(search, QStringLiteral("论"));
    settle();
    EXPECT_EQ(shelfModel().rowCount(), 2);
    EXPECT_GE(shelfModel().rowOf("file_a"), 0);
    EXPECT_EQ(shelfModel().rowOf("file_c"), -1);
    click("clear-selection");
    click("select-all");
    EXPECT_EQ(state().selected.size(), 3);   // shown or not
    clickBook("file_a");
    EXPECT_FALSE(state().selected.contains("file_a"));
    QHelpEvent help(QEvent::ToolTip, shelfView()->partRect("file_b", BookRowDelegate::Part::Menu).center(),
                    shelfView()->viewport()->mapToGlobal(shelfView()->partRect("file_b", BookRowDelegate::Part::Menu).center()));
    QCoreApplication::sendEvent(shelfView()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), "管理《脾胃论》");
    QToolTip::hideText();
}

TEST_F(HomeScreenTest, ReadingAndSplitModesShowTheReaderSlot)
{
    click("workspace-mode-2");
    EXPECT_TRUE(find("reader-slot")->isVisible());
    EXPECT_TRUE(find("answer-column")->isVisible());
    EXPECT_EQ(state().readingBook->id, "file_a");   // the first selected book opens
    shoot("split");
    click("workspace-mode-0");
    EXPECT_TRUE(find("reader-slot")->isVisible());
    EXPECT_FALSE(find("answer-column")->isVisible());
    clickBook("file_b", BookRowDelegate::Part::Open);
    EXPECT_EQ(find<QLabel>("reader-title")->text(), "脾胃论");
    click("settings");
    EXPECT_EQ(find<QLabel>("top-bar-title")->text(), "阅读设置");
    EXPECT_TRUE(find("top-bar-brand")->isVisible());
    click("add-books");
    EXPECT_EQ(find<QLabel>("top-bar-title")->text(), "添加书籍");
    click("new-reading");
    EXPECT_EQ(find<QLabel>("top-bar-title")->text(), "与书对话");
    EXPECT_EQ(state().workspaceMode, 1);
}

// The clipboard holds data without any format once the program that copied
// has exited; pasting that must leave the question as it was.
TEST_F(HomeScreenTest, PastingAnOwnerlessClipboardKeepsTheQuestion)
{
    type("问题");
    auto* field = find<QPlainTextEdit>("question");
    field->setFocus();
    QGuiApplication::clipboard()->setMimeData(new QMimeData);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(field->toPlainText(), "问题");
    QGuiApplication::clipboard()->setText(QStringLiteral("，续"));
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->toPlainText(), "问题，续");
}

// The signed-in screens can be dropped while the cost confirmation is open.
TEST_F(HomeScreenTest, DroppingTheScreenWhileTheConfirmationIsOpenSendsNothing)
{
    await(store->ledger.preferences(std::nullopt, 0.0001, std::nullopt));
    type("问题");
    QTimer::singleShot(0, [this] { app.reset(); });
    // The click runs the confirmation's own event loop, in which the screen goes.
    find<SoftButton>("send")->click();
    settle();
    EXPECT_EQ(app, nullptr);
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

TEST_F(HomeScreenTest, TextsFromBooksAndServicesAreNeverTakenForMarkup)
{
    store->books[0].title = QStringLiteral("<b>粗体</b><img src=x>");
    state().openBook(store->books[0]);   // the reader's title shows it
    settle();
    bool found = false;
    for (QLabel* label : app->findChildren<QLabel*>()) {
        if (label->text() != store->books[0].title) continue;
        found = true;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    EXPECT_TRUE(found);
}
namespace {

// The add button counts the imports in progress and drops the count when they stop.
TEST_F(HomeScreenTest, AddButtonCountsImportsInProgress)
{
    EXPECT_EQ(find<SoftButton>("add-books")->text(), "添加书籍");
    app.reset();
    for (int i = 0; i < 3; ++i) {
        store->imports.append(std::make_shared<ImportTask>(cloud.modelUrl(), "kb", dir.file(QStringLiteral("gone-%1.txt").arg(i)),
                                                           QStringLiteral("书%1").arg(i), QString::number(100 + i),
                                                           Timestamp::local(0)));
    }
    app = std::make_unique<ReadingApp>(*store);
    app->resize(1280, 800);
    EXPECT_EQ(find<SoftButton>("add-books")->text(), "添加书籍 · 3 处理中");
    shoot("add-button-count");

    // Their copies are gone: every run stops with a message and the count goes.
    // The copies are checked on a worker: wait for the runs to end, bounded.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return state().imports->pending() == 0 && state().imports->runningCount() == 0; }, 20000));
    settle();
    EXPECT_EQ(store->imports[2]->error, "原文件不存在，请恢复到原位置后重试。");
    // The count is redrawn once the last stop is saved (a worker's write).
    EXPECT_TRUE(QTest::qWaitFor([this] { return find<SoftButton>("add-books")->text() == "添加书籍"; }, 20000))
        << find<SoftButton>("add-books")->text().toStdString();
}

// Signing out or switching user closes the profile under the imports: the
// account entry waits while files are added and while tasks are under way,
// and comes back by itself when they end.
TEST_F(HomeScreenTest, AccountManagementWaitsForImports)
{
    auto* account = find<SoftButton>("account");
    EXPECT_TRUE(account->isEnabled());

    {
        // Files being added: in managed mode with no knowledge base known yet,
        // adding reads the account profile first, from a service that takes
        // the request and holds it until the test lets it go.
        const ConnectionSettings own = store->settings;
        store->settings.remove(ConnectionSettings::knowledgeBaseId);
        store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
        store->settings.set(ConnectionSettings::serviceToken, QStringLiteral("tok"));
        auto holding = std::make_unique<FakeHttpsServer>();
        holding->on("GET", QStringLiteral("/kelvora-auth/profile"), ScriptedReply::silent());
        ScopedEndpoints held(endpointsFor(*holding));
        QCoro::Task<void> adding = state().imports->addPaths({dir.file(QStringLiteral("missing.txt"))});
        ASSERT_TRUE(state().imports->adding());
        waitUntil([&] { return !holding->requests().isEmpty() && !account->isEnabled(); });
        EXPECT_TRUE(state().imports->adding());
        EXPECT_EQ(state().imports->pending(), 0);
        holding.reset();   // the held request fails, and the adding ends with it
        waitUntil([&] { return !state().imports->adding() && account->isEnabled(); });
        store->settings = own;
    }

    // Tasks under way: three whose copies are gone, each ending with a message.
    app.reset();
    for (int i = 0; i < 3; ++i) {
        store->imports.append(std::make_shared<ImportTask>(cloud.modelUrl(), "kb", dir.file(QStringLiteral("gone-%1.txt").arg(i)),
                                                           QStringLiteral("书%1").arg(i), QString::number(200 + i),
                                                           Timestamp::local(0)));
    }
    app = std::make_unique<ReadingApp>(*store);
    app->resize(1280, 800);
    account = find<SoftButton>("account");
    EXPECT_GT(state().imports->pending(), 0);
    EXPECT_FALSE(account->isEnabled());
    waitUntil([&] { return state().imports->pending() == 0 && state().imports->runningCount() == 0; });
    waitUntil([&] { return account->isEnabled(); });
}

} // namespace
