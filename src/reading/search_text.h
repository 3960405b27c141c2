#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kelvora::searchText {

// The form in which page texts are indexed and queries compared: full-width
// ASCII (U+FF01–U+FF5E) and the ideographic space become their half-width
// forms and A–Z lower case. Every UTF-16 unit maps to one unit, so an offset
// in this form is the same offset in the text it came from. Traditional and
// simplified characters stay distinct.
QString comparable(const QString& text);

// A page's text with its lines joined, as it is indexed: a run of white space
// holding a line break disappears between two CJK characters (a phrase runs
// on across the break) and becomes one space otherwise. `origin[i]` is the
// index in the page text of joined character i.
struct JoinedText {
    QString text;
    QList<qsizetype> origin;
};
JoinedText joinLines(const QString& page);

// A query as it is compared: trimmed, its white space joined as on a page,
// then in comparable form.
QString queryForm(const QString& query);

// Where `query` stands in `page` (the page's own characters, across a line
// break too): the first occurrence, or nothing.
struct Range {
    qsizetype start = 0;
    qsizetype length = 0;
};
std::optional<Range> findInPage(const QString& page, const QString& query);

// About `width` characters of a joined page around a match, with the
// matched characters marked (ranges within `text`). An exact match is marked
// as a whole; otherwise every character of the query found in the window is.
struct Snippet {
    QString text;
    QList<Range> marks;
    bool cutBefore = false;   // the page goes on before the snippet
    bool cutAfter = false;
};
inline constexpr qsizetype snippetWidth = 60;
Snippet snippetFor(const QString& joinedPage, const QString& queryForm, qsizetype width = snippetWidth);

} // namespace kelvora::searchText
