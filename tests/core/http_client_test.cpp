/*
 * Drives HttpClient against FakeHttpsServer, which serves TLS under localhost names that
 * ScopedEndpoints points the client at. Deadlines run on ManualTimers, so tests can inspect
 * pending durations and fire them by hand. Each failure is reduced by transportFailureOf to
 * "timeout" or "network: " plus the error text. The tests cover body framing (length, chunked,
 * until-close), refusal of malformed or oversized answers, header injection, deadlines, close and
 * destruction with requests in flight, no resend after a drop, streamed PUT with progress and
 * staged deadlines, and certificate checks.
 */
#include "core/errors.h"
#include "core/http_client.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_https_server.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;
using namespace std::chrono_literals;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() : scoped(endpointsFor(server)) {}

    // The default host is the name the scripted model endpoint is reached under; the server's URL
    // for that host supplies scheme and port.
    QUrl url(const QString& path, const QString& host = QStringLiteral("dashscope.localhost"))
    {
        return QUrl(server.url(host) + path);
    }

    // Lets the event loop run until the server has taken `count` requests.
    void waitForRequests(int count)
    {
        // The spy exists before the loop so no signal is missed between checks; the loop rechecks
        // the recorded count and fails after 10 s without a new request.
        QSignalSpy spy(&server, &FakeHttpsServer::requestReceived);
        while (server.requests().size() < count) ASSERT_TRUE(spy.wait(10000));
    }

    // Members are built in declaration order: scoped reads server in the constructor and client
    // takes timers, so each must stay below what it uses. Destruction runs in reverse, which tears
    // client down first.
    FakeHttpsServer server;
    ScopedEndpoints scoped;
    ManualTimers timers;
    HttpClient client{timers};
};

// Only TimeoutError and NetworkError are caught, so any other exception, such as FileSystemError,
// still escapes to the test. A task that completes yields "(no failure)", which fails every
// startsWith check.
template <typename T>
QString transportFailureOf(QCoro::Task<T>&& task)
{
    try {
        await(std::move(task));
    } catch (const TimeoutError&) {
        return QStringLiteral("timeout");
    } catch (const NetworkError& e) {
        return QStringLiteral("network: ") + e.text();
    }
    return QStringLiteral("(no failure)");
}

} // namespace

TEST_F(HttpClientTest, PostsOverVerifiedTlsToALocalhostName)
{
    server.on("POST", "/v1/echo", ScriptedReply::json(Json{{"ok", true}}));
    const HttpResponse response =
        await(client.post(url("/v1/echo"), {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}},
                          R"({"q":"论语"})", 120s));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"ok":true})");
    const RecordedRequest sent = server.requests().at(0);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.headers.value("authorization"), "Bearer k");
    // A non-default port must appear in the Host header, as in dashscope.localhost:PORT.
    EXPECT_EQ(sent.headers.value("host"), QStringLiteral("dashscope.localhost:%1").arg(server.port()).toUtf8());
    EXPECT_EQ(sent.json()["q"], "论语");
    // No timers remain pending, so the request's deadline was cancelled once the answer arrived.
    EXPECT_EQ(timers.pending(), 0);
}

