#pragma once

#include "core/json_writer.h"

#include <QString>

namespace kelvora {

// What a reference to a book names besides its title: who wrote it, who
// published it where and when. Every field is optional text the user gave
// (or the file's own metadata suggested); empty means not known.
struct BookDetails {
    QString author;
    QString publisher;
    QString place;       // place of publication
    QString year;        // year of publication, as written
    // The work's own title as a reference names it ("CTeX FAQ"), when it is
    // not the title the shelf shows (often the file's name); empty: the
    // shelf's title is the work's. Kept last: a record listing only the four
    // above leaves it empty.
    QString workTitle{};

    bool empty() const
    {
        return author.isEmpty() && publisher.isEmpty() && place.isEmpty() && year.isEmpty() && workTitle.isEmpty();
    }
    bool operator==(const BookDetails&) const = default;

    // The keys "author", "publisher", "place", "year" and "workTitle" of the enclosing
    // object, each written only when known: a record without details is
    // stored exactly as before, and readers that do not know the keys ignore
    // them. Read back as optional texts (missing or null: unknown).
    template <typename Writer>
    void writeKeys(Writer& w) const
    {
        const auto optional = [&w](const char* key, const QString& text) {
            if (!text.isEmpty()) w.key(key), w.value(text);
        };
        optional("author", author);
        optional("publisher", publisher);
        optional("place", place);
        optional("year", year);
        optional("workTitle", workTitle);
    }
    static BookDetails readKeys(const Json& obj);       // throws FormatError
    static BookDetails readKeys(const JsonView& obj);
};

// A book on the shelf. A changed book is built anew (see withPath).
struct Book {
    // The spine colour of books added by an import (JSON 4282541399).
    static constexpr qint64 importedColor = 0xFF426557;

    QString id;            // the cloud document id; also what retrieval results name
    QString title;
    QString path;          // absolute path of the app's own copy
    qint64 color = importedColor;   // unsigned 32-bit ARGB, kept as read
    QString fingerprint;   // SHA-256 of the file, 64 lower-case hex digits, or empty
    QString indexId;       // knowledge-base index holding the document, or empty
    BookDetails details{};   // bibliographic details, each optional

    Book withPath(const QString& newPath) const;

    // The digest the book's file should have: the fingerprint, else the
    // deployment's table of known documents, else empty (do not verify).
    QString contentHash() const;

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("id"), w.value(id);
        w.key("title"), w.value(title);
        w.key("path"), w.value(path);
        w.key("color"), w.value(color);
        w.key("fingerprint"), w.value(fingerprint);
        w.key("indexId"), w.value(indexId);
        details.writeKeys(w);
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static Book fromJson(const Json& value);       // throws FormatError
    static Book fromJson(const JsonView& value);   // the same rules, on the fast reader
};

} // namespace kelvora
