#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kelvora::searchText {

// The form in which page texts are compared with queries: full-width ASCII
// (U+FF01–U+FF5E) and the ideographic space become their half-width forms
// and A–Z lower case. Every UTF-16 unit maps to one unit, so an offset in
// this form is the same offset in the text it came from. Traditional and
// simplified characters stay distinct here (a match as written ranks
// first); the index folds them together on top (searchable).
QString comparable(const QString& text);

// The form whose terms the index keeps and a query is looked up by: the
// comparable form with traditional characters folded to simplified
// (searchForms::simplified), offsets still those of the text.
QString searchable(const QString& text);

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

// Where a query (in query form) stands on a page in comparable form: as
// written if it does there (an occurrence standing as whole words before
// one that cuts a word), else with traditional and simplified characters
// folded together.
struct Match {
    qsizetype start = -1;      // -1: the query does not stand on the page
    qsizetype length = 0;
    bool otherForm = false;    // only with traditional and simplified folded together
    bool insideWord = false;   // it begins or ends inside a word of the page (tex in LaTeX)
    bool found() const { return start >= 0; }
};
Match findMatch(const QString& comparablePage, const QString& queryForm);

// Every occurrence of a query (in query form) on a page in comparable form,
// in page order and none overlapping another: each one as written, and, where
// no such one lies, each one with traditional and simplified characters
// folded together (otherForm set). The page counts as holding the query
// exactly when findMatch finds it there.
QList<Match> findMatches(const QString& comparablePage, const QString& queryForm);

// The same on a page's own text (across line breaks too), as ranges of it.
QList<Range> findAllInPage(const QString& page, const QString& query);

// About `width` characters of a joined page centred on a match, with the
// matched characters marked (ranges within `text`). A match is marked as
// far as it lies in the snippet; with none, every character of the query
// found in the window is (in either character form).
struct Snippet {
    QString text;
    QList<Range> marks;
    bool cutBefore = false;   // the page goes on before the snippet
    bool cutAfter = false;
};
inline constexpr qsizetype snippetWidth = 60;
Snippet snippetFor(const QString& joinedPage, const QString& queryForm, qsizetype width = snippetWidth);
// The same around a match already found (findMatch on the page's comparable form).
Snippet snippetFor(const QString& joinedPage, const QString& queryForm, const Match& match, qsizetype width = snippetWidth);

} // namespace kelvora::searchText
