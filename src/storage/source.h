#pragma once

#include "storage/book.h"

#include <QList>

namespace kelvora {

// One passage retrieved from a book for one question.
struct Source {
    QString id;              // S1, S2, … within the question
    QString text;            // the passage excerpt shown as the quote
    Book book;               // the book as it was when the question was asked
    QList<qint64> pages;     // page numbers as the retrieval service reported them

    // The pages as PDF page numbers: the service counts from 0, so negative
    // values are dropped and the rest become 1-based, distinct and ascending.
    QList<int> pdfPages() const;

    template <typename Writer>
    void write(Writer& w) const
    {
        w.beginObject();
        w.key("id"), w.value(id);
        w.key("book"), book.write(w);
        w.key("text"), w.value(text);
        w.key("pages"), w.beginArray();
        for (const qint64 page : pages) w.value(page);
        w.endArray();
        w.endObject();
    }
    Json toJson() const { return toJsonDom(*this); }
    static Source fromJson(const Json& value);       // throws FormatError
    static Source fromJson(const JsonView& value);   // the same rules, on the fast reader
};

} // namespace kelvora
