// Clients that try to take the service down or spend the operator's money:
// oversized and never-ending requests, connections that stay silent or
// trickle, a provider that never answers, chat calls beyond what the
// counted questions allow, and a second instance on a taken port.
#include "service/raw_tls_client.h"
#include "service/service_world.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace kelvora;
using namespace kelvora::test;

namespace {

int statusOf(const std::string& answer)
{
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(answer.substr(9, 3));
}

std::string source(int n)
{
    return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}

const std::string mePath = "/kelvora-auth/me";

} // namespace

TEST(ServiceHostile, RequestHeadsAndBodiesOverTheLimitsAreRefusedBeforeTheyAreRead)
{
    ServiceWorld world;   // body cap 64 KiB; header section cap 64 KiB
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    const auto headers = [](int count, std::size_t size) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "X-Filler-" + std::to_string(i) + ": " + std::string(size, 'a') + "\r\n";
        return lines;
    };
    const std::string start = "GET " + mePath + " HTTP/1.1\r\nHost: managed.localhost\r\n";
    const std::string post = "POST /kelvora-auth/question HTTP/1.1\r\nHost: managed.localhost\r\n";
    const std::vector<Case> cases = {
        {"a head under the cap is served", start + headers(50, 1000) + "\r\n", 401},
        {"100 headers of 1 KB", start + headers(100, 1000) + "\r\n", 431},
        {"a head that never ends", start + headers(200, 1000), 431},
        {"a declared 10 GB body, nothing sent", post + "Content-Length: 10000000000\r\n\r\n", 413},
        {"a body without a declared length", post + "Transfer-Encoding: chunked\r\n\r\n", 411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client(world.port, "127.0.0.1");
        ASSERT_TRUE(client.startTls());
        client.send(c.head);
        const std::string answer = client.readAll();
        EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 200);
        if (c.status == 431) {
            EXPECT_NE(answer.find("请求头过大。"), std::string::npos);
        }
    }
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());
}

TEST(ServiceHostile, TheBearerSchemeIsCaseInsensitive)
{
    ServiceWorld world;
    const std::string token = world.signIn("13800138030");
    const QUrl me(world.baseUrl() + QStringLiteral("/me"));
    const std::vector<std::pair<std::string, int>> cases = {
        {"Bearer " + token, 200}, {"bearer " + token, 200}, {"BEARER " + token, 200},
        {"Bearer" + token, 401},  {"Basic " + token, 401},  {"bearer " + token + "x", 401},
    };
    for (const auto& [authorization, status] : cases) {
        SCOPED_TRACE(authorization.substr(0, 8));
        const HttpHeaders headers = {{"Authorization", QByteArray::fromStdString(authorization)}};
        EXPECT_EQ(await(world.client.get(me, headers, std::chrono::seconds(30))).status, status);
    }
}

TEST(ServiceHostile, ASecondServiceOnATakenPortFailsToStartAndSaysWhy)
{
    ServiceWorld world;
    service::ServiceConfig second = world.config;
    second.port = world.port;
    service::ServiceServer other(second, *world.store, world.sms, *world.forwarder, *world.log);
    try {
        other.start();
        FAIL() << "a second server started on a taken port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already in use"), std::string::npos) << e.what();
    }
    // The first one still answers every request.
    const std::string token = world.signIn("13800138031");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(world.call("GET", QStringLiteral("/me"), token).status, 200);
}

