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

    Json toJson() const;
    static Source fromJson(const Json& value);   // throws FormatError
};

} // namespace kelvora
