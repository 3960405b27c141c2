// What the service refuses: missing and dead sessions, other people's
// administration and files, unknown provider paths, oversized bodies, code
// guessing; and what it never keeps in clear.
#include "service/service_secrets.h"
#include "service/service_world.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

struct Route {
    const char* method;
    const char* path;
};

// Both admin methods are listed, so a bad token must get 401 here rather than the 403 that an
// ordinary signed-in account gets.
const Route signedInRoutes[] = {{"GET", "/me"},       {"POST", "/logout"},      {"GET", "/profile"},
                                {"POST", "/question"}, {"POST", "/proxy"},       {"POST", "/indexed"},
                                {"GET", "/admin/users"}, {"POST", "/admin/users"}};

} // namespace

TEST(ServiceSecurity, EveryRouteBehindSignInRefusesMissingWrongLoggedOutAndExpiredTokens)
{
    ServiceWorld world;
    const std::string loggedOut = world.signIn("13800138010");
    ASSERT_EQ(world.call("POST", QStringLiteral("/logout"), loggedOut).status, 200);
    const std::string expiring = world.signIn("13800138011");
    // This token is shown to work first, so its later 401 can only come from expiry.
    ASSERT_EQ(world.call("GET", QStringLiteral("/me"), expiring).status, 200);

    const auto check = [&](const std::string& token, const char* what) {
        for (const Route& route : signedInRoutes) {
            SCOPED_TRACE(std::string(what) + " " + route.method + " " + route.path);
            const HttpResponse response = world.call(route.method, QString::fromLatin1(route.path), token);
            EXPECT_EQ(response.status, 401);
            EXPECT_EQ(errorOf(response), "登录已失效，请重新登录。");
        }
    };
    check({}, "no token");
    // A random token that was never issued.
    check(service::randomHex(32), "wrong token");
    check(loggedOut, "logged-out token");
    // The clock moves only after the other checks, so none of the earlier 401s can be put down to
    // expiry.
    world.offset += service::ServiceServer::sessionSeconds;   // 30 days later the session is over
    check(expiring, "expired token");
    // Nothing of those requests reached the provider.
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());
}

TEST(ServiceSecurity, OnlyAdministratorsSeeAndChangeAccounts)
{
    ServiceWorld world;
    const std::string user = world.signIn("13800138012");
    const std::string other = world.signIn("13800138013");
    EXPECT_EQ(world.call("GET", QStringLiteral("/admin/users"), user).status, 403);
    // The user tries to enable its own account and clear both of its limits.
    const HttpResponse change = world.call("POST", QStringLiteral("/admin/users"), user,
                                           Json{{"userId", world.userIdOf(user)}, {"enabled", true},
                                                {"questionLimit", nullptr}, {"bookLimit", nullptr}});
    EXPECT_EQ(change.status, 403);
    EXPECT_EQ(errorOf(change), "需要管理员权限。");
    // The limit did not change.
    EXPECT_EQ(parseJson(world.call("GET", QStringLiteral("/profile"), user).body)["questionLimit"], 20);
    // other only makes a second account exist; the cast keeps the compiler from warning that it is
    // unused.
    static_cast<void>(other);
}

TEST(ServiceSecurity, ProxyRefusesPathsOutsideTheProvidersKnownRequests)
{
    ServiceWorld world;
    const std::string token = world.signIn("13800138014");
    // Each path breaks the rules differently: an unlisted endpoint, a traversal after an allowed
    // prefix, a query string, an empty path, an absolute URL to another host, and a trailing
    // slash.
    for (const char* path : {"/api/v1/apps/app-1/completion", "/compatible-mode/v1/chat/completions/../../../admin",
                             "/api/v1/connector/dash/addFile?x=1", "", "https://evil.example/steal",
                             "/api/v1/indices/knowledge/search/"}) {
        SCOPED_TRACE(path);
        const HttpResponse response =
            world.call("POST", QStringLiteral("/proxy"), token, Json{{"path", path}, {"body", Json::object()}, {"operation", "x"}});
        EXPECT_EQ(response.status, 403);
        EXPECT_EQ(errorOf(response), "不支持的代理请求。");
    }
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());
    // A search must name the caller's own documents; an open search is refused too.
    const HttpResponse open = world.call(
        "POST", QStringLiteral("/proxy"), token,
        Json{{"path", "/api/v1/indices/knowledge/search"},
             {"body", Json{{"query", "q"}, {"kb_search_configs", Json::array({Json{{"id", "kb-1"}}})}}}});
    EXPECT_EQ(open.status, 403);
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());
}

