#include "core/text_rules.h"

namespace kelvora {

namespace {

// The comparison form of one character that needs no folding, or 0 when it
// is dropped.
char16_t keptForm(char32_t c)
{
    if (c >= U'A' && c <= U'Z') return char16_t(c - U'A' + U'a');
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || (c >= 0x4E00 && c <= 0x9FFF)) return char16_t(c);
    return 0;
}

// Appends the comparison form of one code point of the original text, and
// `at` (its index there) once for every character appended. Books print
// compatibility forms where a quote has the plain character: full-width
// Latin (ＣＪＫ), ligatures (ﬁ), Kangxi radicals and CJK compatibility
// ideographs. Each code point is folded on its own (NFKC), so every kept
// character still maps to the character of the original it came from.
template <typename Sink>
void appendFolded(char32_t c, Sink&& append)
{
    if (const char16_t kept = keptForm(c)) {
        append(kept);
        return;
    }
    if (c < 0x80) return;   // ASCII punctuation and controls
    if (c >= 0xFF01 && c <= 0xFF5E) {   // full-width ASCII, common in Chinese text: fold without a table
        if (const char16_t kept = keptForm(c - 0xFEE0)) append(kept);
        return;
    }
    if (QChar::decompositionTag(c) == QChar::NoDecomposition) return;
    const QString folded = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
    for (const QChar f : folded) {
        if (const char16_t kept = keptForm(f.unicode())) append(kept);
    }
}

template <typename Sink>
void foldText(const QString& text, Sink&& append)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        char32_t code = c.unicode();
        const qsizetype at = i;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(c, text.at(i + 1));
            ++i;
        }
        appendFolded(code, [&](char16_t kept) { append(kept, at); });
    }
}

} // namespace

QString normalize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    foldText(text, [&](char16_t kept, qsizetype) { out.append(QChar(kept)); });
    return out;
}

QString normalize(const QString& text, QList<qsizetype>& positions)
{
    QString out;
    out.reserve(text.size());
    positions.clear();
    positions.reserve(text.size());
    foldText(text, [&](char16_t kept, qsizetype at) {
        out.append(QChar(kept));
        positions.append(at);
    });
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
