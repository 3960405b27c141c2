#pragma once

#include "shelfindex/shelf_search_index.h"

#include <QList>

#include <optional>
#include <tuple>

namespace kelvora {

// Where the reader stands in a search's results: a found page and one
// occurrence of the query on it (0-based).
struct HitStop {
    qsizetype hit = -1;     // in SearchResults::hits
    int occurrence = 0;

    bool operator==(const HitStop&) const = default;
};

// The reader's walk through a search's occurrences, as "上一处 / 下一处"
// steps it: book by book in the order each first comes in the results,
// page by page, and on each page occurrence by occurrence. A page that
// holds the query's characters and words only apart has no occurrence and
// is no stop; standing on one, a step goes to the nearest occurrence either
// side of it. The walk ends at either end (no wrapping round).
class HitSteps {
public:
    explicit HitSteps(const QList<SearchHit>& hits);

    // The stop one step (−1 back, +1 on) from `at`; none past either end.
    std::optional<HitStop> step(HitStop at, int delta) const;

    // `at` among its book's occurrences, and the book's totals.
    struct Place {
        int position = 0;      // 1-based; 0 when `at` is no occurrence
        int occurrences = 0;   // of the query in the book, on the pages found
        int pages = 0;         // pages holding it
    };
    Place placeOf(HitStop at) const;

private:
    using Order = std::tuple<int, int, int>;   // the book's turn, the page, the occurrence (−1: none)
    Order orderOf(HitStop at) const;

    QList<SearchHit> m_hits;
    QList<int> m_bookTurn;      // per hit
    QList<HitStop> m_stops;     // in walking order
};

} // namespace kelvora
