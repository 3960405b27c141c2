/*
 * Exercises HomeState without any widgets, against the fake cloud. The fixture loads a store with
 * two books and saves connection settings that point at the fake server. It also gives file_a one
 * passage node and makes every answer a single block citing S1. Each test builds its own HomeState
 * over that store, drives setQuestion, ask, cancel or the confirm callback, and checks four
 * things: the message, the current turn, the saved history and the cost ledger. Several tests also
 * read what reached the disk. Some hold the fake's answer reply open so that a question is still
 * running when it gets stopped or its owners are destroyed.
 */
#include "answering/reading_service.h"
#include "home/home_state.h"
#include "home/sample_passages.h"
#include "core/clock.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_account_service.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class HomeStateTest : public ::testing::Test {
protected:
    // endpointsFor reads cloud.server, so cloud must be declared before endpoints; member
    // initialisation follows declaration order, not the order written in this list.
    HomeStateTest() : endpoints(endpointsFor(cloud.server))
    {
        store = await(AppStore::load(dir.path()));
        store->books = {Book{"file_a", "伤寒论", "/books/a.pdf", Book::importedColor, {}, {}},
                        Book{"file_b", "脾胃论", "/books/b.pdf", Book::importedColor, {}, {}}};
        ConnectionSettings settings{{ConnectionSettings::apiKey, "sk"}, {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                    {ConnectionSettings::knowledgeBaseId, "kb"}, {ConnectionSettings::retrievalAgentId, "ag"}};
        await(store->saveConfig(settings));
        // Only file_a gets nodes. The progress test below therefore expects a step naming 伤寒论
        // alone once the selection is narrowed to file_a.
        cloud.setNodes("file_a", Json::array({FakeCloud::node("file_a", passageA)}));
        cloud.answer = [](const Json&) { return Json{{"blocks", Json::array({Json{{"text", "脉浮为表"}, {"source", "S1"}}})}}; };
    }

    // Waits up to 10 s for each incoming request until one of the given kind has been seen. A
    // timeout fails the ASSERT, which returns only from this helper, so the calling test goes on
    // and its later checks report the state.
    void waitForCall(const QString& kind)
    {
        QSignalSpy spy(&cloud.server, &FakeHttpsServer::requestReceived);
        while (!cloud.calls().contains(kind)) ASSERT_TRUE(spy.wait(10000));
    }

    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    std::unique_ptr<AppStore> store;
    ManualTimers timers;
};

} // namespace

// A new HomeState selects every shelf book, shows the store's notice as its message, and starts in
// workspace mode 1 with settings closed.
TEST_F(HomeStateTest, OpeningSelectsEveryBookAndShowsTheStoresNotice)
{
    store->notice = QStringLiteral("本地历史文件无法读取，已保留原文件。");
    HomeState home(*store, timers);
    EXPECT_EQ(home.selected, (QSet<QString>{"file_a", "file_b"}));
    EXPECT_EQ(home.message, "本地历史文件无法读取，已保留原文件。");
    EXPECT_FALSE(home.settingsOpen);
    EXPECT_EQ(home.workspaceMode, 1);

    TempFolder fresh;
    auto empty = await(AppStore::load(fresh.path()));
    // A store loaded from an empty folder has no connection settings, which is the case that opens
    // settings straight away.
    EXPECT_TRUE(HomeState(*empty, timers).settingsOpen);   // a first start with nothing configured
}

TEST_F(HomeStateTest, AnAnswerIsShownStoredAndFollowedUp)
{
    HomeState home(*store, timers);
    QStringList progress;
    // Records a progress line only while asking, and only when it differs from the last one
    // recorded. Repeated change signals therefore yield the four distinct steps compared below.
    QObject::connect(&home, &HomeState::changed, [&] {
        if (home.asking && (progress.isEmpty() || progress.last() != home.progress)) progress << home.progress;
    });
    // The leading and trailing spaces are trimmed away: the stored turn's question has none.
    home.setQuestion(QStringLiteral("  太阳病的脉象？ "));
    home.selected = {"file_a"};
    await(home.ask());
    await(store->saved());

    EXPECT_EQ(progress, (QStringList{"准备查阅", "正在查阅《伤寒论》", "正在整理回答与原文依据", "正在核对解读是否忠于原文"}));
    ASSERT_TRUE(home.currentTurn);
    EXPECT_EQ(home.currentTurn->question, "太阳病的脉象？");
    EXPECT_TRUE(home.currentTurn->costOperation.startsWith("qa-"));
    EXPECT_FALSE(home.asking);
    EXPECT_TRUE(home.question.isEmpty());
    ASSERT_EQ(store->history.size(), 1);
    EXPECT_EQ(store->history.first().costOperation, home.currentTurn->costOperation);
    // Checks the file on disk as well as memory: library.json holds one history entry once
    // store->saved() has completed.
    EXPECT_EQ(parseJson(dir.read("library.json"))["history"].size(), 1u);
    EXPECT_EQ(store->ledger.events().first().operation, home.currentTurn->costOperation);

    // The next question follows up the shown turn; after a new reading it does not.
    home.setQuestion(QStringLiteral("那恶寒呢？"));
    await(home.ask());
    EXPECT_TRUE(cloud.calls().contains("rewrite"));
    const qsizetype rewrites = cloud.calls().count("rewrite");
    home.newReading();
    home.setQuestion(QStringLiteral("新问题"));
    await(home.ask());
    EXPECT_EQ(cloud.calls().count("rewrite"), rewrites);
    EXPECT_EQ(store->history.size(), 3);
}

