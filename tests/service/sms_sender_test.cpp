// The SMS senders: the cloud SMS service's SendSms signature against vectors
// computed independently (Python's hmac, hashlib and base64 over the
// documented steps), the sender against a local fake of the service over
// TLS that checks the signature the same way, its failures, and the
// development sender's log line.
#include "core/errors.h"
#include "service/aliyun_sms_sender.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_https_server.h"
#include "support/spin.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvora;
using namespace kelvora::service;
using namespace kelvora::test;

namespace {

// The code keeps its leading zero, so it has to stay text; the secret contains "/" and "+" so that
// signing is tested with characters that percent-encoding changes.
const std::string phone = "13800138000";
const std::string code = "042917";
const std::string secret = "secret/with+chars";

// Unreserved characters pass through unchanged, a space becomes %20 rather than "+", "*" is
// encoded as %2A, and each byte of a multi-byte UTF-8 character becomes its own uppercase %XX.
TEST(SmsSignature, PercentEncodingFollowsTheServiceRules)
{
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-_.~", "AZaz09-_.~"}, {" ", "%20"}, {"*", "%2A"}, {"+", "%2B"}, {"/", "%2F"},
        {"=&", "%3D%26"},             {"阅", "%E9%98%85"},          {"{\"code\":\"1\"}", "%7B%22code%22%3A%221%22%7D"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(aliyun::percentEncode(text), encoded) << text;
}

TEST(SmsSignature, MatchesVectorsComputedIndependently)
{
    struct Case {
        std::string secret;
        aliyun::QueryParameters parameters;
        std::string signature;
    };
    const Case cases[] = {
        // The service's published example request.
        {"testSecret",
         {{"AccessKeyId", "testId"}, {"Action", "SendSms"}, {"Format", "XML"}, {"OutId", "123"},
          {"PhoneNumbers", "15300000001"}, {"RegionId", "cn-hangzhou"}, {"SignName", "阿里云短信测试专用"},
          {"SignatureMethod", "HMAC-SHA1"}, {"SignatureNonce", "45e25e9b-0a6f-4070-8c85-2956eda1b466"},
          {"SignatureVersion", "1.0"}, {"TemplateCode", "SMS_71390007"}, {"TemplateParam", "{\"customer\":\"test\"}"},
          {"Timestamp", "2017-07-12T02:42:19Z"}, {"Version", "2017-05-25"}},
         "zJDF+Lrzhj/ThnlvIToysFRq6t4="},
        // One of ours: a space, "*" and "~" in the sign name, "/" and "+" in the secret.
        {secret,
         {{"AccessKeyId", "LTAI-example"}, {"Action", "SendSms"}, {"Format", "JSON"}, {"PhoneNumbers", phone},
          {"RegionId", "cn-hangzhou"}, {"SignName", "Kelvora 阅读*~"}, {"SignatureMethod", "HMAC-SHA1"},
          {"SignatureNonce", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}, {"SignatureVersion", "1.0"},
          {"TemplateCode", "SMS_123456789"}, {"TemplateParam", "{\"code\":\"042917\"}"},
          {"Timestamp", "2026-12-17T01:20:00Z"}, {"Version", "2017-05-25"}},
         "kb4bH71VIYf56i6LxpgZsgTxZdA="},
    };
    for (const Case& c : cases) {
        // The signature is the base64 text itself, compared before any encoding is applied.
        EXPECT_EQ(aliyun::signature(c.secret, "GET", c.parameters), c.signature);
        // The signed query puts Signature first and then the canonical query; the signature is
        // percent-encoded because base64 can contain "+", "/" and "=".
        EXPECT_EQ(aliyun::signedQuery(c.secret, "GET", c.parameters),
                  "Signature=" + aliyun::percentEncode(c.signature) + "&" + aliyun::canonicalQuery(c.parameters));
    }
    // Parameters are sorted by byte order, so SignName comes before SignatureMethod ("N" is below
    // "a"); in the values "~" stays, "*" becomes %2A, and ":" in Timestamp becomes %3A.
    EXPECT_EQ(aliyun::canonicalQuery(cases[1].parameters),
              "AccessKeyId=LTAI-example&Action=SendSms&Format=JSON&PhoneNumbers=13800138000&RegionId=cn-hangzhou"
              "&SignName=Kelvora%20%E9%98%85%E8%AF%BB%2A~&SignatureMethod=HMAC-SHA1"
              "&SignatureNonce=0f1e2d3c4b5a69788796a5b4c3d2e1f0&SignatureVersion=1.0&TemplateCode=SMS_123456789"
              "&TemplateParam=%7B%22code%22%3A%22042917%22%7D&Timestamp=2026-12-17T01%3A20%3A00Z&Version=2017-05-25");
}

// The SMS service on loopback: it recomputes the signature of every request
// from the parameters it received and answers as the service does.
class FakeSmsService {
public:
    FakeSmsService()
    {
        server.setHandler([this](const RecordedRequest& request) { return answer(request); });
    }

    // Records the query exactly as decoded, with Signature kept apart, and then re-signs the
    // remaining parameters with the shared secret.
    ScriptedReply answer(const RecordedRequest& request)
    {
        aliyun::QueryParameters received;
        std::string signature;
        for (const auto& [name, value] : request.query.queryItems(QUrl::FullyDecoded)) {
            if (name == QStringLiteral("Signature")) signature = value.toStdString();
            else received[name.toStdString()] = value.toStdString();
        }
        // The parameters are saved before the check, so a test can inspect a request even when it
        // is refused.
        parameters = received;
        // A wrong method, a wrong path or a wrong signature gets the service's 400 error body;
        // anything else gets the scripted reply.
        if (request.method != "GET" || request.path != QStringLiteral("/") ||
            signature != aliyun::signature(secret, "GET", received)) {
            return ScriptedReply::json(Json{{"Code", "SignatureDoesNotMatch"}, {"Message", "Specified signature is not matched."}}, 400);
        }
        return reply;
    }

    AliyunSmsSettings settings() const
    {
        AliyunSmsSettings s;
        // The trailing slash makes the sender's requests arrive at path "/", which is the only
        // path answer() accepts.
        s.endpoint = server.url(QStringLiteral("localhost")).toStdString() + "/";
        s.accessKeyId = "LTAI-example";
        s.accessKeySecret = secret;
        s.signName = "Kelvora 阅读";
        s.templateCode = "SMS_123456789";
        return s;
    }

    FakeHttpsServer server;
    // Declared after server because members are built in declaration order and this one is built
    // from the server.
    ScopedEndpoints trust{endpointsFor(server)};
    // Success by default; tests replace it to script failures.
    ScriptedReply reply = ScriptedReply::json(Json{{"Code", "OK"}, {"Message", "OK"}, {"RequestId", "R1"}, {"BizId", "B1"}});
    aliyun::QueryParameters parameters;
};

// Returns the exception text, or a marker that matches none of the expected texts when the send
// succeeded, so a send that wrongly succeeds still fails the test.
std::string sendFailure(AliyunSmsSender& sender)
{
    try {
        await(sender.deliver(phone, code));
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no failure)";
}

TEST(AliyunSmsSender, SendsASignedRequestTheServiceAccepts)
{
    FakeSmsService service;
    // The fixed clock and nonce make every parameter predictable; the clock's seconds come back as
    // the Timestamp in UTC with a Z suffix.
    AliyunSmsSender sender(service.settings(), TimerSource::system(), [] { return std::int64_t{1'797'465'600}; },
                           [] { return std::string("nonce-1"); });
    await(sender.deliver(phone, code));

    // Exactly one request shows that a send is not retried.
    ASSERT_EQ(service.server.requests().size(), 1);
    const aliyun::QueryParameters expected = {
        {"AccessKeyId", "LTAI-example"}, {"Action", "SendSms"},        {"Format", "JSON"},
        {"PhoneNumbers", phone},         {"RegionId", "cn-hangzhou"},  {"SignName", "Kelvora 阅读"},
        {"SignatureMethod", "HMAC-SHA1"}, {"SignatureNonce", "nonce-1"}, {"SignatureVersion", "1.0"},
        {"TemplateCode", "SMS_123456789"}, {"TemplateParam", "{\"code\":\"042917\"}"},
        {"Timestamp", "2026-12-17T00:00:00Z"}, {"Version", "2017-05-25"}};
    EXPECT_EQ(service.parameters, expected);
}

TEST(AliyunSmsSender, EachRequestHasItsOwnNonceAndAWrongSecretIsRefused)
{
    FakeSmsService service;
    // Uses the default clock and nonce source, so two sends in a row must carry different nonces.
    AliyunSmsSender sender(service.settings());
    await(sender.deliver(phone, code));
    const std::string first = service.parameters.at("SignatureNonce");
    await(sender.deliver(phone, code));
    EXPECT_NE(service.parameters.at("SignatureNonce"), first);

    AliyunSmsSettings wrong = service.settings();
    wrong.accessKeySecret = "not-the-secret";
    // With the wrong secret the fake's recomputed signature differs, and the failure text has to
    // carry both the Code and the Message of the 400 answer.
    AliyunSmsSender forged(wrong);
    const std::string failure = sendFailure(forged);
    EXPECT_NE(failure.find("SignatureDoesNotMatch"), std::string::npos) << failure;
    EXPECT_NE(failure.find("Specified signature is not matched."), std::string::npos) << failure;
}

// A Code other than "OK" is a failure even with HTTP 200; a malformed body or an unreachable host
// is also a failure.
TEST(AliyunSmsSender, AnswersOtherThanOkAreFailedSendsThatNeverNameTheCode)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string expected;
    };
    // As the first case shows, 13800138000 is masked as 138****8000, and the six-digit code
    // becomes six asterisks.
    const Case cases[] = {
        {"refused with 200", ScriptedReply::json(Json{{"Code", "isv.MOBILE_NUMBER_ILLEGAL"}, {"Message", "invalid mobile 13800138000 for 042917"}}),
         "isv.MOBILE_NUMBER_ILLEGAL): invalid mobile 138****8000 for ******"},
        {"HTTP error with the service's words", ScriptedReply::json(Json{{"Code", "Throttling.User"}, {"Message", "Request was denied due to user flow control."}}, 503),
         "refused (HTTP 503, Throttling.User): Request was denied due to user flow control."},
        {"HTTP error without JSON", ScriptedReply::raw("<html>bad gateway</html>", 502), "malformed answer (HTTP 502)"},
        {"not JSON", ScriptedReply::raw("OK"), "malformed answer (HTTP 200)"},
        {"no Code", ScriptedReply::json(Json{{"Message", "OK"}}), "malformed answer (HTTP 200)"},
        {"Code not a text", ScriptedReply::json(Json{{"Code", 0}}), "malformed answer (HTTP 200)"},
        {"an array", ScriptedReply::json(Json::array({"OK"})), "malformed answer (HTTP 200)"},
        {"connection dropped", ScriptedReply::drop(), "cannot be reached"},
    };
    for (const Case& c : cases) {
        // A new fake for each case so that one case's scripted reply cannot leak into the next.
        FakeSmsService service;
        service.reply = c.reply;
        AliyunSmsSender sender(service.settings());
        const std::string failure = sendFailure(sender);
        EXPECT_NE(failure.find(c.expected), std::string::npos) << c.name << ": " << failure;
        // Neither the code nor the full phone number may appear in any failure text.
        EXPECT_EQ(failure.find(code), std::string::npos) << c.name << ": " << failure;
        EXPECT_EQ(failure.find(phone), std::string::npos) << c.name << ": " << failure;
    }
}

TEST(AliyunSmsSender, AServiceThatNeverAnswersFailsAtTheDeadline)
{
    FakeSmsService service;
    // The fake accepts the request but never replies, so only the sender's timer can end the send.
    service.reply = ScriptedReply::silent();
    ManualTimers timers;
    AliyunSmsSender sender(service.settings(), timers);
    std::optional<std::string> failure;
    // The sender and the output are passed as parameters instead of captured, because a coroutine
    // lambda's captures live in the closure object, which is gone once run() returns, while
    // parameters are copied into the coroutine frame.
    auto run = [](AliyunSmsSender* s, std::optional<std::string>* out) -> QCoro::Task<void> {
        try {
            co_await s->deliver(phone, code);
            *out = "(no failure)";
        } catch (const std::runtime_error& e) {
            *out = e.what();
        }
    };
    auto task = run(&sender, &failure);
    // Waits for the request to arrive so that the deadline timer is already pending before it is
    // expired.
    ASSERT_TRUE(spinUntil([&] { return service.server.requests().size() == 1; }));
    // The default deadline is 10 seconds; ManualTimers lets the test expire it without waiting.
    EXPECT_EQ(timers.longestPending(), std::chrono::milliseconds(10'000));
    timers.expireAll();
    ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "the SMS service did not answer in time");
}

TEST(AliyunSmsSender, ARequestThreadWaitsForTheSendOnTheEventLoop)
{
    FakeSmsService service;
    service.reply = ScriptedReply::json(Json{{"Code", "isv.BUSINESS_LIMIT_CONTROL"}, {"Message", "limit"}});
    AliyunSmsSender sender(service.settings());
    std::atomic<bool> done = false;
    std::string failure;
    // send() is the blocking form: the request thread waits while the main thread's spinning lets
    // the event loop carry out the delivery.
    std::thread requestThread([&] {
        try {
            sender.send(phone, code);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        // done is atomic because it is set on the request thread; failure is read only after
        // join().
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    requestThread.join();
    EXPECT_NE(failure.find("isv.BUSINESS_LIMIT_CONTROL"), std::string::npos) << failure;
    // Calling the blocking send on the event loop's own thread throws logic_error.
    EXPECT_THROW(sender.send(phone, code), std::logic_error);   // never on the loop's own thread
}

TEST(LogSmsSender, WritesTheCodeWithTheNumberMasked)
{
    TempFolder folder;
    std::FILE* file = std::fopen(folder.file(QStringLiteral("log")).toLocal8Bit().constData(), "w");
    {
        // The log lives in its own block so it is destroyed before the file is closed and read
        // back.
        ServiceLog log(file);
        LogSmsSender(log).send(phone, code);
    }
    std::fclose(file);
    const QByteArray text = folder.read(QStringLiteral("log"));
    // The line shows the code in full but only the masked number, and the full number appears
    // nowhere.
    EXPECT_TRUE(text.contains("development SMS to 138****8000: sign-in code 042917")) << text.constData();
    EXPECT_FALSE(text.contains("13800138000"));
}

TEST(ServiceConfigSms, TheLogSenderNeedsADevelopmentInstanceAndTheRealOneItsSettings)
{
    // Every field the config requires; each case appends its extra fields before the closing
    // brace.
    const std::string base = R"("dataFolder":"/d","certificateFile":"c","privateKeyFile":"k","providerBaseUrl":"https://p",)"
                             R"("operatorKey":"sk-1","knowledgeBaseId":"kb","retrievalAgentId":"agent")";
    const std::string aliyun = R"(,"smsSender":"aliyun","smsAccessKeyId":"id","smsAccessKeySecret":"s","smsSignName":"n","smsTemplateCode":"SMS_1")";
    struct Case {
        std::string extra;
        std::string fault;   // empty: accepted
    };
    const Case cases[] = {
        {"", "only allowed with \"development\": true"},
        {R"(,"smsSender":"log")", "only allowed with \"development\": true"},
        {R"(,"smsSender":"log","development":true)", ""},
        {R"(,"development":"yes")", "development must be true or false"},
        {aliyun, ""},
        {R"(,"smsSender":"aliyun","smsAccessKeyId":"id","smsSignName":"n","smsTemplateCode":"t")", "smsAccessKeySecret is required"},
        {aliyun + R"(,"smsEndpoint":"http://dysmsapi.aliyuncs.com/")", "smsEndpoint must be an https:// address"},
        {aliyun + R"(,"smsTimeoutSeconds":0)", "smsTimeoutSeconds is out of range"},
        {R"(,"smsSender":"carrier-pigeon")", "smsSender must name a known sender"},
        {aliyun + R"(,"port":9000,"metricsPort":9000)", "metricsPort must differ from port"},
    };
    for (const Case& c : cases) {
        const std::string text = "{" + base + c.extra + "}";
        if (c.fault.empty()) {
            EXPECT_NO_THROW(ServiceConfig::fromJsonText(text)) << text;
            continue;
        }
        try {
            ServiceConfig::fromJsonText(text);
            // Reached only when parsing accepted a config that should have been refused.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& e) {
            // The fault text only has to appear somewhere in the message.
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
}

} // namespace
