#include "export/markdown_text.h"

namespace kelvora::markdown {
namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Characters that change the text wherever they stand: emphasis, code spans,
// strike-through, table cells, and the backslash itself. A backslash before
// any ASCII punctuation is always a literal, so one escape too many never shows.
bool alwaysSpecial(QChar c)
{
    static const QString marks = QStringLiteral("\\`*_~|");
    return marks.contains(c);
}

// The text around one position of `text`, as escaping decides by it.
class LineScan {
public:
    explicit LineScan(const QString& text) : m_text(text) {}

    // Whether only blanks stand between the line's start and `i`.
    bool opensLine(qsizetype i) const
    {
        for (qsizetype j = i - 1; j >= 0 && m_text[j] != u'\n'; --j) {
            if (!isBlank(m_text[j])) return false;
        }
        return true;
    }
    // Whether the line goes on after `i` with a blank, or ends there.
    bool blankOrEndAfter(qsizetype i) const
    {
        return i + 1 >= m_text.size() || m_text[i + 1] == u'\n' || isBlank(m_text[i + 1]);
    }
    // Whether the rest of the line from `i` holds only `c` and blanks.
    bool onlyFrom(qsizetype i, QChar c) const
    {
        for (qsizetype j = i; j < m_text.size() && m_text[j] != u'\n'; ++j) {
            if (m_text[j] != c && !isBlank(m_text[j])) return false;
        }
        return true;
    }
    // Whether ASCII digits alone, after blanks, open the line up to `i`.
    bool digitsBefore(qsizetype i) const
    {
        qsizetype j = i - 1;
        while (j >= 0 && m_text[j].isDigit() && m_text[j].unicode() < 128) --j;
        return j < i - 1 && (j < 0 || m_text[j] == u'\n' || opensLine(j + 1));
    }
    // The "]" that closes the "[" at `i`, or -1.
    qsizetype closingBracket(qsizetype i) const
    {
        int depth = 0;
        for (qsizetype j = i; j < m_text.size(); ++j) {
            if (m_text[j] == u'[') ++depth;
            if (m_text[j] == u']' && --depth == 0) return j;
        }
        return -1;
    }
    // Whether "&" at `i` opens an entity: "&name;", "&#42;" or "&#x2A;".
    bool opensEntity(qsizetype i) const
    {
        qsizetype j = i + 1;
        if (j < m_text.size() && m_text[j] == u'#') ++j;
        if (j < m_text.size() && (m_text[j] == u'x' || m_text[j] == u'X') && m_text[j - 1] == u'#') ++j;
        const qsizetype first = j;
        while (j < m_text.size() && m_text[j].unicode() < 128 && m_text[j].isLetterOrNumber()) ++j;
        return j > first && j < m_text.size() && m_text[j] == u';';
    }

private:
    const QString& m_text;
};

// Which brackets of `text` would make a link, an image, a footnote or a link
// definition: "[…](…)", "[…][…]", "[^…]", or "[…]:" opening a line. Both
// brackets of such a pair are escaped; any other pair reads as written (no
// document of ours defines a link label).
QList<bool> linkBrackets(const QString& text, const LineScan& scan)
{
    QList<bool> escape(text.size(), false);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'[') continue;
        const qsizetype close = scan.closingBracket(i);
        if (close < 0) continue;
        const QChar after = close + 1 < text.size() ? text[close + 1] : QChar();
        const bool link = after == u'(' || after == u'[' || (i + 1 < text.size() && text[i + 1] == u'^')
                          || (after == u':' && scan.opensLine(i));
        if (link) escape[i] = escape[close] = true;
    }
    return escape;
}

} // namespace

QString escaped(const QString& text)
{
    const LineScan scan(text);
    const QList<bool> brackets = linkBrackets(text, scan);
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        bool escape = alwaysSpecial(c) || brackets[i];
        if (c == u'<') {
            // A tag, a comment or an autolink needs a letter, "/", "!" or "?" next.
            const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
            escape = (next.unicode() < 128 && next.isLetter()) || next == u'/' || next == u'!' || next == u'?';
        } else if (c == u'&') {
            escape = scan.opensEntity(i);
        } else if (scan.opensLine(i)) {
            // What opens a line: a heading, a quotation, a list item, a rule
            // ("---"), or the underline that makes the line before a heading.
            if (c == u'#' || c == u'>' || c == u'=') escape = true;
            if ((c == u'-' || c == u'+') && (scan.blankOrEndAfter(i) || scan.onlyFrom(i, c))) escape = true;
        }
        // "1." or "1)" opening a line starts an ordered list.
        if ((c == u'.' || c == u')') && scan.digitsBefore(i) && scan.blankOrEndAfter(i)) escape = true;
        if (escape) out += u'\\';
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
