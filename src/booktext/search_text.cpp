/*
 * Turns page texts and queries into forms that can be compared, and finds queries on pages.
 * joinLines drops or collapses line-break white space and records, for each joined unit, its index
 * in the page, so a match found in the joined text maps back to page offsets. comparable and
 * searchForms::simplified each keep one unit per unit, so one offset holds across all these forms.
 * findMatch and findMatches look first as written and then with both sides folded to simplified,
 * and use cutsWord to flag matches that begin or end inside a word. snippetFor cuts a window
 * around a match, or around a query character when there is none, and marks what it shows.
 */
#include "booktext/search_text.h"

#include "core/wrapped_lines.h"

#include "booktext/search_character_forms.h"
#include "booktext/search_terms.h"

#include <QSet>

#include <algorithm>

namespace kelvora::searchText {
namespace {

// The code point that starts at unit `i`. Half a surrogate pair, including the low half of a whole
// pair, gives 0, which isWordCharacter treats as a separator.
char32_t codePointAt(const QString& text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    return c.isSurrogate() ? 0 : c.unicode();
}

// The code point that ends just before unit `i`; needs `i >= 1`.
char32_t codePointBefore(const QString& text, qsizetype i)
{
    const QChar c = text.at(i - 1);
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate()) return QChar::surrogateToUcs4(text.at(i - 2), c);
    return c.isSurrogate() ? 0 : c.unicode();
}

// Whether the `length` units at `at` begin or end inside a word of `page`:
// a word character of the match runs on into one of the page.
bool cutsWord(const QString& page, qsizetype at, qsizetype length)
{
    // A zero-length match cuts nothing. Otherwise, for "tex" at 2 in "latex", 'a' before and 't'
    // at the start are both word characters, so `before` holds.
    if (length <= 0) return false;
    const qsizetype end = at + length;
    const bool before = at > 0 && searchTerms::isWordCharacter(codePointAt(page, at))
        && searchTerms::isWordCharacter(codePointBefore(page, at));
    const bool after = end < page.size() && searchTerms::isWordCharacter(codePointBefore(page, end))
        && searchTerms::isWordCharacter(codePointAt(page, end));
    return before || after;
}

} // namespace

QString comparable(const QString& text)
{
    // Width is folded before case, so a full-width capital also ends lower case: Ａ (U+FF21) minus
    // 0xFEE0 is 'A' (U+0041), which the next test lowers to 'a'.
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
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
        while (end < page.size() && page.at(end).isSpace()) broken = wrappedLines::isLineBreak(page.at(end++)) || broken;
        // White space without a line break is kept unit for unit.
        if (!broken) {
            for (; i < end; ++i) {
                out.text.append(page.at(i));
                out.origin.append(i);
            }
            continue;
        }
        // A run at the page's start or end is dropped, and so is one where
        // wrappedLines::withoutSpaces holds for the characters on both sides. Otherwise one space
        // stands for the whole run, with the run's first unit as its origin: "ab\n\ncd" gives "ab
        // cd" with origin [0,1,2,4,5].
        const bool between = !out.text.isEmpty() && end < page.size() && wrappedLines::withoutSpaces(out.text.back())
            && wrappedLines::withoutSpaces(page.at(end));
        if (!between && !out.text.isEmpty() && end < page.size()) {
            out.text.append(u' ');
            out.origin.append(i);
        }
        i = end;
    }
    return out;
}

// What the index keeps and a query is looked up by.
QString searchable(const QString& text) { return searchForms::simplified(comparable(text)); }

// Not folded to simplified, so the caller can try a match as written first.
QString queryForm(const QString& query) { return comparable(joinLines(query.trimmed()).text); }

std::optional<Range> findInPage(const QString& page, const QString& query)
{
    const QString wanted = queryForm(query);
    if (wanted.isEmpty()) return std::nullopt;
    const JoinedText joined = joinLines(page);
    const qsizetype at = comparable(joined.text).indexOf(wanted);
    if (at < 0) return std::nullopt;
    const qsizetype first = joined.origin[at];
    // The range runs from the first to the last original unit, so it also covers white space
    // dropped or collapsed inside the match. With the example above, "b c" matches at 1:
    // origin[1]=1 and origin[3]=4 give Range{1,4}, the units "b\n\nc".
    const qsizetype last = joined.origin[at + wanted.size() - 1];
    return Range{first, last - first + 1};
}

Match findMatch(const QString& page, const QString& wanted)
{
    Match out;
    if (wanted.isEmpty()) return out;
    out.length = wanted.size();
    // As written: the first occurrence standing as whole words, else the first.
    for (qsizetype at = page.indexOf(wanted); at >= 0; at = page.indexOf(wanted, at + 1)) {
        if (!cutsWord(page, at, wanted.size())) {
            out.start = at;
            out.insideWord = false;
            return out;
        }
        if (out.start < 0) {
            out.start = at;
            out.insideWord = true;
        }
    }
    if (out.found()) return out;
    // Cheap test that lets most pages skip folding.
    if (!searchForms::mayChange(page) && !searchForms::mayChange(wanted)) return out;
    // In the other character form: both folded to simplified, offsets kept.
    const QString foldedPage = searchForms::simplified(page);
    const qsizetype at = foldedPage.indexOf(searchForms::simplified(wanted));
    if (at < 0) return out;
    out.start = at;
    out.otherForm = true;
    out.insideWord = cutsWord(foldedPage, at, wanted.size());
    return out;
}

