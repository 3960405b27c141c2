/*
 * Tests for CostLedger, which keeps cost records and budget preferences in costs.json under one
 * folder, plus an optional account snapshot file. begin adds a pending record and saves it before
 * returning, and finish stores status, request id and token usage, then saves. A record is priced
 * only for one model on hosts in the configured price region. Loading turns leftover pending
 * records into unknown, and an unreadable ledger refuses begin, save and preferences without
 * touching the file. The fixture pins a manual clock and the endpoint settings so ids, times and
 * region checks are fixed.
 */
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "costs/cost_ledger.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelvora;
using kelvora::test::await;
using kelvora::test::failureOf;
using kelvora::test::TempFolder;

namespace {

// A base URL under the region suffix set in pricedRegion, so its events can be priced.
const QString priced = QStringLiteral("https://dashscope.aliyuncs.com");

// Parses test times with Timestamp's rules, local unless the text carries Z or an offset.
Timestamp local(const char* text) { return Timestamp::parseIso(QString::fromLatin1(text)); }

class CostLedgerTest : public ::testing::Test {
protected:
    // Members are built in declaration order (dir, clock, scopedClock, scopedEndpoints), so the
    // clock exists before ScopedClock takes it.
    CostLedgerTest() : clock(local("2026-12-16T10:00:00.000")), scopedClock(clock), scopedEndpoints(pricedRegion()) {}

    // Starts from the build's endpoints and overrides only the price suffix.
    static Endpoints pricedRegion()
    {
        Endpoints e = Endpoints::fromBuild();
        e.priceRegionSuffix = QStringLiteral("dashscope.aliyuncs.com");
        return e;
    }

    // Each call builds a fresh ledger on folder "p" and waits for load, so a test can reopen it
    // and see only what was saved.
    std::unique_ptr<CostLedger> openLedger()
    {
        auto ledger = std::make_unique<CostLedger>(dir.file("p"));
        await(ledger->load());
        return ledger;
    }

    // Reads the file on disk rather than the ledger's memory.
    Json storedEvents() { return parseJson(dir.read("p/costs.json"))["events"]; }

    TempFolder dir;
    ManualClock clock;
    ScopedClock scopedClock;
    ScopedEndpoints scopedEndpoints;
};


} // namespace

TEST_F(CostLedgerTest, BeginWritesThePendingRecordBeforeReturning)
{
    auto ledger = openLedger();
    QSignalSpy changed(ledger.get(), &CostLedger::changed);
    const CostEvent event = await(ledger->begin(priced, "model", "生成回答", "qa-1", "qwen3.6-plus"));
    // The id is the clock's microseconds plus "-0" for the first event at that instant.
    EXPECT_EQ(event.id, QString::number(clock.nowMicros()) + "-0");
    EXPECT_EQ(event.status, "pending");
    EXPECT_EQ(event.priceVersion, "2026-10-17");
    // begin emits changed exactly once.
    EXPECT_EQ(changed.count(), 1);
    const Json stored = storedEvents();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["status"], "pending");
    EXPECT_EQ(stored[0]["at"], "2026-12-16T10:00:00.000");
    // The preferences follow the events and are written as null when unset.
    EXPECT_TRUE(dir.read("p/costs.json").endsWith(R"(}],"monthlyBudget":null,"questionWarning":null,"uploadWarning":null})"));
}

