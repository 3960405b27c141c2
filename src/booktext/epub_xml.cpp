/*
 * Provides the guarded XML reader that the EPUB parsers share and the white-space collapsing
 * applied to their text. SafeReader wraps a QXmlStreamReader with namespace processing and the
 * HtmlEntities resolver, and its next() stops with an error at any DTD that declares entities. Its
 * helpers compare local names only. collapseWhiteSpace works in one scan, using the hardBreak
 * marker and a wide-character range test to decide where a space survives.
 */
#include "booktext/epub_xml.h"

#include <QHash>
#include <QXmlStreamAttributes>

namespace kelvora::epubXml {
namespace {

const QHash<QString, char32_t>& htmlEntityTable()
{
    // Names are case-sensitive ("prime" and "Prime" differ); every value here fits in one UTF-16
    // unit.
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("nbsp"), 0xA0},   {QStringLiteral("ensp"), 0x2002},  {QStringLiteral("emsp"), 0x2003},
        {QStringLiteral("thinsp"), 0x2009}, {QStringLiteral("zwnj"), 0x200C}, {QStringLiteral("zwj"), 0x200D},
        {QStringLiteral("shy"), 0xAD},    {QStringLiteral("ndash"), 0x2013}, {QStringLiteral("mdash"), 0x2014},
        {QStringLiteral("lsquo"), 0x2018}, {QStringLiteral("rsquo"), 0x2019}, {QStringLiteral("sbquo"), 0x201A},
        {QStringLiteral("ldquo"), 0x201C}, {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("bdquo"), 0x201E},
        {QStringLiteral("hellip"), 0x2026}, {QStringLiteral("middot"), 0xB7}, {QStringLiteral("bull"), 0x2022},
        {QStringLiteral("laquo"), 0xAB},  {QStringLiteral("raquo"), 0xBB},   {QStringLiteral("lsaquo"), 0x2039},
        {QStringLiteral("rsaquo"), 0x203A}, {QStringLiteral("copy"), 0xA9},  {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("trade"), 0x2122}, {QStringLiteral("times"), 0xD7},  {QStringLiteral("divide"), 0xF7},
        {QStringLiteral("deg"), 0xB0},    {QStringLiteral("plusmn"), 0xB1},  {QStringLiteral("sect"), 0xA7},
        {QStringLiteral("para"), 0xB6},   {QStringLiteral("euro"), 0x20AC},  {QStringLiteral("pound"), 0xA3},
        {QStringLiteral("yen"), 0xA5},    {QStringLiteral("cent"), 0xA2},    {QStringLiteral("iexcl"), 0xA1},
        {QStringLiteral("iquest"), 0xBF}, {QStringLiteral("larr"), 0x2190},  {QStringLiteral("rarr"), 0x2192},
        {QStringLiteral("uarr"), 0x2191}, {QStringLiteral("darr"), 0x2193},  {QStringLiteral("prime"), 0x2032},
        {QStringLiteral("Prime"), 0x2033}, {QStringLiteral("dagger"), 0x2020}, {QStringLiteral("Dagger"), 0x2021},
    };
    return table;
}

bool isWideCharacter(char32_t c)
{
    // Only used to drop a line break between two such characters.
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFF);
}

char32_t codePointEndingAt(const QString& text, qsizetype end)
{
    // Returns 0 at the start of the text, which isWideCharacter rejects; a lone surrogate is
    // returned as it is.
    if (end <= 0) return 0;
    const QChar last = text.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate()) {
        return QChar::surrogateToUcs4(text.at(end - 2), last);
    }
    return last.unicode();
}

char32_t codePointStartingAt(const QString& text, qsizetype at)
{
    // Returns 0 past the end, which isWideCharacter rejects.
    if (at >= text.size()) return 0;
    const QChar first = text.at(at);
    if (first.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(first, text.at(at + 1));
    }
    return first.unicode();
}

bool isCollapsible(QChar c)
{
    // U+2028 and no-break space are not collapsible, so &nbsp; survives collapsing.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

} // namespace

