#pragma once

#include "core/timer_source.h"
#include "platform/data_protection.h"
#include "platform/keyring_unlock.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace kelvora {

class AppStore;
class LegacyClaim;
class PhoneAuth;
class PhoneLogin;

// The account gate, the first screen of the app. It restores the phone
// session from the data root and shows, as the state asks: progress, the
// storage error, the SMS sign-in, the choice about a library made before
// phone accounts, or the signed-in root built on the user's profile store in
// managed mode. It watches the session and returns to the sign-in when the
// session ends or expires. The gate owns the session and the store; the
// signed-in root only refers to them.
class PhoneAccountApp : public QWidget {
    Q_OBJECT

public:
    static inline const QString storageError = QStringLiteral("无法读取账号安全存储。请保留原资料。\n");
    static inline const QString serviceUnreachable =
        QStringLiteral("暂时无法连接账号服务，可阅读本地原书；解析和问答请联网后重试。");
    static inline const QString version = QStringLiteral("Kelvora v0.11.0");
    static constexpr std::chrono::milliseconds watchInterval{20'000};
    static constexpr int columnWidth = 440;

    // Makes the signed-in root for a store and a session, as a child of `parent`.
    using RootBuilder = std::function<QWidget*(AppStore& store, PhoneAuth& session, QWidget* parent)>;

    explicit PhoneAccountApp(RootBuilder builder, TimerSource& timers = TimerSource::system(), QWidget* parent = nullptr);
    ~PhoneAccountApp() override;

    // Work the signed-in root depends on that may still be under way when
    // the gate opens (the PDF set-up); awaited before a profile is opened.
    using Preparation = std::function<QCoro::Task<void>()>;
    void setPreparation(Preparation preparation) { m_preparation = std::move(preparation); }

    // Restores the session and enters; called once, when the gate opens.
    QCoro::Task<void> start();
    // Opens the profile of the signed-in user, or asks for the legacy choice.
    QCoro::Task<void> enter();

    // The keyring the storage error offers to unlock and the protection the
    // session is read with: the desktop's own unless a test puts others here.
    // Set before start().
    void setKeyring(KeyringUnlocker& unlocker, DataProtection& protection)
    {
        m_unlocker = &unlocker;
        m_protection = &protection;
    }

    // The storage error's ways on ("解锁密钥环", "重试"): each reads the session
    // again and, once it can be read, goes on as start() does. A try that
    // does not get through (a prompt cancelled, a keyring still locked)
    // leaves the screen as it was and writes nothing.
    QCoro::Task<void> unlockKeyring();
    QCoro::Task<void> retry();
    bool trying() const { return m_trying; }

    PhoneAuth* session() const { return m_session.get(); }
    AppStore* store() const { return m_store.get(); }
    QWidget* root() const { return m_root; }
    bool loading() const { return m_loading; }
    bool legacyChoice() const { return m_legacyChoice; }
    QString message() const { return m_message; }

private:
    void changed();
    void watch();
    void dropStore();
    void setMessage(const QString& message);
    void render();
    void showContent(QWidget* content);

    RootBuilder m_builder;
    Preparation m_preparation;
    TimerSource& m_timers;
    std::unique_ptr<PhoneAuth> m_session;
    std::unique_ptr<AppStore> m_store;
    bool m_loading = true;
    bool m_legacyChoice = false;
    QString m_message;
    std::unique_ptr<TimerSource::Handle> m_watch;
    KeyringUnlocker* m_unlocker = &KeyringUnlocker::system();
    DataProtection* m_protection = &DataProtection::forCurrentUser();
    bool m_keyringLocked = false;    // the storage error is the keyring's lock
    bool m_keyringPresent = false;   // and a keyring is there to ask
    bool m_trying = false;

    QVBoxLayout* m_layout = nullptr;
    QWidget* m_frame = nullptr;        // everything but the signed-in root
    QVBoxLayout* m_column = nullptr;
    QWidget* m_content = nullptr;      // what the column shows now
    QString m_contentKind;
    QPointer<QWidget> m_root;
    QString m_rootUser;
};

} // namespace kelvora