TEST_F(CostLedgerTest, FinishReadsUsageAndPricesOnlyQwenPlusInTheRegion)
{
    struct Case {
        const char* name;
        QString baseUrl;
        const char* kind;
        const char* model;
        const char* usage;
        std::optional<qint64> input, output, cached;
        std::optional<double> amount;
    };
    // The expected amounts fit 2 per million input and 12 per million output tokens while input
    // stays at or below 256000, for example 0.512 + 0.012 = 0.524. Above that the whole request
    // uses 8 and 48: 2.048008 + 0.048 = 2.096008. Cached tokens do not change the amount, and
    // above 1,000,000 input tokens nothing is priced. Usage reads prompt_tokens or input_tokens,
    // accepts 2.0 as a count, and drops fractional or negative counts entirely.
    const Case cases[] = {
        {"chat names", priced, "model", "qwen3.6-plus",
         R"({"prompt_tokens":256000,"completion_tokens":1000,"prompt_tokens_details":{"cached_tokens":50}})", 256000,
         1000, 50, 0.524},
        {"input/output names", priced, "model", "qwen3.6-plus", R"({"input_tokens":256001,"output_tokens":1000})",
         256001, 1000, std::nullopt, 2.096008},
        {"null prompt falls back", priced, "model", "qwen3.6-plus",
         R"({"prompt_tokens":null,"input_tokens":10,"completion_tokens":2.0})", 10, 2, std::nullopt, 0.000044},
        {"fraction and negative", priced, "model", "qwen3.6-plus", R"({"prompt_tokens":12.5,"completion_tokens":-3})",
         std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"too many input tokens", priced, "model", "qwen3.6-plus", R"({"prompt_tokens":1000001,"completion_tokens":1})",
         1000001, 1, std::nullopt, std::nullopt},
        {"another region", QStringLiteral("https://dashscope-intl.aliyuncs.com"), "model", "qwen3.6-plus",
         R"({"prompt_tokens":10,"completion_tokens":1})", 10, 1, std::nullopt, std::nullopt},
        {"another model", priced, "model", "qwen-max", R"({"prompt_tokens":10,"completion_tokens":1})", 10, 1,
         std::nullopt, std::nullopt},
        {"retrieval", priced, "retrieval", "qwen3.6-plus", R"({"prompt_tokens":10,"completion_tokens":1})", 10, 1,
         std::nullopt, std::nullopt},
        {"details not a map", priced, "model", "qwen3.6-plus",
         R"({"prompt_tokens":1,"completion_tokens":1,"prompt_tokens_details":[5]})", 1, 1, std::nullopt, 0.000014},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no ledger sees another case's records.
        auto ledger = std::make_unique<CostLedger>(dir.file(QString::fromUtf8(c.name)));
        await(ledger->load());
        const CostEvent opened = await(ledger->begin(c.baseUrl, c.kind, "l", "qa-1", c.model));
        await(ledger->finish(opened, "returned", "req-1", parseJson(c.usage)));
        const CostEvent& done = ledger->events().at(0);
        EXPECT_EQ(done.status, "returned");
        EXPECT_EQ(done.requestId, "req-1");
        EXPECT_EQ(done.input, c.input);
        EXPECT_EQ(done.output, c.output);
        EXPECT_EQ(done.cached, c.cached);
        ASSERT_EQ(done.amount.has_value(), c.amount.has_value());
        if (c.amount) {
            // DOUBLE_EQ allows for floating-point rounding in the computed amount.
            EXPECT_DOUBLE_EQ(*done.amount, *c.amount);
        }
    }
}

TEST_F(CostLedgerTest, FinishWithoutUsageClearsTheCounts)
{
    auto ledger = openLedger();
    const CostEvent opened = await(ledger->begin(priced, "model", "l", "qa-1", "qwen3.6-plus"));
    // finish without usage leaves the counts and the amount null.
    await(ledger->finish(opened, "cancelled"));
    EXPECT_EQ(ledger->events().at(0).status, "cancelled");
    EXPECT_EQ(ledger->events().at(0).input, std::nullopt);
    EXPECT_EQ(ledger->events().at(0).amount, std::nullopt);
    EXPECT_EQ(storedEvents()[0]["status"], "cancelled");
}

TEST_F(CostLedgerTest, PendingRecordsLoadAsUnknownAndTheFileChangesOnlyAtTheNextSave)
{
    {
        auto ledger = openLedger();
        await(ledger->begin(priced, "model", "l", "qa-1", "qwen3.6-plus"));
    }
    // The bytes as the first ledger left them, after that ledger was destroyed at the end of the
    // block.
    const QByteArray before = dir.read("p/costs.json");
    auto ledger = openLedger();
    // In memory the pending record is now unknown, but the file keeps "pending" until save.
    EXPECT_EQ(ledger->events().at(0).status, "unknown");
    EXPECT_EQ(dir.read("p/costs.json"), before);
    await(ledger->save());
    EXPECT_EQ(storedEvents()[0]["status"], "unknown");
}

