#pragma once

#include "core/json_fields.h"
#include "support/fake_https_server.h"

#include <QHash>
#include <QString>

#include <optional>

namespace kelvora::test {

// The managed service's account routes under /kelvora-auth: SMS codes with
// their rate limits (/sms), sign-in by code (/login), the session check
// (/me), the account's profile (/profile), sign-out (/logout) and, for an
// administrator's session only, the account list (GET /admin/users) and its
// changes (POST /admin/users, limits 0 to 1,000,000 or null). Time comes
// from the app clock, so tests move codes and sessions through their expiry
// without waiting. Routes scripted on the server with on() answer first; a
// fault set here replaces one route's answer until it is cleared.
class FakeAccountService {
public:
    static inline const QString prefix = QStringLiteral("/kelvora-auth");
    static inline const QString tooSoon = QStringLiteral("发送过于频繁，请稍后再试。");
    static inline const QString dailyLimitReached = QStringLiteral("今日验证码发送次数已达上限，请明天再试。");
    static inline const QString wrongCode = QStringLiteral("验证码不正确。");
    static inline const QString codeExpired = QStringLiteral("验证码已失效，请重新获取。");
    static inline const QString noConsent = QStringLiteral("请先同意用户协议和隐私政策。");
    static inline const QString sessionEnded = QStringLiteral("登录已失效，请重新登录。");

    // Answers the server's requests that no script claims. `server` must
    // outlive this object.
    explicit FakeAccountService(FakeHttpsServer& server);
    // The same, with a session already open for `token`, as if its owner
    // (`signedInPhone`) had signed in: for tests that start signed in.
    FakeAccountService(FakeHttpsServer& server, const QString& token);

    // The answer for an account route, or none for any other path (so
    // another fake can take the rest of the server's routes).
    std::optional<ScriptedReply> handle(const RecordedRequest& request);

    // Replaces the answers of one route ("/sms", "/login", "/me", "/profile",
    // "/logout", "/admin/users") until cleared.
    void fault(const QString& route, ScriptedReply reply) { m_faults.insert(route, std::move(reply)); }
    void clearFault(const QString& route) { m_faults.remove(route); }

    // The code every SMS carries, and how long it and a session stay valid.
    QString code = QStringLiteral("246810");
    qint64 codeSeconds = 5 * 60;
    qint64 sessionSeconds = 30 * 24 * 3600;
    // Rate limits per phone number: one SMS per interval, so many a day.
    qint64 resendSeconds = 60;
    int dailyCodes = 5;

    // The profile answered for every account; `profileFor` overrides it per user id.
    Json profile = Json{{"enabled", true}, {"admin", false},   {"questionsUsed", 0}, {"questionLimit", nullptr},
                        {"booksUsed", 0},  {"bookLimit", nullptr}, {"indexId", "index-1"}, {"agentId", "agent-1"}};
    QHash<QString, Json> profileFor;
    // The accounts an administrator lists and changes, one object each.
    Json users = Json::array();

    // The phone number of the session the token constructor opens.
    static inline const QString signedInPhone = QStringLiteral("13800000000");

    // The stable user id of a phone number (32 lower-case hex digits).
    static QString userIdFor(const QString& phone);
    // Tokens handed out, in order; revoked ones included.
    QStringList tokens() const { return m_issued; }
    bool tokenLive(const QString& token) const;
    // Forgets every session, as a service restart with a new secret would.
    void revokeAll() { m_sessions.clear(); }
    int codesSentTo(const QString& phone) const;
    // The bodies of the POSTs to /admin/users, in order.
    QList<Json> changes() const;

private:
    struct PendingCode {
        QString phone;
        qint64 sentAt = 0;
        bool used = false;
    };
    struct Session {
        QString userId;
        QString phone;
        qint64 expiresAt = 0;
    };

    ScriptedReply sms(const Json& body);
    ScriptedReply login(const Json& body);
    ScriptedReply signedIn(const RecordedRequest& request, const QString& route, const Json& body);
    ScriptedReply administer(const RecordedRequest& request, const Json& body);
    std::optional<Session> sessionOf(const RecordedRequest& request) const;

    FakeHttpsServer& m_server;
    QHash<QString, ScriptedReply> m_faults;
    QHash<QString, PendingCode> m_codes;                // by request id
    QHash<QString, QList<qint64>> m_sent;               // send times per phone
    QHash<QString, Session> m_sessions;                 // by token
    QStringList m_issued;
    int m_counter = 0;
};

} // namespace kelvora::test
