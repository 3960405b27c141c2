#pragma once

#include "accounts/service_accounts.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

namespace kelvora {

// The administrator's list of accounts.
class AccountListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void setAccounts(const QList<ServiceAccount>& accounts);
    const ServiceAccount& account(int row) const { return m_accounts[row]; }
    // Whether the rows' "管理" buttons can be used (not while loading).
    void setManageEnabled(bool enabled);
    bool manageEnabled() const { return m_manageEnabled; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    static QString title(const ServiceAccount& account);
    static QString subtitle(const ServiceAccount& account);

private:
    QList<ServiceAccount> m_accounts;
    bool m_manageEnabled = true;
};

// Paints an account: phone (and " · 管理员"), its state and today's use
// against its limits, the "管理" button at the right, a thin rule below.
class AccountRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit AccountRowDelegate(const AccountListModel& model, QObject* parent = nullptr);

    static int rowHeight() { return 62; }
    static QRect manageRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const AccountListModel& m_model;
};

// The list; its "管理" button (or Enter on a row) asks to manage the account.
class AccountListView : public QListView {
    Q_OBJECT

public:
    AccountListView(AccountListModel& model, std::function<void(int row)> manage, QWidget* parent = nullptr);

    // Where a row's "管理" button is on the viewport (tests and tools click it).
    QRect manageRect(int row) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AccountListModel& m_model;
    std::function<void(int row)> m_manage;
};

} // namespace kelvora
