// The home state brought in line after a book on the shelf was renamed or
// deleted: the selection, the search, the reader and the shown turn.
#include "home/home_state.h"

#include "storage/app_store.h"

namespace kelvora {

// Matches on date, question and cost operation together, because the shown turn is a copy rather
// than a reference into the history. Gives nullopt when no turn is shown or none in the history
// matches.
std::optional<qsizetype> HomeState::currentTurnPosition() const
{
    if (!currentTurn) return std::nullopt;
    for (qsizetype i = 0; i < store.history.size(); ++i) {
        const Turn& turn = store.history[i];
        if (turn.date == currentTurn->date && turn.question == currentTurn->question
            && turn.costOperation == currentTurn->costOperation) {
            return i;
        }
    }
    return std::nullopt;
}

void HomeState::bookManaged(const Book& book, bool removed, std::optional<qsizetype> turnPosition)
{
    QSet<QString> shelved;
    for (const Book& b : store.books) shelved.insert(b.id);
    // Selected ids whose book is no longer on the shelf are dropped.
    selected.removeIf([&](const QString& id) { return !shelved.contains(id); });
    sourceBlock.reset();
    updateSearchIndex();
    // Hits of the removed book go before searchAgain, so shown results never point at it.
    if (removed) dropHitsOffTheShelf();
    if (searching) searchAgain();
    if (removed) {
        if (readingBook && readingBook->id == book.id) {
            readingBook.reset();
            // Mode 1 is also what closeReader sets once the reader is emptied.
            workspaceMode = 1;
        }
        if (currentTurn) {
            for (const Book& b : currentTurn->books) {
                if (b.id == book.id) {
                    currentTurn.reset();
                    break;
                }
            }
        }
    } else {
        // After a rename, the turn is read again from the history at the given position, so it
        // carries the new book details. A position past the end leaves the shown turn as it was.
        if (turnPosition && *turnPosition < store.history.size()) {
            currentTurn = store.history[*turnPosition];
            checkQuotes();
        }
        if (readingBook && readingBook->id == book.id) {
            for (const Book& b : store.books) {
                // The reader takes the shelf's copy of the book, with its new name.
                if (b.id == book.id) readingBook = b;
            }
        }
    }
    refresh();
}

} // namespace kelvora
