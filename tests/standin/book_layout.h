#pragma once

#include "standin/document_parser.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kelvora::test {

// A book of real Chinese text nobody here wrote, set as a printed book would
// be and given as the page texts a PDF reader returns: front matter with a
// table of contents, the body, and back matter (an index). The development
// sets of the knowledge search are made of such books at test time, from
// Debian packages.
struct DevelopmentBook {
    QList<standin::ParsedPage> pages;
    int firstBodyPage = 0;   // pages before are the table of contents
    int endBodyPage = 0;     // this page and the ones after are the index
    QString failure;         // why there is no book (the package is missing)
};

// A question of a development set and a short stretch of the book's own
// text that answers it (or several, separated by "|", where the book says
// it twice); the body pages holding one of them are the ones a search
// should find.
struct DevelopmentQuestion {
    const char* question;
    const char* answer;
};

// The body pages (0-based) whose text holds one of the answer's stretches,
// compared in the app's normalised form.
QList<int> pagesAnswering(const DevelopmentBook& book, const QString& answer);

// The type area every development book is set in: lines of 72 half-width
// columns (36 ideographs), 30 lines a page.
constexpr int bookLineWidth = 72;
constexpr int bookLinesPerPage = 30;

// How many columns a character takes: ideographs and full-width forms two.
int columnsOf(QChar c);
// Breaks a paragraph into lines of the type area, never inside a short run
// of Latin letters (as a typesetter would not).
QStringList wrapToWidth(const QString& text);
// A line of a table of contents or an index: the entry, a dot leader and
// the page number.
QString leaderLine(const QString& entry, int page);
// The lines set as pages of `bookLinesPerPage` lines under a running head,
// each with its page number (1-based) at the foot; the first page gets the
// index `firstIndex`.
QList<standin::ParsedPage> setPages(const QString& head, const QStringList& lines, int firstIndex);

} // namespace kelvora::test
