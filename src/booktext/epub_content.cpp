/*
 * Turns an XHTML content document into a flat list of blocks (paragraphs, headings, list items,
 * table rows and preformatted text) plus the image references it contains, and renders such a list
 * as plain text or Markdown. ContentWalker pulls tokens from a SafeReader and gathers character
 * data in one buffer. Each block-level start or end flushes that buffer into a block whose kind
 * and level come from the innermost open block element. Inside td/th, flushing is suspended and
 * the text gathers per cell; when the row closes, it becomes one TableRow block. plainText and
 * markdown only read the finished list.
 */
#include "booktext/epub_content.h"

#include "booktext/epub_xml.h"

#include <QSet>

namespace kelvora::epubContent {
namespace {

using ContentKind = Block::Kind;

// Elements whose whole subtree is dropped: start() hands them to skipElement, which consumes
// tokens up to the matching end tag, so none of their text reaches the buffer.
const QSet<QString>& skippedElements()
{
    static const QSet<QString> names = {
        QStringLiteral("head"), QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("title"),
        QStringLiteral("rt"), QStringLiteral("rp"), QStringLiteral("template"), QStringLiteral("noscript"),
    };
    return names;
}

// Elements that end the current block at both their start and their end; any element not listed
// here, such as span or a, only passes its text through into the surrounding block.
const QSet<QString>& blockElements()
{
    static const QSet<QString> names = {
        QStringLiteral("p"), QStringLiteral("div"), QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("aside"), QStringLiteral("header"), QStringLiteral("footer"), QStringLiteral("main"),
        QStringLiteral("nav"), QStringLiteral("figure"), QStringLiteral("figcaption"), QStringLiteral("blockquote"),
        QStringLiteral("h1"), QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"), QStringLiteral("ul"), QStringLiteral("ol"),
        QStringLiteral("li"), QStringLiteral("dl"), QStringLiteral("dt"), QStringLiteral("dd"),
        QStringLiteral("caption"), QStringLiteral("address"), QStringLiteral("center"), QStringLiteral("body"),
        QStringLiteral("html"), QStringLiteral("hgroup"), QStringLiteral("details"), QStringLiteral("summary"),
        QStringLiteral("table"), QStringLiteral("thead"), QStringLiteral("tbody"), QStringLiteral("tfoot"),
        QStringLiteral("hr"), QStringLiteral("pre"),
    };
    return names;
}

// One entry of the stack of open block elements. Its kind and level are what a flush inside it
// uses; a div or section copies the enclosing entry's values, so text directly in a div inside an
// li still becomes a ListItem.
struct OpenBlock {
    QString name;
    ContentKind kind = ContentKind::Paragraph;
    int level = 0;
};

// Walks a content document's elements and cuts its text into blocks.
class ContentWalker {
public:
    explicit ContentWalker(const QByteArray& document) : m_reader(document) {}

    // Handles one token at a time. An entity reference that HtmlEntities does not know adds
    // nothing, because the resolver returns an empty string for it.
    std::optional<Content> run()
    {
        while (m_reader.next()) {
            QXmlStreamReader& xml = m_reader.xml();
            if (xml.isStartElement()) start(xml.name().toString());
            else if (xml.isEndElement()) end(xml.name().toString());
            else if (xml.isCharacters()) m_buffer += xml.text();
            else if (xml.isEntityReference()) m_buffer += epubXml::HtmlEntities().resolveUndeclaredEntity(xml.name().toString());
        }
        // A malformed document, or one that declares entities, yields nothing, and any blocks
        // already gathered are discarded.
        if (m_reader.failed()) return std::nullopt;
        // Text after the last block end, or in a document without block elements, still becomes a
        // final block.
        flush(currentKind(), currentLevel());
        return m_content;
    }

private:
    // Text outside every block element counts as a level-0 paragraph.
    ContentKind currentKind() const { return m_open.isEmpty() ? ContentKind::Paragraph : m_open.last().kind; }
    int currentLevel() const { return m_open.isEmpty() ? 0 : m_open.last().level; }

