/*
 * Turns a question into weighted terms and measures how a folded text holds them. foldForMatch
 * sets the case and white space both sides are compared in; queryTerms folds the question and
 * splits it into single ideographs, overlapping ideograph pairs and ASCII words, each kept once
 * and weighed. matchProfile expects text the caller has already folded: it sums the weight of the
 * distinct terms found and finds the stretch of at most windowChars whose distinct terms weigh
 * most. navigationShare and isNavigationLine score raw lines on their own, with patterns rather
 * than terms.
 */
#include "standin/text_match.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace kelvora::standin {
namespace {

bool isHan(QChar c) { return c.script() == QChar::Script_Han; }
// Only ASCII counts as a word character, so accented or other non-ASCII letters never form a word
// term.
bool isWordChar(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_'); }

// Interrogative words: every question has them, no answer is about them.
const QSet<QString>& questionWords()
{
    // Pairs overlap, so the list also holds fragments that asking phrases produce: "为什么" yields
    // "为什" and "什么", and "什么是" yields "什么" and "么是".
    static const QSet<QString> words = {
        QStringLiteral("什么"), QStringLiteral("怎么"), QStringLiteral("怎样"), QStringLiteral("如何"),
        QStringLiteral("哪些"), QStringLiteral("哪个"), QStringLiteral("哪里"), QStringLiteral("哪儿"),
        QStringLiteral("多少"), QStringLiteral("为何"), QStringLiteral("是否"), QStringLiteral("能否"),
        QStringLiteral("可否"), QStringLiteral("可以"), QStringLiteral("为什"), QStringLiteral("么是"),
        QStringLiteral("是什"), QStringLiteral("用什"), QStringLiteral("有什"), QStringLiteral("有哪"),
        QStringLiteral("是哪"), QStringLiteral("用哪"),
    };
    return words;
}

struct Occurrence {
    qsizetype start;
    qsizetype end;
    qsizetype term;
};

// The search resumes one character after each hit, so overlapping occurrences all count: "aa" is
// found twice in "aaa". The whole-word test applies only when the term starts with an ASCII word
// character; ideograph terms match anywhere.
void findAll(const QString& folded, const QueryTerm& term, qsizetype index, QList<Occurrence>& out)
{
    const bool word = !term.text.isEmpty() && isWordChar(term.text.front());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = folded.indexOf(term.text, from);
        if (at < 0) return;
        const qsizetype end = at + term.text.size();
        from = at + 1;
        // A word counts only whole: "ls" is not found in "else".
        if (word && ((at > 0 && isWordChar(folded.at(at - 1))) || (end < folded.size() && isWordChar(folded.at(end))))) {
            continue;
        }
        out.append(Occurrence{at, end, index});
    }
}

} // namespace

// For "Qt 框架\n 入门" the space after "t" stays one space, the run between "架" and "入" is dropped,
// and the result is "qt 框架入门"; white space at either end is dropped because out is empty or the
// run reaches the end.
QString foldForMatch(const QString& text)
{
    const QString lower = text.toLower();
    QString out;
    out.reserve(lower.size());
    qsizetype i = 0;
    while (i < lower.size()) {
        if (!lower.at(i).isSpace()) {
            out += lower.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < lower.size() && lower.at(end).isSpace()) ++end;
        const bool betweenIdeographs = !out.isEmpty() && end < lower.size() && isHan(out.back()) && isHan(lower.at(end));
        if (!betweenIdeographs && !out.isEmpty() && end < lower.size()) out += QLatin1Char(' ');
        i = end;
    }
    return out;
}

