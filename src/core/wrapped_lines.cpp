/*
 * Joins text whose lines were broken by a page into one run of text. Only white space that holds a
 * line break changes; white space without one is copied as it is.
 */
#include "core/wrapped_lines.h"

namespace kelvora::wrappedLines {

bool withoutSpaces(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F)
        || (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

bool isLineBreak(QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2028) || c == QChar(0x2029); }

QString joined(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text.at(i).isSpace()) {
            out.append(text.at(i++));
            continue;
        }
        qsizetype end = i;
        bool broken = false;
        while (end < text.size() && text.at(end).isSpace()) broken = isLineBreak(text.at(end++)) || broken;
        if (!broken) {
            out.append(QStringView(text).mid(i, end - i));
        } else if (!out.isEmpty() && end < text.size()
                   && !(withoutSpaces(out.back()) && withoutSpaces(text.at(end)))) {
            out.append(u' ');
        }
        i = end;
    }
    return out;
}

} // namespace kelvora::wrappedLines