TEST(ServiceHostile, MeIsAnsweredWhileHundredsOfIdleAndTricklingConnectionsAreOpen)
{
    // Deadlines far beyond the test, so that every hostile connection is
    // still open when the legitimate request is made; eight workers.
    ServiceWorld world({}, [](service::ServiceConfig& config) {
        config.connections.handshake = std::chrono::minutes(30);
        config.connections.head = std::chrono::minutes(30);
        config.connections.idle = std::chrono::minutes(30);
        config.connections.perAddress = 20;
        config.connections.total = 700;
    });
    const std::string token = world.signIn("13800138032");
    // Both ends of a thousand connections live in this process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2048) GTEST_SKIP() << "this process may not open enough files";

    std::vector<std::unique_ptr<RawClient>> hostile;
    // 400 connections that never start TLS, 100 that send part of a head.
    for (int i = 0; i < 400; ++i) {
        hostile.push_back(std::make_unique<RawClient>(world.port, source(i / 20)));
        ASSERT_TRUE(hostile.back()->connected());
    }
    for (int i = 0; i < 100; ++i) {
        auto client = std::make_unique<RawClient>(world.port, source(20 + i / 20));
        ASSERT_TRUE(client->startTls());
        ASSERT_TRUE(client->send("GET " + mePath + " HTTP/1.1\r\nHost: managed.localhost\r\nX-Slow: 1\r\n"));
        hostile.push_back(std::move(client));
    }
    // A 21st connection from one address is closed at once.
    RawClient overCap(world.port, source(0));
    EXPECT_TRUE(overCap.closedByServer(60));

    for (int i = 0; i < 5; ++i) EXPECT_EQ(world.call("GET", QStringLiteral("/me"), token).status, 200);
    EXPECT_EQ(world.call("GET", QStringLiteral("/profile"), token).status, 200);

    // Every hostile connection is still open (the requests above did not
    // wait for any of them to end) and trickles on.
    int open = 0;
    for (const auto& client : hostile) open += client->closedByServer(0) ? 0 : 1;
    EXPECT_EQ(open, 500);
    for (std::size_t i = 400; i < hostile.size(); ++i) EXPECT_TRUE(hostile[i]->send("X-Slow: 2\r\n"));
}

TEST(ServiceHostile, AProviderThatNeverAnswersHoldsNoMoreThanItsShareAndAnAccountsCap)
{
    ServiceWorld world;   // eight workers: four may wait on the provider
    world.cloud.server.on("POST", QStringLiteral("/api/v1/connector/dash/listCategory"), ScriptedReply::silent());
    const std::string first = world.signIn("13800138033");
    const std::string second = world.signIn("13800138034");
    const Json list{{"path", "/api/v1/connector/dash/listCategory"}, {"body", Json::object()}};

    HttpClient callers;
    std::vector<QCoro::Task<HttpResponse>> waiting;
    const auto send = [&](const std::string& token) {
        const HttpHeaders headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + QByteArray::fromStdString(token)}};
        return callers.post(QUrl(world.baseUrl() + QStringLiteral("/proxy")), headers, dumpJson(list), std::chrono::minutes(5));
    };
    for (int i = 0; i < 4; ++i) waiting.push_back(send(first));
    // Wait (bounded) until the four calls reach the provider.
    QTimer tick;
    tick.start(10);
    const auto patience = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (world.cloud.server.requests().size() < 4 && std::chrono::steady_clock::now() < patience) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_EQ(world.cloud.server.requests().size(), 4);

    // A fifth call of the same account is refused at once.
    const HttpResponse fifth = world.call("POST", QStringLiteral("/proxy"), first, list);
    EXPECT_EQ(fifth.status, 429);
    EXPECT_EQ(errorOf(fifth), "同时进行的云端请求过多，请等当前请求完成后再试。");
    // The places for provider calls are taken: another account waits for none of them.
    const HttpResponse other = world.call("POST", QStringLiteral("/proxy"), second, list);
    EXPECT_EQ(other.status, 503);
    // The service's own routes are served.
    EXPECT_EQ(world.call("GET", QStringLiteral("/me"), second).status, 200);
    EXPECT_EQ(world.call("POST", QStringLiteral("/question"), second, Json::object()).status, 200);
    EXPECT_EQ(world.call("GET", QStringLiteral("/profile"), first).status, 200);

    // Shutting down fails the calls that wait.
    world.forwarder->close();
    for (auto& task : waiting) EXPECT_EQ(await(std::move(task)).status, 504);
}
