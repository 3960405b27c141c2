#include "booktext/approximate_match.h"

#include <algorithm>
#include <vector>

namespace kelvora {
namespace {

// One edit allowed per this many characters of the quote.
constexpr qsizetype charactersPerEdit = 10;

quint32 pairKey(QChar first, QChar second)
{
    return (quint32(first.unicode()) << 16) | second.unicode();
}

} // namespace

int allowedEdits(qsizetype length)
{
    return static_cast<int>(length / charactersPerEdit);
}

ApproximateQuote::ApproximateQuote(QString quote) : m_quote(std::move(quote)), m_limit(allowedEdits(m_quote.size()))
{
    for (qsizetype i = 0; i + 1 < m_quote.size(); ++i) {
        const quint32 key = pairKey(m_quote[i], m_quote[i + 1]);
        auto found = m_pairIndex.constFind(key);
        if (found == m_pairIndex.cend()) found = m_pairIndex.insert(key, static_cast<int>(m_pairIndex.size()));
        m_pairAt.append(found.value());
    }
}

int ApproximateQuote::pairsIn(QStringView text) const
{
    if (m_pairAt.isEmpty()) return 0;
    std::vector<char> held(static_cast<size_t>(m_pairIndex.size()), 0);
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const auto found = m_pairIndex.constFind(pairKey(text[i], text[i + 1]));
        if (found != m_pairIndex.cend()) held[static_cast<size_t>(found.value())] = 1;
    }
    return static_cast<int>(std::count_if(m_pairAt.cbegin(), m_pairAt.cend(),
                                          [&held](int index) { return held[static_cast<size_t>(index)] != 0; }));
}

int ApproximateQuote::fewestEdits(int pairs) const
{
    const int missing = std::max(0, static_cast<int>(m_pairAt.size()) - pairs);
    return (missing + 1) / 2;
}

std::optional<int> ApproximateQuote::editsIn(QStringView text, int limit) const
{
    const qsizetype m = m_quote.size();
    if (limit < 0) return std::nullopt;
    // column[i]: the fewest edits between the quote's first i characters and
    // a run of the text ending at the current character. Row 0 is free: a
    // run may start anywhere. Values past `limit` only ever grow, so the
    // column is worked out down to the last row still within it (`active`)
    // and one below.
    std::vector<int> column(static_cast<size_t>(m + 1));
    for (qsizetype i = 0; i <= m; ++i) column[static_cast<size_t>(i)] = static_cast<int>(i);
    qsizetype active = std::min(qsizetype(limit), m);
    // Leaving out the whole quote (a run of nothing) takes m edits.
    std::optional<int> best;
    if (active == m) best = static_cast<int>(m);
    for (const QChar c : text) {
        int diagonal = 0;   // the previous column's value one row up
        const qsizetype last = std::min(active + 1, m);
        for (qsizetype i = 1; i <= last; ++i) {
            const auto row = static_cast<size_t>(i);
            const int before = column[row];
            if (m_quote[i - 1] == c) {
                column[row] = diagonal;
            } else {
                column[row] = 1 + std::min({diagonal, before, column[row - 1]});
            }
            diagonal = before;
        }
        if (last > active && column[static_cast<size_t>(last)] <= limit) {
            active = last;
        } else {
            while (active > 0 && column[static_cast<size_t>(active)] > limit) --active;
        }
        if (active == m) {
            const int edits = column[static_cast<size_t>(m)];
            if (!best || edits < *best) best = edits;
            if (edits == 0) break;
        }
    }
    return best;
}

namespace {
constexpr char16_t latinRun = 0xE000;

bool isLatinLetterOrDigit(QChar c) { return c.unicode() < 0x80 && c.isLetterOrNumber(); }
} // namespace

QString foldLatinRuns(const QString& text, QList<qsizetype>* positions)
{
    QString folded;
    folded.reserve(text.size());
    if (positions != nullptr) positions->clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (positions != nullptr) positions->append(i);
        if (!isLatinLetterOrDigit(text[i])) {
            folded.append(text[i]);
            continue;
        }
        folded.append(QChar(latinRun));
        while (i + 1 < text.size() && isLatinLetterOrDigit(text[i + 1])) ++i;
    }
    return folded;
}

ComparedQuote comparedQuote(const QString& normalizedQuote)
{
    QString folded = foldLatinRuns(normalizedQuote);
    const auto runs = std::count(folded.begin(), folded.end(), QChar(latinRun));
    const qsizetype others = folded.size() - runs;
    if (runs > 0 && others >= 10 && others * 3 >= folded.size() * 2) return {std::move(folded), true};
    return {normalizedQuote, false};
}

} // namespace kelvora
