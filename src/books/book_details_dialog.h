#pragma once

#include "storage/book.h"

#include "ui/action_dialog.h"

#include <qcoro/qcorotask.h>

class QFormLayout;
class QLabel;
class QLineEdit;

namespace kelvora {

class BookManager;
class SoftButton;

// "书目信息": the details an exported reference list names for one book
// (the work's own title, author, publisher, place and year), each optional.
// Opened window-modal with open(); finishes Accepted once the details are
// saved, Rejected on cancel.
// While saving it cannot be closed.
class BookDetailsDialog : public ActionDialog {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("书目信息");
    static inline const QString fallbackError = QStringLiteral("保存未完成，请检查磁盘后重试。");

    BookDetailsDialog(Book book, BookManager& manager, QWidget* parent = nullptr);

    BookDetails entered() const;
    // A line on where the book's text comes from, when that is worth saying
    // (a scanned book's text recognised on this computer); empty hides it.
    void setTextSource(const QString& text);

private:
    QCoro::Task<void> startAction() override;
    void render() override;
    static QCoro::Task<void> run(BookManager* manager, QString id, BookDetails details);
    QLineEdit* field(const QString& name, const QString& label, const QString& value, const QString& hint);

    Book m_book;
    BookManager& m_manager;
    QFormLayout* m_form = nullptr;
    QLineEdit* m_workTitle = nullptr;
    QLineEdit* m_author = nullptr;
    QLineEdit* m_publisher = nullptr;
    QLineEdit* m_place = nullptr;
    QLineEdit* m_year = nullptr;
    QLabel* m_textSource = nullptr;
    QLabel* m_errorLine = nullptr;
    SoftButton* m_cancel = nullptr;
    SoftButton* m_submit = nullptr;
};

} // namespace kelvora
