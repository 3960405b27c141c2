#pragma once

#include "standin/book_layout.h"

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
using ManualHandbook = DevelopmentBook;
ManualHandbook manualHandbook();

// The forty questions of this development set.
using ManualQuestion = DevelopmentQuestion;
const QList<ManualQuestion>& manualQuestions();

} // namespace kelvora::test
