#include "storage/library_document.h"

#include "core/errors.h"

namespace kelvora {
namespace {

template <typename Record>
QList<Record> readList(const Json& array)
{
    QList<Record> out;
    out.reserve(static_cast<qsizetype>(array.size()));
    for (const Json& item : array) out.append(Record::fromJson(item));
    return out;
}

} // namespace

QByteArray LibraryDocument::encode() const
{
    Json root = Json::object();
    Json bookList = Json::array();
    for (const Book& book : books) bookList.push_back(book.toJson());
    root["books"] = std::move(bookList);
    Json turnList = Json::array();
    for (qsizetype i = 0; i < history.size() && i < storedTurns; ++i) turnList.push_back(history[i].toJson());
    root["history"] = std::move(turnList);
    Json importList = Json::array();
    for (const ImportTask& task : imports) importList.push_back(task.toJson());
    root["imports"] = std::move(importList);
    return dumpJson(root);
}

LibraryReading readLibrary(const QByteArray& utf8)
{
    LibraryReading reading;
    try {
        const Json root = parseJson(utf8);
        requireObject(root, "library");
        reading.document.books = readList<Book>(requireArray(root, "books"));
        reading.document.history = readList<Turn>(requireArray(root, "history"));
        if (!isMissingOrNull(root, "imports")) {
            reading.document.imports = readList<ImportTask>(requireArray(root, "imports"));
        }
    } catch (const KelvoraError& e) {
        reading.failure = e.text();
    } catch (const std::exception& e) {
        reading.failure = QString::fromUtf8(e.what());
    }
    return reading;
}

} // namespace kelvora
