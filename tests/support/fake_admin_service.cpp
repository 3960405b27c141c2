/*
 * A simpler fake that accepts only the one token given to the constructor. handle checks that
 * bearer token first, answers GET /profile from the profile field, and serves /admin/users only
 * when that same profile has admin set to true. The constructor installs handle as the server's
 * handler and starts with a non-admin profile. Tests make the caller an administrator by editing
 * profile.
 */
#include "support/fake_admin_service.h"

namespace kelvora::test {

FakeAdminService::FakeAdminService(FakeHttpsServer& server, QString token) : m_server(server), m_token(std::move(token))
{
    profile = Json{{"enabled", true},      {"questionsUsed", 0}, {"questionLimit", nullptr}, {"booksUsed", 0},
                   {"bookLimit", nullptr}, {"admin", false},     {"indexId", "idx"},         {"agentId", "agent"}};
    m_server.setHandler([this](const RecordedRequest& request) { return handle(request); });
}

QList<Json> FakeAdminService::changes() const
{
    QList<Json> out;
    for (const RecordedRequest& r : m_server.requests(prefix + QStringLiteral("/admin/users"))) {
        if (r.method == "POST") out.append(r.json());
    }
    return out;
}

ScriptedReply FakeAdminService::handle(const RecordedRequest& request)
{
    // The token is checked before the path, so a wrong token gets 401 even on an unknown route.
    if (request.headers.value("authorization") != "Bearer " + m_token.toUtf8()) {
        return ScriptedReply::json(Json{{"error", "登录已过期，请重新登录。"}}, 401);
    }
    // /profile with any method but GET falls through to the 404 below.
    if (request.path == prefix + QStringLiteral("/profile") && request.method == "GET") return ScriptedReply::json(profile);
    if (request.path != prefix + QStringLiteral("/admin/users")) {
        return ScriptedReply::json(Json{{"error", "no such route"}}, 404);
    }
    // The admin check reads the single shared profile, not a per-user one.
    if (!(profile.contains("admin") && profile["admin"] == true)) {
        return ScriptedReply::json(Json{{"error", "需要管理员权限。"}}, 403);
    }
    if (request.method == "GET") return ScriptedReply::json(Json{{"users", users}});
    const Json change = request.json();
    // A limit must be null or an integer from 0 to 1,000,000, as in FakeAccountService.
    const auto validLimit = [](const Json& v) { return v.is_null() || (v.is_number_integer() && v.get<qint64>() >= 0 && v.get<qint64>() <= 1000000); };
    if (!change.is_object() || !change.contains("userId") || !change.contains("enabled") || !change["enabled"].is_boolean() ||
        !validLimit(change.value("questionLimit", Json())) || !validLimit(change.value("bookLimit", Json()))) {
        return ScriptedReply::json(Json{{"error", "参数无效。"}}, 400);
    }
    // The first user with a matching userId is updated and answered with ok; if none matches, the
    // reply is 404.
    for (Json& user : users) {
        if (user["userId"] != change["userId"]) continue;
        user["enabled"] = change["enabled"];
        user["questionLimit"] = change["questionLimit"];
        user["bookLimit"] = change["bookLimit"];
        return ScriptedReply::json(Json{{"ok", true}});
    }
    return ScriptedReply::json(Json{{"error", "账号不存在。"}}, 404);
}

} // namespace kelvora::test
