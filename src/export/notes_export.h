#pragma once

#include "notes/note.h"
#include "storage/book.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora {

// The reader's notes made ready to leave the app, set like an exported
// answer: each note's passage as a quotation, the reader's words, an
// excerpt's interpretation, the book's title and the page, then the
// reference list of the books cited (GB/T 7714 monographs). Only texts of the
// notes and details of the books go in; no path, nothing of the account.
struct NotesExport {
    static inline const QString heading = QStringLiteral("阅读笔记");

    struct Entry {
        int number = 0;              // 1-based
        QString passage;             // as the export sets a quote (quoteText)
        QString text;                // the reader's words
        QString interpretation;      // an excerpt's interpretation
        QString title;               // the work's title
        QString page;                // "第 77 页"
        int reference = 0;
        QString citation;            // "[1]", or "[1]25" for a book cited more than once
    };

    QList<Entry> entries;
    QStringList references;          // "[1] …", in order of first citation

    // `notes` in the order given; each note's book is the book of `shelf`
    // whose file has the note's fingerprint (a book no longer on the shelf
    // is cited by a title that says so).
    static NotesExport build(const QList<Note>& notes, const QList<Book>& shelf);
    // The book of `shelf` a note's fingerprint names, or nothing.
    static const Book* bookFor(const QString& fingerprint, const QList<Book>& shelf);
    static inline const QString missingBookTitle = QStringLiteral("（已不在书架上的书）");

    QString markdown() const;
    // The same content for a QTextDocument (the PDF): every text escaped.
    QString html() const;
};

} // namespace kelvora
