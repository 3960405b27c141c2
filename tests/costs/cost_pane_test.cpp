/*
 * Widget tests for the cost centre dialog that showCosts opens over a two-month ledger fixture.
 * They cover the month view's figures, record list, daily chart and details sections; the
 * per-operation view; row expansion; redraw after a ledger change; the 200-row cap; and the
 * notices shown for an unreadable ledger. Each test builds its own ledger and opens the dialog on
 * the fixture's host. It then calls settle so queued layout and model work lands, and reads
 * widgets by object name through the fixture helpers. Ledger changes go through await, so the
 * dialog has redrawn before the next expectation runs.
 */
#include "costs/cost_screen_fixture.h"
#include "costs/cost_cards.h"

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Reads column 0 of every model row, top to bottom, so the list's order can be compared as one
// list.
QStringList rowLabels(CostRecordView* view)
{
    QStringList out;
    for (int row = 0; row < view->model()->rowCount(); ++row) out << view->model()->index(row, 0).data().toString();
    return out;
}

// Collects the titles of all Details sections under root in findChildren order, which the
// expectations treat as display order.
QStringList detailsTitles(QWidget* root)
{
    QStringList out;
    for (Details* d : root->findChildren<Details*>()) out << d->title();
    return out;
}

} // namespace

TEST_F(CostScreenTest, MonthViewShowsTheMonthsFiguresRecordsAndChart)
{
    TwoMonthLedger fixture;
    // Sets a monthly budget of 10 and leaves both warnings unset; only the budget line below
    // depends on it.
    await(fixture.ledger->preferences(10.0, std::nullopt, std::nullopt));
    QDialog* dialog = showCosts(&host, *fixture.ledger);
    settle();
    EXPECT_EQ(dialog->width(), 1040);
    EXPECT_EQ(text(dialog, "cost-title"), "费用中心");
    EXPECT_EQ(in<QToolButton>(dialog, "close-costs")->toolTip(), "关闭");
    EXPECT_EQ(in<QLabel>(in(dialog, "figure-card"), "card-title")->text(), "本月费用参考");
    // The priced total of 0.168 is rounded to two decimals for the headline: 0.168 gives ¥0.17.
    EXPECT_EQ(text(dialog, "cost-figure"), "¥0.17");
    // Three of the month's five records have no price and are left out of the figure above.
    EXPECT_EQ(text(dialog, "cost-unpriced"), "还有 3 条记录暂时无法估价，未计入上面金额。");
    EXPECT_FALSE(shown(dialog, "cost-notice"));
    EXPECT_EQ(text(dialog, "cost-budget"), "月预算 ¥10.00");
    // The subtotal keeps four decimals, so the same 0.168 appears as ¥0.1680 rather than the
    // rounded headline.
    EXPECT_EQ(text(dialog, "cost-subtotal"), "精确估算小计：¥0.1680（仅已知金额）");
    // The first title counts all of the month's records; the month view adds the snapshot and
    // price sections that the operation view lacks.
    EXPECT_EQ(detailsTitles(dialog), (QStringList{"使用明细 · 5 条记录", "为什么估算和账单可能不同？",
                                                  "云端资源与上次核查结果", "价格与计算方式 · 2026-10-17 核对"}));
    EXPECT_EQ(text(dialog, "snapshot-summary"), "还没有核查记录，暂时无法判断旧知识库是否仍在收费。");
    EXPECT_EQ(text(dialog, "cost-footer"), "Kelvora v0.11.0");

    auto* list = in<CostRecordView>(dialog, "cost-records");
    // Rows run newest first, and the fixture's earlier-month record is absent because the month
    // view takes only the current month.
    EXPECT_EQ(rowLabels(list), (QStringList{"追问改写", "原文审校", "生成回答", "检索 · 伤寒论（含重排）", "生成回答"}));
    EXPECT_FALSE(shown(dialog, "cost-more"));
    EXPECT_FALSE(shown(dialog, "cost-empty"));

    auto* chart = in<DailyCostChart>(dialog, "daily-cost-chart");
    // Day 2 holds ¥0.008, under one cent, so it reads as below ¥0.01; day 17 has no unpriced
    // record and so gets no suffix.
    EXPECT_EQ(chart->dayText(2), "12-02 · 不足 ¥0.01 · 1 条待核实");
    EXPECT_EQ(chart->dayText(10), "12-10 · ¥0.16 · 1 条待核实");
    EXPECT_EQ(chart->dayText(16), "12-16 · ¥0.00 · 1 条待核实");
    EXPECT_EQ(chart->dayText(17), "12-17 · ¥0.00");
    const QRect bars = chart->barArea();
    // dayAt maps a point over the bar area to a day: one pixel inside the left edge is day 1 and
    // the right edge is day 31, so the bars span the whole month.
    EXPECT_EQ(chart->dayAt(QPoint(bars.left() + 1, bars.center().y())), 1);
    EXPECT_EQ(chart->dayAt(QPoint(bars.right(), bars.center().y())), 31);
    // shoot writes a picture only when a screenshot folder is configured.
    shoot(dialog, "cost-month");
}

