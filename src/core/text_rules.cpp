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

} // namespace kelvora