    void start(const QString& name)
    {
        if (skippedElements().contains(name)) {
            skipElement();
            return;
        }
        if (name == QLatin1String("br")) {
            // Inside pre, a br is a real newline, which flush keeps as it is; elsewhere hardBreak
            // marks it, so collapseWhiteSpace turns it into "\n" instead of folding it into a
            // space.
            m_buffer += m_preDepth > 0 ? QChar(QLatin1Char('\n')) : epubXml::hardBreak;
            return;
        }
        // Images are only recorded; the buffer is untouched, so an image never splits a block.
        if (name == QLatin1String("img")) {
            addImage(m_reader.attribute(QLatin1String("src")));
            return;
        }
        // attribute() matches by local name, so a namespaced href such as xlink:href is taken as
        // well.
        if (name == QLatin1String("image")) {
            addImage(m_reader.attribute(QLatin1String("href")));
            return;
        }
        if (name == QLatin1String("tr")) {
            // A tr nested inside a cell is ignored, and its text stays with that cell.
            if (m_cellDepth > 0) return;
            // Text pending before the row becomes its own block first, under the enclosing kind.
            flush(currentKind(), currentLevel());
            m_row.clear();
            m_inRow = true;
            return;
        }
        // At the outermost cell the buffer is cleared; a nested cell only adds a space, so its
        // text joins the outer cell's.
        if (name == QLatin1String("td") || name == QLatin1String("th")) {
            if (m_cellDepth == 0) m_buffer.clear();   // white space between cells
            else m_buffer += QLatin1Char(' ');
            ++m_cellDepth;
            return;
        }
        // Elements that are neither listed nor handled above are transparent.
        if (!blockElements().contains(name)) return;
        // A block element inside a cell only adds a separating space, so a cell stays one string
        // even when it holds paragraphs.
        if (m_cellDepth > 0) {
            m_buffer += QLatin1Char(' ');
            return;
        }
        // Pending text belongs to the enclosing block, so it is flushed under that block's kind
        // before the new one is pushed.
        flush(currentKind(), currentLevel());
        // The next row emitted gets firstRow set, which is where markdown writes its header rule.
        if (name == QLatin1String("table")) m_tableStarts = true;
        if (name == QLatin1String("pre")) ++m_preDepth;
        // The new block inherits the enclosing kind and level unless a branch below overrides
        // them.
        OpenBlock block{name, currentKind(), currentLevel()};
        // For example, "h3" becomes Heading level 3; "hr" fails the digit test and stays
        // inherited.
        if (name.size() == 2 && name.at(0) == QLatin1Char('h') && name.at(1) >= QLatin1Char('1') && name.at(1) <= QLatin1Char('6')) {
            block.kind = ContentKind::Heading;
            block.level = name.at(1).digitValue();
        } else if (name == QLatin1String("li") || name == QLatin1String("dt")) {
            block.kind = ContentKind::ListItem;
        } else if (name == QLatin1String("dd") || name == QLatin1String("caption") || name == QLatin1String("blockquote")) {
            block.kind = ContentKind::Paragraph;
        } else if (name == QLatin1String("pre")) {
            block.kind = ContentKind::Preformatted;
        }
        m_open.append(block);
    }