QList<QueryTerm> queryTerms(const QString& text, double singleWeight)
{
    const QString folded = foldForMatch(text);
    QList<QueryTerm> terms;
    QSet<QString> seen;
    // A repeated term is ignored, so each keeps the place it first appeared. Weights are chosen in
    // order: an interrogative gets 0.1, a single ideograph singleWeight, a pair holding a particle
    // 0.35, anything else 1. Loose pairs still count as content.
    const auto add = [&](const QString& t, bool single) {
        if (seen.contains(t)) return;
        seen.insert(t);
        const bool asks = questionWords().contains(t);
        // A pair that holds a particle or a common verb mostly straddles two
        // words ("的时", "以用"): it says little about the subject.
        static const QString particles = QStringLiteral("的了是在有和与这那就也都还让到给对从把被个么吗呢吧啊要能会想用以");
        const bool loose = !single && t.size() == 2 && (particles.contains(t.at(0)) || particles.contains(t.at(1)));
        terms.append(QueryTerm{t, single, asks ? 0.1 : single ? singleWeight : loose ? 0.35 : 1.0, !single && !asks});
    };
    qsizetype i = 0;
    while (i < folded.size()) {
        const QChar c = folded.at(i);
        // Each ideograph yields itself and the pair it starts: "数据库" gives "数", "数据", "据", "据库",
        // "库".
        if (isHan(c)) {
            add(QString(c), true);
            if (i + 1 < folded.size() && isHan(folded.at(i + 1))) add(folded.mid(i, 2), false);
            ++i;
        } else if (isWordChar(c)) {
            qsizetype end = i;
            while (end < folded.size() && isWordChar(folded.at(end))) ++end;
            add(folded.mid(i, end - i), false);
            i = end;
        } else {
            ++i;
        }
    }
    return terms;
}

double totalWeight(const QList<QueryTerm>& terms)
{
    double sum = 0;
    for (const QueryTerm& t : terms) sum += t.weight;
    return sum;
}

double contentWeight(const QList<QueryTerm>& terms)
{
    double sum = 0;
    for (const QueryTerm& t : terms) {
        if (t.content) sum += t.weight;
    }
    return sum;
}

MatchProfile matchProfile(const QString& folded, const QList<QueryTerm>& terms, qsizetype windowChars)
{
    MatchProfile profile;
    QList<Occurrence> found;
    for (qsizetype t = 0; t < terms.size(); ++t) {
        const qsizetype before = found.size();
        findAll(folded, terms[t], t, found);
        // A term adds its weight once when it occurs at least once, however many times it repeats.
        if (found.size() > before) {
            profile.matched += terms[t].weight;
            if (terms[t].content) profile.contentMatched += terms[t].weight;
        }
    }
    std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
    // The densest stretch: a sliding window over the occurrences that counts
    // each term once however often it repeats inside.
    QList<int> inside(terms.size(), 0);
    double weight = 0;
    qsizetype left = 0;
    for (qsizetype right = 0; right < found.size(); ++right) {
        if (inside[found[right].term]++ == 0) weight += terms[found[right].term].weight;
        // The window is cut from the left while its span exceeds windowChars, keeping at least the
        // current occurrence. With windowChars 10 and hits at [0,2) A, [5,7) B, [12,14) C,
        // reaching C drops A (14 − 0 > 10) and keeps B and C (14 − 5 = 9).
        while (left < right && found[right].end - found[left].start > windowChars) {
            if (--inside[found[left].term] == 0) weight -= terms[found[left].term].weight;
            ++left;
        }
        // A later window must beat the best by more than rounding error, so on a tie the earliest
        // window stays.
        if (weight > profile.window + 1e-9) {
            profile.window = weight;
            profile.windowStart = found[left].start;
            profile.windowEnd = found[right].end;
        }
    }
    return profile;
}

bool isNavigationLine(const QString& raw)
{
    // Leaders need four or more dots or middle dots, three or more ellipses or full-width dots, or
    // six or more dashes or underscores. A trailing number of up to four digits counts only on
    // lines of at most 60 characters.
    static const QRegularExpression leader(QStringLiteral("(\\.\\s*){4,}|(…\\s*){3,}|(·\\s*){4,}|(．\\s*){3,}|(-\\s*){6,}|(_\\s*){6,}"));
    static const QRegularExpression trailingNumber(QStringLiteral("\\S.*[\\s.…·．]\\d{1,4}$"));
    static const QRegularExpression bareNumbers(QStringLiteral("^[\\divxlcIVXLC\\s,，.、\\-–]+$"));
    const QString line = raw.trimmed();
    return leader.match(line).hasMatch() || bareNumbers.match(line).hasMatch()
        || (line.size() <= 60 && trailingNumber.match(line).hasMatch());
}

double navigationShare(const QString& text)
{
    double navigation = 0;
    int lines = 0;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        ++lines;
        if (isNavigationLine(line)) {
            navigation += 1;
        } else if (line.size() <= 8) {
            navigation += 0.5;   // a running head, a heading, a label
        }
    }
    // Too few lines to tell a page of navigation from a short paragraph.
    if (lines < 3) return 0;
    return navigation / lines;
}

} // namespace kelvora::standin