TEST_F(HttpClientTest, ChunkedAnswersAreDecodedAndAnswersWithoutAnEndAreRefused)
{
    server.on("POST", "/chunked",
              ScriptedReply::http("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                  "5\r\n{\"a\":\r\n3;x=1\r\n\"b\"\r\n1\r\n}\r\n0\r\nX-Trailer: 1\r\n\r\n"));
    // The chunks are 5, 3 (with the extension ;x=1, which is ignored) and 1 bytes: {"a": + "b" + }
    // joins to {"a":"b"}. The trailer after the zero chunk is dropped.
    EXPECT_EQ(await(client.post(url("/chunked"), {}, "{}", 120s)).body, R"({"a":"b"})");
    // A body that ends only with the connection cannot be told from one cut
    // short by a reset: {"success":true} might be the start of anything.
    server.on("POST", "/until-close", ScriptedReply::http("HTTP/1.1 201 Created\r\n\r\n{\"success\":true}"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/until-close"), {}, "{}", 120s)).startsWith("network: "));
    server.on("POST", "/no-content", ScriptedReply::http("HTTP/1.1 204 No Content\r\n\r\n"));
    // A 204 answer carries no body by definition, so ending without a length is accepted here.
    EXPECT_EQ(await(client.post(url("/no-content"), {}, "{}", 120s)).status, 204);
    // The first line is not an HTTP status line at all.
    server.on("POST", "/garbage", ScriptedReply::http("SMTP ready\r\n\r\n"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/garbage"), {}, "{}", 120s)).startsWith("network: "));
    // Found malformed only when the connection ends: still a failure, never an exception through Qt.
    server.on("POST", "/late", ScriptedReply::http("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/late"), {}, "{}", 120s)).startsWith("network: "));
    server.on("POST", "/garbage", ScriptedReply::http("SMTP ready\r\n\r\n"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/garbage"), {}, "{}", 120s)).startsWith("network: "));
}

TEST_F(HttpClientTest, HeadersWithLineBreaksAreNeverSent)
{
    server.on("POST", "/x", ScriptedReply::json(Json::object()));
    // The CR LF inside the value would start a forged header, so the request fails before anything
    // is written.
    EXPECT_TRUE(transportFailureOf(client.post(url("/x"), {{"Authorization", "Bearer k\r\nX-Evil: 1"}}, "{}", 120s))
                    .startsWith("network: "));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HttpClientTest, MalformedLengthsAreFailures)
{
    // A negative Content-Length is rejected as a framing error rather than read as zero.
    server.on("POST", "/negative", ScriptedReply::http("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/negative"), {}, "{}", 120s)).startsWith("network: "));
    // A chunk announced as nearly 2^63 bytes waits for data that never comes, then the connection ends.
    server.on("POST", "/huge", ScriptedReply::http("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                   "7ffffffffffffff0\r\nab\r\n"));
    EXPECT_TRUE(transportFailureOf(client.post(url("/huge"), {}, "{}", 120s)).startsWith("network: "));
}

TEST_F(HttpClientTest, ErrorStatusesComeBackWithTheirBodies)
{
    // A 403 is returned as a response with its JSON body; only transport problems throw.
    server.on("GET", "/kelvora-auth/profile", ScriptedReply::json(Json{{"error", "今日次数已用完"}}, 403));
    const HttpResponse response = await(client.get(url("/kelvora-auth/profile", "managed.localhost"), {}, 150s));
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(parseJson(response.body)["error"], "今日次数已用完");
}

TEST_F(HttpClientTest, TheDeadlineEndsARequestWithoutAnAnswer)
{
    server.on("POST", "/slow", ScriptedReply::silent());
    auto task = client.post(url("/slow"), {}, "{}", 120s);
    waitForRequests(1);
    // The single pending deadline equals the 120 s passed to post, and expiring it turns the
    // silent request into a timeout.
    EXPECT_EQ(timers.longestPending(), 120s);
    timers.expireAll();
    EXPECT_EQ(transportFailureOf(std::move(task)), "timeout");
}

TEST_F(HttpClientTest, CloseFailsRequestsInFlightAndEveryLaterOne)
{
    server.on("POST", "/slow", ScriptedReply::silent());
    auto first = client.post(url("/slow"), {}, "{}", 120s);
    auto second = client.post(url("/slow"), {}, "{}", 120s);
    waitForRequests(2);
    client.close();
    EXPECT_EQ(transportFailureOf(std::move(first)), "network: 连接已关闭。");
    EXPECT_EQ(transportFailureOf(std::move(second)), "network: 连接已关闭。");
    // After close, a new request fails at once and never reaches the server, which is why the
    // count stays at 2.
    EXPECT_EQ(transportFailureOf(client.post(url("/slow"), {}, "{}", 120s)), "network: 连接已关闭。");
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(HttpClientTest, ADroppedConnectionIsAFailureAndTheRequestIsNeverSentTwice)
{
    server.on("POST", "/register", ScriptedReply::drop());
    EXPECT_TRUE(transportFailureOf(client.post(url("/register"), {}, R"({"file":"a"})", 120s)).startsWith("network: "));
    // Let a resend, if the stack made one, reach the server before counting.
    server.on("POST", "/after", ScriptedReply::json(Json::object()));
    await(client.post(url("/after"), {}, "{}", 120s));
    // The earlier request completed, so any resend of /register would already have been recorded.
    EXPECT_EQ(server.requests("/register").size(), 1);
}

TEST_F(HttpClientTest, ABodyCutOffIsAFailureNotAShortAnswer)
{
    // The reply announces a 4000-character JSON body but the connection ends partway through it.
    server.on("POST", "/cut", ScriptedReply::cut(Json{{"text", std::string(4000, 'x')}}));
    EXPECT_TRUE(transportFailureOf(client.post(url("/cut"), {}, "{}", 120s)).startsWith("network: "));
}

// From the tests below, the first value (30 s) bounds opening the connection, the last (120 s)
// bounds the answer once the body is sent, and the longest pending timer is the sum of all three,
// 1350 s.
const HttpClient::UploadLimits uploadLimits{30s, 1200s, 120s};

TEST_F(HttpClientTest, PutStreamsAFileWithProgressAndItsOwnDeadlines)
{
    TempFolder dir;
    writeNoise(dir.file("book.pdf"), (3 << 20) + 11, 5);
    server.on("PUT", "/upload", ScriptedReply::json(Json::object()));
    QList<qint64> sent;
    const HttpResponse response = await(client.putFile(url("/upload", "upload.localhost"), {{"X-Lease", "abc"}},
                                                       dir.file("book.pdf"), [&](qint64 done, qint64) { sent << done; },
                                                       uploadLimits));
    EXPECT_EQ(response.status, 200);
    const RecordedRequest put = server.requests("/upload").at(0);
    EXPECT_EQ(put.headers.value("x-lease"), "abc");
    EXPECT_EQ(put.body, dir.read("book.pdf"));
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last(), (3 << 20) + 11);
    // Body bytes only, each total reported once: the whole size only at the end.
    EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<>()), sent.end());
    EXPECT_EQ(std::count(sent.begin(), sent.end(), (3 << 20) + 11), 1);
    EXPECT_EQ(timers.pending(), 0);

    // Once the whole body has gone, the answer has its own 120 s.
    server.on("PUT", "/stalled", ScriptedReply::silent());
    // An empty progress callback is allowed.
    auto stalled = client.putFile(url("/stalled", "upload.localhost"), {}, dir.file("book.pdf"), {}, uploadLimits);
    waitForRequests(2);
    EXPECT_EQ(timers.shortestPending(), 120s);
    EXPECT_EQ(timers.longestPending(), 30s + 1200s + 120s);
    timers.expireAll();
    EXPECT_EQ(transportFailureOf(std::move(stalled)), "timeout");
    // A missing source file is a FileSystemError, which transportFailureOf does not catch, so it
    // is awaited directly.
    EXPECT_THROW(await(client.putFile(url("/upload", "upload.localhost"), {}, dir.file("missing.pdf"), {}, uploadLimits)),
                 FileSystemError);
}

// A host that takes the connection and never completes the handshake: the
// upload gives up after the 30 s allowed for opening it.
TEST_F(HttpClientTest, OpeningAnUploadHasThirtySeconds)
{
    TempFolder dir;
    dir.write("book.txt", "text");
    // A plain TCP listener accepts the connection but never answers the TLS handshake.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    QUrl target(QStringLiteral("https://upload.localhost/put"));
    target.setPort(mute.serverPort());
    auto put = client.putFile(target, {}, dir.file("book.txt"), {}, uploadLimits);
    ASSERT_TRUE(spinUntil([&] { return mute.hasPendingConnections(); }));
    // While the connection is still opening, the shortest deadline pending is the 30 s opening
    // limit.
    EXPECT_EQ(timers.shortestPending(), 30s);
    timers.expireAll();
    EXPECT_EQ(transportFailureOf(std::move(put)), "timeout");
}

TEST(HttpClientTls, RefusesWrongHostExpiredAndUnknownCertificates)
{
    const TestCertificates& certificates = TestCertificates::instance();
    // Three identities: a certificate for the wrong name, the expired one the test names, and one
    // from an issuer the client does not know.
    const ServerIdentity identities[] = {
        certificates.serverFor({QStringLiteral("elsewhere.localhost")}),
        certificates.serverFor(FakeHttpsServer::defaultNames(), -30, -1),
        certificates.strangerFor(FakeHttpsServer::defaultNames()),
    };
    for (const ServerIdentity& identity : identities) {
        FakeHttpsServer server(identity);
        server.on("POST", "/x", ScriptedReply::json(Json::object()));
        ScopedEndpoints scoped(endpointsFor(server));
        // A default-constructed client, unlike the fixture's, does not use ManualTimers.
        HttpClient client;
        EXPECT_TRUE(transportFailureOf(client.post(QUrl(server.url("dashscope.localhost") + "/x"), {}, "{}", 120s))
                        .startsWith("network: "));
        // Each rejection happens during the handshake, so no request is ever recorded.
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(HttpClientTest, LargeAnswersArriveWholeAndAnswersPastTheCapAreRefused)
{
    // 16 MB in one answer: read in time linear in its size.
    const QByteArray big(16 << 20, 'x');
    server.on("POST", "/big", ScriptedReply::raw(big));
    EXPECT_EQ(await(client.post(url("/big"), {}, "{}", 120s)).body.size(), big.size());

    server.on("POST", "/announced", ScriptedReply::http("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n{}"));
    // The announced length of about 100 GB parses but exceeds the cap.
    EXPECT_EQ(transportFailureOf(client.post(url("/announced"), {}, "{}", 120s)), "network: 服务返回的内容过大。");
    server.on("POST", "/overflow",
              ScriptedReply::http("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n{}"));
    // The 23-digit length overflows 64 bits, so it gets the separate invalid-length message rather
    // than the too-large one.
    EXPECT_EQ(transportFailureOf(client.post(url("/overflow"), {}, "{}", 120s)), "network: 服务返回的长度无效。");

    // Floods that never end stop at the cap instead of filling memory.
    server.on("POST", "/chunk-flood", ScriptedReply::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                                              "10000\r\n" + QByteArray(0x10000, 'y') + "\r\n"));
    EXPECT_EQ(transportFailureOf(client.post(url("/chunk-flood"), {}, "{}", 120s)), "network: 服务返回的内容过大。");
    // The header lines never end with a blank line, so the header limit is what stops reading.
    server.on("POST", "/head-flood", ScriptedReply::endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + QByteArray(1000, 'z') + "\r\n"));
    EXPECT_EQ(transportFailureOf(client.post(url("/head-flood"), {}, "{}", 120s)), "network: 服务返回的回答头过长。");
}

TEST_F(HttpClientTest, TheDeadlineHoldsWhileDataKeepsArriving)
{
    // A body announced as long but sent slowly and endlessly, one small chunk at a time.
    server.on("POST", "/trickle", ScriptedReply::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                                          "1\r\nq\r\n"));
    auto task = client.post(url("/trickle"), {}, "{}", 120s);
    waitForRequests(1);
    // A few event-loop turns let chunks arrive first; the timeout must still fire, so arriving
    // data does not extend the deadline.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    timers.expireAll();
    EXPECT_EQ(transportFailureOf(std::move(task)), "timeout");
}

TEST(HttpClientLifetime, AClientDestroyedWithARequestInFlightFailsItAndIsNeverTouchedAgain)
{
    FakeHttpsServer server;
    ScopedEndpoints scoped(endpointsFor(server));
    server.on("POST", "/slow", ScriptedReply::silent());
    ManualTimers timers;
    auto client = std::make_unique<HttpClient>(timers);
    auto task = client->post(QUrl(server.url(QStringLiteral("dashscope.localhost")) + QStringLiteral("/slow")), {}, "{}", 120s);
    QSignalSpy spy(&server, &FakeHttpsServer::requestReceived);
    while (server.requests().isEmpty()) ASSERT_TRUE(spy.wait(10000));
    // Destroying the client with a request pending must fail that task with the closed error and
    // leave no timer behind.
    client.reset();
    EXPECT_EQ(transportFailureOf(std::move(task)), "network: 连接已关闭。");
    EXPECT_EQ(timers.pending(), 0);
}
