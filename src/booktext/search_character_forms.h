#pragma once

#include <QString>

// Traditional and simplified characters as one form for the shelf's
// full-text index: pages and queries are folded to simplified characters
// (OpenCC's "t2s", which converts whole phrases where a character alone is
// ambiguous, 乾燥 → 干燥 beside 乾隆), so 字體 finds 字体 and the other way
// round. Safe to call from any thread (each thread has its own converter).
namespace kelvora::searchForms {

// `text` with its traditional characters in simplified form. Every UTF-16
// unit stays where it was (an offset in the result is the same offset in
// `text`): a conversion that would change the length, such as one into a
// character beyond the basic plane, keeps the original character there.
// Text holding no character the conversion could change (nearly every page
// of a simplified book) is returned as it is without being converted.
// Without OpenCC's data nothing is folded.
QString simplified(const QString& text);

// Whether the conversion could change `text` (cheap: a table look-up per
// unit, and for the few characters that change only inside certain
// phrases, whether one of those stands there).
bool mayChange(const QString& text);

// Character by character from the single characters' table, without
// phrases: cheap, for marking the characters of a query on a page.
QString simplifiedCharacters(const QString& text);

} // namespace kelvora::searchForms
