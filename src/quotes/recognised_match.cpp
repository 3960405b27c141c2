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

QList<RankedPage> rankedRecognised(const QList<NumberedPage>& pages, const ApproximateQuote& quote)
{
    QList<RankedPage> ranked;
    for (const NumberedPage& p : pages) {
        if (p.page == nullptr || !p.page->recognised) continue;
        int pairs = 0;
        for (const QString& text : p.page->texts) pairs = std::max(pairs, quote.pairsIn(text));
        if (quote.fewestEdits(pairs) <= quote.limit()) ranked.append({p.number, p.page, pairs});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const RankedPage& a, const RankedPage& b) {
        return a.pairs != b.pairs ? a.pairs > b.pairs : a.number < b.number;
    });
    return ranked;
}

} // namespace

std::optional<int> closestRecognisedPage(const QList<NumberedPage>& pages, const QString& wanted)
{
    const ApproximateQuote quote(wanted);
    if (!quote.tolerant()) return std::nullopt;
    Closest closest;
    // The pages holding the most pairs first: once even the fewest edits a
    // page's pairs allow exceed the closest find, no later page can beat it.
    for (const RankedPage& r : rankedRecognised(pages, quote)) {
        const int bound = closest.bound(quote.limit());
        if (quote.fewestEdits(r.pairs) > bound) break;
        for (const QString& text : r.page->texts) closest.offer(quote.editsIn(text, closest.bound(bound)), r.number);
    }
    return closest.result();
}

std::optional<int> closestRecognisedBreak(const QList<NumberedPage>& pages, const QString& wanted)
{
    const ApproximateQuote quote(wanted);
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
            joins.append(page.texts[0].right(reach) + next->texts[0].left(reach));
        }
        for (const QString& end : page.bodies) {
            for (const QString& start : next->bodies) joins.append(end.right(reach) + start.left(reach));
        }
        for (const QString& joined : joins) {
            closest.offer(quote.editsIn(joined, closest.bound(quote.limit())), it.key());
        }
    }
    return closest.result();
}

} // namespace kelvora
