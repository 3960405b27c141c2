// The home screen's usage buttons: the cost centre with the own connection,
// the account pane in managed mode.
#include "accounts/service_account_pane.h"
#include "costs/cost_cards.h"
#include "costs/cost_view.h"
#include "home/home_screen_fixture.h"
#include "support/fake_account_service.h"
#include "support/spin.h"

#include <QDialog>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Closed dialogs may remain children, so only a visible one with the given name counts.
QDialog* openDialog(QWidget* home, const QString& name)
{
    for (QDialog* dialog : home->findChildren<QDialog*>(name)) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

} // namespace

TEST_F(HomeScreenTest, UsageButtonsOpenTheCostCentreForTheMonthAndForTheShownAnswer)
{
    // Before any question, the cost centre covers the month, and the empty ledger shows "no
    // records yet".
    click("usage");
    QDialog* month = openDialog(&home(), "cost-centre");
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->findChild<QLabel*>("cost-title")->text(), "费用中心");
    EXPECT_EQ(month->findChild<QLabel*>("cost-figure")->text(), "还没有记录");
    month->close();
    settle();

    clickBook("file_a");
    type("太阳病是什么？");
    click("send");
    // Waits until the turn is finished, so its cost records are all written.
    waitUntil([&] { return state().currentTurn.has_value() && !state().asking; });
    const QString operation = state().currentTurn->costOperation;
    ASSERT_FALSE(operation.isEmpty());
    click("turn-usage");
    QDialog* turn = openDialog(&home(), "cost-centre");
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->findChild<QLabel*>("cost-title")->text(), "本次用量与费用");
    // Counts the ledger records tagged with the turn's operation; the panel title must show that
    // same count.
    const int records = CostView::of(store->ledger, operation).count();
    EXPECT_GE(records, 2);   // the answer, the audit and the search at least
    EXPECT_EQ(turn->findChild<Details*>("cost-records-panel")->title(),
              QStringLiteral("使用明细 · %1 条记录").arg(records));
    turn->close();
}

TEST_F(HomeScreenTest, InManagedModeTheUsageButtonsOpenTheAccountPane)
{
    FakeAccountService service(cloud.server, QStringLiteral("tok"));
    // Switching to managed mode after start-up needs a re-render before the button changes its
    // text and target.
    store->settings.set(ConnectionSettings::serviceMode, QStringLiteral("managed"));
    store->settings.set(ConnectionSettings::serviceToken, QStringLiteral("tok"));
    home().render();
    settle();
    EXPECT_EQ(find<SoftButton>("usage")->text(), "账号与用量");
    click("usage");
    QDialog* pane = openDialog(&home(), "account-centre");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(openDialog(&home(), "cost-centre"), nullptr);
    auto* accounts = pane->findChild<ServiceAccountPane*>();
    // The pane loads from the fake account service; the wait ends when loading stops, and no error
    // is expected.
    ASSERT_TRUE(spinUntil([&] { return !accounts->loading(); }));
    EXPECT_EQ(accounts->error(), "");
    EXPECT_EQ(pane->findChild<QLabel*>("account-state")->text(), "服务已开通");
    pane->close();
}
