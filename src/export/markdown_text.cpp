#include "export/markdown_text.h"

namespace kelvora::markdown {
namespace {

// ASCII punctuation with a meaning somewhere in CommonMark or its common
// extensions (tables, strike-through, entities). A backslash before any ASCII
// punctuation is always a literal, so escaping one too many never shows.
bool special(QChar c)
{
    static const QString marks = QStringLiteral("\\`*_[]<>#+-!|~&");
    return marks.contains(c);
}

} // namespace

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') lineStart = i + 1;
        if (special(c)) out += u'\\';
        // "1." or "1)" opening a line would start an ordered list; "=" would
        // turn the line before into a heading.
        if ((c == u'.' || c == u')') && i > lineStart) {
            bool digits = true;
            for (qsizetype j = lineStart; j < i && digits; ++j) digits = text[j].isDigit() && text[j].unicode() < 128;
            if (digits) out += u'\\';
        }
        if (c == u'=' && i == lineStart) out += u'\\';
        out += c;
    }
    return out;
}

QStringList paragraphLines(const QString& text, const QString& prefix)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    const QString bare = prefix.trimmed();
    QStringList out;
    bool gap = false;
    for (const QString& raw : unified.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) {
            gap = !out.isEmpty();
            continue;
        }
        if (gap) {
            out.append(bare);
            gap = false;
        } else if (!out.isEmpty()) {
            out.last() += u'\\';   // a hard break: the next line stays a line
        }
        out.append(prefix + escaped(line));
    }
    return out;
}

QString oneLine(const QString& text)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat.replace(u'\r', u' ');
    flat.replace(u'\n', u' ');
    return escaped(flat.simplified());
}

} // namespace kelvora::markdown
