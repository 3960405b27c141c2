/*
 * Tests for CostEvent, one cost record read from JSON through either the DOM or the view and
 * written back with toJson or toJsonBytes. A full record round-trips byte for byte with its keys
 * in order, and absent optional keys take defaults. Wrongly typed fields, an unparseable time or a
 * missing kind throw FormatError. statusText maps known status codes to display strings and passes
 * any other code through.
 */
#include "core/errors.h"
#include "costs/cost_event.h"

#include <gtest/gtest.h>

using namespace kelvora;

TEST(CostEvent, RoundTripsWithKeysInOrder)
{
    // Keys appear in the order the writer emits them; "cached" is a stored null, and the id has
    // the form microseconds-dash-counter.
    const QByteArray text =
        R"({"id":"1765000000000000-0","operation":"qa-1","label":"生成回答","kind":"model","model":"qwen3.6-plus",)"
        R"("baseUrl":"https://x","at":"2026-12-16T10:00:00.000123","status":"returned","requestId":"r",)"
        R"("input":100,"output":20,"cached":null,"amount":0.00044,"priceVersion":"2026-10-17"})";
    const CostEvent event = CostEvent::fromJson(parseJson(text));
    // All three paths must produce the same bytes, so the DOM writer and the byte writer agree on
    // key order and number formatting.
    EXPECT_EQ(dumpJson(event.toJson()), text);
    EXPECT_EQ(event.toJsonBytes(), text);
    EXPECT_EQ(CostEvent::fromJson(JsonDocumentView::parse(text).root()).toJsonBytes(), text);
}

TEST(CostEvent, AbsentKeysReadWithTheirDefaults)
{
    const CostEvent event = CostEvent::fromJson(
        parseJson(R"({"id":"1","operation":"o","label":"l","kind":"parse","at":"2026-12-16T10:00:00"})"));
    // A missing status reads as "unknown"; missing model, counts, amount and priceVersion read as
    // empty or nullopt.
    EXPECT_EQ(event.status, "unknown");
    EXPECT_EQ(event.model, QString());
    EXPECT_EQ(event.input, std::nullopt);
    EXPECT_EQ(event.amount, std::nullopt);
    EXPECT_EQ(event.priceVersion, QString());
}

TEST(CostEvent, WholeAmountsStayFloatsAndUsageStaysInteger)
{
    const CostEvent event = CostEvent::fromJson(parseJson(
        R"({"id":"1","operation":"o","label":"l","kind":"model","at":"2026-12-16","amount":2,"input":5})"));
    // An integer amount 2 reads as a double and is written "2.0", while the usage count stays "5".
    EXPECT_EQ(event.amount, 2.0);
    EXPECT_TRUE(event.toJsonBytes().contains(R"("amount":2.0,)"));
    EXPECT_TRUE(event.toJsonBytes().contains(R"("input":5,)"));
}

TEST(CostEvent, InvalidRecords)
{
    const QByteArray base = R"({"id":"1","operation":"o","label":"l","kind":"k","at":"2026-12-16")";
    // Each suffix closes the base object with one wrongly typed field: a fractional count, a
    // string count, a string amount or a numeric status.
    for (const char* bad : {R"(,"input":1.5})", R"(,"output":"3"})", R"(,"amount":"0.1"})", R"(,"status":1})"}) {
        EXPECT_THROW(CostEvent::fromJson(parseJson(base + bad)), FormatError) << bad;
    }
    EXPECT_THROW(CostEvent::fromJson(parseJson(R"({"id":"1","operation":"o","label":"l","kind":"k","at":"soon"})")),
                 FormatError);
    // This record has no "kind", which the reader requires.
    EXPECT_THROW(CostEvent::fromJson(parseJson(R"({"id":"1","operation":"o","label":"l","at":"2026-12-16"})")),
                 FormatError);
}

TEST(CostEvent, StatusTexts)
{
    CostEvent event;
    const std::pair<const char*, const char*> cases[] = {
        {"pending", "请求中"}, {"returned", "已返回"}, {"unknown", "结果待核对"},
        {"failed", "失败 · 费用待核对"}, {"cancelled", "已停止 · 已发生用量仍保留"}, {"odd", "odd"}};
    // The last pair shows an unknown code coming back unchanged.
    for (const auto& [status, text] : cases) {
        event.status = QString::fromUtf8(status);
        EXPECT_EQ(event.statusText(), QString::fromUtf8(text));
    }
}
