#pragma once

#include "core/json_fields.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// The password of the single-user library made before phone accounts: the
// record account.json in the data root holds a salted PBKDF2-HMAC-SHA-256
// hash of the password of the user "admin". Five failures in a row lock the
// record for a minute. Listeners hear changed() after a successful login.
class LocalAuth : public QObject {
    Q_OBJECT

public:
    static constexpr int iterations = 600000;
    static constexpr int keyBytes = 32;
    static inline const QString algorithm = QStringLiteral("pbkdf2-sha256-600000");
    static inline const QString busyMessage = QStringLiteral("正在处理，请稍候。");
    static inline const QString blockedMessage = QStringLiteral("尝试次数较多，请一分钟后重试。");
    static inline const QString unreadableMessage = QStringLiteral("账号记录无法读取，请保留文件并联系维护人员。");
    static inline const QString noInitialPassword = QStringLiteral("未配置初始管理员密码，无法创建账号记录。");
    // Where an installation supplies the password of a newly created record;
    // no password is built into the program.
    static constexpr const char* initialPasswordVariable = "KELVORA_INITIAL_ADMIN_PASSWORD";

    explicit LocalAuth(QString directory, QObject* parent = nullptr);

    QString file() const;
    const Json& record() const { return m_record; }
    bool busy() const { return m_busy; }

    // Reads and checks the record, or creates one with the installation's
    // initial password when there is none.
    QCoro::Task<void> initialize();

    // True for the user "admin" (surrounding spaces ignored) with the right
    // password; false otherwise, counting the failure.
    QCoro::Task<bool> login(QString user, QString password);

    static QString salt();
    // The Base64 of the derived key, computed on a worker.
    static QCoro::Task<QString> derive(QString password, QString salt);
    static bool equal(const QString& a, const QString& b);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<void> save(Json record);

    QString m_directory;
    Json m_record = Json::object();
    bool m_busy = false;
};

} // namespace kelvora