TEST_F(CostLedgerTest, AnUnreadableLedgerBlocksEveryPaidRequestAndStaysUntouched)
{
    // Cases: truncated JSON, no events key, an event missing required fields, and a budget stored
    // as a string.
    for (const QByteArray& content : {QByteArray("{\"events\":[{"), QByteArray("{\"monthlyBudget\":1}"),
                                      QByteArray("{\"events\":[{\"id\":\"1\"}]}"),
                                      QByteArray("{\"events\":[],\"monthlyBudget\":\"10\"}")}) {
        SCOPED_TRACE(content.constData());
        dir.write("p/costs.json", content);
        auto ledger = openLedger();
        EXPECT_TRUE(ledger->blocked());
        EXPECT_EQ(ledger->notice(), CostLedger::blockedNotice);
        // failureOf returns the message each refused call fails with, and every one is the blocked
        // notice.
        EXPECT_EQ(failureOf(ledger->begin(priced, "model", "l", "qa-1")), CostLedger::blockedNotice);
        EXPECT_EQ(failureOf(ledger->save()), CostLedger::blockedNotice);
        EXPECT_EQ(failureOf(ledger->preferences(5.0, std::nullopt, std::nullopt)), CostLedger::blockedNotice);
        EXPECT_EQ(dir.read("p/costs.json"), content);
        // No temporary file is created, so refusing never begins a write.
        EXPECT_FALSE(dir.exists("p/costs.tmp"));
    }
}

TEST_F(CostLedgerTest, TheAccountSnapshotIsKeptOrReported)
{
    dir.write("p/account-cost-snapshot.json", R"({"summary":"无异常","checkedAt":"2026-12-01","resources":[]})");
    EXPECT_EQ((*openLedger()->accountSnapshot())["summary"], "无异常");

    // A snapshot that is not an object sets its own notice but does not block paid requests.
    dir.write("p/account-cost-snapshot.json", "[1,2]");
    auto ledger = openLedger();
    EXPECT_EQ(ledger->notice(), CostLedger::snapshotNotice);
    EXPECT_FALSE(ledger->blocked());
    EXPECT_NO_THROW(await(ledger->begin(priced, "model", "l", "qa-1")));
}

TEST_F(CostLedgerTest, ABeginThatCannotBeSavedIsRemovedAndNotSent)
{
    auto ledger = openLedger();
    await(ledger->begin(priced, "model", "first", "qa-1"));
    // A directory at costs.tmp makes the next save fail.
    QDir(dir.path()).mkpath("p/costs.tmp");
    QSignalSpy changed(ledger.get(), &CostLedger::changed);
    EXPECT_EQ(failureOf(ledger->begin(priced, "model", "second", "qa-1")), CostLedger::beginFailed);
    EXPECT_EQ(ledger->events().size(), 1);
    // The unsaved record is removed and changed is not emitted, so nothing observes an event that
    // was never stored.
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(CostLedgerTest, AFinishThatCannotBeSavedKeepsTheRecordAndSetsTheNotice)
{
    auto ledger = openLedger();
    const CostEvent opened = await(ledger->begin(priced, "model", "l", "qa-1", "qwen3.6-plus"));
    QDir(dir.path()).mkpath("p/costs.tmp");
    QSignalSpy changed(ledger.get(), &CostLedger::changed);
    // Here the save fails after the in-memory update: memory holds the final status, the notice is
    // set and changed still fires, while disk keeps "pending".
    await(ledger->finish(opened, "returned", {}, parseJson(R"({"prompt_tokens":1,"completion_tokens":1})")));
    EXPECT_EQ(ledger->events().at(0).status, "returned");
    EXPECT_EQ(ledger->notice(), CostLedger::finishNotSaved);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedEvents()[0]["status"], "pending");
}

TEST_F(CostLedgerTest, InterleavedRequestsLeaveTheLatestStateOnDisk)
{
    auto ledger = openLedger();
    // Three requests in flight at once, opened and completed out of order.
    auto a = ledger->begin(priced, "model", "a", "qa-1", "qwen3.6-plus");
    // Records are stored in begin order; the finishes below complete in a different order, yet
    // each final status reaches disk.
    auto b = ledger->begin(priced, "retrieval", "b", "qa-1");
    auto c = ledger->begin(priced, "parse", "c", "import-1");
    const CostEvent eb = await(std::move(b));
    const CostEvent ea = await(std::move(a));
    auto fb = ledger->finish(eb, "failed");
    const CostEvent ec = await(std::move(c));
    auto fa = ledger->finish(ea, "returned", "r", parseJson(R"({"prompt_tokens":100,"completion_tokens":10})"));
    auto fc = ledger->finish(ec, "unknown");
    await(std::move(fc));
    await(std::move(fb));
    await(std::move(fa));
    const Json stored = storedEvents();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["label"], "a");
    EXPECT_EQ(stored[0]["status"], "returned");
    EXPECT_EQ(stored[1]["status"], "failed");
    EXPECT_EQ(stored[2]["status"], "unknown");
    // No temporary file is left behind once all saves finish.
    EXPECT_FALSE(dir.exists("p/costs.tmp"));
    auto reopened = openLedger();
    EXPECT_EQ(reopened->events().size(), 3);
}

