#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvora::epubContent {

// One block of a content document as a reader sees it.
struct Block {
    enum class Kind { Paragraph, Heading, ListItem, TableRow, Preformatted };
    Kind kind = Kind::Paragraph;
    int level = 0;             // 1 … 6 for headings
    QString text;              // lines separated by "\n" (hard breaks); empty for table rows
    QStringList cells;         // table rows only
    bool firstRow = false;     // the first row of its table
};

struct Content {
    QList<Block> blocks;
    QStringList imageReferences;   // src / href values as written, in order
};

// The blocks of an XHTML content document: the head, scripts, styles and
// ruby annotations (<rt>, <rp>) are left out; nothing when the document is
// not well-formed or declares entities.
std::optional<Content> parse(const QByteArray& document);

// Plain text: one line per paragraph line, heading, list item and table
// row (cells separated by a tab).
QString plainText(const QList<Block>& blocks);

// Markdown under "# title": a leading heading that repeats the title is
// dropped and the headings under it keep their steps below "#" (without
// one, h1 becomes "##"); list items as "- ", table rows as "| … |".
QString markdown(const QString& title, const QList<Block>& blocks);

} // namespace kelvora::epubContent
