#pragma once

#include "standin/book_layout.h"

#include <QList>

namespace kelvora::test {

// A second development book, of another kind than the manual pages: the
// Chinese translation of "The Debian Administrator's Handbook" (package
// debian-handbook, /usr/share/doc/debian-handbook/html/zh-CN), a whole
// book of running prose, partly still in English, with sidebars, listings
// and chapters that refer to each other. Its chapters are read in the order
// of the book's own contents page and set as a printed book would be: a
// table of contents with dot leaders, the chapters each from a new page
// under a running head with page numbers, then an index of the commands the
// text names with the pages that name them.
DevelopmentBook debianHandbook();

// Questions a reader of the handbook might ask, each with the words of the
// book that answer it.
const QList<DevelopmentQuestion>& debianHandbookQuestions();

} // namespace kelvora::test
