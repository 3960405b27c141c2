#include "quotes/recognised_match.h"

#include "booktext/approximate_match.h"

#include <QMap>

#include <algorithm>

namespace kelvora {
namespace {

// A recognised page worth searching, with how many of the quote's pairs of
// neighbouring characters its best order holds.
struct RankedPage {
    int number = 0;
    const ComparablePage* page = nullptr;
    int pairs = 0;
    int texts = 0;   // its texts with Latin runs folded, in the list beside
};

// The closest so far: fewer edits win, then the lower page.
struct Closest {
    int edits = 0;
    int page = 0;

    void offer(std::optional<int> found, int number)
    {
        if (!found) return;
        if (page == 0 || *found < edits || (*found == edits && number < page)) {
            edits = *found;
            page = number;
        }
    }
    // The most edits a later find may have to count.
    int bound(int limit) const { return page == 0 ? limit : edits; }
    std::optional<int> result() const { return page == 0 ? std::nullopt : std::optional<int>(page); }
};

QString comparedPage(const QString& text, const ComparedQuote& quote)
{
    return quote.folded ? foldLatinRuns(text) : text;
}

QList<RankedPage> rankedRecognised(const QList<NumberedPage>& pages, const ApproximateQuote& quote, const ComparedQuote& compared,
                                   QList<QStringList>& folded)
{
    QList<RankedPage> ranked;
    for (const NumberedPage& p : pages) {
        if (p.page == nullptr || !p.page->recognised) continue;
        QStringList texts;
        int pairs = 0;
        for (const QString& text : p.page->texts) {
            texts.append(comparedPage(text, compared));
            pairs = std::max(pairs, quote.pairsIn(texts.last()));
        }
        if (quote.fewestEdits(pairs) <= quote.limit()) {
            folded.append(texts);
            ranked.append({p.number, p.page, pairs, int(folded.size() - 1)});
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedPage& a, const RankedPage& b) {
        return a.pairs != b.pairs ? a.pairs > b.pairs : a.number < b.number;
    });
    return ranked;
}

} // namespace

std::optional<int> closestRecognisedPage(const QList<NumberedPage>& pages, const QString& wanted)
{
    const ComparedQuote compared = comparedQuote(wanted);
    const ApproximateQuote quote(compared.text);
    if (!quote.tolerant()) return std::nullopt;
    Closest closest;
    // The pages holding the most pairs first: once even the fewest edits a
    // page's pairs allow exceed the closest find, no later page can beat it.
    QList<QStringList> folded;
    for (const RankedPage& r : rankedRecognised(pages, quote, compared, folded)) {
        const int bound = closest.bound(quote.limit());
        if (quote.fewestEdits(r.pairs) > bound) break;
        for (const QString& text : folded[r.texts]) closest.offer(quote.editsIn(text, closest.bound(bound)), r.number);
    }
    return closest.result();
}

std::optional<int> closestRecognisedBreak(const QList<NumberedPage>& pages, const QString& wanted)
{
    const ComparedQuote compared = comparedQuote(wanted);
    const ApproximateQuote quote(compared.text);
    if (!quote.tolerant()) return std::nullopt;
    QMap<int, const ComparablePage*> byNumber;
    for (const NumberedPage& p : pages) {
        if (p.page != nullptr) byNumber.insert(p.number, p.page);
    }
    // A run across the break holds at most quote + limit characters, so
    // the end of the one page and the start of the next that long suffice.
    const qsizetype reach = quote.text().size() + quote.limit();
    Closest closest;
    for (auto it = byNumber.cbegin(); it != byNumber.cend(); ++it) {
        const ComparablePage* next = byNumber.value(it.key() + 1);
        if (next == nullptr || !it.value()->recognised || !next->recognised) continue;
        const ComparablePage& page = *it.value();
        QList<QString> joins;
        if (!page.texts.isEmpty() && !next->texts.isEmpty()) {
            joins.append(comparedPage(page.texts[0], compared).right(reach) + comparedPage(next->texts[0], compared).left(reach));
        }
        for (const QString& end : page.bodies) {
            for (const QString& start : next->bodies) {
                joins.append(comparedPage(end, compared).right(reach) + comparedPage(start, compared).left(reach));
            }
        }
        for (const QString& joined : joins) {
            closest.offer(quote.editsIn(joined, closest.bound(quote.limit())), it.key());
        }
    }
    return closest.result();
}

} // namespace kelvora
