#pragma once

#include "storage/book.h"

#include <QString>

// What a book file says of itself in its document information, and which of
// it a new book starts its details with. Tools write these fields as often as
// people do: a PDF made by LaTeX names "LaTeX with hyperref" or an e-mail
// address as its author, one saved from Word "Microsoft Word - 讲义.doc" as its
// title. Only what reads as the work's own title and as the name of a person
// or body is taken; the rest is left for the user to fill in.
namespace kelvora::documentInfo {

struct Fields {
    QString title;
    QString author;
    QString publisher;   // a key some publishers add
    QString creator;     // the program that made the original
    QString producer;    // the program that made the PDF
};

// The author as a reference may name it, or empty: e-mail addresses dropped
// from it ("李清, <sobenlee@gmail.com>" gives "李清"); nothing left, a web
// address ("CTEX.ORG"), the name of the creating or producing program, a word
// of a typesetting or office tool ("pdfTeX", "Microsoft Word") or a stand-in
// ("Administrator", "Windows 用户") give none.
QString authorName(const Fields& fields);

// The title as the work's own, or empty: "Microsoft Word - " and the like
// dropped from its front; a file's name ("讲义.doc"), a stand-in
// ("Untitled", "无标题") or a text without a letter give none.
QString workTitle(const Fields& fields);

// The details a new book starts with: the work's title (left empty when it is
// the shelf's own, `shelfTitle`), the author, the publisher. Never a year:
// the file's creation date is not the book's.
BookDetails details(const Fields& fields, const QString& shelfTitle);

} // namespace kelvora::documentInfo
