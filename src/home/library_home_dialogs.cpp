// The dialogs the home screen opens: the cost centre (or the service account
// in managed mode), the confirmation of a costly question, and a book's
// renaming, deletion and details.
#include "home/library_home.h"

#include "accounts/service_account_pane.h"
#include "books/book_details_dialog.h"
#include "books/book_management_dialog.h"
#include "costs/cost_pane.h"
#include "home/home_state.h"
#include "storage/app_store.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace kelvora {

void LibraryHome::openUsage(const std::optional<QString>& operation)
{
    // In managed mode the service bears the costs: its account pane takes the cost centre's place.
    if (m_state->store.settings.managed()) {
        showServiceAccount(this, m_state->store.settings);
    } else {
        showCosts(this, m_state->store.ledger, operation);
    }
}

bool LibraryHome::confirmCost(const QString& title, const QString& text)
{
    // The screen can be dropped while the box is open (the session ends and
    // the account gate discards the signed-in screens): the box goes with it,
    // so it lives on the heap and neither is touched once gone.
    const QPointer<LibraryHome> alive(this);
    const QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QPushButton* go = box->addButton(QStringLiteral("继续提问"), QMessageBox::AcceptRole);
    // The box guards against spending: Enter must not be the way to spend money.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setObjectName(QStringLiteral("cost-confirmation"));
    box->exec();
    if (!alive || !box) return false;
    const bool yes = box->clickedButton() == go;
    delete box.data();
    return yes;
}

void LibraryHome::manageBook(const Book& book, bool remove)
{
    if (m_state->asking) return;
    const std::optional<qsizetype> turnPosition = m_state->currentTurnPosition();
    auto* dialog = new BookManagementDialog(book, remove, *m_state->manager, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<LibraryHome> alive(this);
    connect(dialog, &QDialog::finished, this, [this, alive, dialog, book, remove, turnPosition](int result) {
        if (!alive || result != QDialog::Accepted) return;
        const bool withNotes = remove && dialog->deleteNotes();
        m_state->bookManaged(book, remove, turnPosition);
        if (withNotes) m_state->removeNotesOf(book);
    });
    dialog->open();
}

void LibraryHome::editDetails(const Book& book)
{
    if (m_state->asking) return;
    auto* dialog = new BookDetailsDialog(book, *m_state->manager, this);
    dialog->setTextSource(m_state->bookTextSource(book));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace kelvora
