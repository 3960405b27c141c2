#pragma once

#include "storage/book.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

namespace kelvora {

// The books the shelf shows, with their selection, as a list model. `show`
// compares the new state with the shown one and reports only what changed:
// a selection click repaints one row, not the shelf.
class BookListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, SelectedRole, SpineRole, ColorRole, AskingRole, StatusRole };

    using QAbstractListModel::QAbstractListModel;

    void show(const QList<Book>& books, const QSet<QString>& selected, bool asking);
    // A line of work under way on a book ("识别文字 37 / 240 页"), by book
    // id; a book not named has none. Repaints only the rows that changed.
    void showStatus(const QHash<QString, QString>& statusById);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Book& book(int row) const { return m_books[row]; }
    bool isSelected(int row) const { return m_selected[row]; }
    bool asking() const { return m_asking; }
    int rowOf(const QString& id) const;

private:
    QList<Book> m_books;
    QList<bool> m_selected;
    bool m_asking = false;
    QHash<QString, QString> m_status;
};

} // namespace kelvora
