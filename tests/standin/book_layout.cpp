/*
 * Helpers that set plain text as printed pages in a fixed type area. columnsOf gives each
 * character's width, and wrapToWidth breaks text into lines of bookLineWidth columns. leaderLine
 * makes table-of-contents and index lines, and setPages groups lines into numbered pages.
 * pagesAnswering finds the body pages holding an answer's text.
 */
#include "standin/book_layout.h"

#include "core/text_rules.h"

#include <algorithm>

namespace kelvora::test {
namespace {

// Any non-space character below 128 counts, punctuation included.
bool isAsciiWordChar(QChar c) { return c.unicode() < 128 && !c.isSpace(); }

} // namespace

// Every code point from U+2E80 up counts two columns, not only ideographs.
int columnsOf(QChar c) { return c.unicode() < 0x2E80 ? 1 : 2; }

QStringList wrapToWidth(const QString& text)
{
    QStringList lines;
    QString line;
    int width = 0;
    for (const QChar c : text) {
        // When c would overflow the line, the cut moves back to the start of a trailing ASCII run
        // shorter than 20 characters, unless that run fills the whole line. For example, a full
        // line ending in " abc" followed by 'd' carries "abc" to the next line, whose width
        // restarts at 3.
        if (width + columnsOf(c) > bookLineWidth) {
            qsizetype cut = line.size();
            if (isAsciiWordChar(c)) {
                qsizetype start = line.size();
                while (start > 0 && isAsciiWordChar(line.at(start - 1))) --start;
                if (start > 0 && line.size() - start < 20) cut = start;
            }
            lines << line.left(cut).trimmed();
            line = line.mid(cut);
            width = 0;
            for (const QChar k : line) width += columnsOf(k);
        }
        line += c;
        width += columnsOf(c);
    }
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
    return lines;
}

QString leaderLine(const QString& entry, int page)
{
    int width = 0;
    for (const QChar c : entry) width += columnsOf(c);
    // The dot run fills to 66 columns but never drops below 4 dots; an entry 20 columns wide gets
    // 46 dots.
    return entry + QLatin1Char(' ') + QString(std::max(4, bookLineWidth - 6 - width), QLatin1Char('.'))
        + QLatin1Char(' ') + QString::number(page);
}

QList<standin::ParsedPage> setPages(const QString& head, const QStringList& lines, int firstIndex)
{
    QList<standin::ParsedPage> pages;
    for (qsizetype at = 0; at < lines.size(); at += bookLinesPerPage) {
        const int index = firstIndex + static_cast<int>(pages.size());
        QString text = head + QLatin1Char('\n');
        for (const QString& l : lines.mid(at, bookLinesPerPage)) text += l + QLatin1Char('\n');
        // The foot carries the 1-based page number, one more than the page's index.
        text += QString::number(index + 1) + QLatin1Char('\n');
        pages.append(standin::ParsedPage{index, text});
    }
    return pages;
}

QList<int> pagesAnswering(const DevelopmentBook& book, const QString& answer)
{
    QList<int> out;
    for (const QString& stretch : answer.split(QLatin1Char('|'))) {
        const QString wanted = normalize(stretch);
        for (int p = book.firstBodyPage; p < book.endBodyPage; ++p) {
            // Text is compared in normalized form, and each page is listed once even when several
            // stretches match it.
            if (!out.contains(p) && normalize(book.pages[p].text).contains(wanted)) out << p;
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace kelvora::test
