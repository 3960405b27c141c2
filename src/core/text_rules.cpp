#include "core/text_rules.h"

namespace kelvora {

namespace {

// The comparison form of one UTF-16 unit, or 0 when it is dropped. Surrogate
// halves lie outside every kept range, so characters beyond the Basic
// Multilingual Plane drop out whole.
char16_t comparisonForm(char16_t u)
{
    if (u >= u'A' && u <= u'Z') return char16_t(u - u'A' + u'a');
    if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || (u >= 0x4E00 && u <= 0x9FFF)) return u;
    return 0;
}

} // namespace

QString normalize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (const char16_t kept = comparisonForm(c.unicode())) out.append(QChar(kept));
    }
    return out;
}

QString normalize(const QString& text, QList<qsizetype>& positions)
{
    QString out;
    out.reserve(text.size());
    positions.clear();
    positions.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const char16_t kept = comparisonForm(text[i].unicode())) {
            out.append(QChar(kept));
            positions.append(i);
        }
    }
    return out;
}

QString textFromUtf8(const char* bytes, qsizetype length)
{
    // Qt drops one leading EF BB BF; every leading one is taken here and put
    // back as a character, so a text of several survives too.
    qsizetype marks = 0;
    while (length - marks * 3 >= 3 && static_cast<unsigned char>(bytes[marks * 3]) == 0xEF
           && static_cast<unsigned char>(bytes[marks * 3 + 1]) == 0xBB
           && static_cast<unsigned char>(bytes[marks * 3 + 2]) == 0xBF) {
        ++marks;
    }
    if (marks == 0) return QString::fromUtf8(bytes, length);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(bytes + marks * 3, length - marks * 3);
}

namespace {

bool shownCodePoint(char32_t c)
{
    if (c == u'\t' || c == u'\n' || c == u'\r') return true;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;          // C0, DEL, C1
    if (c >= 0xFDD0 && c <= 0xFDEF) return false;                     // noncharacters
    if ((c & 0xFFFE) == 0xFFFE) return false;                          // U+xFFFE, U+xFFFF
    return true;
}

} // namespace

QString displayText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (shownCodePoint(code)) out.append(c).append(text.at(i + 1));
            ++i;
            continue;
        }
        if (c.isSurrogate()) continue;   // unpaired
        if (shownCodePoint(c.unicode())) out.append(c);
    }
    return out;
}

} // namespace kelvora
