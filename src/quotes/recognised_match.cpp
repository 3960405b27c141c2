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

// Latin words set in a Chinese book (names, commands, logos such as the
// raised and lowered letters of "LaTeX") are where the recognition of a
// Chinese page goes most wrong: "LaTeX" comes back as "BT RX" or "IAIFX".
// In the close comparison a run of Latin letters and digits therefore
// counts as one character, whatever it was read as; Chinese text is
// compared character by character as before.
constexpr char16_t latinRun = 0xE000;

bool isLatinLetterOrDigit(QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); }

QString foldLatinRuns(const QString& text)
{
    QString folded;
    folded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLatinLetterOrDigit(text[i])) {
            folded.append(text[i]);
            continue;
        }
        folded.append(QChar(latinRun));
        while (i + 1 < text.size() && isLatinLetterOrDigit(text[i + 1])) ++i;
    }
    return folded;
}

// The quote as it is compared: Latin runs folded when at least ten of its
// characters and two thirds of them are not Latin (a quote mostly in Latin
// letters would be reduced to a few marks that any Latin text matches).
QString comparedQuote(const QString& wanted)
{
    const QString folded = foldLatinRuns(wanted);
    const auto runs = std::count(folded.begin(), folded.end(), QChar(latinRun));
    const qsizetype others = folded.size() - runs;
    if (others >= 10 && others * 3 >= folded.size() * 2) return folded;
    return wanted;
}

QList<RankedPage> rankedRecognised(const QList<NumberedPage>& pages, const ApproximateQuote& quote, QList<QStringList>& folded)
{
    QList<RankedPage> ranked;
    for (const NumberedPage& p : pages) {
        if (p.page == nullptr || !p.page->recognised) continue;
        QStringList texts;
        int pairs = 0;
        for (const QString& text : p.page->texts) {
            texts.append(foldLatinRuns(text));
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
    const ApproximateQuote quote(comparedQuote(wanted));
    if (!quote.tolerant()) return std::nullopt;
    Closest closest;
    // The pages holding the most pairs first: once even the fewest edits a
    // page's pairs allow exceed the closest find, no later page can beat it.
    QList<QStringList> folded;
    for (const RankedPage& r : rankedRecognised(pages, quote, folded)) {
        const int bound = closest.bound(quote.limit());
        if (quote.fewestEdits(r.pairs) > bound) break;
        for (const QString& text : folded[r.texts]) closest.offer(quote.editsIn(text, closest.bound(bound)), r.number);
    }
    return closest.result();
}

std::optional<int> closestRecognisedBreak(const QList<NumberedPage>& pages, const QString& wanted)
{
    const ApproximateQuote quote(comparedQuote(wanted));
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
            joins.append(foldLatinRuns(page.texts[0]).right(reach) + foldLatinRuns(next->texts[0]).left(reach));
        }
        for (const QString& end : page.bodies) {
            for (const QString& start : next->bodies) {
                joins.append(foldLatinRuns(end).right(reach) + foldLatinRuns(start).left(reach));
            }
        }
        for (const QString& joined : joins) {
            closest.offer(quote.editsIn(joined, closest.bound(quote.limit())), it.key());
        }
    }
    return closest.result();
}

} // namespace kelvora
