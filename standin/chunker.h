#pragma once

#include "standin/document_parser.h"

namespace kelvora::standin {

// One piece of a document as the index holds it: its text and the 0-based
// pages it comes from (empty for a text file).
struct Chunk {
    QString text;
    QList<int> pages;
};

// Cuts the pages into chunks of at most `size` UTF-16 code units, each
// starting `overlap` code units before the previous one ended. A chunk
// never spans two pages, so every quote taken from a chunk lies on the page
// the chunk names; a cut never splits a surrogate pair; chunks of white
// space only are dropped. Requires 0 <= overlap < size.
QList<Chunk> chunkPages(const QList<ParsedPage>& pages, int size, int overlap);

} // namespace kelvora::standin
