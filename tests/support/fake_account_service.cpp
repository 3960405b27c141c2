/*
 * Serves the fake account routes on a FakeHttpsServer. The constructor installs handle as the
 * server's handler. handle filters paths, applies faults, and checks the method and body. It then
 * sends /sms and /login to their own methods and passes the rest through signedIn, which needs a
 * live bearer session. State lives in hashes of codes by request id, send times per phone,
 * sessions by token and faults by route. One counter numbers both request ids and tokens. Time
 * comes from appClock in whole seconds, so a manual clock moves codes and sessions through their
 * expiry.
 */
#include "support/fake_account_service.h"

#include "core/clock.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace kelvora::test {
namespace {

// The app clock in whole seconds, with the fraction truncated.
qint64 nowSeconds() { return appClock().nowMicros() / 1'000'000; }

// Every refusal has the body {"error": text} with the given status.
ScriptedReply refused(const QString& text, int status) { return ScriptedReply::json(Json{{"error", jsonText(text)}}, status); }

} // namespace

FakeAccountService::FakeAccountService(FakeHttpsServer& server) : m_server(server)
{
    server.setHandler([this](const RecordedRequest& request) {
        // Paths the service does not claim get a 404 with a fixed error.
        return handle(request).value_or(ScriptedReply::json(Json{{"error", "unknown path"}}, 404));
    });
}

FakeAccountService::FakeAccountService(FakeHttpsServer& server, const QString& token) : FakeAccountService(server)
{
    // Opens a session for signedInPhone straight away, expiring sessionSeconds from now, without
    // an SMS or login. This token is not added to m_issued.
    m_sessions.insert(token, Session{userIdFor(signedInPhone), signedInPhone, nowSeconds() + sessionSeconds});
}

