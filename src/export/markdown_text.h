#pragma once

#include <QString>
#include <QStringList>

namespace kelvora::markdown {

// Text that renders in Markdown exactly as written: every character that
// could start emphasis, a link, an HTML tag, a heading, a list, a table cell,
// a strike-through or an entity is escaped, and so is a number that would
// open an ordered list at the start of a line. Line breaks are not touched.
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
