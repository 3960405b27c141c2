/*
 * Base for modal dialogs that run one asynchronous action. submit marks the dialog busy, clears
 * the error, renders, then hands startAction's task to finish. While busy, both reject and closing
 * the window are refused. finish accepts the dialog on success, or stores the error (the
 * UserError's text, else the fallback) and renders again.
 */
#include "ui/action_dialog.h"

#include "core/errors.h"
#include "ui/look.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvora {

ActionDialog::ActionDialog(QString fallbackError, QWidget* parent)
    : QDialog(parent), m_fallbackError(std::move(fallbackError))
{
}

QVBoxLayout* ActionDialog::buildFrame(const QString& heading, const QString& headingName, char16_t glyph,
                                      QColor glyphColour, int width)
{
    setWindowTitle(heading);
    setModal(true);
    setFixedWidth(width);
    look::applyTo(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(look::icon(glyph, glyphColour, 24).pixmap(24, 24));
    auto* label = look::plainLabel(heading, this);
    label->setObjectName(headingName);
    QFont headingFont = look::bodyFont();
    headingFont.setPixelSize(18);
    headingFont.setWeight(QFont::DemiBold);
    label->setFont(headingFont);
    head->addWidget(icon);
    head->addWidget(label, 1);
    column->addLayout(head);
    return column;
}

void ActionDialog::reject()
{
    // Keeps Escape from dismissing the dialog while its action runs.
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
    // finish's task is not awaited here; it holds a QPointer and its own copy of the fallback, so
    // it can outlive the dialog.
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
    // The dialog was destroyed while the action ran, so there is nothing to update.
    if (!dialog) co_return;
    dialog->m_busy = false;
    // An empty failure means the action completed; accept closes the dialog.
    if (failure.isEmpty()) {
        dialog->accept();
        co_return;
    }
    dialog->m_error = failure;
    dialog->render();
}

} // namespace kelvora
