/*
 * Tests the reading service's calls to the model and search endpoints against a fake HTTPS cloud.
 * They cover the exact request it sends and the cost record each call leaves in the ledger. They
 * also cover refusals before anything is sent, error statuses, malformed replies, cancellation,
 * deadlines, managed-mode proxying and profile connection. Every test goes through the fixture's
 * fake cloud, real ledger and manual timers. The test order inside each case matters: replies are
 * scripted before the call, the call is awaited, and only then are the recorded requests and
 * ledger events inspected.
 */
#include "answering/cloud_service.h"
#include "answering/service_fixture.h"

#include <QDir>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// Builds a finished chat reply whose message content is `content` serialised as JSON text. The
// test below passes an array, so the content parses but is not an object and must still be
// rejected.
Json chatAnswer(const Json& content) { return Json{{"id", "c1"}, {"choices", Json::array({Json{{"finish_reason", "stop"}, {"message", Json{{"content", dumpJson(content).toStdString()}}}}})}}; }

} // namespace

class GatewayTest : public ServiceTest {};

TEST_F(GatewayTest, GenerateSendsTheChatBodyRecordsAndPricesTheCall)
{
    // The fake model answers every generation with an empty block list, and that parsed content is
    // what generate returns.
    cloud.answer = [](const Json&) { return Json{{"blocks", Json::array()}}; };
    auto reading = service(own());
    const Json written = await(reading->generate(QStringLiteral("系统"), QStringLiteral("用户")));
    EXPECT_EQ(written, (Json{{"blocks", Json::array()}}));

    const RecordedRequest sent = cloud.server.requests().at(0);
    EXPECT_EQ(sent.path, "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer sk-test");
    EXPECT_EQ(sent.headers.value("content-type"), "application/json");
    // Compares the raw bytes, so key order and the fixed generation parameters are pinned;
    // reordering the serialiser or changing a parameter fails here.
    EXPECT_EQ(sent.body, R"({"model":"qwen3.6-plus","enable_thinking":false,"temperature":0.1,"max_tokens":2600,)"
                         R"("response_format":{"type":"json_object"},"messages":[{"role":"system","content":"系统"},)"
                         R"({"role":"user","content":"用户"}]})");
    // A single successful generation leaves exactly one ledger event, priced and tagged with the
    // fixture's "qa-1" operation.
    ASSERT_EQ(ledger.events().size(), 1);
    const CostEvent& record = ledger.events().at(0);
    EXPECT_EQ(record.status, "returned");
    EXPECT_EQ(record.kind, "model");
    EXPECT_EQ(record.label, "生成回答");
    EXPECT_EQ(record.operation, "qa-1");
    EXPECT_EQ(record.requestId, "chatcmpl-1");
    EXPECT_EQ(record.input, 1000);
    EXPECT_DOUBLE_EQ(*record.amount, 0.0032);
}