QList<Match> findMatches(const QString& page, const QString& wanted)
{
    QList<Match> asWritten;
    if (wanted.isEmpty()) return asWritten;
    const qsizetype length = wanted.size();
    // Each search resumes past the occurrence just found, so the list holds the leftmost
    // occurrences that do not overlap.
    for (qsizetype at = page.indexOf(wanted); at >= 0; at = page.indexOf(wanted, at + length)) {
        asWritten.append(Match{at, length, false, cutsWord(page, at, length)});
    }
    if (!searchForms::mayChange(page) && !searchForms::mayChange(wanted)) return asWritten;
    // In the other character form, where no occurrence as written lies.
    const QString foldedPage = searchForms::simplified(page);
    const QString foldedWanted = searchForms::simplified(wanted);
    QList<Match> out;
    // Merges two ascending lists. Occurrences as written are flushed in order, and a folded
    // occurrence is kept only where none as written overlaps it. With a length of 2 and one as
    // written at 4, a folded one at 3 or 4 is dropped, while one at 6 first flushes 4 and is then
    // appended.
    qsizetype next = 0;   // the first occurrence as written not yet placed
    for (qsizetype at = foldedPage.indexOf(foldedWanted); at >= 0; at = foldedPage.indexOf(foldedWanted, at + length)) {
        for (; next < asWritten.size() && asWritten[next].start + length <= at; ++next) out.append(asWritten[next]);
        // The next one as written begins before this folded one ends, and earlier ones were
        // flushed because they end at or before `at`, so the two overlap.
        if (next < asWritten.size() && asWritten[next].start < at + length) continue;   // overlaps one as written
        out.append(Match{at, length, true, cutsWord(foldedPage, at, length)});
    }
    for (; next < asWritten.size(); ++next) out.append(asWritten[next]);
    return out;
}

QList<Range> findAllInPage(const QString& page, const QString& query)
{
    QList<Range> out;
    const QString wanted = queryForm(query);
    if (wanted.isEmpty()) return out;
    const JoinedText joined = joinLines(page);
    // Each match is mapped back through `origin` as in findInPage.
    for (const Match& match : findMatches(comparable(joined.text), wanted)) {
        const qsizetype first = joined.origin[match.start];
        const qsizetype last = joined.origin[match.start + match.length - 1];
        out.append(Range{first, last - first + 1});
    }
    return out;
}

Snippet snippetFor(const QString& joinedPage, const QString& wanted, qsizetype width)
{
    // comparable keeps offsets, so the match indexes `joinedPage` as well.
    return snippetFor(joinedPage, wanted, findMatch(comparable(joinedPage), wanted), width);
}

Snippet snippetFor(const QString& joinedPage, const QString& wanted, const Match& match, qsizetype width)
{
    Snippet out;
    // With no match, the query's characters are looked for one by one, in
    // either form (folded character by character: phrases play no part).
    const QString page = match.found() ? joinedPage : searchForms::simplifiedCharacters(comparable(joinedPage));
    const QString query = searchForms::simplifiedCharacters(wanted);
    qsizetype anchor = match.found() ? match.start : -1;
    if (!match.found()) {
        // The first character of the query on the page anchors the window.
        for (const QChar c : query) {
            if (c.isSpace()) continue;
            const qsizetype found = page.indexOf(c);
            // The anchor is the earliest position of any query character; spaces are skipped. With
            // none found it stays -1 and becomes 0 below.
            if (found >= 0 && (anchor < 0 || found < anchor)) anchor = found;
        }
    }
    anchor = std::max<qsizetype>(anchor, 0);
    const qsizetype matched = match.found() ? match.length : 1;
    // Centred on the match: one longer than the window shows its middle.
    const qsizetype centre = anchor + matched / 2;
    qsizetype start = std::max<qsizetype>(0, centre - width / 2);
    qsizetype end = std::min(page.size(), start + width);
    start = std::max<qsizetype>(0, end - width);
    // Never cut a surrogate pair.
    if (start > 0 && page.at(start).isLowSurrogate()) --start;
    if (end < page.size() && page.at(end).isLowSurrogate()) ++end;
    out.text = joinedPage.mid(start, end - start);
    out.cutBefore = start > 0;
    out.cutAfter = end < page.size();
    if (match.found()) {
        // The part of the match inside the snippet.
        const qsizetype markStart = std::max(match.start, start);
        const qsizetype markEnd = std::min(match.start + match.length, end);
        // The mark is clipped to the window and made relative to `start`.
        if (markEnd > markStart) out.marks.append(Range{markStart - start, markEnd - markStart});
        return out;
    }
    // Units are compared one by one, and adjoining marked units are merged into a single range.
    const QSet<QChar> chars(query.begin(), query.end());
    for (qsizetype i = start; i < end; ++i) {
        const QChar c = page.at(i);
        if (!chars.contains(c) || c.isSpace()) continue;
        const qsizetype at = i - start;
        if (!out.marks.isEmpty() && out.marks.back().start + out.marks.back().length == at) {
            ++out.marks.back().length;
        } else {
            out.marks.append(Range{at, 1});
        }
    }
    return out;
}

} // namespace kelvora::searchText