TEST_F(CostScreenTest, ARowExpandsToItsUsageAndSelectableRequestId)
{
    TwoMonthLedger fixture;
    QDialog* dialog = showCosts(&host, *fixture.ledger);
    settle();
    auto* list = in<CostRecordView>(dialog, "cost-records");
    auto& model = *static_cast<CostRecordModel*>(list->model());
    // Row 4 is the oldest record, since rows run newest first.
    const QModelIndex oldest = model.index(4);
    // Taken while collapsed, so the growth after the click proves the row expanded.
    const int collapsed = list->visualRect(oldest).height();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(oldest).center());
    settle();
    EXPECT_TRUE(model.expanded(4));
    EXPECT_GT(list->visualRect(oldest).height(), collapsed);
    auto* request = list->findChild<QLineEdit*>("request-id");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->text(), "请求号 req-1");
    EXPECT_TRUE(request->isReadOnly());
    // The request id editor sits inside the expanded row's rect rather than elsewhere in the
    // viewport.
    EXPECT_TRUE(list->visualRect(oldest).contains(request->geometry()));

    // A redraw from the ledger keeps the row open; a second click closes it.
    await(fixture.ledger->finish(fixture.pending, QStringLiteral("returned"), QStringLiteral("req-2"),
                                 Json{{"prompt_tokens", 3000}, {"completion_tokens", 200}}));
    // Finishing the pending call makes the dialog redraw from the ledger, and row 4 must still be
    // expanded after that redraw.
    settle();
    EXPECT_TRUE(model.expanded(4));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model.index(4)).center());
    settle();
    EXPECT_FALSE(model.expanded(4));
    // The editor goes away through deferred deletion, so posted DeferredDelete events are flushed
    // before checking that it is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list->findChild<QLineEdit*>("request-id"), nullptr);
}

TEST_F(CostScreenTest, RedrawsWhenTheLedgerChanges)
{
    TwoMonthLedger fixture;
    Endpoints priced = Endpoints::fromBuild();
    // Sets the price region suffix so that the call finished below gets a price; the
    // ScopedEndpoints guard holds it for this test.
    priced.priceRegionSuffix = QStringLiteral("dashscope.aliyuncs.com");
    ScopedEndpoints endpoints(priced);
    QDialog* dialog = showCosts(&host, *fixture.ledger);
    settle();
    // The pending call returns 3,000 input and 200 output tokens: ¥0.0084 more.
    await(fixture.ledger->finish(fixture.pending, QStringLiteral("returned"), {},
                                 Json{{"prompt_tokens", 3000}, {"completion_tokens", 200}}));
    // One fewer unpriced record (3 to 2), and the subtotal grows by 0.0084: 0.1680 + 0.0084 =
    // 0.1764, so the headline rounds to ¥0.18. These are checked straight after await, with no
    // settle.
    EXPECT_EQ(text(dialog, "cost-unpriced"), "还有 2 条记录暂时无法估价，未计入上面金额。");
    EXPECT_EQ(text(dialog, "cost-subtotal"), "精确估算小计：¥0.1764（仅已知金额）");
    EXPECT_EQ(text(dialog, "cost-figure"), "¥0.18");
}

