#include "standin/extractive_reading.h"

#include "standin/text_match.h"

#include <QList>
#include <QSet>

#include <algorithm>

namespace kelvora::standin {
namespace {

constexpr qsizetype proximityChars = 80;
constexpr double navigationKeeps = 0.15;

bool isWide(QChar c)
{
    const char16_t u = c.unicode();
    return c.script() == QChar::Script_Han || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF)
        || (u >= 0x2018 && u <= 0x201D) || u == 0x2026 || u == 0x2014;
}

// Lines no longer than this in a whole passage are the book's own lines
// (verse, a list, a text book's short lines), not a page's layout: a CJK
// line of a PDF page holds 30 characters and more.
constexpr qsizetype shortBookLine = 24;

bool endsLineOfItsOwn(const QString& line)
{
    if (line.isEmpty()) return false;
    static const QString finals = QStringLiteral("。！？；：…”」』）)");
    return finals.contains(line.back());
}

// The positions of the passage's line breaks that are the book's own:
// after a line that ends a sentence, after a line much shorter than the
// passage's longest, or everywhere when every line is short. Elsewhere a
// break is the page's layout wrapping a line.
QSet<qsizetype> ownBreaks(const QString& passage)
{
    const QStringList lines = passage.split(QLatin1Char('\n'));
    qsizetype longest = 0;
    for (const QString& line : lines) longest = std::max(longest, line.trimmed().size());
    QSet<qsizetype> own;
    qsizetype at = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        at += lines[i].size();   // the break after line i
        const QString line = lines[i].trimmed();
        if (longest <= shortBookLine || endsLineOfItsOwn(line) || line.size() * 10 < longest * 6) own.insert(at);
        ++at;
    }
    return own;
}

// Characters [from, to) of the passage as they should read: the layout's
// line breaks joined, the book's own kept as a space ("《春晓》作者：孟浩然
// 春眠不觉晓").
QString joinLines(const QString& passage, qsizetype from, qsizetype to, const QSet<qsizetype>& own)
{
    while (from < to && passage.at(from).isSpace()) ++from;
    while (to > from && passage.at(to - 1).isSpace()) --to;
    QString out;
    qsizetype i = from;
    while (i < to) {
        if (!passage.at(i).isSpace()) {
            out += passage.at(i++);
            continue;
        }
        qsizetype end = i;
        bool ownBreak = false;
        for (; end < to && passage.at(end).isSpace(); ++end) ownBreak = ownBreak || own.contains(end);
        if (ownBreak || !(isWide(out.back()) && isWide(passage.at(end)))) out += QLatin1Char(' ');
        i = end;
    }
    return out;
}

QString withoutSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out += c;
    }
    return out;
}

struct Sentence {
    QString raw;    // as the passage has it
    QString text;   // lines joined
};

// A full stop that does not end a sentence: after an initial ("Donald E.
// Knuth") or a common abbreviation ("e.g.", "Fig."), or before a lower-case
// word.
bool isAbbreviation(const QString& text, qsizetype dot)
{
    qsizetype start = dot;
    while (start > 0 && (text.at(start - 1).isLetter() || text.at(start - 1) == u'.') && !isWide(text.at(start - 1))) {
        --start;
    }
    const QString word = text.mid(start, dot - start).toLower();
    if (word.size() == 1 && text.at(start).isUpper()) return true;
    static const QStringList abbreviations = {
        QStringLiteral("e.g"), QStringLiteral("i.e"), QStringLiteral("etc"), QStringLiteral("vs"),
        QStringLiteral("cf"), QStringLiteral("dr"), QStringLiteral("mr"), QStringLiteral("mrs"), QStringLiteral("ms"),
        QStringLiteral("prof"), QStringLiteral("no"), QStringLiteral("fig"), QStringLiteral("vol"),
        QStringLiteral("pp"), QStringLiteral("p"), QStringLiteral("ed"), QStringLiteral("eds"), QStringLiteral("jr"),
        QStringLiteral("sr"), QStringLiteral("st")};
    if (abbreviations.contains(word)) return true;
    qsizetype next = dot + 1;
    while (next < text.size() && text.at(next).isSpace()) ++next;
    return next < text.size() && text.at(next).isLower();
}

bool endsSentence(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c == u'。' || c == u'！' || c == u'？' || c == u'；') return true;
    const bool nextIsSpace = i + 1 >= text.size() || text.at(i + 1).isSpace();
    if ((c == u'!' || c == u'?' || c == u';') && nextIsSpace) return true;
    if (c == u'.' && nextIsSpace) return !isAbbreviation(text, i);
    if (c != u'\n') return false;
    // A line break ends a sentence before a blank line or a new item.
    qsizetype next = i + 1;
    while (next < text.size() && text.at(next).isSpace() && text.at(next) != u'\n') ++next;
    if (next >= text.size()) return true;
    const QChar n = text.at(next);
    return n == u'\n' || n == u'-' || n == u'•' || n == u'§' || n == u'#';
}

