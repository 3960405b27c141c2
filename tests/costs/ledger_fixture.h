#pragma once
// A ledger over two months, seen on 2026-12-16 at 10:00 local time:
// November holds one priced question; December holds a priced model call
// with usage and a request id (qa-2), an unpriced retrieval of the same
// question, a failed call without usage and a priced audit (qa-3), and a
// pending call opened now (qa-4).
#include "core/clock.h"
#include "core/endpoints.h"
#include "costs/cost_ledger.h"
#include "support/await.h"
#include "support/temp_folder.h"

#include <QDir>

namespace kelvora::test {

inline Json costRecord(const char* id, const char* operation, const char* label, const char* kind, const char* at,
                       const char* status, Json amount, Json input = nullptr, Json output = nullptr, Json cached = nullptr,
                       const char* requestId = "")
{
    return Json{{"id", id},         {"operation", operation},   {"label", label},   {"kind", kind},
                {"model", std::string(kind) == "model" ? "qwen3.6-plus" : ""},
                {"baseUrl", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
                {"at", at},         {"status", status},         {"requestId", requestId},
                {"input", input},   {"output", output},         {"cached", cached},
                {"amount", amount}, {"priceVersion", "2026-10-17"}};
}

class TwoMonthLedger {
public:
    TwoMonthLedger() : clock(Timestamp::parseIso(QStringLiteral("2026-12-16T10:00:00.000"))), scopedClock(clock)
    {
        Json events = Json::array({
            costRecord("1-0", "qa-1", "生成回答", "model", "2026-11-20T09:00:00.000", "returned", 0.5, 200000, 8333, nullptr),
            costRecord("2-1", "qa-2", "生成回答", "model", "2026-12-02T08:30:00.000", "returned", 0.008, 1000, 500, 100,
                       "req-1"),
            costRecord("3-2", "qa-2", "检索 · 伤寒论（含重排）", "retrieval", "2026-12-02T08:30:01.000", "returned", nullptr),
            costRecord("4-3", "qa-3", "生成回答", "model", "2026-12-10T14:05:00.000", "failed", nullptr),
            costRecord("5-4", "qa-3", "原文审校", "model", "2026-12-10T14:06:00.000", "returned", 0.16, 20000, 10000, 0),
        });
        dir.write("p/costs.json", dumpJson(Json{{"events", events}, {"monthlyBudget", nullptr},
                                                 {"questionWarning", nullptr}, {"uploadWarning", nullptr}}));
        ledger = std::make_unique<CostLedger>(dir.file("p"));
        await(ledger->load());
        pending = await(ledger->begin(QStringLiteral("https://dashscope.aliyuncs.com/compatible-mode/v1"),
                                      QStringLiteral("model"), QStringLiteral("追问改写"), QStringLiteral("qa-4"),
                                      QStringLiteral("qwen3.6-plus")));
    }

    TempFolder dir;
    ManualClock clock;
    ScopedClock scopedClock;
    std::unique_ptr<CostLedger> ledger;
    CostEvent pending;
};

} // namespace kelvora::test
