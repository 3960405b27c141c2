#pragma once

#include <QString>
#include <QStringList>

// A quote as an export sets it. A book's lines end where its page was full,
// so a quote copied from it breaks where the exported page is not: its
// running text is joined again (wrappedLines: nothing between two Chinese
// characters, a space between two Latin words) and flows in the export's own
// width. What the book set line by line keeps its lines.
namespace kelvora::quoteText {

// `quote` with its running text joined. Empty lines part paragraphs (kept as
// one empty line); within a paragraph:
// - verse keeps every line: two lines or more, each short (at most 40
//   columns, a Chinese character counting two) and none shorter than half
//   the longest;
// - a line of code stands as a line of its own: indented by ASCII blanks;
//   opening with "\" or "%" where its first word holds a brace or bracket
//   ("\input{…}") or it is one word ("\syntaxonly"); opening with "#"; or
//   ending with "{", "}" or ";";
// - a list item ("1.", "-", "（一）", "①"…) and an indented line (a first line
//   of a paragraph, set in by blanks or ideographic spaces) start a line;
// - every other break joins the lines.
// Lines are trimmed.
QString forExport(const QString& quote);

// Whether the lines of one paragraph (no empty line among them) are verse as
// above, and so keep every break.
bool isVerse(const QStringList& lines);

} // namespace kelvora::quoteText