QList<Sentence> sentencesOf(const QString& passage)
{
    QList<Sentence> out;
    const QSet<qsizetype> own = ownBreaks(passage);
    qsizetype start = 0;
    for (qsizetype i = 0; i < passage.size(); ++i) {
        if (!endsSentence(passage, i) && i + 1 < passage.size()) continue;
        const QString raw = passage.mid(start, i + 1 - start);
        const QString text = joinLines(passage, start, i + 1, own);
        if (!text.isEmpty()) out.append(Sentence{raw, text});
        start = i + 1;
    }
    return out;
}

double sentenceScore(const Sentence& s, const QList<QueryTerm>& terms)
{
    for (const QString& line : s.raw.split(QLatin1Char('\n'))) {
        if (isNavigationLine(line)) return 0;
    }
    return matchProfile(foldForMatch(s.text), terms, proximityChars).matched;
}

// A sentence too long for the reading: the stretch around its best match.
QString cutAround(const QString& text, const QList<QueryTerm>& terms, qsizetype room)
{
    const QString lower = text.toLower();
    const MatchProfile m = matchProfile(lower.size() == text.size() ? lower : text, terms, proximityChars);
    const qsizetype inner = room - 2 * readingGap.size();
    const qsizetype centre = (m.windowStart + m.windowEnd) / 2;
    qsizetype start = std::clamp<qsizetype>(centre - inner / 2, 0, std::max<qsizetype>(text.size() - inner, 0));
    qsizetype end = std::min(start + inner, text.size());
    if (start > 0 && text.at(start).isLowSurrogate()) ++start;
    if (end < text.size() && text.at(end).isLowSurrogate()) --end;
    return (start > 0 ? readingGap : QString()) + text.mid(start, end - start).trimmed()
        + (end < text.size() ? readingGap : QString());
}

} // namespace

double passageMatch(const QString& question, const QString& passage)
{
    const QList<QueryTerm> terms = queryTerms(question);
    const double total = totalWeight(terms);
    if (total <= 0) return 0;
    const MatchProfile m = matchProfile(foldForMatch(passage), terms, proximityChars);
    const double relevance = (0.4 * m.matched + 0.6 * m.window) / total;
    return relevance * (1.0 - (1.0 - navigationKeeps) * navigationShare(passage));
}

bool passageAnswers(const QString& question, const QString& passage)
{
    const QList<QueryTerm> terms = queryTerms(question);
    const double wanted = std::min(2.0, contentWeight(terms));
    const MatchProfile m = matchProfile(foldForMatch(passage), terms, proximityChars);
    const bool asksAboutSomething = std::any_of(terms.begin(), terms.end(), [](const QueryTerm& t) { return t.content; });
    return asksAboutSomething ? m.contentMatched >= wanted - 1e-9 : m.matched > 0;
}

QString extractiveReading(const QString& question, const QString& passage)
{
    const QList<QueryTerm> terms = queryTerms(question);
    const QList<Sentence> sentences = sentencesOf(passage);
    const qsizetype room = longestReading - readingMarker.size();
    qsizetype best = -1;
    double bestScore = 0;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const double score = sentenceScore(sentences[i], terms);
        if (score > bestScore + 1e-9) {
            best = i;
            bestScore = score;
        }
    }
    if (best < 0) return {};
    const QString first = sentences[best].text;
    if (first.size() > room) return readingMarker + cutAround(first, terms, room);

    // A second sentence when it adds two or more of the question's words
    // and fits.
    const QString firstFolded = foldForMatch(first);
    QList<QueryTerm> missing;
    for (const QueryTerm& t : terms) {
        if (!firstFolded.contains(t.text)) missing.append(t);
    }
    qsizetype second = -1;
    double secondScore = 0;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        if (i == best) continue;
        const qsizetype gap = std::abs(i - best) == 1 ? 0 : readingGap.size();
        if (first.size() + sentences[i].text.size() + gap > room) continue;
        const double score = sentenceScore(sentences[i], missing);
        if (score >= 2.0 && score > secondScore + 1e-9) {
            second = i;
            secondScore = score;
        }
    }
    if (second < 0) return readingMarker + first;
    const qsizetype a = std::min(best, second);
    const qsizetype b = std::max(best, second);
    const bool spaced = !isWide(sentences[a].text.back()) && !isWide(sentences[b].text.front());
    const QString join = b - a != 1 ? readingGap : spaced ? QStringLiteral(" ") : QString();
    return readingMarker + sentences[a].text + join + sentences[b].text;
}

bool isVerbatimReading(const QString& interpretation, const QString& passage)
{
    if (!interpretation.startsWith(readingMarker)) return false;
    const QString source = withoutSpace(passage);
    bool anything = false;
    for (const QString& piece : interpretation.mid(readingMarker.size()).split(readingGap)) {
        const QString bare = withoutSpace(piece);
        if (bare.isEmpty()) continue;
        if (!source.contains(bare)) return false;
        anything = true;
    }
    return anything;
}

} // namespace kelvora::standin
