/*
 * Unit tests for CostView and the text helpers that format ledger records, without widgets.
 * CostView::of builds either a month view (nullopt, current month by the fixture's clock) or an
 * operation view (that id's records). The view's total, unpriced count and headline feed
 * DailyCosts, which spreads the month over its days. The costRow functions give each row's lines,
 * and amountFieldText and readAmountField convert between amounts and reminder field text,
 * throwing UserError on bad input.
 */
#include "core/errors.h"
#include "costs/cost_view.h"
#include "costs/ledger_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvora;
using namespace kelvora::test;

namespace {

QStringList labelsOf(const CostView& view)
{
    QStringList out;
    // Prefixes each label with its operation id, so records from different questions that share a
    // label can be told apart.
    for (const CostEvent& e : view.records) out << e.operation + ":" + e.label;
    return out;
}

} // namespace

TEST(CostViewTest, MonthAndOperationViewsOverTwoMonths)
{
    TwoMonthLedger fixture;
    const CostView month = CostView::of(*fixture.ledger, std::nullopt);
    EXPECT_EQ(labelsOf(month), (QStringList{"qa-4:追问改写", "qa-3:原文审校", "qa-3:生成回答",
                                           "qa-2:检索 · 伤寒论（含重排）", "qa-2:生成回答"}));
    // Only priced records add to the total; the three unpriced ones are counted separately, and
    // the 0.168 headline reads ¥0.17.
    EXPECT_DOUBLE_EQ(month.total, 0.168);
    EXPECT_EQ(month.unpriced, 3);
    EXPECT_EQ(month.headline(), "¥0.17");

    // An operation's records whatever their month.
    const CostView november = CostView::of(*fixture.ledger, QStringLiteral("qa-1"));
    EXPECT_EQ(november.count(), 1);
    EXPECT_EQ(november.headline(), "¥0.50");

    const CostView question = CostView::of(*fixture.ledger, QStringLiteral("qa-2"));
    EXPECT_EQ(question.count(), 2);
    EXPECT_EQ(question.unpriced, 1);
    EXPECT_EQ(question.headline(), "不足 ¥0.01");

    // qa-4's only record is unpriced, so its headline says the amount awaits checking rather than
    // ¥0.00.
    EXPECT_EQ(CostView::of(*fixture.ledger, QStringLiteral("qa-4")).headline(), "金额待核实");
    // A turn from before the ledger has no operation id and no records.
    EXPECT_EQ(CostView::of(*fixture.ledger, QString()).headline(), "还没有记录");

    // November seen from November.
    fixture.clock.set(Timestamp::parseIso(QStringLiteral("2026-11-30T23:59:00.000")));
    EXPECT_EQ(labelsOf(CostView::of(*fixture.ledger, std::nullopt)), QStringList{"qa-1:生成回答"});
}

TEST(CostViewTest, DailyAmountsMarkUnpricedDays)
{
    TwoMonthLedger fixture;
    const DailyCosts days = DailyCosts::of(CostView::of(*fixture.ledger, std::nullopt));
    // One entry per day from the first of the month, indexed by day minus 1, so amounts[1] is the
    // 2nd.
    EXPECT_EQ(days.first, QDate(2026, 12, 1));
    ASSERT_EQ(days.amounts.size(), 31);
    EXPECT_DOUBLE_EQ(days.amounts[1], 0.008);
    EXPECT_DOUBLE_EQ(days.amounts[9], 0.16);
    // Day 16 has a record but no priced amount, so its amount is zero and its unpriced count is
    // one.
    EXPECT_EQ(days.amounts[15], 0.0);
    EXPECT_EQ(days.unpriced[1], 1);
    EXPECT_EQ(days.unpriced[9], 1);
    EXPECT_EQ(days.unpriced[15], 1);
    // 31 days minus the three days with an unpriced record gives 28.
    EXPECT_EQ(std::count(days.unpriced.cbegin(), days.unpriced.cend(), 0), 28);
}