TEST_F(CostLedgerTest, PreferencesAreValidatedAndRestoredWhenTheyCannotBeSaved)
{
    auto ledger = openLedger();
    // Sets a budget of 10 and a per-question warning of 0.5.
    await(ledger->preferences(10.0, 0.5, std::nullopt));
    EXPECT_EQ(ledger->monthlyBudget(), 10.0);
    // Zero, negative, infinite and NaN amounts fail with invalidAmount and leave the stored values
    // as they were.
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_EQ(failureOf(ledger->preferences(bad, std::nullopt, std::nullopt)), CostLedger::invalidAmount);
    }
    EXPECT_EQ(ledger->monthlyBudget(), 10.0);
    EXPECT_EQ(ledger->questionWarning(), 0.5);

    QDir(dir.path()).mkpath("p/costs.tmp");
    // When the save fails, every preference goes back to its previous value, so the budget stays
    // 10 and the upload warning stays unset.
    EXPECT_THROW(await(ledger->preferences(20.0, std::nullopt, 1.0)), FileSystemError);
    EXPECT_EQ(ledger->monthlyBudget(), 10.0);
    EXPECT_EQ(ledger->uploadWarning(), std::nullopt);
    QDir(dir.path()).rmdir("p/costs.tmp");

    await(ledger->preferences(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(ledger->monthlyBudget(), std::nullopt);
    const Json stored = parseJson(dir.read("p/costs.json"));
    // Clearing writes an explicit JSON null rather than dropping the key.
    EXPECT_TRUE(stored["monthlyBudget"].is_null());
}

TEST_F(CostLedgerTest, MonthMembershipFollowsTheLocalCalendar)
{
    // Local time here is UTC+8: a UTC record at 20:00 on 30 November is already
    // 04:00 on 1 December locally, yet it counts by its UTC month.
    dir.write("p/costs.json", R"({"events":[)"
        R"({"id":"1","operation":"o","label":"l","kind":"model","at":"2026-11-30T23:59:59.999","amount":1.0},)"
        R"({"id":"2","operation":"o","label":"l","kind":"model","at":"2026-12-01T00:00:00.000","amount":2.0},)"
        R"({"id":"3","operation":"o","label":"l","kind":"model","at":"2026-11-30T20:00:00Z","amount":4.0},)"
        R"({"id":"4","operation":"o","label":"l","kind":"model","at":"2026-12-31T16:30:00Z","amount":8.0},)"
        R"({"id":"5","operation":"o","label":"l","kind":"model","at":"2026-12-31T23:59:59.999999"})"
        R"(],"monthlyBudget":null,"questionWarning":null,"uploadWarning":null})");
    // With the clock on 31 December, record 1 is in November and record 3 in November by its UTC
    // month. Records 2, 4 and 5 count, and the known total is 2 + 8 = 10 because record 5 has no
    // amount.
    clock.set(local("2026-12-31T23:59:00.000"));
    auto ledger = openLedger();
    QStringList ids;
    for (const CostEvent& e : ledger->month()) ids << e.id;
    EXPECT_EQ(ids, (QStringList{"2", "4", "5"}));
    EXPECT_DOUBLE_EQ(ledger->knownTotal(), 10.0);

    // A record opened at 23:59 on the last day keeps its month after midnight.
    const CostEvent late = await(ledger->begin(priced, "model", "l", "qa-9", "qwen3.6-plus"));
    clock.set(local("2027-01-01T00:00:30.000"));
    await(ledger->finish(late, "returned", {}, parseJson(R"({"prompt_tokens":1000,"completion_tokens":100})")));
    EXPECT_TRUE(ledger->month().isEmpty());
    clock.set(local("2026-12-20T12:00:00.000"));
    // Back in December the total adds 1000 × 2e-6 + 100 × 12e-6 = 0.0032.
    EXPECT_DOUBLE_EQ(ledger->knownTotal(), 10.0 + 0.0032);
}

TEST_F(CostLedgerTest, BudgetNoticeThresholds)
{
    auto ledger = openLedger();
    // With no budget the notice is the "unset" text; once set, it shows the budget with four
    // decimals.
    EXPECT_EQ(ledger->budgetNotice(), "月预算未设置");
    await(ledger->preferences(10.0, std::nullopt, std::nullopt));
    EXPECT_EQ(ledger->budgetNotice(), "月预算 ¥10.0000");
    // 8 yuan: 1,000,000 input tokens at the upper tier.
    const CostEvent e = await(ledger->begin(priced, "model", "l", "qa-1", "qwen3.6-plus"));
    await(ledger->finish(e, "returned", {}, parseJson(R"({"prompt_tokens":1000000,"completion_tokens":0})")));
    // 1,000,000 input tokens at 8 per million cost 8, which is 80% of 10.
    EXPECT_EQ(ledger->budgetNotice(), "已知用量折算已达月预算的 80%");
    const CostEvent f = await(ledger->begin(priced, "model", "l", "qa-2", "qwen3.6-plus"));
    await(ledger->finish(f, "returned", {}, parseJson(R"({"prompt_tokens":300000,"completion_tokens":0})")));
    // 300000 more tokens at the upper rate add 2.4, so 10.4 reaches the budget and the notice
    // changes to the confirmation text.
    EXPECT_EQ(ledger->budgetNotice(), "已知用量折算已达月预算；新付费操作需确认");
}

TEST_F(CostLedgerTest, AFinalStatusIsNeverRewritten)
{
    auto ledger = openLedger();
    const CostEvent opened = await(ledger->begin(priced, "model", "l", "qa-1", "qwen3.6-plus"));
    await(ledger->finish(opened, "returned", "req-1", parseJson(R"({"prompt_tokens":10,"completion_tokens":1})")));
    const QByteArray settled = dir.read("p/costs.json");
    // A late completion (a stop racing the answer) and a status that is not final change nothing.
    await(ledger->finish(opened, "cancelled"));
    const CostEvent second = await(ledger->begin(priced, "model", "l", "qa-2", "qwen3.6-plus"));
    await(ledger->finish(second, "pending"));
    // "pending" and an unknown code are not final, so the second record stays pending.
    await(ledger->finish(second, "whatever"));
    EXPECT_EQ(ledger->events().at(0).status, "returned");
    EXPECT_EQ(ledger->events().at(0).input, 10);
    EXPECT_EQ(ledger->events().at(1).status, "pending");
    // The first record on disk matches byte for byte what was saved when it settled.
    EXPECT_EQ(storedEvents()[0], parseJson(settled)["events"][0]);
}

TEST_F(CostLedgerTest, ABlockedLedgerRefusesWithItsOwnMessageWhateverNoticeCameLater)
{
    dir.write("p/costs.json", "{\"events\":[{");
    dir.write("p/account-cost-snapshot.json", "[1]");
    auto ledger = openLedger();
    ASSERT_TRUE(ledger->blocked());
    // notice() shows the later snapshot problem, but refusals still carry the blocked message.
    EXPECT_EQ(ledger->notice(), CostLedger::snapshotNotice);
    EXPECT_EQ(failureOf(ledger->begin(priced, "model", "l", "qa-1")), CostLedger::blockedNotice);
    EXPECT_EQ(failureOf(ledger->save()), CostLedger::blockedNotice);
}

TEST_F(CostLedgerTest, StoredAmountsFollowThePreferenceRule)
{
    struct Case {
        const char* stored;
        const char* notice;
    };
    // A stored budget of 0 or a negative one loads as unset instead of blocking, while a number
    // the reader refuses makes the whole file unreadable.
    const Case cases[] = {
        {"0", "月预算未设置"},
        {"-5", "月预算未设置"},
        {"1e999", nullptr},   // not a number the reader accepts: the file is unreadable
        {"10", "月预算 ¥10.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The file carries only events and the budget, so missing warning keys are allowed.
        dir.write("p/costs.json", QByteArray("{\"events\":[],\"monthlyBudget\":") + c.stored + "}");
        auto ledger = openLedger();
        if (c.notice == nullptr) {
            EXPECT_TRUE(ledger->blocked());
            continue;
        }
        EXPECT_FALSE(ledger->blocked());
        EXPECT_EQ(ledger->budgetNotice(), QString::fromUtf8(c.notice));
    }
}
