#include "standin/search_ranking.h"

#include "standin/answer_kind.h"
#include "standin/text_match.h"

#include <QSet>

#include <algorithm>

namespace kelvora::standin {
namespace {

// The stretch that counts as "close together": about two lines of a page.
constexpr qsizetype rankingProximityChars = 80;
// The parts of the score; proximity weighs most, as the passage that
// answers usually states the question's words in one sentence.
constexpr double bm25Part = 0.3;
constexpr double coverPart = 0.25;
constexpr double proximityPart = 0.45;
// Added, in proportion to the proximity part, when the question asks for a
// kind of answer (a number, a date, a path, a reason, an option) and the
// matching stretch or the text just around it holds one: of two passages
// that state the question's words alike, the one that also gives what is
// asked answers.
constexpr double answerKindPart = 0.35;
constexpr qsizetype answerKindReach = 40;
// A chunk that is all navigation keeps this share of its score.
constexpr double navigationWeightKept = 0.15;
// Below this share of the question's pairs and words a chunk answers
// nothing, however well it ranks among the rest.
constexpr double leastContentShare = 0.15;
// Chunks of one book sharing this share of their four-character pieces
// hold the same text.
constexpr double duplicateShare = 0.5;

QSet<QString> shingles(const QString& folded)
{
    QSet<QString> out;
    for (qsizetype i = 0; i + 4 <= folded.size(); ++i) out.insert(folded.mid(i, 4));
    return out;
}

double overlap(const QSet<QString>& a, const QSet<QString>& b)
{
    if (a.isEmpty() || b.isEmpty()) return 0;
    const QSet<QString>& small = a.size() < b.size() ? a : b;
    const QSet<QString>& large = a.size() < b.size() ? b : a;
    qsizetype common = 0;
    for (const QString& s : small) common += large.contains(s) ? 1 : 0;
    return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

struct Scored {
    RankedChunk chunk;
    QString windowText;
    QSet<QString> pieces;
};

} // namespace

QList<RankedChunk> rerankChunks(const QString& query, QList<RankedChunk> candidates,
                                const std::function<double(const QString&)>& rarity, int limit)
{
    QList<QueryTerm> terms = queryTerms(query);
    const bool asksAboutSomething = std::any_of(terms.begin(), terms.end(), [](const QueryTerm& t) { return t.content; });
    for (QueryTerm& t : terms) t.weight *= rarity(t.text);
    const double total = totalWeight(terms);
    const double content = contentWeight(terms);
    if (candidates.isEmpty() || total <= 0) return {};
    double best = 0;
    for (const RankedChunk& c : candidates) best = std::max(best, c.score);
    const AnswerKind asked = answerKindOf(foldForMatch(query));

    QList<Scored> scored;
    for (RankedChunk& c : candidates) {
        const QString folded = foldForMatch(c.text);
        const MatchProfile m = matchProfile(folded, terms, rankingProximityChars);
        const bool answers = asksAboutSomething ? m.contentMatched > 0 && m.contentMatched >= leastContentShare * content
                                                : m.matched > 0;
        if (!answers) continue;
        const qsizetype aroundStart = std::max<qsizetype>(0, m.windowStart - answerKindReach);
        const bool givesWhatIsAsked =
            m.window > 0 && holdsAnswerOf(asked, folded.mid(aroundStart, m.windowEnd + answerKindReach - aroundStart));
        const double relevance = bm25Part * (best > 0 ? c.score / best : 0) + coverPart * m.matched / total
            + (proximityPart + (givesWhatIsAsked ? answerKindPart : 0.0)) * m.window / total;
        const double navigation = navigationShare(c.text);
        c.score = relevance * (1.0 - (1.0 - navigationWeightKept) * navigation);
        scored.append(Scored{c, folded.mid(m.windowStart, m.windowEnd - m.windowStart), shingles(folded)});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.chunk.score > b.chunk.score; });

    QList<RankedChunk> out;
    QList<const Scored*> kept;
    for (const Scored& s : scored) {
        if (static_cast<int>(out.size()) >= limit) break;
        // Overlapping chunks of one page whose matching stretch is the same
        // text, or chunks of one book that are mostly the same text, take
        // one place.
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&s](const Scored* k) {
            return k->chunk.docId == s.chunk.docId
                && ((k->chunk.pages == s.chunk.pages && s.windowText.size() >= 8 && k->windowText == s.windowText)
                    || overlap(k->pieces, s.pieces) >= duplicateShare);
        });
        if (duplicate) continue;
        kept.append(&s);
        out.append(s.chunk);
    }
    return out;
}

} // namespace kelvora::standin