    void end(const QString& name)
    {
        if (name == QLatin1String("td") || name == QLatin1String("th")) {
            // A stray cell end tag is ignored, so m_cellDepth never goes negative.
            if (m_cellDepth == 0) return;
            if (--m_cellDepth == 0) {
                // Cell text is collapsed and any hard breaks become spaces, so each cell is one
                // line; plainText joins cells with tabs and markdownRow puts them on one line.
                m_row.append(epubXml::collapseWhiteSpace(m_buffer).replace(QLatin1Char('\n'), QLatin1Char(' ')));
                m_buffer.clear();
            }
            return;
        }
        if (name == QLatin1String("tr")) {
            // A row only closes if it was opened and the end tag is not nested inside a cell.
            if (m_cellDepth > 0 || !m_inRow) return;
            m_inRow = false;
            // Drops the white space between the last cell and </tr>.
            m_buffer.clear();
            bool any = false;
            for (const QString& cell : std::as_const(m_row)) any = any || !cell.isEmpty();
            // A row with only empty cells is dropped, and m_tableStarts stays set, so the next
            // non-empty row becomes the table's first.
            if (!any) return;
            Block row;
            row.kind = ContentKind::TableRow;
            row.cells = m_row;
            row.firstRow = m_tableStarts;
            m_tableStarts = false;
            m_content.blocks.append(row);
            return;
        }
        // End tags of transparent elements are ignored; the end of a block element inside a cell
        // adds a space, just as its start did.
        if (!blockElements().contains(name) || m_cellDepth > 0) {
            if (m_cellDepth > 0 && blockElements().contains(name)) m_buffer += QLatin1Char(' ');
            return;
        }
        if (m_open.isEmpty()) return;
        // The closing element's own kind and level apply to its text, and popping it makes later
        // text fall back to the enclosing block.
        const OpenBlock closing = m_open.takeLast();
        flush(closing.kind, closing.level);
        // m_preDepth only changes how br is written; the decrement waits until pre's own text has
        // been flushed.
        if (name == QLatin1String("pre") && m_preDepth > 0) --m_preDepth;
    }

    void flush(ContentKind kind, int level)
    {
        // While inside a cell, the buffer belongs to that cell and is collected when td/th ends,
        // so nothing is emitted here.
        if (m_cellDepth > 0) return;
        QString text;
        // Preformatted text keeps its inner white space; only leading newlines and trailing
        // newlines and spaces go, so "\n  code\n" becomes "  code".
        if (kind == ContentKind::Preformatted) {
            text = m_buffer;
            while (text.startsWith(QLatin1Char('\n'))) text.remove(0, 1);
            while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char(' '))) text.chop(1);
        } else {
            text = epubXml::collapseWhiteSpace(m_buffer);
        }
        m_buffer.clear();
        // Text made only of white space produces no block, but the buffer was still cleared above.
        if (text.trimmed().isEmpty()) return;
        Block block;
        block.kind = kind;
        block.level = level;
        block.text = text;
        m_content.blocks.append(block);
    }

    // Depth starts at 1 for the start element just read; the loop stops at its matching end, or at
    // a reader error, which run() then reports through failed().
    void skipElement()
    {
        int depth = 1;
        while (depth > 0 && m_reader.next()) {
            if (m_reader.xml().isStartElement()) ++depth;
            else if (m_reader.xml().isEndElement()) --depth;
        }
    }

    void addImage(const QString& reference)
    {
        // Empty references are dropped; the others are kept as written, unresolved.
        if (!reference.isEmpty()) m_content.imageReferences.append(reference);
    }

    epubXml::SafeReader m_reader;
    Content m_content;
    // Text gathered since the last flush; inside a table cell, the text of that cell.
    QString m_buffer;
    // Stack of open block elements; its top gives the kind and level of pending text.
    QList<OpenBlock> m_open;
    // Cells of the row being read, in document order.
    QStringList m_row;
    // Nesting depth of td/th; while above 0, block boundaries only add spaces and flush does
    // nothing.
    int m_cellDepth = 0;
    int m_preDepth = 0;
    bool m_inRow = false;
    bool m_tableStarts = false;
};

// A line that Markdown would read as a heading, quote, list item or rule
// starts with a backslash instead.
QString markdownLine(const QString& line)
{
    if (line.isEmpty()) return line;
    const QChar first = line.at(0);
    if (first == QLatin1Char('#') || first == QLatin1Char('>') || first == QLatin1Char('=') || first == QLatin1Char('|')
        || ((first == QLatin1Char('-') || first == QLatin1Char('+') || first == QLatin1Char('*'))
            && (line.size() == 1 || line.at(1) == QLatin1Char(' ') || line.at(1) == first))) {
        return QLatin1Char('\\') + line;
    }
    // Ordered-list markers are escaped after their digits: "12. x" becomes "12\. x"; a line of
    // digits alone is left as is, since a dot or parenthesis must follow.
    qsizetype digits = 0;
    while (digits < line.size() && line.at(digits).isDigit()) ++digits;
    if (digits > 0 && digits < line.size() && (line.at(digits) == QLatin1Char('.') || line.at(digits) == QLatin1Char(')'))) {
        return line.left(digits) + QLatin1Char('\\') + line.mid(digits);
    }
    return line;
}

