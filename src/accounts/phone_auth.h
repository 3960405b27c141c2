#pragma once

#include "accounts/local_auth.h"
#include "core/http_client.h"
#include "storage/windows_secrets.h"

#include <chrono>

namespace kelvora {

// The user's session with the operator's managed service: a phone number and
// an SMS code give a bearer token, a random user id and an expiry, kept
// protected under the data root's "phone-account" folder so the app starts
// signed in until the session expires. It also decides the signed-in user's
// profile directory and lets the first user who proves the old local
// password take over a library made before phone accounts. Listeners hear
// changed() when the session is created, replaced or removed.
class PhoneAuth : public LocalAuth {
    Q_OBJECT

public:
    static inline const QString unreadableState = QStringLiteral("登录记录无法读取，请保留本机资料并联系维护人员。");
    static inline const QString timedOut = QStringLiteral("服务连接超时，请稍后重试。");
    static inline const QString badAnswer = QStringLiteral("服务返回异常，请稍后重试。");
    static inline const QString unavailable = QStringLiteral("服务暂时不可用，请稍后重试。");
    static inline const QString signingIn = QStringLiteral("正在登录，请稍候。");
    static inline const QString badLogin = QStringLiteral("登录结果异常。");
    static inline const QString signInFirst = QStringLiteral("请先登录。");
    static inline const QString claimRefused = QStringLiteral("无法绑定此书库。");
    static inline const QString noLegacyRecord = QStringLiteral("缺少原本机账号记录，请联系维护人员核实，原资料已保留。");
    // Follows the service's text when a 401 signed the user out but the
    // signed-out state could not be written.
    static inline const QString signedOutNotSaved = QStringLiteral("退出登录的状态未能保存到本机，请检查磁盘空间与权限。");
    static inline const QString wrongLegacyPassword = QStringLiteral("原本机密码不正确，尚未绑定资料。");

    static constexpr std::chrono::milliseconds requestDeadline{15'000};
    static constexpr std::chrono::milliseconds logoutDeadline{8'000};

    // `protection` keeps the session file; tests put a keyring of their own here.
    explicit PhoneAuth(QString dataRoot, TimerSource& timers = TimerSource::system(), QObject* parent = nullptr,
                       DataProtection& protection = DataProtection::forCurrentUser());

    QCoro::Task<void> initialize();
    QCoro::Task<void> save();

    QCoro::Task<Json> request(QString path, Json body, bool get = false);
    QCoro::Task<QString> sendCode(QString phone);
    QCoro::Task<void> verify(QString requestId, QString code, bool consent);
    QCoro::Task<void> checkOnline();
    QCoro::Task<void> signOut();

    const Json& state() const { return m_state; }
    std::optional<Json> session() const;
    QString phone() const;
    QString userId() const;
    QString token() const;
    bool authenticated() const;

    QString profileDirectory() const;
    bool hasLegacy() const;
    bool needsLegacyChoice() const;
    QCoro::Task<void> useNewProfile();
    QCoro::Task<void> claimLegacy(QString password);

    static bool validUserId(const QString& id);

private:
    QString sessionText(const char* key) const;
    HttpHeaders headers(const QString& token) const;

    QString m_dataRoot;
    WindowsSecrets m_store;
    HttpClient m_client;
    Json m_state = Json::object();
    bool m_signingIn = false;
};

} // namespace kelvora
