#include "export/quote_text.h"

#include "core/wrapped_lines.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace kelvora::quoteText {
namespace {

constexpr int longestVerseColumns = 40;

// Columns a line takes: two for a character written without spaces (a
// Chinese one is as wide as two Latin letters), one otherwise.
int columnsOf(const QString& line)
{
    int columns = 0;
    for (const QChar c : line) columns += wrappedLines::withoutSpaces(c) && !c.isLowSurrogate() ? 2 : 1;
    return columns;
}

// A line of code: it stands as a line of its own, whatever surrounds it.
bool isCodeLine(const QString& line)
{
    if (line.startsWith(QStringLiteral("  ")) || line.startsWith(u'\t')) return true;
    const QString bare = line.trimmed();
    if (bare.startsWith(u'\\') || bare.startsWith(u'%')) {
        const QString firstWord = bare.section(u' ', 0, 0);
        if (firstWord.size() == bare.size() || firstWord.contains(u'{') || firstWord.contains(u'[')) return true;
    }
    return bare.startsWith(u'#') || bare.endsWith(u'{') || bare.endsWith(u'}') || bare.endsWith(u';');
}

// A line that opens a list item.
bool isListItem(const QString& line)
{
    static const QRegularExpression item(
        QStringLiteral("^([-*+•·▪◦]\\s|\\d{1,3}[.)、．]|[（(][0-9一二三四五六七八九十]{1,3}[)）]|[一二三四五六七八九十]{1,3}、|[①-⑳])"));
    return item.match(line.trimmed()).hasMatch();
}

bool isIndented(const QString& line) { return !line.isEmpty() && line.front().isSpace(); }

// Whether the break between `before` and `after` stays.
bool breakStays(const QString& before, const QString& after)
{
    return isIndented(after) || isListItem(after) || isCodeLine(before) || isCodeLine(after);
}

QString joinedParagraph(const QStringList& lines)
{
    const bool verse = lines.size() >= 2 && isVerse(lines);
    // Runs of lines joined; a break that stays ends a run.
    QStringList runs;
    QString run;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0 && (verse || breakStays(lines[i - 1], lines[i]))) {
            runs.append(wrappedLines::joined(run).trimmed());
            run.clear();
        }
        run += run.isEmpty() ? lines[i] : u'\n' + lines[i];
    }
    runs.append(wrappedLines::joined(run).trimmed());
    return runs.join(u'\n');
}

} // namespace

bool isVerse(const QStringList& lines)
{
    if (lines.size() < 2) return false;
    int shortest = std::numeric_limits<int>::max();
    int longest = 0;
    for (const QString& line : lines) {
        const int columns = columnsOf(line.trimmed());
        shortest = std::min(shortest, columns);
        longest = std::max(longest, columns);
    }
    return longest <= longestVerseColumns && shortest * 2 >= longest;
}

QString forExport(const QString& quote)
{
    QString unified = quote;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(u'\r', u'\n');
    unified.replace(QChar(0x2028), u'\n');
    unified.replace(QChar(0x2029), u'\n');
    QStringList paragraphs;
    QStringList lines;
    const auto close = [&] {
        if (!lines.isEmpty()) paragraphs.append(joinedParagraph(lines));
        lines.clear();
    };
    for (const QString& line : unified.split(u'\n')) {
        if (line.trimmed().isEmpty()) {
            close();
        } else {
            lines.append(line);
        }
    }
    close();
    return paragraphs.join(QStringLiteral("\n\n"));
}

} // namespace kelvora::quoteText
