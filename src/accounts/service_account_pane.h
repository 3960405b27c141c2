#pragma once

#include "accounts/service_accounts.h"

#include <QCheckBox>
#include <QDialog>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace kelvora {

class AccountListModel;
class AccountListView;

// An on/off switch drawn as a track with a knob.
class ToggleSwitch : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& point) const override;
};

// The administrator's dialog for one account: enablement (fixed on for an
// administrator account) and the two daily limits. It closes with a change
// only when both limits are valid.
class ServiceAccountDialog : public QDialog {
    Q_OBJECT

public:
    explicit ServiceAccountDialog(const ServiceAccount& account, QWidget* parent = nullptr);

    // What "保存" does: checks the limits, then closes with the change.
    void save();
    const std::optional<AccountChange>& change() const { return m_change; }

private:
    ServiceAccount m_account;
    ToggleSwitch* m_enabled;
    QLineEdit* m_questionLimit;
    QLineEdit* m_bookLimit;
    QLabel* m_error;
    std::optional<AccountChange> m_change;
};

// The account pane of managed mode: the account's state and today's use
// against its limits and, for an administrator, every account with its
// "管理" dialog. It talks to the managed service with a client of its own,
// closed when the pane goes.
class ServiceAccountPane : public QWidget {
    Q_OBJECT

public:
    ServiceAccountPane(const ConnectionSettings& settings, TimerSource& timers, QWidget* parent = nullptr);
    ~ServiceAccountPane() override;

    bool loading() const { return m_loading; }
    QString error() const { return m_error; }

    // Loads the profile (and the list for an administrator) again.
    QCoro::Task<void> reload();
    // Opens the dialog for the account in `row` of the list.
    ServiceAccountDialog* manage(int row);
    // Sends a change, then loads again.
    QCoro::Task<void> apply(AccountChange change);

Q_SIGNALS:
    void closeRequested();

private:
    void render();

    ServiceAccounts m_accounts;
    std::optional<ServiceProfile> m_profile;
    QString m_error;
    bool m_loading = true;

    QToolButton* m_refresh;
    QProgressBar* m_progress;
    QLabel* m_errorLine;
    QWidget* m_card;
    QLabel* m_state;
    QLabel* m_questions;
    QLabel* m_books;
    QWidget* m_admin;
    AccountListModel* m_model;
    AccountListView* m_list;
};

// Opens the account pane as a dialog of about 900 × 640 over `context`; it
// deletes itself when closed.
QDialog* showServiceAccount(QWidget* context, const ConnectionSettings& settings,
                            TimerSource& timers = TimerSource::system());

} // namespace kelvora
