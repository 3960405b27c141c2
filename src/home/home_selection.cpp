// The home state's shelf: the books the user selected, the title filter, and
// the note on books that landed while others were selected.
#include "home/home_state.h"

#include "storage/app_store.h"

namespace kelvora {

void HomeState::setFilter(const QString& text)
{
    filter = text;
    refresh();
}

void HomeState::importsChanged()
{
    // A book that lands while others are selected stays out of the selection
    // (the user chose those books), but must not go unnoticed.
    QSet<QString> shelved;
    for (const Book& book : store.books) {
        shelved.insert(book.id);
        if (m_knownBooks.contains(book.id)) continue;
        if (!selected.isEmpty() && !selected.contains(book.id) && !unselectedNewBooks.contains(book.id)) {
            unselectedNewBooks.append(book.id);
        }
    }
    m_knownBooks = shelved;
    unselectedNewBooks.removeIf([&](const QString& id) { return !shelved.contains(id); });
    refresh();
}

void HomeState::selectionChanged()
{
    // Shown search results stay as found: the next run of the query takes
    // the new selection.
    unselectedNewBooks.clear();
}

void HomeState::includeNewBooks()
{
    for (const QString& id : std::as_const(unselectedNewBooks)) selected.insert(id);
    unselectedNewBooks.clear();
    refresh();
}

void HomeState::toggleSelection(const QString& id)
{
    if (!selected.remove(id)) selected.insert(id);
    selectionChanged();
    refresh();
}

void HomeState::selectAll()
{
    for (const Book& book : store.books) selected.insert(book.id);
    selectionChanged();
    refresh();
}

void HomeState::clearSelection()
{
    selected.clear();
    selectionChanged();
    refresh();
}

QList<Book> HomeState::selectedBooks() const
{
    QList<Book> out;
    for (const Book& book : store.books) {
        if (selected.contains(book.id)) out.append(book);
    }
    return out;
}

QList<Book> HomeState::shownBooks() const
{
    QList<Book> out;
    for (const Book& book : store.books) {
        if (filter.isEmpty() || book.title.contains(filter, Qt::CaseSensitive)) out.append(book);
    }
    return out;
}

} // namespace kelvora
