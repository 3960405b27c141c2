/*
 * Holds the shelf's books, a selection flag per book and a status line per book id as a Qt list
 * model. Each new state is turned into the smallest change signal it allows: a model reset when
 * the rows' ids, titles or colours differ, otherwise dataChanged for the rows that changed.
 * m_selected stays index-aligned with m_books, and data() reads both by row.
 */
#include "home/book_list_model.h"

#include "home/answer_text.h"

#include <utility>

namespace kelvora {
namespace {

// Only the fields a row paints or is found by; a change in any other field does not reset the
// view.
bool sameShelfLook(const Book& a, const Book& b) { return a.id == b.id && a.title == b.title && a.color == b.color; }

} // namespace

void BookListModel::show(const QList<Book>& books, const QSet<QString>& selected, bool asking)
{
    bool sameRows = books.size() == m_books.size();
    // Rows are compared position by position, so a reordering of the same books counts as
    // different rows.
    for (qsizetype i = 0; sameRows && i < books.size(); ++i) sameRows = sameShelfLook(books[i], m_books[i]);
    if (!sameRows) {
        beginResetModel();
        m_books = books;
        m_selected.resize(books.size());
        for (qsizetype i = 0; i < books.size(); ++i) m_selected[i] = selected.contains(books[i].id);
        m_asking = asking;
        endResetModel();
        return;
    }
    m_books = books;   // paths and fingerprints may differ; nothing shown does
    // When asking flips, every row is repainted once after the loop with both roles, so the loop
    // only updates flags and sends no per-row signals.
    const bool askingChanged = asking != m_asking;
    m_asking = asking;
    for (qsizetype i = 0; i < books.size(); ++i) {
        const bool now = selected.contains(books[i].id);
        if (now == m_selected[i] && !askingChanged) continue;
        m_selected[i] = now;
        if (!askingChanged) {
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed, {SelectedRole});
        }
    }
    // An empty list sends nothing, since index(0) would be invalid.
    if (askingChanged && !m_books.isEmpty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {AskingRole, SelectedRole});
}

void BookListModel::showStatus(const QHash<QString, QString>& statusById)
{
    if (statusById == m_status) return;
    // The old hash is kept to compare per id; value() yields an empty string for an absent id, so
    // absent and empty count as the same status.
    const QHash<QString, QString> before = std::exchange(m_status, statusById);
    for (qsizetype i = 0; i < m_books.size(); ++i) {
        const QString& id = m_books[i].id;
        if (before.value(id) == m_status.value(id)) continue;
        const QModelIndex changed = index(static_cast<int>(i));
        Q_EMIT dataChanged(changed, changed, {StatusRole});
    }
}

// A flat list: a valid parent has no children.
int BookListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(m_books.size()); }

QVariant BookListModel::data(const QModelIndex& index, int role) const
{
    // The row bound also guards against an index left over from a longer list.
    if (!index.isValid() || index.row() >= m_books.size()) return {};
    const Book& b = m_books[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return b.title;
    case IdRole:
        return b.id;
    case SelectedRole:
        return bool(m_selected[index.row()]);
    case SpineRole:
        return spineCharacter(b.title);
    case ColorRole:
        return b.color;
    case AskingRole:
        return m_asking;
    case StatusRole:
        return m_status.value(b.id);
    default:
        return {};
    }
}

// Linear search returning the first row with this id, or -1 when the id is not shown.
int BookListModel::rowOf(const QString& id) const
{
    for (qsizetype i = 0; i < m_books.size(); ++i) {
        if (m_books[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

} // namespace kelvora
