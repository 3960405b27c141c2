#pragma once

#include <QString>

#include <QtGlobal>

#include <vector>

// The terms the shelf's full-text index keeps for a page and looks up for a
// query, each packed into a 64-bit key. Both sides are made from a text in
// comparable form (searchText::comparable), so a query is cut exactly as the
// pages were:
//   - every CJK character alone: the code point itself (below 2^21);
//   - every pair of adjacent CJK characters: 01 in the top bits, then the two
//     code points in 21 bits each;
//   - every word of other scripts (a run of letters, digits, marks and
//     connectors, lower-cased): 1 in the top bit, then a hash of the word;
//   - every run of two and of three adjacent characters inside such a word
//     (its bigrams and trigrams), so a query that cuts a word is found too
//     (ctex in \ctexset, tex in LaTeX): 001 in the top bits, then whether it
//     is a trigram, then the code points in 20 bits each (word characters
//     all lie below U+100000).
// Surrogate pairs are one character. CJK punctuation, spaces and symbols
// separate terms and are none themselves. Two words may share a hash; a
// page found that way is told apart by its text, which every result is
// compared with.
namespace kelvora::searchTerms {

inline constexpr quint64 gramTag = quint64(1) << 61;
inline constexpr quint64 pairTag = quint64(1) << 62;
inline constexpr quint64 wordTag = quint64(1) << 63;

inline bool isPair(quint64 key) { return (key >> 62) == 1; }

// Whether `c` belongs to a word of a script written with spaces (Latin,
// Cyrillic, digits, '_' and the like), as opposed to CJK characters and
// separators.
bool isWordCharacter(char32_t c);

// Appends the keys a page holds for `comparableText` (characters, pairs,
// words and their bigrams and trigrams) to `out` in the order of the text,
// repeats included (the index sorts them once for a whole book).
void collect(const QString& comparableText, std::vector<quint64>& out);

// The distinct keys a query `comparableText` is looked up by, in ascending
// order: its CJK characters and pairs, and for each word of other scripts
// its trigrams (its bigram when it has two characters, the word itself when
// it has one), so the word is found inside longer words of the pages too.
std::vector<quint64> of(const QString& comparableText);

} // namespace kelvora::searchTerms
