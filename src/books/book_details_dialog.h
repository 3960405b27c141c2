#pragma once

#include "storage/book.h"

#include <QDialog>
#include <QPointer>
#include <qcoro/qcorotask.h>

class QFormLayout;
class QLabel;
class QLineEdit;

namespace kelvora {

class BookManager;
class SoftButton;

// "书目信息": the details an exported reference list names for one book
// (author, publisher, place and year), each optional. Opened window-modal with
// open(); finishes Accepted once the details are saved, Rejected on cancel.
// While saving it cannot be closed.
class BookDetailsDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("书目信息");
    static inline const QString fallbackError = QStringLiteral("保存未完成，请检查磁盘后重试。");

    BookDetailsDialog(Book book, BookManager& manager, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    BookDetails entered() const;
    void submit();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<BookDetailsDialog> dialog, BookManager* manager, QString id, BookDetails details);
    QLineEdit* field(const QString& name, const QString& label, const QString& value, const QString& hint);
    void render();

    Book m_book;
    BookManager& m_manager;
    bool m_busy = false;
    QString m_error;
    QFormLayout* m_form = nullptr;
    QLineEdit* m_author = nullptr;
    QLineEdit* m_publisher = nullptr;
    QLineEdit* m_place = nullptr;
    QLineEdit* m_year = nullptr;
    QLabel* m_errorLine = nullptr;
    SoftButton* m_cancel = nullptr;
    SoftButton* m_submit = nullptr;
};

} // namespace kelvora