// Lines of one block joined with Markdown's hard break.
QString markdownLines(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) line = markdownLine(line);
    // Each line is escaped on its own, and lines are joined by a backslash before the newline,
    // which is a hard line break in CommonMark.
    return lines.join(QStringLiteral("\\\n"));
}

QString markdownRow(const QStringList& cells)
{
    QStringList escaped;
    // A literal pipe inside a cell is escaped so it does not start a new column.
    for (const QString& cell : cells) escaped.append(QString(cell).replace(QLatin1Char('|'), QStringLiteral("\\|")));
    return QStringLiteral("| ") + escaped.join(QStringLiteral(" | ")) + QStringLiteral(" |");
}

} // namespace

std::optional<Content> parse(const QByteArray& document)
{
    return ContentWalker(document).run();
}

QString plainText(const QList<Block>& blocks)
{
    QStringList lines;
    for (const Block& block : blocks) {
        // A paragraph's text can hold "\n", so one block may give several lines.
        if (block.kind == ContentKind::TableRow) lines.append(block.cells.join(QLatin1Char('\t')));
        else lines.append(block.text);
    }
    return lines.join(QLatin1Char('\n'));
}

QString markdown(const QString& title, const QList<Block>& blocks)
{
    // Newlines in the title become spaces so the title stays on its "#" line.
    QString out = QStringLiteral("# ") + QString(title).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n');
    // Headings keep their steps below the chapter's "#": a leading heading
    // that repeats the title stands for it, else the document's h1 does.
    int titleLevel = -1;
    // Only the very first block may stand for the title.
    bool first = true;
    // Starting from Heading means a leading list item or row still gets a blank line before it.
    ContentKind previous = ContentKind::Heading;
    for (const Block& block : blocks) {
        const bool repeatsTitle = first && block.kind == ContentKind::Heading
            && QString(block.text).replace(QLatin1Char('\n'), QLatin1Char(' ')) == title;
        first = false;
        if (repeatsTitle) {
            // Example: a title repeated as an h2 gives titleLevel 1, so a later h3 becomes 3 - 1 =
            // 2 "##". Without one, titleLevel stays -1, and an h1 gives 1 + 1 = 2. The result is
            // clamped to 2 … 6.
            titleLevel = block.level - 1;
            continue;
        }
        const bool continuesList = block.kind == ContentKind::ListItem && previous == ContentKind::ListItem;
        const bool continuesTable = block.kind == ContentKind::TableRow && previous == ContentKind::TableRow && !block.firstRow;
        // Consecutive list items, and rows of the same table, follow each other without a blank
        // line; a firstRow always starts a new table.
        if (!continuesList && !continuesTable) out += QLatin1Char('\n');
        switch (block.kind) {
        case ContentKind::Heading:
            out += QString(qBound(2, block.level - titleLevel, 6), QLatin1Char('#')) + QLatin1Char(' ')
                + QString(block.text).replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char('\n');
            break;
        case ContentKind::Paragraph:
            out += markdownLines(block.text) + QLatin1Char('\n');
            break;
        case ContentKind::ListItem:
            // Continuation lines are indented two spaces so they stay inside the item.
            out += QStringLiteral("- ") + markdownLines(block.text).replace(QLatin1Char('\n'), QStringLiteral("\n  "))
                + QLatin1Char('\n');
            break;
        case ContentKind::TableRow:
            out += markdownRow(block.cells) + QLatin1Char('\n');
            if (block.firstRow) {
                QStringList rule;
                // The separator row has one "---" per cell of the first row.
                for (qsizetype i = 0; i < block.cells.size(); ++i) rule.append(QStringLiteral("---"));
                out += markdownRow(rule) + QLatin1Char('\n');
            }
            break;
        case ContentKind::Preformatted:
            // Preformatted text goes into the fence unescaped.
            out += QStringLiteral("```\n") + block.text + QStringLiteral("\n```\n");
            break;
        }
        previous = block.kind;
    }
    return out;
}

} // namespace kelvora::epubContent