QString HtmlEntities::resolveUndeclaredEntity(const QString& name)
{
    const auto found = htmlEntityTable().constFind(name);
    // An unknown name resolves to an empty string.
    if (found == htmlEntityTable().cend()) return {};
    const char32_t c = found.value();
    return QString::fromUcs4(&c, 1);
}

SafeReader::SafeReader(const QByteArray& bytes)
    : m_xml(bytes)
{
    // m_entities is declared before m_xml, so the resolver is built first and outlives the reader
    // that points to it.
    m_xml.setEntityResolver(&m_entities);
    // With namespace processing, name() is the local name and namespaceUri() is available, which
    // parsePackage uses for Dublin Core.
    m_xml.setNamespaceProcessing(true);
}

bool SafeReader::next()
{
    // Once the end is reached or an error is raised, every further call returns false without
    // reading.
    if (m_xml.atEnd() || m_xml.hasError()) return false;
    m_xml.readNext();
    // The DTD's raw text is checked too, so any "<!ENTITY" in it counts, even one not listed in
    // entityDeclarations().
    if (m_xml.tokenType() == QXmlStreamReader::DTD
        && (!m_xml.entityDeclarations().isEmpty() || m_xml.text().contains(QLatin1String("<!ENTITY")))) {
        m_xml.raiseError(QStringLiteral("entity declarations are not read"));
        return false;
    }
    // EndDocument returns false, so callers' loops never see it.
    return !m_xml.hasError() && m_xml.tokenType() != QXmlStreamReader::EndDocument;
}

bool SafeReader::isStart(QLatin1String local) const
{
    return m_xml.isStartElement() && m_xml.name() == local;
}

bool SafeReader::isEnd(QLatin1String local) const
{
    return m_xml.isEndElement() && m_xml.name() == local;
}

QString SafeReader::attribute(QLatin1String local) const
{
    const QXmlStreamAttributes attributes = m_xml.attributes();
    for (const QXmlStreamAttribute& attribute : attributes) {
        // The first attribute with that local name wins, whatever its prefix; a missing attribute
        // gives an empty string, the same as an empty value.
        if (attribute.name() == local) return attribute.value().toString();
    }
    return {};
}

QString SafeReader::elementText()
{
    QString text;
    int depth = 1;
    // Text of nested elements is joined without separators: <a><b>x</b>y</a> gives "xy". On an
    // error the loop stops and the partial text is returned, while failed() reports the error.
    while (depth > 0 && next()) {
        if (m_xml.isStartElement()) ++depth;
        else if (m_xml.isEndElement()) --depth;
        else if (m_xml.isCharacters()) text += m_xml.text();
        else if (m_xml.isEntityReference()) text += m_entities.resolveUndeclaredEntity(m_xml.name().toString());
    }
    return text;
}

QString collapseWhiteSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Spaces before a hard break and white space after it are dropped, so "a <br/> b" becomes
        // "a\nb".
        if (c == hardBreak) {
            while (!out.isEmpty() && out.back() == QLatin1Char(' ')) out.chop(1);
            out += QLatin1Char('\n');
            ++i;
            while (i < text.size() && isCollapsible(text.at(i))) ++i;
            continue;
        }
        if (!isCollapsible(c)) {
            out += c;
            ++i;
            continue;
        }
        bool lineBreak = false;
        qsizetype end = i;
        while (end < text.size() && isCollapsible(text.at(end))) {
            if (text.at(end) == QLatin1Char('\n')) lineBreak = true;
            ++end;
        }
        // A run becomes one space unless it is at a line start, before the end or a hard break, or
        // is a run holding a newline between two wide characters; a plain space between two CJK
        // characters stays.
        const bool atLineStart = out.isEmpty() || out.back() == QLatin1Char('\n');
        const bool atEnd = end >= text.size() || text.at(end) == hardBreak;
        const bool betweenWide = lineBreak && isWideCharacter(codePointEndingAt(out, out.size()))
            && isWideCharacter(codePointStartingAt(text, end));
        if (!atLineStart && !atEnd && !betweenWide) out += QLatin1Char(' ');
        i = end;
    }
    while (!out.isEmpty() && (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char('\n'))) out.chop(1);
    return out;
}

} // namespace kelvora::epubXml
