#pragma once

#include <QString>

// Running text whose lines a page broke where it was full. Chinese and
// Japanese run on across such a break with nothing between two characters;
// Latin words are parted by one space. The shelf's full-text search joins a
// page's lines by the same rule.
namespace kelvora::wrappedLines {

// Characters written without spaces between words: ideographs (also those
// beyond the basic plane, as surrogate halves), kana, CJK punctuation and
// full-width forms.
bool withoutSpaces(QChar c);

// Whether `c` ends a line (\n, \r, U+2028, U+2029).
bool isLineBreak(QChar c);

// `text` as one run: a stretch of white space holding a line break
// disappears between two characters written without spaces and becomes one
// space otherwise; at either end it goes. White space without a break stays
// as it is.
QString joined(const QString& text);

} // namespace kelvora::wrappedLines
