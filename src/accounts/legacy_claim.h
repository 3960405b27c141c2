#pragma once

#include "accounts/busy_step.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QLineEdit;

namespace kelvora {

class PhoneAuth;
class SoftButton;

// Shown once to a signed-in user on a computer that holds a library made
// before phone accounts: bind it with its old local password, or start an
// empty library of one's own. Either way the action given runs afterwards
// (the account gate's next step).
class LegacyClaim : public QWidget {
    Q_OBJECT

public:
    using Next = std::function<QCoro::Task<void>()>;

    LegacyClaim(PhoneAuth& auth, Next next, QWidget* parent = nullptr);

    QCoro::Task<void> choose(bool claim);

    bool busy() const { return m_line.busy; }
    QString message() const { return m_line.message; }
    void setMessage(const QString& message);

private:
    void render();
    QCoro::Task<void> enter(bool claim, QString password);

    PhoneAuth& m_auth;
    Next m_next;
    BusyLine m_line;
    QLineEdit* m_password;
    QLabel* m_messageLine;
    SoftButton* m_claim;
    SoftButton* m_fresh;
};

} // namespace kelvora