// A whitespace-only question, or a question with no book selected, disables sending. ask() then
// returns without any request reaching the server and leaves asking false.
TEST_F(HomeStateTest, NothingHappensWithoutAQuestionOrABook)
{
    HomeState home(*store, timers);
    home.setQuestion(QStringLiteral("   "));
    EXPECT_FALSE(home.canSend());
    await(home.ask());
    home.setQuestion(QStringLiteral("问题"));
    home.clearSelection();
    EXPECT_FALSE(home.canSend());
    await(home.ask());
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_FALSE(home.asking);
}

TEST_F(HomeStateTest, ADeclinedConfirmationSendsNothing)
{
    // The first preference is set to 10.0 and then to 8.5 after the two events are recorded.
    await(store->ledger.preferences(10.0, std::nullopt, std::nullopt));
    // 9.9 yuan known this month: 1,000,000 input tokens at the upper tier, and 237,500 at the lower.
    for (const qint64 tokens : {1'000'000LL, 237'500LL}) {
        CostEvent e = await(store->ledger.begin("https://dashscope.localhost", "model", "生成回答", "qa-0", "qwen3.6-plus"));
        await(store->ledger.finish(e, "returned", {}, Json{{"prompt_tokens", tokens}, {"completion_tokens", 0}}));
    }
    // The two events add up to 8.475 known. Against the 8.5 set next that is about 99.7 %, past
    // the 80 % named in the confirmation text checked below.
    ASSERT_NEAR(store->ledger.knownTotal(), 8.475, 1e-9);
    await(store->ledger.preferences(8.5, std::nullopt, std::nullopt));

    HomeState home(*store, timers);
    QString asked;
    // The callback records title and text joined by "|" and declines. A decline must send nothing
    // and keep the typed question; a later accept produces a turn.
    home.confirm = [&](const QString& title, const QString& text) {
        asked = title + "|" + text;
        return false;
    };
    home.setQuestion(QStringLiteral("问题"));
    await(home.ask());
    EXPECT_TRUE(asked.startsWith("本次费用需要确认|已知用量折算已达月预算的 80%\n模型部分预计 ¥"));
    EXPECT_TRUE(asked.endsWith("（仅生成/审校模型，检索另计）\n检索和持续运行费另计，这不是总费用上限。"));
    EXPECT_TRUE(cloud.server.requests().isEmpty());
    EXPECT_EQ(home.question, "问题");

    home.confirm = [](const QString&, const QString&) { return true; };
    await(home.ask());
    EXPECT_TRUE(home.currentTurn);
}

// The first ask's answer is held silent and cancelled. Its task is awaited only after the second
// question completes, so a late end of the first must not reach currentTurn or the history.
TEST_F(HomeStateTest, AStoppedQuestionsLateResultIsNeverShownOrStored)
{
    cloud.fault("answer", ScriptedReply::silent());
    HomeState home(*store, timers);
    home.setQuestion(QStringLiteral("第一个问题"));
    auto first = home.ask();
    waitForCall("answer");
    home.cancel();
    EXPECT_EQ(home.message, "已停止。本次未完成的回答不会保存。");
    EXPECT_FALSE(home.asking);
    EXPECT_EQ(home.question, "第一个问题");

    cloud.fault("answer", ScriptedReply::json(Json{{"choices", Json::array({Json{{"finish_reason", "stop"}, {"message", Json{{"content", R"({"blocks":[{"text":"第二","source":"S1"}]})"}}}}})}}));
    home.setQuestion(QStringLiteral("第二个问题"));
    await(home.ask());
    // Awaiting the stopped task here lets it run to its end; the checks after it prove it stored
    // nothing.
    await(std::move(first));
    ASSERT_EQ(store->history.size(), 1);
    EXPECT_EQ(store->history.first().question, "第二个问题");
    EXPECT_EQ(home.currentTurn->question, "第二个问题");
}

// Two failure kinds: a search reply with success false, and a dropped connection. Each sets its
// own message, leaves the question in place and stores no turn.
TEST_F(HomeStateTest, FailuresShowTheirMessageAndKeepTheQuestion)
{
    cloud.fault("search", ScriptedReply::json(Json{{"success", false}}));
    HomeState home(*store, timers);
    home.setQuestion(QStringLiteral("问题"));
    await(home.ask());
    EXPECT_EQ(home.message, "知识库检索失败，请检查检索服务与知识库 ID。");
    EXPECT_EQ(home.question, "问题");
    EXPECT_FALSE(home.currentTurn);

    cloud.fault("search", ScriptedReply::drop());
    await(home.ask());
    EXPECT_EQ(home.message, "连接失败，请检查网络后重试。");
    EXPECT_TRUE(store->history.isEmpty());
}

TEST_F(HomeStateTest, ASaveFailureKeepsTheAnswerOnScreen)
{
    // A directory named library.tmp in the store folder makes the store's save fail, which is what
    // this test needs.
    QDir(dir.path()).mkdir("library.tmp");
    HomeState home(*store, timers);
    home.setQuestion(QStringLiteral("问题"));
    await(home.ask());
    await(store->saved());
    // The save-failure message reaches HomeState through the event loop, so pending events are
    // processed before it is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(home.message, "保存失败，本次内容仍在窗口中，请检查磁盘空间。");
    EXPECT_TRUE(home.currentTurn);
    // The turn stays both on screen and in the in-memory history even though writing to disk
    // failed.
    EXPECT_EQ(store->history.size(), 1);
}

// Destroying HomeState while the answer is held open still lets the running task finish when
// awaited. It adds no history, and the ledger's last event ends as cancelled.
TEST_F(HomeStateTest, ClosingTheScreenStopsTheQuestionAndStoresNothing)
{
    cloud.fault("answer", ScriptedReply::silent());
    auto home = std::make_unique<HomeState>(*store, timers);
    home->setQuestion(QStringLiteral("问题"));
    auto running = home->ask();
    waitForCall("answer");
    home.reset();
    await(std::move(running));
    await(store->ledger.save());
    EXPECT_TRUE(store->history.isEmpty());
    EXPECT_EQ(store->ledger.events().last().status, "cancelled");
}

// Signing out drops the screen and then the store while a question waits
// for its answer: the open record reaches the disk as cancelled (not left
// pending, which would read as unknown), and the question's late ending
// touches neither the screen nor the closed store.
TEST_F(HomeStateTest, ClosingTheStoreUnderAQuestionEndsItsRecordCancelled)
{
    cloud.fault("answer", ScriptedReply::silent());
    auto home = std::make_unique<HomeState>(*store, timers);
    home->setQuestion(QStringLiteral("问题"));
    auto running = home->ask();
    waitForCall("answer");
    home.reset();
    store.reset();
    await(std::move(running));

    // A ledger reopened from the same folder shows what reached the disk. There are two retrieval
    // events, one per book, that returned, and the generation event written as cancelled.
    CostLedger reopened(dir.path());
    await(reopened.load());
    QStringList written;
    for (const CostEvent& e : reopened.events()) written << e.label + u':' + e.status;
    EXPECT_EQ(written, (QStringList{QStringLiteral("检索 · 伤寒论（含重排）:returned"), QStringLiteral("检索 · 脾胃论（含重排）:returned"),
                                    QStringLiteral("生成回答:cancelled")}));
}

// When sign-in could not read the account profile, the first question reads
// it; the store keeps it, so later questions (and imports) need not.
TEST_F(HomeStateTest, AProfileReadByAQuestionIsKeptForTheNextOnes)
{
    FakeAccountService accounts(cloud.server, QStringLiteral("tok"));
    // Requests go to the fake account service first; anything it does not handle falls through to
    // the fake cloud.
    cloud.server.setHandler([&](const RecordedRequest& request) {
        if (std::optional<ScriptedReply> reply = accounts.handle(request)) return *reply;
        return cloud.handle(request);
    });
    // Removing the key, the knowledge base and the agent, then switching to managed mode with a
    // token, leaves the question path as the only way to get them: from the account profile.
    for (const QString& key : {ConnectionSettings::apiKey, ConnectionSettings::knowledgeBaseId, ConnectionSettings::retrievalAgentId}) {
        store->settings.remove(key);
    }
    store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
    store->settings.set(ConnectionSettings::serviceToken, QStringLiteral("tok"));
    const QString profilePath = FakeAccountService::prefix + QStringLiteral("/profile");
    const QString questionPath = FakeAccountService::prefix + QStringLiteral("/question");
    HomeState home(*store, timers);

    // With the profile request dropped, the ask fails with profileUnavailable. No question request
    // is sent, and no knowledge base is stored.
    accounts.fault(QStringLiteral("/profile"), ScriptedReply::drop());
    home.setQuestion(QStringLiteral("问题"));
    await(home.ask());
    EXPECT_EQ(home.message, ReadingService::profileUnavailable);
    EXPECT_EQ(home.question, "问题");
    EXPECT_TRUE(cloud.server.requests(questionPath).isEmpty());
    EXPECT_TRUE(store->settings.value(ConnectionSettings::knowledgeBaseId).isEmpty());

    accounts.clearFault(QStringLiteral("/profile"));
    await(home.ask());
    ASSERT_TRUE(home.currentTurn);
    EXPECT_EQ(store->settings.value(ConnectionSettings::knowledgeBaseId), "index-1");
    EXPECT_EQ(store->settings.value(ConnectionSettings::retrievalAgentId), "agent-1");
    home.setQuestion(QStringLiteral("再问"));
    await(home.ask());
    // Two profile requests in total: the dropped one and the one that succeeded. The follow-up ask
    // therefore reuses the stored IDs instead of reading the profile again.
    EXPECT_EQ(cloud.server.requests(profilePath).size(), 2);
    EXPECT_EQ(cloud.server.requests(questionPath).size(), 2);
}

// Mode 0 opens the first selected book. openBook from mode 1 switches to reading mode 0, while
// mode 2 keeps the split.
TEST_F(HomeStateTest, ModesBooksSourcesAndRecentTurns)
{
    HomeState home(*store, timers);
    home.selected = {"file_b"};
    home.setWorkspaceMode(0);
    EXPECT_EQ(home.readingBook->id, "file_b");
    home.setWorkspaceMode(1);
    home.openBook(store->books[0]);
    EXPECT_EQ(home.workspaceMode, 0);
    home.setWorkspaceMode(2);
    home.openBook(store->books[1]);
    EXPECT_EQ(home.workspaceMode, 2);   // split stays split

    const AnswerBlock block{QStringLiteral("t"), passageA, Source{QStringLiteral("S1"), passageA, store->books[0], {}}, false};
    // In mode 2 a source always opens as a dialog. In mode 1 the side pane is used only from 1180
    // pixels, and 1179 still gives a dialog.
    EXPECT_EQ(home.viewSource(block, 1180), HomeState::SourceView::Dialog);   // mode 2
    home.setWorkspaceMode(1);
    EXPECT_EQ(home.viewSource(block, 1179), HomeState::SourceView::Dialog);
    EXPECT_EQ(home.viewSource(block, 1180), HomeState::SourceView::SidePane);
    EXPECT_TRUE(home.sourceBlock);

    // An old answer's book follows a relinked shelf copy.
    Book old = store->books[0];
    store->books[0] = store->books[0].withPath(QStringLiteral("/relinked/a.pdf"));
    // pathFor finds the shelf book with the same id and takes its current path. A book whose id is
    // no longer on the shelf keeps its own stored path.
    EXPECT_EQ(home.pathFor(old), "/relinked/a.pdf");
    EXPECT_EQ(home.pathFor(Book{"gone", "t", "/old.pdf", 0, {}, {}}), "/old.pdf");

    const Turn recent{.question = QStringLiteral("旧问题"), .books = {store->books[1]}, .blocks = {}, .note = {}};
    home.selectAll();
    home.setWorkspaceMode(0);
    // Opening a recent turn replaces the selection with that turn's books and returns to mode 1
    // with the turn shown. askAboutBook then selects only that book and clears the turn.
    home.openRecent(recent);
    EXPECT_EQ(home.selected, QSet<QString>{"file_b"});
    EXPECT_EQ(home.workspaceMode, 1);
    EXPECT_EQ(home.currentTurn->question, "旧问题");

    home.askAboutBook("file_a");
    EXPECT_EQ(home.selected, QSet<QString>{"file_a"});
    EXPECT_FALSE(home.currentTurn);

    // 论 matches both titles and 脾 only one. selectAll still selects every book regardless of the
    // filter.
    home.setFilter(QStringLiteral("论"));
    EXPECT_EQ(home.shownBooks().size(), 2);
    home.setFilter(QStringLiteral("脾"));
    EXPECT_EQ(home.shownBooks().size(), 1);
    home.selectAll();
    EXPECT_EQ(home.selected.size(), 2);   // the filter does not limit select all

    home.escape();
    EXPECT_FALSE(home.focusReading);
    // After focus reading is toggled on, escape turns it off again.
    home.toggleFocusReading();
    home.escape();
    EXPECT_FALSE(home.focusReading);
}
