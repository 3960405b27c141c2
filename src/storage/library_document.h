#pragma once

#include "storage/book.h"
#include "storage/import_task.h"
#include "storage/turn.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace kelvora {

// The contents of library.json, as values: what a save writes and what a
// load reads. Copying it is cheap (the lists are shared until changed).
struct LibraryDocument {
    static constexpr qsizetype storedTurns = 50;

    QList<Book> books;
    QList<Turn> history;          // newest first
    QList<ImportTask> imports;

    // Compact UTF-8 JSON {"books":…,"history":…,"imports":…}; only the
    // first `storedTurns` turns of the history are written.
    QByteArray encode() const;
};

// What reading library.json gave: the lists read completely, in the order
// books, history, imports, and why reading stopped if it did.
struct LibraryReading {
    LibraryDocument document;
    std::optional<QString> failure;
};

LibraryReading readLibrary(const QByteArray& utf8);

} // namespace kelvora
