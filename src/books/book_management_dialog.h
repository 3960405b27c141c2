#pragma once

#include "storage/book.h"

#include <QDialog>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;

namespace kelvora {

class BookManager;
class SoftButton;

// Where the user confirms renaming or deleting one book. Opened window-modal
// with open(); it finishes Accepted after the action succeeded and Rejected
// when the user cancels. While the action runs it cannot be closed at all.
class BookManagementDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString fallbackError = QStringLiteral("操作未完成，请检查网络或磁盘后重试。");

    BookManagementDialog(Book book, bool remove, BookManager& manager, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    void submit();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<BookManagementDialog> dialog, BookManager* manager, QString id, bool remove, QString title);
    void render();

    Book m_book;
    bool m_remove;
    BookManager& m_manager;
    bool m_busy = false;
    QString m_error;
    QLineEdit* m_name = nullptr;
    QLabel* m_errorLine = nullptr;
    QLabel* m_busyLine = nullptr;
    SoftButton* m_cancel = nullptr;
    SoftButton* m_submit = nullptr;
};

} // namespace kelvora
