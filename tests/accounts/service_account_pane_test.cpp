/*
 * Tests the service account pane opened from the home screen. A plain account sees its own usage,
 * while an administrator also gets the list of accounts and an edit dialog whose changes are sent
 * to the service. A FakeAccountService on a fake HTTPS server serves the profile and the user list
 * and records changes. Timers are manual, so time-outs happen only when a test expires them. Every
 * action that reaches the service ends in a reload, so tests wait for loading to finish before
 * asserting.
 */
#include "accounts/service_account_list.h"
#include "accounts/service_account_pane.h"
#include "ui/look.h"
#include "core/endpoints.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_account_service.h"
#include "support/spin.h"
#include "support/screen_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class ServiceAccountPaneTest : public ::testing::Test {
protected:
    // endpoints redirect service calls to the fake server, which FakeAccountService answers for
    // the token tok.
    ServiceAccountPaneTest() : endpoints(endpointsFor(server)), service(server, QStringLiteral("tok"))
    {
        look::applyToApplication();
        host.resize(1200, 800);
        host.show();
        // The profile has a null bookLimit, shown as unlimited, and a questionLimit of 20.
        service.profile = Json{{"enabled", true}, {"questionsUsed", 3}, {"questionLimit", 20}, {"booksUsed", 0},
                               {"bookLimit", nullptr}, {"admin", false}, {"indexId", "idx"}, {"agentId", "ag"}};
        // The users differ on purpose: a numeric userId, enabled given as 1 rather than true, and
        // limits that are null, zero and positive. Tests check how each is shown and that userId
        // is sent back unchanged.
        service.users = Json::array({
            Json{{"userId", 1}, {"phone", "13800000000"}, {"admin", true}, {"enabled", true},
                 {"questionsUsed", 5}, {"questionLimit", nullptr}, {"booksUsed", 1}, {"bookLimit", 3}},
            Json{{"userId", "u-2"}, {"phone", "13900000000"}, {"admin", false}, {"enabled", 1},
                 {"questionsUsed", 0}, {"questionLimit", 0}, {"booksUsed", 0}, {"bookLimit", 2}},
            Json{{"userId", "u-3"}, {"phone", "13700000000"}, {"admin", false}, {"enabled", false},
                 {"questionsUsed", 0}, {"questionLimit", 10}, {"booksUsed", 0}, {"bookLimit", 1}},
        });
    }

    // Deleting through the QPointer skips a dialog that has already closed and been destroyed.
    ~ServiceAccountPaneTest() override { delete dialog.data(); }

    static void settle() { settleEvents(); }

    // Opens the pane as the home screen does and waits for its first load.
    ServiceAccountPane* open()
    {
        // The pane is looked up inside the dialog, and the helper waits for the pane's first load
        // to end before returning.
        dialog = showServiceAccount(&host, settings, timers);
        pane = dialog->findChild<ServiceAccountPane*>();
        EXPECT_TRUE(spinUntil([&] { return !pane->loading(); }));
        settle();
        return pane;
    }

    template <typename W = QWidget>
    W* find(const QString& name, QWidget* root = nullptr)
    {
        // Searches the dialog unless another root, such as an edit dialog, is given. A missing
        // widget records a failure naming it but still returns null.
        W* widget = (root ? root : dialog.data())->findChild<W*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }

    QString text(const QString& name, QWidget* root = nullptr) { return find<QLabel>(name, root)->text(); }
    // isVisibleTo the dialog checks the widget's own visibility relative to the dialog, so hidden
    // sections read false.
    bool shown(const QString& name) { return find(name)->isVisibleTo(dialog); }

    AccountListView* list() { return find<AccountListView>("account-list"); }

    // Each row becomes "title | subtitle" using the model's own formatting, giving the texts the
    // admin tests compare.
    QStringList rows()
    {
        QStringList out;
        auto* model = static_cast<AccountListModel*>(list()->model());
        for (int row = 0; row < model->rowCount(); ++row) {
            out << AccountListModel::title(model->account(row)) + " | " + AccountListModel::subtitle(model->account(row));
        }
        return out;
    }

    ServiceAccountDialog* manage(int row)
    {
        // Clicks the centre of the row's manage rectangle in the viewport, then looks for the edit
        // dialog the pane opened.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->manageRect(row).center());
        settle();
        auto* edit = pane->findChild<ServiceAccountDialog*>("account-dialog");
        EXPECT_NE(edit, nullptr);
        return edit;
    }

    void waitForLoad() { ASSERT_TRUE(spinUntil([&] { return !pane->loading(); })); settle(); }

    // Counts only requests under the fake service's path prefix.
    int requestsTo(const QString& path) { return int(server.requests(FakeAccountService::prefix + path).size()); }

    FakeHttpsServer server;
    ScopedEndpoints endpoints;
    FakeAccountService service;
    ManualTimers timers;
    // Managed mode with this token makes the pane call the service as tok.
    ConnectionSettings settings{{ConnectionSettings::serviceMode, "managed"}, {ConnectionSettings::serviceToken, "tok"}};
    QWidget host;
    QPointer<QDialog> dialog;
    ServiceAccountPane* pane = nullptr;
};

} // namespace

