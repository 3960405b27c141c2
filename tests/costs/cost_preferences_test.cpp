/*
 * Tests for the CostPreferences reminder dialog, opened either from the cost centre's button or
 * built directly over a ledger. The subclass fixture opens the dialog, fills its three amount
 * fields and saves, waiting on busy() because saving finishes asynchronously. The tests cover
 * showing the ledger's current amounts, saving new ones to the ledger and its costs.json, and
 * redrawing the cost centre. They also cover refusing bad input while keeping what was typed, and
 * failed saves from a blocked or unwritable ledger that leave the earlier amounts in place.
 */
#include "costs/cost_screen_fixture.h"

#include <QPushButton>

using namespace kelvora;
using namespace kelvora::test;

namespace {

class CostPreferencesTest : public CostScreenTest {
protected:
    // Opens the reminder dialog from the cost centre's "设置提醒金额" button.
    CostPreferences* openFrom(QDialog* costs)
    {
        auto* button = in<QToolButton>(costs, "set-reminders");
        EXPECT_EQ(button->text(), "设置提醒金额");
        click(button);
        // The dialog is found as a child of the cost centre dialog, so the fixture's teardown
        // deletes it along with its parent.
        auto* dialog = costs->findChild<CostPreferences*>("cost-preferences");
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Sets all three fields at once; an empty string clears that reminder.
    static void fill(CostPreferences* dialog, const QString& budget, const QString& question, const QString& upload)
    {
        in<QLineEdit>(dialog, "monthly-budget")->setText(budget);
        in<QLineEdit>(dialog, "question-warning")->setText(question);
        in<QLineEdit>(dialog, "upload-warning")->setText(upload);
    }

    static void save(CostPreferences* dialog)
    {
        click(in(dialog, "save-preferences"));
        // Saving completes asynchronously; spinUntil waits until the dialog is no longer busy and
        // fails the test if that never happens.
        ASSERT_TRUE(spinUntil([&] { return !dialog->busy(); }));
    }
};

} // namespace

TEST_F(CostPreferencesTest, OpensWithTheLedgersAmountsAndSavesNewOnes)
{
    TwoMonthLedger fixture;
    // Budget 10, question warning 0.5 and no upload warning; the fields show these in
    // amountFieldText form as 10.0, 0.5 and empty.
    await(fixture.ledger->preferences(10.0, 0.5, std::nullopt));
    QDialog* costs = showCosts(&host, *fixture.ledger);
    settle();
    CostPreferences* dialog = openFrom(costs);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(text(dialog, "preferences-title"), "设置费用提醒");
    EXPECT_EQ(in<QLineEdit>(dialog, "monthly-budget")->text(), "10.0");
    EXPECT_EQ(in<QLineEdit>(dialog, "question-warning")->text(), "0.5");
    EXPECT_EQ(in<QLineEdit>(dialog, "upload-warning")->text(), "");
    QStringList labels;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        // Only labels with a buddy are field captions, so headings and error text are left out.
        if (label->buddy()) labels << label->text();
    }
    EXPECT_EQ(labels, (QStringList{"每月预算（元）", "一次提问预计超过多少元时提醒", "一次添加书籍预计超过多少元时提醒"}));
    shoot(dialog, "cost-reminders");

    const QPointer<CostPreferences> open(dialog);
    // Surrounding spaces are trimmed (" 20 " saves as 20), and an empty field saves as no
    // reminder.
    fill(dialog, " 20 ", "", "1.25");
    click(in(dialog, "save-preferences"));
    // A successful save closes or hides the dialog; the QPointer covers the case where the dialog
    // is deleted.
    EXPECT_TRUE(spinUntil([&] { return open.isNull() || !open->isVisible(); }));
    EXPECT_EQ(fixture.ledger->monthlyBudget(), 20.0);
    EXPECT_EQ(fixture.ledger->questionWarning(), std::nullopt);
    EXPECT_EQ(fixture.ledger->uploadWarning(), 1.25);
    // The file on disk stores an unset warning as JSON null.
    const Json stored = parseJson(fixture.dir.read("p/costs.json"));
    EXPECT_EQ(stored["monthlyBudget"], 20.0);
    EXPECT_TRUE(stored["questionWarning"].is_null());
    // The cost centre redrew from the ledger.
    EXPECT_EQ(text(costs, "cost-budget"), "月预算 ¥20.00");