TEST_F(GatewayTest, AnOwnConnectionThatIsNotSafeSendsNothing)
{
    const QString port = QString::number(cloud.server.port());
    // Four addresses that must each be refused before sending: plain http to a localhost-like
    // name, https to a non-local host, a host that only ends in "localhost", and text that is no
    // URL.
    for (const QString& baseUrl : {QStringLiteral("http://dashscope.localhost:") + port,
                                   QStringLiteral("https://dashscope.example.com:") + port,
                                   QStringLiteral("https://evillocalhost:") + port, QStringLiteral("not a url")}) {
        ConnectionSettings settings = own();
        settings.set(ConnectionSettings::baseUrl, baseUrl);
        // Streaming the URL into the assertion names which of the four cases failed.
        EXPECT_EQ(failureOf(service(settings)->post("/x", Json::object(), "l")), "请在设置中配置百炼密钥和 HTTPS 服务地址。")
            << baseUrl.toStdString();
    }
    // A missing key is refused with the same settings message as a bad address.
    ConnectionSettings keyless = own();
    keyless.remove(ConnectionSettings::apiKey);
    EXPECT_EQ(failureOf(service(keyless)->post("/x", Json::object(), "l")), "请在设置中配置百炼密钥和 HTTPS 服务地址。");
    // Refusals happen before any record or request, so both stay empty across all five attempts.
    EXPECT_TRUE(ledger.events().isEmpty());
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

TEST_F(GatewayTest, StatusesAndMalformedAnswersAndTheirRecords)
{
    // Pairs a scripted reply with the expected failure text and the status of the record it
    // leaves. "(no failure)" is the text expected for calls that do not throw.
    struct Case {
        ScriptedReply reply;
        const char* failure;
        const char* status;
    };
    // HTTP errors and unparsable bodies leave "unknown"; a readable body with success false is
    // "failed", and success true is "returned".
    const Case cases[] = {
        {ScriptedReply::json(Json{{"message", "boom"}}, 500), "百炼请求失败（500），请检查余额或稍后重试。", "unknown"},
        {ScriptedReply::json(Json::object(), 401), "密钥无效或无权限，请检查服务设置。", "unknown"},
        {ScriptedReply::raw("[1,2]"), "服务返回格式异常", "unknown"},
        {ScriptedReply::json(Json{{"success", false}, {"request_id", "r-9"}}), "(no failure)", "failed"},
        {ScriptedReply::json(Json{{"success", true}, {"request_id", "r-7"}}), "(no failure)", "returned"},
        // 200 KB of brackets: refused while parsing, before anything copies it.
        {ScriptedReply::raw(QByteArray(100'000, '[') + QByteArray(100'000, ']')), "JSON 无法解析：嵌套过深。", "unknown"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own path, case0 to case5, so every scripted reply answers only its
        // own call.
        const QString path = QStringLiteral("/api/v1/case%1").arg(index++);
        cloud.server.on("POST", path, c.reply);
        EXPECT_EQ(failureOf(service(own())->post(path, Json{{"query", "q"}}, "检索")), QString::fromUtf8(c.failure));
        EXPECT_EQ(ledger.events().last().status, QString::fromUtf8(c.status));
        // Plain posts are recorded as retrieval, unlike generate's model records.
        EXPECT_EQ(ledger.events().last().kind, "retrieval");
    }
    // The ledger starts empty and gains one event per case, so index 3 is the success-false case;
    // its body's request id is kept on the failed record.
    EXPECT_EQ(ledger.events().at(3).requestId, "r-9");
}

TEST_F(GatewayTest, StoppingAChatCallRecordsItCancelled)
{
    // The answer endpoint never replies, so the generation stays in flight until something ends
    // it.
    cloud.fault(QStringLiteral("answer"), ScriptedReply::silent());
    auto reading = service(own());
    auto call = reading->generate(QStringLiteral("系统"), QStringLiteral("{}"));
    // Waits until the request has really reached the server, so the cancel hits an open call
    // rather than one not yet sent.
    waitForRequests(1);
    reading->cancel();
    const QString failure = failureOf(std::move(call));
    // Either message is accepted, since the stop can surface as the service's own stop or as the
    // HTTP client's closed connection.
    EXPECT_TRUE(failure == "已停止本次回答" || failure == HttpClient::closedMessage) << failure.toStdString();
    EXPECT_EQ(statuses(), QStringList{"cancelled"});
    // A cancelled service refuses later calls without sending; the record count stays at the
    // single cancelled one.
    EXPECT_EQ(failureOf(reading->generate("a", "b")), "已停止本次回答");
    EXPECT_EQ(ledger.events().size(), 1);
}

TEST_F(GatewayTest, ADeadlinePassingLeavesTheRecordUnknown)
{
    cloud.fault(QStringLiteral("answer"), ScriptedReply::silent());
    auto reading = service(own());
    auto call = reading->generate(QStringLiteral("系统"), QStringLiteral("{}"));
    waitForRequests(1);
    // The generation's deadline is 120 seconds and only fires when the test expires it.
    EXPECT_EQ(timers.longestPending(), std::chrono::seconds(120));
    timers.expireAll();
    EXPECT_THROW(await(std::move(call)), TimeoutError);
    // A passed deadline throws TimeoutError and leaves the record "unknown", not "cancelled".
    EXPECT_EQ(statuses(), QStringList{"unknown"});
}

TEST_F(GatewayTest, ABlockedLedgerSendsNothing)
{
    // A corrupt costs file leaves the loaded ledger blocked, and a service on it must refuse
    // before sending.
    dir.write("costs.json", "{broken");
    CostLedger blocked(dir.path());
    await(blocked.load());
    // Built directly rather than through service(), because the fixture's helper always uses the
    // fixture's healthy ledger.
    ReadingService reading(own(), blocked, QStringLiteral("qa-1"), timers);
    EXPECT_EQ(failureOf(reading.generate("a", "b")), CostLedger::blockedNotice);
    EXPECT_TRUE(cloud.server.requests().isEmpty());
}

TEST_F(GatewayTest, CutAnswersAndMalformedChatContent)
{
    // A reply cut off by length is reported with its own message instead of being parsed.
    cloud.server.on("POST", ReadingService::chatPath,
                    ScriptedReply::json(Json{{"choices", Json::array({Json{{"finish_reason", "length"}, {"message", Json{{"content", "{}"}}}}})}}));
    EXPECT_EQ(failureOf(service(own())->generate("a", "b")), "回答超出长度，请缩小问题范围后重试。");
    cloud.server.clearRequests();
    // Three malformed shapes: no choices, content that is a JSON array, and content that is not
    // JSON at all; each must throw FormatError.
    for (const Json& bad : {Json{{"choices", Json::array()}}, chatAnswer(Json::array({1})),
                            Json{{"choices", Json::array({Json{{"message", Json{{"content", "not json"}}}}})}}}) {
        // Each shape is served by a fresh fake cloud, with endpoints scoped to it, and the base
        // URL is pointed at that cloud.
        FakeCloud other;
        ScopedEndpoints scoped(endpointsFor(other.server));
        other.server.on("POST", ReadingService::chatPath, ScriptedReply::json(bad));
        ConnectionSettings settings = own();
        settings.set(ConnectionSettings::baseUrl, other.modelUrl());
        EXPECT_THROW(await(service(settings)->generate("a", "b")), FormatError);
    }
}

TEST_F(GatewayTest, ManagedCallsGoThroughTheProxyAndRecordNothing)
{
    // In managed mode the audit slot is answered by this lambda, and the call below requests that
    // slot through its label.
    cloud.audit = [](const Json&) { return Json{{"supported", Json::array({true})}}; };
    auto reading = service(managed());
    await(reading->generate(QStringLiteral("你是原文审校员。"), QStringLiteral("[]"), QStringLiteral("原文审校")));
    const Json search = Json{{"agent_id", "agent-1"}, {"query", "q"},
                             {"kb_search_configs", Json::array({Json{{"id", "kb-1"}, {"search_filters", Json::array({Json{{"doc_id", Json::array({"file_a"})}}})}}})}};
    await(reading->post(ReadingService::searchPath, search, QStringLiteral("检索 · 书（含重排）")));

    // Both calls reach the proxy endpoint with the service token, and none reaches the model path
    // directly.
    const auto proxied = cloud.server.requests("/kelvora-auth/proxy");
    ASSERT_EQ(proxied.size(), 2);
    EXPECT_EQ(proxied[0].headers.value("authorization"), "Bearer token-1");
    const Json chat = proxied[0].json();
    EXPECT_EQ(chat["path"], "/compatible-mode/v1/chat/completions");
    EXPECT_EQ(chat["operation"], "qa-1");
    // A chat call names its slot and carries no book ids.
    EXPECT_EQ(chat["slot"], "audit");
    EXPECT_FALSE(chat.contains("bookIds"));
    const Json searched = proxied[1].json();
    // The search is wrapped with the doc ids pulled from its filter as bookIds, and the original
    // body is forwarded unchanged.
    EXPECT_EQ(searched["bookIds"], Json::array({"file_a"}));
    EXPECT_FALSE(searched.contains("slot"));
    EXPECT_EQ(searched["body"], search);
    // Managed calls leave nothing in the local ledger.
    EXPECT_TRUE(ledger.events().isEmpty());
}

TEST_F(GatewayTest, ManagedServiceRefusals)
{
    ConnectionSettings settings = managed();
    HttpClient client(timers);
    CloudService cloudService(settings, client);
    cloud.server.on("POST", "/kelvora-auth/question", ScriptedReply::json(Json{{"error", "今日提问次数已用完。"}}, 403));
    // A refusal's "error" text is shown as it stands.
    EXPECT_EQ(failureOf(cloudService.request("/question", Json::object())), "今日提问次数已用完。");
    cloud.server.on("POST", "/kelvora-auth/proxy", ScriptedReply::json(Json{{"reason", "x"}}, 403));
    // A refusal without an "error" field falls back to the generic message.
    EXPECT_EQ(failureOf(cloudService.request("/proxy", Json::object())), "服务暂时不可用。");
    // A refusal whose words are empty or blank still tells the user something.
    for (const char* blank : {"", "   ", "\n\t"}) {
        cloud.server.on("POST", "/kelvora-auth/question", ScriptedReply::json(Json{{"error", blank}}, 403));
        EXPECT_EQ(failureOf(cloudService.request("/question", Json::object())), "服务暂时不可用。");
    }
    // A 100 000-deep refusal body is stopped by the parser's depth limit.
    cloud.server.on("POST", "/kelvora-auth/question", ScriptedReply::raw(QByteArray(100'000, '{'), 403));
    EXPECT_EQ(failureOf(cloudService.request("/question", Json::object())), "JSON 无法解析：嵌套过深。");
    cloud.server.on("GET", "/kelvora-auth/me", ScriptedReply::raw("[]"));
    // With no body and the third flag set, this goes out as a GET; a non-object reply gets the
    // generic message.
    EXPECT_EQ(failureOf(cloudService.request("/me", std::nullopt, true)), "服务返回异常，请稍后重试。");
}

TEST_F(GatewayTest, ConnectStoresTheKnowledgeBaseOfTheAccount)
{
    ConnectionSettings settings = managed();
    HttpClient client(timers);
    CloudService cloudService(settings, client);
    // Connecting copies the profile's index, agent and admin flag into settings; the admin flag is
    // stored as the text "true".
    cloud.server.on("GET", "/kelvora-auth/profile", ScriptedReply::json(Json{{"indexId", "kb-9"}, {"agentId", "ag-9"}, {"admin", true}}));
    await(cloudService.connect());
    EXPECT_EQ(settings.value("BAILIAN_KNOWLEDGE_BASE_ID"), "kb-9");
    EXPECT_EQ(settings.value("BAILIAN_RETRIEVAL_AGENT_ID"), "ag-9");
    EXPECT_EQ(settings.value("SERVICE_ADMIN"), "true");
    EXPECT_EQ(cloud.server.requests().last().method, "GET");

    // An empty agent id makes connect fail with the not-ready message.
    cloud.server.on("GET", "/kelvora-auth/profile", ScriptedReply::json(Json{{"indexId", "kb-9"}, {"agentId", ""}}));
    EXPECT_EQ(failureOf(cloudService.connect()), "Kelvora服务尚未准备好，请联系维护人员。");
}

// Signing out closes the store (and its ledger) right after the screen stops
// the question; the stopped request's own ending comes later. The ledger
// lives here in storage that stays mapped after it is destroyed and is then
// filled with a pattern, so a write through a dangling reference follows wild
// pointers and crashes at once instead of passing unnoticed.
TEST_F(GatewayTest, AStoreClosingUnderAQuestionEndsItsOpenRecordCancelledAndIsNotTouchedAfter)
{
    // Search finds a node in file_a, but the answer never comes, so the question stalls after its
    // search record returns.
    cloud.setNodes("file_a", Json::array({FakeCloud::node("file_a", QStringLiteral("太阳之为病，脉浮，头项强痛而恶寒。"))}));
    cloud.answer = [](const Json&) { return Json{{"blocks", Json::array()}}; };
    cloud.fault(QStringLiteral("answer"), ScriptedReply::silent());
    const QString profile = QDir(dir.path()).filePath(QStringLiteral("closing"));
    // Static aligned storage stays mapped after the destructor runs, so the placement-new ledger
    // can be scribbled over once destroyed.
    alignas(CostLedger) static std::byte storage[sizeof(CostLedger)];
    auto* closing = new (storage) CostLedger(profile);
    await(closing->load());
    // The service holds a reference to the ledger in that storage, which is what a late write
    // would go through.
    auto reading = std::make_shared<ReadingService>(own(), *closing, QStringLiteral("qa-close"), timers);
    const Book book{"file_a", QStringLiteral("伤寒论"), QStringLiteral("/books/a.pdf"), Book::importedColor, {}, {}};
    auto question = reading->ask(QStringLiteral("问题"), {book}, {}, {});
    // The spy is made before the loop, and the loop waits until the fake cloud has seen the answer
    // call, so the search is already recorded.
    QSignalSpy spy(&cloud.server, &FakeHttpsServer::requestReceived);
    while (!cloud.calls().contains("answer")) ASSERT_TRUE(spy.wait(10000));

    // Order matters: stop first, then destroy the ledger, then scribble, and only afterwards let
    // the question's ending run.
    reading->cancel();
    closing->~CostLedger();
    std::memset(storage, 0x5A, sizeof storage);
    const QString failure = failureOf(std::move(question));
    EXPECT_TRUE(failure == ReadingService::stoppedMessage || failure == HttpClient::closedMessage) << failure.toStdString();

    // Reopening the same profile reads what was written before destruction: the returned search
    // and the cancelled answer, labelled with the book's title.
    CostLedger reopened(profile);
    await(reopened.load());
    QStringList written;
    for (const CostEvent& e : reopened.events()) written << e.label + u':' + e.status;
    EXPECT_EQ(written, (QStringList{QStringLiteral("检索 · 伤寒论（含重排）:returned"), QStringLiteral("生成回答:cancelled")}));
    // Nothing more is sent once the store has gone.
    EXPECT_EQ(failureOf(reading->generate("a", "b")), ReadingService::stoppedMessage);
}
