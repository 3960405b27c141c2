#include "core/text_rules.h"

namespace kelvora {

QString normalize(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') {
            out.append(QChar(char16_t(u - u'A' + u'a')));
        } else if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || (u >= 0x4E00 && u <= 0x9FFF)) {
            // Surrogate halves lie outside every kept range, so characters
            // beyond the Basic Multilingual Plane drop out whole.
            out.append(c);
        }
    }
    return out;
}

QString textFromUtf8(const char* bytes, qsizetype length)
{
    if (length >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB
        && static_cast<unsigned char>(bytes[2]) == 0xBF) {
        return QChar(0xFEFF) + QString::fromUtf8(bytes + 3, length - 3);
    }
    return QString::fromUtf8(bytes, length);
}

} // namespace kelvora