    // Clearing every field removes every reminder.
    CostPreferences* again = openFrom(costs);
    // A whitespace-only field counts as empty, so all three reminders are cleared.
    fill(again, "", " ", "");
    save(again);
    EXPECT_EQ(fixture.ledger->monthlyBudget(), std::nullopt);
    EXPECT_EQ(fixture.ledger->uploadWarning(), std::nullopt);
    EXPECT_EQ(text(costs, "cost-budget"), "暂未设置月预算");
}

TEST_F(CostPreferencesTest, RefusesWhatIsNotAnAmountAndKeepsTheInput)
{
    TwoMonthLedger fixture;
    await(fixture.ledger->preferences(10.0, std::nullopt, std::nullopt));
    QDialog* costs = showCosts(&host, *fixture.ledger);
    settle();
    CostPreferences* dialog = openFrom(costs);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(shown(dialog, "preferences-error"));
    struct Case {
        const char* budget;
        const char* shown;
    };
    // 0 and -5 parse as numbers but are not positive, so they get a different message from text
    // that does not parse at all; full-width digits, comma decimals and non-finite values are
    // refused too.
    const Case cases[] = {
        {"12,5", "请输入有效金额。"},
        {"１２", "请输入有效金额。"},
        {"0", "金额必须大于 0；留空表示不设置。"},
        {"-5", "金额必须大于 0；留空表示不设置。"},
        {"inf", "请输入有效金额。"},
        {"nan", "请输入有效金额。"},
    };
    for (const Case& c : cases) {
        // A valid question warning of 1 comes along each time, showing that a bad budget blocks
        // the whole save.
        fill(dialog, QString::fromUtf8(c.budget), "1", "");
        save(dialog);
        EXPECT_TRUE(dialog->isVisible()) << c.budget;
        EXPECT_TRUE(shown(dialog, "preferences-error")) << c.budget;
        EXPECT_EQ(text(dialog, "preferences-error"), QString::fromUtf8(c.shown)) << c.budget;
        // What was typed stays in the field, and the field is enabled again after the busy period.
        EXPECT_EQ(in<QLineEdit>(dialog, "monthly-budget")->text(), QString::fromUtf8(c.budget));
        EXPECT_TRUE(in<QLineEdit>(dialog, "monthly-budget")->isEnabled());
        EXPECT_EQ(fixture.ledger->monthlyBudget(), 10.0) << c.budget;
        EXPECT_EQ(fixture.ledger->questionWarning(), std::nullopt) << c.budget;
    }
    // Cancel changes nothing.
    const QPointer<CostPreferences> open(dialog);
    click(in(dialog, "cancel-preferences"));
    EXPECT_TRUE(spinUntil([&] { return open.isNull() || !open->isVisible(); }));
    EXPECT_EQ(fixture.ledger->monthlyBudget(), 10.0);
}

TEST_F(CostPreferencesTest, AFailedSaveSaysWhyAndKeepsThePreviousAmounts)
{
    TempFolder dir;
    // A blocked ledger refuses with its notice.
    dir.write("blocked/costs.json", "{\"events\": 3}");
    CostLedger blocked(dir.file("blocked"));
    await(blocked.load());
    CostPreferences first(blocked, &host);
    first.show();
    in<QLineEdit>(&first, "monthly-budget")->setText("10");
    // Calls save() directly and awaits it, without the button.
    await(first.save());
    // The blocked ledger's own notice becomes the error, and the dialog stays open.
    EXPECT_EQ(first.error(), "费用记录无法读取，已保留文件；为避免遗漏费用，暂停新的云端请求。");
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(blocked.monthlyBudget(), std::nullopt);

    // A disk that refuses the write (the profile folder's place is taken by a file).
    dir.write("taken", "a file");
    CostLedger unwritable(dir.file("taken/p"));
    await(unwritable.load());
    CostPreferences second(unwritable, &host);
    second.show();
    in<QLineEdit>(&second, "question-warning")->setText("2");
    await(second.save());
    // A write failure shows a generic message, both through error() and in the error label.
    EXPECT_EQ(second.error(), "保存失败");
    EXPECT_EQ(text(&second, "preferences-error"), "保存失败");
    EXPECT_EQ(unwritable.questionWarning(), std::nullopt);
    // The save button is enabled again so the save can be retried.
    EXPECT_TRUE(in<QPushButton>(&second, "save-preferences")->isEnabled());
}
