/*
 * Splits each parsed page on its own into overlapping windows of UTF-16 text. Every window
 * boundary is moved off a low surrogate. Blank windows are dropped. Size 10 and overlap 3 on 25
 * characters give [0,10), [7,17), [14,24) and [21,25).
 */
#include "standin/chunker.h"

namespace kelvora::standin {
namespace {

// Moves a cut off the middle of a surrogate pair.
qsizetype safeCut(const QString& text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate()) return at - 1;
    return at;
}

} // namespace

QList<Chunk> chunkPages(const QList<ParsedPage>& pages, int size, int overlap)
{
    QList<Chunk> chunks;
    for (const ParsedPage& page : pages) {
        const QString& text = page.text;
        const QList<int> pageList = page.page >= 0 ? QList<int>{page.page} : QList<int>{};
        qsizetype start = 0;
        while (start < text.size()) {
            qsizetype end = safeCut(text, std::min<qsizetype>(start + size, text.size()));
            // If the surrogate adjustment pulls the end back to the start, as with size 1 at a
            // surrogate pair, two units are taken instead. That keeps the pair whole and the loop
            // moving forward.
            if (end <= start) end = std::min<qsizetype>(start + 2, text.size());
            const QString piece = text.mid(start, end - start);
            if (!piece.trimmed().isEmpty()) chunks.append(Chunk{piece, pageList});
            if (end >= text.size()) break;
            const qsizetype next = safeCut(text, end - overlap);
            // If stepping back by the overlap would not move past the current start, the next
            // window begins at the end instead, so every pass advances.
            start = next > start ? next : end;
        }
    }
    return chunks;
}

} // namespace kelvora::standin