QString FakeAccountService::userIdFor(const QString& phone)
{
    // Hex of the MD5 of the phone's UTF-8 bytes, so the same phone always gets the same id.
    return QString::fromLatin1(QCryptographicHash::hash(phone.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool FakeAccountService::tokenLive(const QString& token) const
{
    const auto it = m_sessions.find(token);
    // A session is live only strictly before expiresAt; an unknown token is never live.
    return it != m_sessions.end() && nowSeconds() < it->expiresAt;
}

int FakeAccountService::codesSentTo(const QString& phone) const { return static_cast<int>(m_sent.value(phone).size()); }

QList<Json> FakeAccountService::changes() const
{
    QList<Json> out;
    // Taken from the requests the server recorded for that path, not from what administer applied.
    for (const RecordedRequest& r : m_server.requests(prefix + QStringLiteral("/admin/users"))) {
        if (r.method == "POST") out.append(r.json());
    }
    return out;
}

std::optional<ScriptedReply> FakeAccountService::handle(const RecordedRequest& request)
{
    // The slash after the prefix is required, so the bare prefix or a longer word that starts with
    // it is not claimed.
    if (!request.path.startsWith(prefix + u'/')) return std::nullopt;
    const QString route = request.path.mid(prefix.size());
    // The methods each route takes.
    static const QHash<QString, QStringList> routes{
        {QStringLiteral("/sms"), {QStringLiteral("POST")}},     {QStringLiteral("/login"), {QStringLiteral("POST")}},
        {QStringLiteral("/me"), {QStringLiteral("GET")}},       {QStringLiteral("/profile"), {QStringLiteral("GET")}},
        {QStringLiteral("/logout"), {QStringLiteral("POST")}},
        {QStringLiteral("/admin/users"), {QStringLiteral("GET"), QStringLiteral("POST")}}};
    // An unknown route under the prefix also returns nullopt, leaving it to another handler.
    if (!routes.contains(route)) return std::nullopt;
    // A fault comes before the method, body and session checks.
    if (m_faults.contains(route)) return m_faults.value(route);
    if (!routes.value(route).contains(QString::fromLatin1(request.method))) {
        return refused(QStringLiteral("请求方式不正确。"), 405);
    }
    const bool get = request.method == "GET";
    Json body = Json::object();
    // Only non-GET bodies are parsed, and GET gets an empty object. A body that is not JSON, or
    // not an object, gets 400.
    if (!get) {
        try {
            body = request.json();
        } catch (const std::exception&) {
            return refused(QStringLiteral("请求格式不正确。"), 400);
        }
        if (!body.is_object()) return refused(QStringLiteral("请求格式不正确。"), 400);
    }
    if (route == QLatin1String("/sms")) return sms(body);
    if (route == QLatin1String("/login")) return login(body);
    return signedIn(request, route, body);
}

ScriptedReply FakeAccountService::sms(const Json& body)
{
    const QString phone = stringOrEmpty(body, "phone");
    // Anchored, so the whole value must match: eleven digits, starting 1 and then 3 to 9.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("1[3-9][0-9]{9}")));
    if (!pattern.match(phone).hasMatch()) return refused(QStringLiteral("手机号格式不正确。"), 400);
    const qint64 now = nowSeconds();
    QList<qint64>& sent = m_sent[phone];
    // A sliding 24-hour window: a send time exactly 86400 s ago is dropped, so with dailyCodes 5 a
    // sixth send inside the window is refused.
    sent.removeIf([now](qint64 at) { return at <= now - 24 * 3600; });
    // The interval is checked before the daily limit. With resendSeconds 60, a request 59 s after
    // the last one gets tooSoon, and one 60 s after passes.
    if (!sent.isEmpty() && now - sent.last() < resendSeconds) return refused(tooSoon, 429);
    if (sent.size() >= dailyCodes) return refused(dailyLimitReached, 429);
    sent.append(now);
    // The counter is shared with tokens, so ids never repeat within one service.
    const QString id = QStringLiteral("sms-%1").arg(++m_counter);
    m_codes.insert(id, PendingCode{phone, now, false});
    return ScriptedReply::json(Json{{"requestId", jsonText(id)}});
}

ScriptedReply FakeAccountService::login(const Json& body)
{
    // consent must be JSON true. A missing, false or non-boolean value is refused before the code
    // is looked at.
    if (!body.contains("consent") || !body["consent"].is_boolean() || !body["consent"].get<bool>()) {
        return refused(noConsent, 400);
    }
    const auto pending = m_codes.find(stringOrEmpty(body, "requestId"));
    // An unknown request id, a used code or an age of codeSeconds or more all give codeExpired.
    // With 300, a code sent at t is accepted up to t+299.
    if (pending == m_codes.end() || pending->used || nowSeconds() - pending->sentAt >= codeSeconds) {
        return refused(codeExpired, 400);
    }
    // A wrong code leaves the pending code unused, so the user may retry.
    if (stringOrEmpty(body, "code") != code) return refused(wrongCode, 400);
    // The code is marked used only after it matches, so each code signs in once.
    pending->used = true;
    // The token is built from the counter and the first eight hex digits of the user id.
    const QString token = QStringLiteral("kv-session-%1-%2").arg(++m_counter).arg(userIdFor(pending->phone).left(8));
    Session session{userIdFor(pending->phone), pending->phone, nowSeconds() + sessionSeconds};
    m_sessions.insert(token, session);
    m_issued << token;
    return ScriptedReply::json(Json{{"token", jsonText(token)},
                                    {"userId", jsonText(session.userId)},
                                    {"expiresAt", session.expiresAt},
                                    {"phone", jsonText(session.phone)}});
}

std::optional<FakeAccountService::Session> FakeAccountService::sessionOf(const RecordedRequest& request) const
{
    // The token is whatever follows "Bearer "; any other header form counts as no session.
    const QByteArray header = request.headers.value("authorization");
    if (!header.startsWith("Bearer ")) return std::nullopt;
    const QString token = QString::fromUtf8(header.mid(7));
    if (!tokenLive(token)) return std::nullopt;
    return m_sessions.value(token);
}

ScriptedReply FakeAccountService::signedIn(const RecordedRequest& request, const QString& route, const Json& body)
{
    const std::optional<Session> session = sessionOf(request);
    if (!session) return refused(sessionEnded, 401);
    if (route == QLatin1String("/admin/users")) {
        const Json own = profileFor.value(session->userId, profile);
        // The per-user profile is used if present, else the shared one, and its admin value must
        // be JSON true.
        if (!(own.contains("admin") && own["admin"] == true)) return refused(QStringLiteral("需要管理员权限。"), 403);
        return administer(request, body);
    }
    if (route == QLatin1String("/me")) {
        return ScriptedReply::json(Json{{"userId", jsonText(session->userId)}, {"phone", jsonText(session->phone)}});
    }
    if (route == QLatin1String("/profile")) return ScriptedReply::json(profileFor.value(session->userId, profile));
    // Only /logout reaches this line, since handle routed /sms and /login and the branches above
    // returned. Removing this token makes its later requests get 401.
    m_sessions.remove(QString::fromUtf8(request.headers.value("authorization").mid(7)));
    return ScriptedReply::json(Json{{"ok", true}});
}

ScriptedReply FakeAccountService::administer(const RecordedRequest& request, const Json& change)
{
    // GET returns the whole users array.
    if (request.method == "GET") return ScriptedReply::json(Json{{"users", users}});
    const auto validLimit = [](const Json& v) {
        // A limit must be null or an integer from 0 to 1,000,000; -1, 1000001 or 2.5 are rejected.
        return v.is_null() || (v.is_number_integer() && v.get<qint64>() >= 0 && v.get<qint64>() <= 1000000);
    };
    if (!change.contains("userId") || !change.contains("enabled") || !change["enabled"].is_boolean() ||
        !validLimit(change.value("questionLimit", Json())) || !validLimit(change.value("bookLimit", Json()))) {
        return refused(QStringLiteral("参数无效。"), 400);
    }
    for (Json& user : users) {
        // The first user whose userId is equal as JSON is changed, so "7" and 7 do not match.
        if (user["userId"] != change["userId"]) continue;
        user["enabled"] = change["enabled"];
        user["questionLimit"] = change.value("questionLimit", Json());
        user["bookLimit"] = change.value("bookLimit", Json());
        return ScriptedReply::json(Json{{"ok", true}});
    }
    // No user had that id.
    return refused(QStringLiteral("账号不存在。"), 404);
}

} // namespace kelvora::test
