#pragma once

#include "core/json_writer.h"

#include <QString>

namespace kelvora {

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
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static Book fromJson(const Json& value);       // throws FormatError
    static Book fromJson(const JsonView& value);   // the same rules, on the fast reader
};

} // namespace kelvora
