#pragma once

#include <QString>

namespace kelvora {

// The comparison form of a text: only CJK unified ideographs U+4E00–U+9FFF,
// ASCII letters and digits survive, and A–Z become lower case. Used for every
// containment test of a quote against a passage or a page; never shown.
QString normalize(const QString& text);

} // namespace kelvora
