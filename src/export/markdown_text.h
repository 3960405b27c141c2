#pragma once

#include <QString>
#include <QStringList>

namespace kelvora::markdown {

// Text that renders in Markdown exactly as written, escaped only where
// Markdown would read it otherwise, so the file stays readable as text:
// emphasis, code, strike-through and table marks and the backslash always;
// "<" before a tag, comment or autolink; "&" opening an entity; brackets
// that would make a link, image, footnote or link definition ("[…](…)",
// "[…][…]", "[^…]", "[…]:" opening a line), not a citation such as "[1]77";
// at the start of a line only, what would open a heading, quotation, list
// item or rule ("#", ">", "=", "- ", "+ ", "---", "1. ") — "lshort-zh-cn"
// keeps its hyphens. Line breaks are not touched.
QString escaped(const QString& text);

// The lines of a paragraph (with `prefix`, "> " for a quotation) whose line
// breaks show as written: each line escaped and trimmed of the blanks
// Markdown would drop anyway, a hard break ("\" at the end) before every line
// that follows in the same paragraph, one empty line ("" or the bare prefix)
// where the text has one or more empty lines.
QStringList paragraphLines(const QString& text, const QString& prefix = {});

// One line of text for a heading or a list entry: line breaks become spaces.
QString oneLine(const QString& text);

} // namespace kelvora::markdown