TEST_F(ServiceAccountPaneTest, APlainAccountSeesItsUsageOnly)
{
    open();
    EXPECT_EQ(dialog->size(), QSize(900, 640));
    EXPECT_EQ(text("account-title"), "账号与用量");
    EXPECT_EQ(find<QToolButton>("refresh-account")->toolTip(), "刷新");
    EXPECT_EQ(find<QToolButton>("close-account")->toolTip(), "关闭");
    EXPECT_EQ(text("account-state"), "服务已开通");
    EXPECT_EQ(text("account-questions"), "今日提问 3 / 20");
    // A null bookLimit is shown as unlimited.
    EXPECT_EQ(text("account-books"), "今日新书 0 / 不限");
    EXPECT_FALSE(shown("account-admin"));
    EXPECT_FALSE(shown("account-loading"));
    EXPECT_FALSE(shown("account-error"));
    EXPECT_EQ(requestsTo("/profile"), 1);
    EXPECT_EQ(requestsTo("/admin/users"), 0);
    // The first request carries the configured token as its bearer.
    EXPECT_EQ(server.requests().first().headers.value("authorization"), "Bearer tok");

    // Only the value true opens the service in the card.
    service.profile["enabled"] = 1;
    // A questionLimit of 0 is shown as a limit of 0, not as unlimited.
    service.profile["questionLimit"] = 0;
    QTest::mouseClick(find("refresh-account"), Qt::LeftButton);
    // Right after the click, before events are processed, the pane is loading, refresh is disabled
    // and the loading indicator is visible.
    EXPECT_TRUE(pane->loading());
    EXPECT_FALSE(find("refresh-account")->isEnabled());
    EXPECT_TRUE(shown("account-loading"));
    waitForLoad();
    EXPECT_EQ(text("account-state"), "等待开通或已停用");
    EXPECT_EQ(text("account-questions"), "今日提问 3 / 0");
    // A non-admin profile never requests the user list.
    EXPECT_EQ(requestsTo("/admin/users"), 0);

    // The QPointer becomes null once the closed dialog is destroyed.
    const QPointer<QDialog> closing(dialog);
    QTest::mouseClick(find("close-account"), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return closing.isNull(); }));
}

TEST_F(ServiceAccountPaneTest, AnAdministratorManagesAccountsAndTheChangeIsSentAsIs)
{
    service.profile["admin"] = true;
    open();
    EXPECT_TRUE(shown("account-admin"));
    EXPECT_EQ(text("account-admin-heading"), "账号管理");
    // Null limits read as unlimited, and the admin row carries a marker. The enabled value 1 of
    // the second user gets the same status text as the true of the first, unlike the profile card.
    EXPECT_EQ(rows(), (QStringList{"13800000000 · 管理员 | 已开通  ·  今日提问 5/不限  ·  新书 1/3",
                                   "13900000000 | 已开通  ·  今日提问 0/0  ·  新书 0/2",
                                   "13700000000 | 未开通/已停用  ·  今日提问 0/10  ·  新书 0/1"}));
    // Screenshots are saved only when KELVORA_SCREENSHOTS names a folder.
    const QString shots = qEnvironmentVariable("KELVORA_SCREENSHOTS");
    if (!shots.isEmpty()) dialog->grab().save(shots + "/account-admin.png");

    ServiceAccountDialog* edit = manage(1);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(text("account-dialog-title", edit), "管理 13900000000");
    auto* enabled = find<ToggleSwitch>("account-enabled", edit);
    EXPECT_EQ(enabled->text(), "允许解析和问答");
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_TRUE(enabled->isEnabled());
    auto* questions = find<QLineEdit>("question-limit", edit);
    auto* books = find<QLineEdit>("book-limit", edit);
    // A limit of 0 fills the field with 0, while an empty field, per its placeholder, means
    // unlimited.
    EXPECT_EQ(questions->text(), "0");
    EXPECT_EQ(books->text(), "2");
    EXPECT_EQ(questions->placeholderText(), "不限");
    if (!shots.isEmpty()) edit->grab().save(shots + "/account-dialog.png");

    // Bad limits never leave the machine.
    for (const char* typed : {"-1", "2.5", "1000001", "１０", "abc"}) {
        // The entries are negative, fractional, over one million, full-width digits and letters.
        // Each is refused locally with the same message while the dialog stays open.
        books->setText(QString::fromUtf8(typed));
        QTest::mouseClick(find("save-account", edit), Qt::LeftButton);
        settle();
        EXPECT_TRUE(edit->isVisible()) << typed;
        EXPECT_EQ(text("account-dialog-error", edit), "请输入 0 至 1000000 的整数，或留空。") << typed;
    }
    EXPECT_TRUE(service.changes().isEmpty());

    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_FALSE(enabled->isChecked());
    // The blank entry is sent as null, and the spaces around 5 are trimmed, as the sent JSON
    // shows.
    questions->setText("  ");
    books->setText(" 5 ");
    QTest::mouseClick(find("save-account", edit), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return service.changes().size() == 1; }));
    waitForLoad();
    // The change sends userId exactly as the service gave it, here a string, with its fields in a
    // fixed order.
    EXPECT_EQ(dumpJson(service.changes().first()), R"({"userId":"u-2","enabled":false,"questionLimit":null,"bookLimit":5})");
    // Reloaded: the list shows the service's new values.
    EXPECT_EQ(rows().value(1), "13900000000 | 未开通/已停用  ·  今日提问 0/不限  ·  新书 0/5");
    // The save triggers a second profile load.
    EXPECT_EQ(requestsTo("/profile"), 2);
}

