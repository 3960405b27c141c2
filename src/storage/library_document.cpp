/*
 * Turns a LibraryDocument into compact JSON and back. encode streams the books, at most the first
 * storedTurns turns of the history and the import tasks through a JsonStreamWriter; readLibrary
 * parses with the view reader, fills the lists in order and turns any error into the failure text.
 */
#include "storage/library_document.h"

#include "core/errors.h"

namespace kelvora {
namespace {

template <typename Record>
QList<Record> readList(const JsonView& array)
{
    QList<Record> out;
    out.reserve(static_cast<qsizetype>(array.size()));
    for (const JsonView item : array) out.append(Record::fromJson(item));
    return out;
}

} // namespace

QByteArray LibraryDocument::encode() const
{
    QByteArray out;
    // Only a size estimate for the buffer: with 80 turns it still counts 50 × 16384 bytes for the
    // history, matching what the loop below writes.
    out.reserve(4096 + books.size() * 400 + std::min(history.size(), storedTurns) * 16384);
    JsonStreamWriter w(out);
    w.beginObject();
    w.key("books"), w.beginArray();
    for (const Book& book : books) book.write(w);
    w.endArray();
    w.key("history"), w.beginArray();
    for (qsizetype i = 0; i < history.size() && i < storedTurns; ++i) history[i].write(w);
    w.endArray();
    w.key("imports"), w.beginArray();
    for (const ImportTask& task : imports) task.write(w);
    w.endArray();
    w.endObject();
    return out;
}

LibraryReading readLibrary(const QByteArray& utf8)
{
    LibraryReading reading;
    try {
        const JsonDocumentView document = JsonDocumentView::parse(utf8);
        const JsonView root = requireObject(document.root(), "library");
        reading.document.books = readList<Book>(requireArray(root, "books"));
        reading.document.history = readList<Turn>(requireArray(root, "history"));
        // A file with no "imports" key, or a null one, loads with an empty import list; "books"
        // and "history" must be there.
        if (!isMissingOrNull(root, "imports")) {
            reading.document.imports = readList<ImportTask>(requireArray(root, "imports"));
        }
    } catch (const KelvoraError& e) {
        // Lists read before the error stay in the document: if the history is bad, the books are
        // already filled and the imports stay empty.
        reading.failure = e.text();
    } catch (const std::exception& e) {
        reading.failure = QString::fromUtf8(e.what());
    }
    return reading;
}

} // namespace kelvora
