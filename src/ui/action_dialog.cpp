#include "ui/action_dialog.h"

#include "core/errors.h"

#include <QCloseEvent>

namespace kelvora {

ActionDialog::ActionDialog(QString fallbackError, QWidget* parent)
    : QDialog(parent), m_fallbackError(std::move(fallbackError))
{
}

void ActionDialog::reject()
{
    if (m_busy) return;
    QDialog::reject();
}

void ActionDialog::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ActionDialog::submit()
{
    if (m_busy) return;
    m_busy = true;
    m_error.clear();
    render();
    finish(this, startAction(), m_fallbackError);
}

QCoro::Task<void> ActionDialog::finish(QPointer<ActionDialog> dialog, QCoro::Task<void> action, QString fallbackError)
{
    QString failure;
    try {
        co_await std::move(action);
    } catch (const UserError& e) {
        failure = e.text();
    } catch (...) {
        failure = fallbackError;
    }
    if (!dialog) co_return;
    dialog->m_busy = false;
    if (failure.isEmpty()) {
        dialog->accept();
        co_return;
    }
    dialog->m_error = failure;
    dialog->render();
}

} // namespace kelvora
