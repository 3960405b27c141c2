#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

namespace kelvora {

// A dialog that confirms one action. submit() starts it; while it runs
// nothing closes the dialog (Escape, the window's close button and Cancel
// wait for it). It finishes Accepted when the action succeeded; otherwise it
// stays open with the action's message, or `fallbackError` for a failure
// that has none for the user.
class ActionDialog : public QDialog {
    Q_OBJECT

public:
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    void submit();

public Q_SLOTS:
    void reject() override;

protected:
    ActionDialog(QString fallbackError, QWidget* parent);

    void closeEvent(QCloseEvent* event) override;
    // Starts the action. The dialog may be gone when it ends, so the task
    // must hold what it needs by value, never `this`.
    virtual QCoro::Task<void> startAction() = 0;
    // Shows busy() and error() (called whenever either changes).
    virtual void render() = 0;

private:
    static QCoro::Task<void> finish(QPointer<ActionDialog> dialog, QCoro::Task<void> action, QString fallbackError);

    QString m_fallbackError;
    bool m_busy = false;
    QString m_error;
};

} // namespace kelvora
