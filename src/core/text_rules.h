#pragma once

#include <QList>
#include <QString>

namespace kelvora {

// The comparison form of a text: each character is first folded to its
// compatibility form (NFKC: full-width letters and digits, ligatures, Kangxi
// radicals, CJK compatibility ideographs), then only CJK unified ideographs
// U+4E00–U+9FFF, ASCII letters and digits survive, and A–Z become lower
// case. Used for every containment test of a quote against a passage or a
// page; never shown.
QString normalize(const QString& text);
// The same, and for every kept character the index in `text` of the
// character it came from (a ligature gives two kept characters of one
// index), so a match in the comparison form maps back to the original.
QString normalize(const QString& text, QList<qsizetype>& positions);

// A passage as it is shown: Unicode noncharacters (U+FDD0–U+FDEF and the
// last two code points of every plane, such as U+FFFE a PDF's text layer can
// hold), unpaired surrogates and control characters other than tab and line
// breaks are left out; they would be drawn as replacement boxes inside words.
// Only for display: what is compared or stored keeps every character.
QString displayText(const QString& text);

// UTF-8 bytes of one stored or received string as text, every character kept.
// Qt's decoder takes a leading EF BB BF for a byte-order mark and drops it;
// inside a JSON string it is a character of the text (a title or setting may
// begin with U+FEFF) and must survive a save and a load.
QString textFromUtf8(const char* bytes, qsizetype length);

} // namespace kelvora