TEST(ServiceSecurity, BodiesOverTheCapAreRefused)
{
    ServiceWorld world;   // cap: 64 KiB
    const std::string token = world.signIn("13800138015");
    // About 70 KiB of text puts the JSON over the 64 KiB cap. The SMS request shows that the cap
    // also holds on a route that needs no session.
    const Json big{{"path", "/compatible-mode/v1/chat/completions"}, {"body", Json{{"text", std::string(70 * 1024, 'a')}}}};
    const HttpResponse response = world.call("POST", QStringLiteral("/proxy"), token, big);
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(errorOf(response), "请求内容过大。");
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());
    EXPECT_EQ(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", std::string(70 * 1024, '1')}}).status, 413);
}

TEST(ServiceSecurity, CodeGuessingStopsAfterTheAllowedTries)
{
    ServiceWorld world;
    const std::string phone = "13800138016";
    const std::string requestId =
        parseJson(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}}).body)["requestId"].get<std::string>();
    const std::string right = world.sms.codeFor(phone);
    // Whatever the right code is, this wrong code can never equal it.
    const std::string wrong = right == "000000" ? "111111" : "000000";
    const auto tryCode = [&](const std::string& id, const std::string& code) {
        return world.call("POST", QStringLiteral("/login"), {}, Json{{"requestId", id}, {"code", code}, {"consent", true}});
    };
    // codeTries wrong answers, each refused with 400, use up this request.
    for (int i = 0; i < service::ServiceServer::codeTries; ++i) {
        const HttpResponse response = tryCode(requestId, wrong);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(errorOf(response), "验证码不正确。");
    }
    // Even the right code is refused now.
    const HttpResponse exhausted = tryCode(requestId, right);
    EXPECT_EQ(exhausted.status, 429);
    EXPECT_EQ(errorOf(exhausted), "验证码错误次数过多，请重新获取。");

    // A second code within the minute is refused; later one is sent, used once, and expires after five minutes.
    EXPECT_EQ(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}}).status, 429);
    // 61 seconds is past the one-minute resend window.
    world.offset += 61;
    const std::string second =
        parseJson(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}}).body)["requestId"].get<std::string>();
    EXPECT_EQ(tryCode(second, world.sms.codeFor(phone)).status, 200);
    // Using the same right code a second time is refused, because a successful login spends the
    // code.
    EXPECT_EQ(errorOf(tryCode(second, world.sms.codeFor(phone))), "验证码已失效，请重新获取。");
    world.offset += 61;
    const std::string third =
        parseJson(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}}).body)["requestId"].get<std::string>();
    // Moving codeSeconds forward after the third code was sent lets its lifetime run out before it
    // is tried.
    world.offset += service::ServiceServer::codeSeconds;
    EXPECT_EQ(errorOf(tryCode(third, world.sms.codeFor(phone))), "验证码已失效，请重新获取。");
}

TEST(ServiceSecurity, NoTokenCodeOrKeyIsKeptInClearInTheLogOrTheDatabase)
{
    ServiceWorld world;
    const std::string phone = "13800138017";
    const std::string requestId =
        parseJson(world.call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}}).body)["requestId"].get<std::string>();
    const std::string code = world.sms.codeFor(phone);
    const HttpResponse login = world.call("POST", QStringLiteral("/login"), {},
                                          Json{{"requestId", requestId}, {"code", code}, {"consent", true}});
    const std::string token = parseJson(login.body)["token"].get<std::string>();
    ASSERT_EQ(world.call("POST", QStringLiteral("/question"), token, Json{{"operation", "qa-1"}}).status, 200);
    // The provider stub answers the chat, so the proxied call succeeds and the operator key is
    // used for a real forward.
    world.cloud.answer = [](const Json&) { return Json{{"blocks", Json::array()}}; };
    const Json chat{{"model", "qwen3.6-plus"},
                    {"messages", Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "{}"}}})}};
    ASSERT_EQ(world.call("POST", QStringLiteral("/proxy"), token,
                         Json{{"path", "/compatible-mode/v1/chat/completions"}, {"body", chat}, {"operation", "qa-1"}, {"slot", "answer"}})
                  .status,
              200);
    ASSERT_EQ(world.call("POST", QStringLiteral("/logout"), token).status, 200);

    const QByteArray log = world.logText();
    const QByteArray stored = world.databaseBytes();
    // Confirms that the log did record the login, so an empty log cannot pass the checks below.
    ASSERT_TRUE(log.contains("POST /kelvora-auth/login 200"));
    // Each secret is searched for as raw bytes in the whole log and in the stored database.
    for (const std::string& secret : {token, code, ServiceWorld::operatorKey}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(log.contains(QByteArray::fromStdString(secret)));
        EXPECT_FALSE(stored.contains(QByteArray::fromStdString(secret)));
    }
}
