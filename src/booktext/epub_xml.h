#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

namespace kelvora::epubXml {

// The HTML named character references that XHTML content documents use
// without declaring them (&nbsp;, &mdash;, ...), resolved to their
// characters; anything else stays unresolved.
class HtmlEntities : public QXmlStreamEntityResolver {
public:
    QString resolveUndeclaredEntity(const QString& name) override;
};

// A reader over an archive entry's bytes. Its `next` stops the document
// with an error when its DTD declares entities: internal entities are the
// way to make a small document expand without bound, and no EPUB needs
// them.
class SafeReader {
public:
    explicit SafeReader(const QByteArray& bytes);
    SafeReader(const SafeReader&) = delete;
    SafeReader& operator=(const SafeReader&) = delete;

    // The next token; false at the end of the document or on an error.
    bool next();
    QXmlStreamReader& xml() { return m_xml; }
    bool failed() const { return m_xml.hasError(); }

    // Whether the current start element is `local` (namespace ignored).
    bool isStart(QLatin1String local) const;
    bool isEnd(QLatin1String local) const;
    QString attribute(QLatin1String local) const;   // by local name, any namespace

    // The text of the current element and everything inside it, consuming
    // up to its end.
    QString elementText();

private:
    HtmlEntities m_entities;
    QXmlStreamReader m_xml;
};

// White space as a browser shows it: runs collapsed to one space, dropped
// where a line break fell between two CJK characters, trimmed. U+2028
// marks a hard line break (<br>) and survives as "\n".
QString collapseWhiteSpace(const QString& text);

inline constexpr QChar hardBreak = QChar(0x2028);

} // namespace kelvora::epubXml
