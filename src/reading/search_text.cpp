/*
 * Prepares page text and queries for matching. comparable folds characters one unit for one unit,
 * and joinLines removes line breaks while recording each kept character's page index. findInPage
 * puts a query through both (queryForm), finds it in the comparable joined page and maps the hit
 * back through origin. snippetFor cuts a window of a joined page around a match and marks what
 * matched.
 */
#include "reading/search_text.h"

#include <QSet>

#include <algorithm>

namespace kelvora::searchText {
namespace {

// Only a white space run holding one of these is joined; other runs are kept as they are.
bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

// Characters written without spaces between words: ideographs (also those
// beyond the basic plane, as surrogate halves), kana, CJK punctuation and
// full-width forms.
bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F)
        || (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

} // namespace

QString comparable(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // Full-width forms sit a fixed distance from ASCII: U+FF21 minus 0xFEE0 is U+0041 'A',
        // which the next step lowers to 'a'.
        if (u >= 0xFF01 && u <= 0xFF5E) c = QChar(char16_t(u - 0xFEE0));
        else if (u == 0x3000) c = QChar(u' ');
        if (c >= u'A' && c <= u'Z') c = QChar(char16_t(c.unicode() + 32));
    }
    return out;
}

JoinedText joinLines(const QString& page)
{
    JoinedText out;
    out.text.reserve(page.size());
    out.origin.reserve(page.size());
    qsizetype i = 0;
    while (i < page.size()) {
        const QChar c = page.at(i);
        if (!c.isSpace()) {
            out.text.append(c);
            out.origin.append(i);
            ++i;
            continue;
        }
        qsizetype end = i;
        bool broken = false;
        while (end < page.size() && page.at(end).isSpace()) broken = isLineBreak(page.at(end++)) || broken;
        if (!broken) {
            for (; i < end; ++i) {
                out.text.append(page.at(i));
                out.origin.append(i);
            }
            continue;
        }
        // Example: "你\n好" joins to "你好" with origin [0, 2]; "a \n b" joins to "a b", the space
        // taking index 1, where its run began. Runs at the page's start or end vanish.
        const bool between = !out.text.isEmpty() && end < page.size() && isCjk(out.text.back()) && isCjk(page.at(end));
        if (!between && !out.text.isEmpty() && end < page.size()) {
            out.text.append(u' ');
            out.origin.append(i);
        }
        i = end;
    }
    return out;
}

QString queryForm(const QString& query) { return comparable(joinLines(query.trimmed()).text); }

std::optional<Range> findInPage(const QString& page, const QString& query)
{
    const QString wanted = queryForm(query);
    if (wanted.isEmpty()) return std::nullopt;
    const JoinedText joined = joinLines(page);
    const qsizetype at = comparable(joined.text).indexOf(wanted);
    if (at < 0) return std::nullopt;
    const qsizetype first = joined.origin[at];
    // Both ends map back through origin, so the range spans any white space joining removed: query
    // "你好" on page "你\n好" gives Range{0, 3}.
    const qsizetype last = joined.origin[at + wanted.size() - 1];
    return Range{first, last - first + 1};
}

Snippet snippetFor(const QString& joinedPage, const QString& wanted, qsizetype width)
{
    Snippet out;
    const QString page = comparable(joinedPage);
    qsizetype at = wanted.isEmpty() ? -1 : page.indexOf(wanted);
    const bool exact = at >= 0;
    if (!exact) {
        // The first character of the query on the page anchors the window.
        for (const QChar c : wanted) {
            const qsizetype found = page.indexOf(c);
            if (found >= 0 && (at < 0 || found < at)) at = found;
        }
    }
    const qsizetype anchor = std::max<qsizetype>(at, 0);
    const qsizetype matched = exact ? wanted.size() : 1;
    // Centre the match, then pull the window back if the page ends early: width 60, a 4-unit match
    // at 100 on a 110-unit page gives start 72, end 110, then start 50.
    qsizetype start = std::max<qsizetype>(0, anchor - std::max<qsizetype>(0, (width - matched) / 2));
    qsizetype end = std::min(page.size(), start + width);
    start = std::max<qsizetype>(0, std::min(start, end - width));
    // Never cut a surrogate pair.
    if (start > 0 && page.at(start).isLowSurrogate()) --start;
    if (end < page.size() && page.at(end).isLowSurrogate()) ++end;
    // Offsets found in the comparable form apply unchanged to joinedPage, so the snippet keeps the
    // page's own characters.
    out.text = joinedPage.mid(start, end - start);
    out.cutBefore = start > 0;
    out.cutAfter = end < page.size();
    if (exact) {
        out.marks.append(Range{at - start, wanted.size()});
        return out;
    }
    const QSet<QChar> chars(wanted.begin(), wanted.end());
    const QString window = page.mid(start, end - start);
    for (qsizetype i = 0; i < window.size(); ++i) {
        if (!chars.contains(window.at(i)) || window.at(i).isSpace()) continue;
        // Adjacent query characters merge into one range: query "ab" in window "xaby" marks {1,
        // 2}.
        if (!out.marks.isEmpty() && out.marks.back().start + out.marks.back().length == i) {
            ++out.marks.back().length;
        } else {
            out.marks.append(Range{i, 1});
        }
    }
    return out;
}

} // namespace kelvora::searchText
