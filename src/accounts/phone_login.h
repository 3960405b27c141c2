#pragma once

#include "accounts/busy_step.h"
#include "core/timer_source.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvora {

class PhoneAuth;
class SoftButton;

// The SMS sign-in screen: a phone number, a code sent to it, the consent to
// the agreement and the privacy policy. Numbers and codes of the wrong shape
// are refused here, before anything is sent. After a successful sign-in it
// runs the action it was given (the account gate's next step).
class PhoneLogin : public QWidget {
    Q_OBJECT

public:
    static constexpr int countdownSeconds = 60;
    static constexpr std::chrono::milliseconds tick{1000};

    using Next = std::function<QCoro::Task<void>()>;

    PhoneLogin(PhoneAuth& auth, Next next, QString message, TimerSource& timers = TimerSource::system(),
               QWidget* parent = nullptr);
    ~PhoneLogin() override;

    QCoro::Task<void> send();
    QCoro::Task<void> submit();
    // Opens the user agreement or the privacy policy.
    void policy(bool privacy);

    bool busy() const { return m_line.busy; }
    int countdown() const { return m_countdown; }
    QString message() const { return m_line.message; }
    // What the message line shows: the message, or why the administrator's
    // settings file was refused while nothing else is to be said.
    QString shownMessage() const;
    void setMessage(const QString& message);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void countDown();
    QCoro::Task<void> requestCode(QString phone);
    QCoro::Task<void> signIn(QString requestId, QString code);

    PhoneAuth& m_auth;
    Next m_next;
    TimerSource& m_timers;
    std::unique_ptr<TimerSource::Handle> m_tick;
    BusyLine m_line;
    QString m_settingsProblem;
    bool m_shownOnce = false;
    QString m_requestId;
    QString m_requestedPhone;
    int m_countdown = 0;

    QLineEdit* m_phone;
    QLineEdit* m_code;
    SoftButton* m_send;
    QLabel* m_messageLine;
    QCheckBox* m_consent;
    QPushButton* m_agreement;
    QPushButton* m_privacy;
    SoftButton* m_submit;
};

} // namespace kelvora