TEST(CostViewTest, RowTexts)
{
    TwoMonthLedger fixture;
    const QList<CostEvent>& events = fixture.ledger->events();
    // events[1] is the priced ¥0.008 record; its amount reads as below one cent while its estimate
    // line keeps six decimals.
    const CostEvent& priced = events[1];
    EXPECT_EQ(costRow::amountText(priced), "不足 ¥0.01");
    EXPECT_EQ(costRow::statusLine(priced), "已返回 · 12-02 08:30");
    EXPECT_EQ(costRow::estimateLine(priced), "精确估算：¥0.008000 · 价格核对：2026-10-17");
    EXPECT_EQ(costRow::usageLine(priced), "qwen3.6-plus · 输入 1000 / 输出 500 Token · 缓存 100");
    EXPECT_EQ(costRow::requestLine(priced), "请求号 req-1");

    const CostEvent& retrieval = events[2];
    // The retrieval has no price, no usage and no request id, so its request line is empty.
    EXPECT_EQ(costRow::amountText(retrieval), "待核实");
    EXPECT_EQ(costRow::usageLine(retrieval), "服务方没有返回完整用量，需在账单中核对。");
    EXPECT_EQ(costRow::requestLine(retrieval), "");
    EXPECT_EQ(costRow::statusLine(events[3]), "失败 · 费用待核对 · 12-10 14:05");
    EXPECT_EQ(costRow::estimateLine(events[3]), "精确估算：待核实 · 价格核对：2026-10-17");
    EXPECT_EQ(costRow::amountText(events[4]), "¥0.16");

    // Opened now and not yet answered: no usage at all.
    EXPECT_EQ(costRow::statusLine(fixture.pending), "请求中 · 12-16 10:00");
    EXPECT_EQ(costRow::usageLine(fixture.pending), "qwen3.6-plus · 输入 未知 / 输出 未知 Token · 缓存 未返回");
}

TEST(CostViewTest, ReminderFieldTexts)
{
    EXPECT_EQ(amountFieldText(std::nullopt), "");
    // These pin shortest round-trip text with a decimal point and no exponent: 1e21 is written out
    // in full, and 1/3 keeps 16 digits.
    EXPECT_EQ(amountFieldText(10.0), "10.0");
    EXPECT_EQ(amountFieldText(0.1), "0.1");
    EXPECT_EQ(amountFieldText(12.5), "12.5");
    EXPECT_EQ(amountFieldText(1.0 / 3), "0.3333333333333333");
    EXPECT_EQ(amountFieldText(1e-7), "0.0000001");
    EXPECT_EQ(amountFieldText(0.000125), "0.000125");
    EXPECT_EQ(amountFieldText(1e21), "1000000000000000000000.0");
    EXPECT_EQ(readAmountField(amountFieldText(1e-7)), 1e-7);

    struct Case {
        const char* typed;
        std::optional<double> amount;
        bool valid;
    };
    const Case cases[] = {
        {"", std::nullopt, true},  {"   ", std::nullopt, true}, {" 12.5 ", 12.5, true}, {"0", 0.0, true},
        {"-3", -3.0, true},        {"12,5", std::nullopt, false}, {"1,000", std::nullopt, false},
        {"abc", std::nullopt, false}, {"１０", std::nullopt, false}, {"10元", std::nullopt, false},
        {"inf", std::nullopt, false}, {"-inf", std::nullopt, false}, {"nan", std::nullopt, false},
        {"Infinity", std::nullopt, false}, {"1e400", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        // Invalid input must throw UserError; reaching ADD_FAILURE means the call returned
        // instead.
        if (!c.valid) {
            try {
                readAmountField(typed);
                ADD_FAILURE() << c.typed;
            } catch (const UserError& e) {
                EXPECT_EQ(e.text(), "请输入有效金额。") << c.typed;
            }
            continue;
        }
        EXPECT_EQ(readAmountField(typed), c.amount) << c.typed;
    }
}