TEST_F(ServiceAccountPaneTest, AnAdministratorAccountStaysEnabledButItsLimitsChange)
{
    service.profile["admin"] = true;
    open();
    ServiceAccountDialog* edit = manage(0);
    ASSERT_NE(edit, nullptr);
    auto* enabled = find<ToggleSwitch>("account-enabled", edit);
    // The toggle is disabled for an administrator row, so the click leaves it checked and the
    // change still sends enabled true.
    EXPECT_FALSE(enabled->isEnabled());
    QTest::mouseClick(enabled, Qt::LeftButton);
    EXPECT_TRUE(enabled->isChecked());
    EXPECT_EQ(find<QLineEdit>("question-limit", edit)->text(), "");
    find<QLineEdit>("question-limit", edit)->setText("1000000");
    QTest::mouseClick(find("save-account", edit), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return service.changes().size() == 1; }));
    waitForLoad();
    // The numeric userId 1 goes back as a number, and 1000000 is accepted as the largest limit.
    EXPECT_EQ(dumpJson(service.changes().first()), R"({"userId":1,"enabled":true,"questionLimit":1000000,"bookLimit":3})");

    // Cancel sends nothing.
    ServiceAccountDialog* again = manage(2);
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(find("cancel-account", again), Qt::LeftButton);
    settle();
    EXPECT_EQ(service.changes().size(), 1);
}

TEST_F(ServiceAccountPaneTest, RefusalsAndTimeOutsAreShownWithTheirTexts)
{
    service.profile["admin"] = true;
    open();
    const QString users = FakeAccountService::prefix + "/admin/users";

    // The service refuses the change with words of its own.
    server.on("POST", users, ScriptedReply::json(Json{{"error", "不能修改该账号。"}}, 403));
    // apply is called directly, bypassing the dialog. The refused change shows the service's
    // error, and the list keeps its three rows.
    pane->apply(AccountChange{Json("u-2"), true, 1, 1});
    waitForLoad();
    EXPECT_EQ(text("account-error"), "不能修改该账号。");
    EXPECT_TRUE(shown("account-error"));
    EXPECT_EQ(rows().size(), 3);

    // A change whose answer never comes.
    server.on("POST", users, ScriptedReply::silent());
    const int before = int(server.requests().size());
    pane->apply(AccountChange{Json("u-2"), true, 1, 1});
    // Waits until the silent request has arrived, so the pane is mid-save when it is checked.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() > before; }));
    EXPECT_TRUE(pane->loading());
    // While saving, the list or its manage action is disabled, and manage(1) opens no dialog.
    EXPECT_FALSE(list()->isEnabled() && static_cast<AccountListModel*>(list()->model())->manageEnabled());
    EXPECT_EQ(pane->manage(1), nullptr);
    // Expiring the timers ends the pending save with the generic save-failed text.
    timers.expireAll();
    waitForLoad();
    EXPECT_EQ(text("account-error"), "保存失败，请重试。");

    // A load that times out keeps what was shown.
    server.on("GET", FakeAccountService::prefix + "/profile", ScriptedReply::silent());
    const int sent = int(server.requests().size());
    pane->reload();
    // Starting a reload hides the previous error at once.
    EXPECT_FALSE(shown("account-error"));
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() > sent; }));
    timers.expireAll();
    waitForLoad();
    EXPECT_EQ(text("account-error"), "连接失败，请稍后重试。");
    // After a timed-out load, the card and the list keep the values from the last good load.
    EXPECT_EQ(text("account-state"), "服务已开通");
    EXPECT_EQ(rows().size(), 3);

    // The service's own refusal, and an answer that is not an object.
    server.on("GET", FakeAccountService::prefix + "/profile", ScriptedReply::json(Json{{"error", "账号已停用。"}}, 403));
    pane->reload();
    waitForLoad();
    EXPECT_EQ(text("account-error"), "账号已停用。");
    // A JSON array body is refused as a malformed answer.
    server.on("GET", FakeAccountService::prefix + "/profile", ScriptedReply::raw("[1,2]"));
    pane->reload();
    waitForLoad();
    EXPECT_EQ(text("account-error"), "服务返回异常，请稍后重试。");
}
