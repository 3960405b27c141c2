/*
 * Lays every occurrence of a query across the found pages out as one ordered walk and answers
 * stepping and position questions over it. The constructor numbers each book by its first
 * appearance in the hits, expands each hit into one stop per occurrence and sorts the stops by
 * book turn, page and occurrence. step and placeOf both rely on that order through orderOf.
 */
#include "home/search_hit_steps.h"

#include <QHash>

#include <algorithm>

namespace kelvora {

HitSteps::HitSteps(const QList<SearchHit>& hits) : m_hits(hits)
{
    QHash<QString, int> turns;
    m_bookTurn.reserve(m_hits.size());
    for (const SearchHit& hit : m_hits) {
        const auto found = turns.constFind(hit.key);
        // Turns follow first appearance: keys A, B, A give turns 0, 1, 0, so a book's later pages
        // walk with its earlier ones.
        const int turn = found != turns.cend() ? *found : int(turns.size());
        if (found == turns.cend()) turns.insert(hit.key, turn);
        m_bookTurn.append(turn);
    }
    for (qsizetype i = 0; i < m_hits.size(); ++i) {
        for (int k = 0; k < m_hits[i].occurrences; ++k) m_stops.append(HitStop{i, k});
    }
    // A stable sort keeps the results' order among stops with equal keys.
    std::stable_sort(m_stops.begin(), m_stops.end(),
                     [this](const HitStop& a, const HitStop& b) { return orderOf(a) < orderOf(b); });
}

HitSteps::Order HitSteps::orderOf(HitStop at) const
{
    if (at.hit < 0 || at.hit >= m_hits.size()) return {-1, 0, 0};
    const SearchHit& hit = m_hits[at.hit];
    // An occurrence past the page's count is clamped to its last; a page with none gets -1, so it
    // sorts just before that page's first stop.
    const int occurrence = hit.occurrences > 0 ? std::clamp(at.occurrence, 0, hit.occurrences - 1) : -1;
    return {m_bookTurn[at.hit], hit.page, occurrence};
}

std::optional<HitStop> HitSteps::step(HitStop at, int delta) const
{
    if (at.hit < 0 || at.hit >= m_hits.size() || delta == 0) return std::nullopt;
    const Order here = orderOf(at);
    const auto before = [this](const HitStop& stop, const Order& order) { return orderOf(stop) < order; };
    // The first stop at or after `at`, and whether `at` is that stop itself.
    const auto from = std::lower_bound(m_stops.cbegin(), m_stops.cend(), here, before);
    const bool onStop = from != m_stops.cend() && orderOf(*from) == here;
    qsizetype index = from - m_stops.cbegin();
    // With stops s0, s1, s2 and a no-occurrence page between s0 and s1, lower_bound finds s1 at
    // index 1; +1 gives index 1 (s1) and -1 gives index 0 (s0), whereas standing on s1 itself +1
    // gives s2.
    if (delta > 0) index += onStop ? delta : delta - 1;
    else index += delta;
    if (index < 0 || index >= m_stops.size()) return std::nullopt;
    return m_stops[index];
}

HitSteps::Place HitSteps::placeOf(HitStop at) const
{
    Place place;
    if (at.hit < 0 || at.hit >= m_hits.size()) return place;
    const QString& key = m_hits[at.hit].key;
    for (const SearchHit& hit : m_hits) {
        if (hit.key != key || hit.occurrences == 0) continue;
        ++place.pages;
        place.occurrences += hit.occurrences;
    }
    const Order here = orderOf(at);
    if (std::get<2>(here) < 0) return place;
    for (const HitStop& stop : m_stops) {
        if (m_hits[stop.hit].key != key) continue;
        ++place.position;
        // The position counts this book's stops up to and including the one at `at`.
        if (orderOf(stop) == here) break;
    }
    return place;
}

} // namespace kelvora
