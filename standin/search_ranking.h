#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace kelvora::standin {

// The second pass of the knowledge search over Xapian's best chunks. BM25
// alone puts a table of contents first (it repeats a chapter's words in a
// few lines), cannot tell words close together from words far apart, and
// gives two places to overlapping chunks that hold the same words. This
// pass scores each candidate by
// - its BM25 weight against the best candidate's,
// - the share of the question's weight it holds, and the share it holds
//   within one short stretch (proximity), which weighs more when that
//   stretch gives the kind of answer the question asks for (a number, a
//   date, a path, a reason, an option),
// discounted by how much of it is navigation (tables of contents, indexes,
// running heads); drops candidates that hold too little of the question;
// and keeps only the best of a book's near-duplicate chunks.
struct RankedChunk {
    QString docId;
    QString text;
    QList<int> pages;
    double score = 0;   // Xapian's weight going in, the final score coming out
};

// `rarity` gives a term's inverse document frequency in the index (0 for a
// term no chunk holds, which then counts for nothing). Returns at most
// `limit` chunks, best first.
QList<RankedChunk> rerankChunks(const QString& query, QList<RankedChunk> candidates,
                                const std::function<double(const QString&)>& rarity, int limit);

} // namespace kelvora::standin
