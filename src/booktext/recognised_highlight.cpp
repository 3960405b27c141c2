#include "booktext/recognised_highlight.h"

#include "booktext/approximate_match.h"
#include "core/text_rules.h"

#include <algorithm>
#include <optional>

namespace kelvora {
namespace {

struct Span {
    qsizetype first = 0;   // in the joined text, inclusive
    qsizetype last = 0;
};

// The end of the run of `text` fewest edits away from `quote`, when within
// `limit`, and where that run starts (semi-global edit distance, the run's
// start carried along with each cell).
std::optional<Span> closestRun(const QString& text, const QString& quote, int limit)
{
    const qsizetype m = quote.size();
    QList<int> cost(m + 1);
    QList<qsizetype> start(m + 1);
    for (qsizetype i = 0; i <= m; ++i) {
        cost[i] = int(i);
        start[i] = 0;
    }
    std::optional<Span> best;
    int bestCost = limit + 1;
    for (qsizetype t = 0; t < text.size(); ++t) {
        int diagonal = cost[0];
        qsizetype diagonalStart = start[0];
        cost[0] = 0;             // a run may begin anywhere
        start[0] = t + 1;
        for (qsizetype i = 1; i <= m; ++i) {
            const int up = cost[i];
            const qsizetype upStart = start[i];
            int value = diagonal + (quote[i - 1] == text[t] ? 0 : 1);
            qsizetype valueStart = diagonalStart;
            if (up + 1 < value) {
                value = up + 1;   // a character of the page too many
                valueStart = upStart;
            }
            if (cost[i - 1] + 1 < value) {
                value = cost[i - 1] + 1;   // a character of the quote missing
                valueStart = start[i - 1];
            }
            diagonal = up;
            diagonalStart = upStart;
            cost[i] = value;
            start[i] = valueStart;
        }
        if (cost[m] < bestCost) {
            bestCost = cost[m];
            best = Span{std::min(start[m], t), t};
        }
    }
    return best;
}

} // namespace

QList<QRectF> recognisedWordBoxes(const QList<RecognisedWord>& words, const QString& normalizedQuote)
{
    if (normalizedQuote.isEmpty()) return {};
    QString joined;
    QList<qsizetype> wordAt;   // the word each character of `joined` comes from
    for (qsizetype w = 0; w < words.size(); ++w) {
        const QString text = normalize(words[w].text);
        joined += text;
        for (qsizetype i = 0; i < text.size(); ++i) wordAt.append(w);
    }
    std::optional<Span> span;
    if (const qsizetype at = joined.indexOf(normalizedQuote); at >= 0) {
        span = Span{at, at + normalizedQuote.size() - 1};
    } else if (const ComparedQuote quote = comparedQuote(normalizedQuote); quote.folded) {
        // Latin runs as one character each, as the check compared them.
        QList<qsizetype> starts;
        const QString folded = foldLatinRuns(joined, &starts);
        if (const int limit = allowedEdits(quote.text.size()); limit > 0) {
            if (const std::optional<Span> run = closestRun(folded, quote.text, limit)) {
                const qsizetype last = run->last + 1 < starts.size() ? starts[run->last + 1] - 1 : joined.size() - 1;
                span = Span{starts[run->first], last};
            }
        }
    } else if (const int limit = allowedEdits(normalizedQuote.size()); limit > 0) {
        span = closestRun(joined, normalizedQuote, limit);
    }
    if (!span || span->last < span->first) return {};
    QList<QRectF> boxes;
    for (qsizetype w = wordAt[span->first]; w <= wordAt[span->last]; ++w) {
        if (!words[w].box.isEmpty()) boxes.append(words[w].box);
    }
    return boxes;
}

} // namespace kelvora
