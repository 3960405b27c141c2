/*
 * Builds changed copies of books and finds the digest a book's file should have. Books and their
 * optional bibliographic details are read from either JSON representation through shared
 * templates.
 */
#include "storage/book.h"

#include <kelvora/build_settings.h>

namespace kelvora {

Book Book::withPath(const QString& newPath) const
{
    Book copy = *this;
    copy.path = newPath;
    return copy;
}

QString Book::contentHash() const
{
    // A stored fingerprint always takes precedence over the build table.
    if (!fingerprint.isEmpty()) return fingerprint;
    const QByteArray key = id.toUtf8();
    for (const build::ContentHashEntry& entry : build::contentHashTable) {
        // Looks the book id up in the build table; entries with a null id are skipped, and the
        // first match is returned.
        if (entry.documentId != nullptr && key == entry.documentId) return QString::fromLatin1(entry.sha256);
    }
    return {};
}

namespace {

template <typename Node>
Book readBook(const Node& value)
{
    const auto& obj = requireObject(value, "book");
    Book book;
    book.id = requireText(obj, "id");
    book.title = requireText(obj, "title");
    book.path = requireText(obj, "path");
    book.color = requireInteger(obj, "color");
    // fingerprint and indexId may be absent, while id, title, path and color are required.
    book.fingerprint = optionalText(obj, "fingerprint");
    book.indexId = optionalText(obj, "indexId");
    // Details are read from the book object's own keys, not from a nested object.
    book.details = BookDetails::readKeys(obj);
    return book;
}

template <typename Node>
BookDetails readDetails(const Node& obj)
{
    return BookDetails{optionalText(obj, "author"), optionalText(obj, "publisher"), optionalText(obj, "place"),
                       optionalText(obj, "year"), optionalText(obj, "workTitle")};
}

} // namespace

BookDetails BookDetails::readKeys(const Json& obj) { return readDetails(obj); }

BookDetails BookDetails::readKeys(const JsonView& obj) { return readDetails(obj); }

Book Book::fromJson(const Json& value) { return readBook(value); }

Book Book::fromJson(const JsonView& value) { return readBook(value); }

} // namespace kelvora
