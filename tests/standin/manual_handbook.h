#pragma once

#include "standin/document_parser.h"

#include <QList>
#include <QString>

namespace kelvora::test {

// A handbook laid out from real Chinese text nobody here wrote: Debian's
// Chinese manual pages (package manpages-zh, /usr/share/man/zh_CN/man1).
// Each page's troff source is turned into plain text and set as a printed
// book would be, in the page texts a PDF reader gives: a table of contents
// with dot leaders first, then the manual pages, each from a new page, with
// a running head and a page number on every page and lines broken at a
// fixed width, then an index of the options with their page numbers.
struct ManualHandbook {
    QList<standin::ParsedPage> pages;
    int firstBodyPage = 0;   // pages before are the table of contents
    int endBodyPage = 0;     // this page and the ones after are the index
    QString failure;         // why there is no handbook (the package is missing)
};
ManualHandbook manualHandbook();

// A question of the development set and a short stretch of the manual
// page's own text that answers it (or several, separated by "|", where the
// pages say it twice); the body pages holding one of them are the ones a
// search should find.
struct ManualQuestion {
    const char* question;
    const char* answer;
};
const QList<ManualQuestion>& manualQuestions();

// The body pages (0-based) whose text holds one of the answer's stretches,
// compared in the app's normalised form.
QList<int> pagesAnswering(const ManualHandbook& book, const QString& answer);

} // namespace kelvora::test
