#pragma once

#include "storage/book.h"

#include "ui/action_dialog.h"

#include <qcoro/qcorotask.h>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kelvora {

class BookManager;
class SoftButton;

// Where the user confirms renaming or deleting one book. Opened window-modal
// with open(); it finishes Accepted after the action succeeded and Rejected
// when the user cancels. While the action runs it cannot be closed at all.
class BookManagementDialog : public ActionDialog {
    Q_OBJECT

public:
    static inline const QString fallbackError = QStringLiteral("操作未完成，请检查网络或磁盘后重试。");

    BookManagementDialog(Book book, bool remove, BookManager& manager, QWidget* parent = nullptr);

    // A delete: whether the user asked for the book's notes to go too (they
    // are kept unless asked: a book added again finds them).
    bool deleteNotes() const;


private:
    QCoro::Task<void> startAction() override;
    void render() override;
    static QCoro::Task<void> run(BookManager* manager, QString id, bool remove, QString title);

    Book m_book;
    bool m_remove;
    BookManager& m_manager;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_deleteNotes = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_busyLine = nullptr;
    SoftButton* m_cancel = nullptr;
    SoftButton* m_submit = nullptr;
};

} // namespace kelvora