TEST_F(CostScreenTest, OperationViewShowsOneQuestionWhateverItsMonth)
{
    TwoMonthLedger fixture;
    // The third argument picks one operation id, and the view then shows that operation's records
    // whatever their month.
    QDialog* dialog = showCosts(&host, *fixture.ledger, QStringLiteral("qa-2"));
    settle();
    EXPECT_EQ(text(dialog, "cost-title"), "本次用量与费用");
    EXPECT_EQ(in<QLabel>(in(dialog, "figure-card"), "card-title")->text(), "这次操作的费用参考");
    // qa-2 has one priced record of ¥0.008, under one cent; its subtotal keeps six decimals
    // (¥0.008000) where the month's larger subtotal kept four.
    EXPECT_EQ(text(dialog, "cost-figure"), "不足 ¥0.01");
    EXPECT_EQ(text(dialog, "cost-unpriced"), "还有 1 条记录暂时无法估价，未计入上面金额。");
    EXPECT_EQ(text(dialog, "cost-subtotal"), "精确估算小计：¥0.008000（仅已知金额）");
    // No reminders, snapshot, prices or chart in an operation's view.
    EXPECT_EQ(dialog->findChild<QWidget*>("reminder-card"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>("daily-cost-chart"), nullptr);
    EXPECT_EQ(detailsTitles(dialog), (QStringList{"使用明细 · 2 条记录", "为什么估算和账单可能不同？"}));
    EXPECT_EQ(rowLabels(in<CostRecordView>(dialog, "cost-records")), (QStringList{"检索 · 伤寒论（含重排）", "生成回答"}));
    shoot(dialog, "cost-operation");

    // qa-1 is the earlier month's record, shown here although the clock is in the later month.
    QDialog* november = showCosts(&host, *fixture.ledger, QStringLiteral("qa-1"));
    settle();
    EXPECT_EQ(text(november, "cost-figure"), "¥0.50");
    EXPECT_FALSE(shown(november, "cost-unpriced"));

    // A turn from before cost records existed.
    QDialog* old = showCosts(&host, *fixture.ledger, QString());
    settle();
    EXPECT_EQ(text(old, "cost-figure"), "还没有记录");
    EXPECT_TRUE(shown(old, "cost-empty"));
    EXPECT_EQ(text(old, "cost-empty"), "暂无费用记录；旧问答没有记录，不代表免费。");
    EXPECT_FALSE(shown(old, "cost-records"));
    EXPECT_EQ(detailsTitles(old).value(0), "使用明细 · 0 条记录");

    // The QPointer becomes null once the dialog is destroyed, so the wait proves that the close
    // button deletes the dialog rather than just hiding it.
    const QPointer<QDialog> closing(old);
    click(in(old, "close-costs"));
    EXPECT_TRUE(spinUntil([&] { return closing.isNull(); }));
}

TEST_F(CostScreenTest, ListShowsTheNewest200AndSaysSo)
{
    // A fixed clock, so all 250 generated records fall in the current month.
    ManualClock clock(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.000")));
    ScopedClock scoped(clock);
    TempFolder dir;
    Json events = Json::array();
    for (int i = 0; i < 250; ++i) {
        // i / 20 spreads the records over days 1 to 13 and i % 60 gives the minute, so a larger i
        // means a later time and record 249 is the newest.
        const QString at = QStringLiteral("2026-12-%1T08:%2:00.000").arg(1 + i / 20, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        events.push_back(costRecord(QByteArray::number(i).constData(), "qa-x", "检索 · 书", "retrieval", at.toUtf8().constData(),
                                    "returned", nullptr));
        // Overrides the label so that each row names its index and the cut point can be seen.
        events.back()["label"] = jsonText(QStringLiteral("检索 · 第 %1 本").arg(i));
    }
    dir.write("p/costs.json", dumpJson(Json{{"events", events}}));
    // The ledger reads the folder p written above, and load must finish before the dialog is
    // shown.
    CostLedger ledger(dir.file("p"));
    await(ledger.load());
    QDialog* dialog = showCosts(&host, ledger);
    settle();
    // Only retrievals: nothing could be priced.
    EXPECT_EQ(text(dialog, "cost-figure"), "金额待核实");
    // The title counts all 250 records even though the list holds only the newest 200, rows 249
    // down to 50.
    EXPECT_EQ(detailsTitles(dialog).value(0), "使用明细 · 250 条记录");
    auto* list = in<CostRecordView>(dialog, "cost-records");
    ASSERT_EQ(list->model()->rowCount(), 200);
    EXPECT_EQ(rowLabels(list).first(), "检索 · 第 249 本");
    EXPECT_EQ(rowLabels(list).last(), "检索 · 第 50 本");
    // Shown here because 50 records were left out; the month view test, with five rows, expects it
    // hidden.
    EXPECT_TRUE(shown(dialog, "cost-more"));
    EXPECT_EQ(text(dialog, "cost-more"), "显示最近 200 条，完整记录保存在本机。");
}

TEST_F(CostScreenTest, NoticesAndTheAccountSnapshot)
{
    TwoMonthLedger fixture;
    // An unparseable costs.json makes a ledger loaded from this folder blocked.
    fixture.dir.write("q/costs.json", "{not json");
    fixture.dir.write("q/account-cost-snapshot.json",
                      dumpJson(Json{{"summary", "仍有 1 个知识库在运行。"},
                                    {"resources", Json::array({Json{{"name", "知识库 A"}, {"detail", "标准版，按小时计费"}},
                                                               Json{{"name", "知识库 B"}, {"detail", "已删除"}}})}}));
    // The snapshot file carries no check time, so the checked line falls back to its pending text.
    CostLedger blocked(fixture.dir.file("q"));
    await(blocked.load());
    QDialog* dialog = showCosts(&host, blocked);
    settle();
    EXPECT_TRUE(shown(dialog, "cost-notice"));
    EXPECT_EQ(text(dialog, "cost-notice"), "费用记录无法读取，已保留文件；为避免遗漏费用，暂停新的云端请求。");
    EXPECT_EQ(text(dialog, "cost-budget"), "暂未设置月预算");
    EXPECT_EQ(text(dialog, "snapshot-summary"), "仍有 1 个知识库在运行。");
    EXPECT_EQ(text(dialog, "snapshot-checked"), "核查时间：待核实");
    QStringList resources;
    for (QLabel* label : dialog->findChildren<QLabel*>("snapshot-resource")) resources << label->text();
    // Each resource label joins the name and the detail with a newline, in file order.
    EXPECT_EQ(resources, (QStringList{"知识库 A\n标准版，按小时计费", "知识库 B\n已删除"}));
    QStringList sources;
    // The price source labels are fixed, the same whatever the ledger holds.
    for (QLabel* label : dialog->findChildren<QLabel*>("price-source")) sources << label->text();
    EXPECT_EQ(sources, (QStringList{"https://help.aliyun.com/zh/model-studio/qwen3-6-plus",
                                    "https://help.aliyun.com/zh/model-studio/billing-for-knowledge-base",
                                    "https://help.aliyun.com/zh/model-studio/qwen3-7-text-embedding"}));
}
