#include "booktext/page_comparison.h"

#include "core/text_rules.h"

#include <QRegularExpression>

#include <algorithm>

namespace kelvora {
namespace {

// Lines looked at from each edge of a page for its running heads and feet: a
// title, a section mark and a page number at the top; a book's title, a
// copyright line and margin notes at the bottom. Only lines that repeat on
// a neighbour's edge, carry the page's number or are bare page numbers are
// taken off.
constexpr qsizetype edgeDepth = 6;
// A running head that carries the page number is a short line; a longer
// one holding a number is body text.
constexpr qsizetype longestFolioLine = 40;

// The non-empty lines of a page in comparison form, top first.
QStringList comparedLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString compared = normalize(line);
        if (!compared.isEmpty()) lines.append(std::move(compared));
    }
    return lines;
}

// A line with its numbers masked: "第3章引言15" on one page and
// "第3章引言17" two pages on are the same running head.
QString maskedDigits(QString line)
{
    for (QChar& c : line) {
        if (c.isDigit()) c = QLatin1Char('#');
    }
    return line;
}

bool isPageNumber(const QString& line)
{
    static const QString roman = QStringLiteral("ivxlcdm");
    if (line.size() > 6) return false;
    const bool digits = std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.isDigit(); });
    const bool numeral = std::all_of(line.cbegin(), line.cend(), [](QChar c) { return roman.contains(c); });
    return digits || numeral;
}

// The numbers a running head may carry as its page number: at the start
// or the end of the line ("10 使用 TeX", "从键盘输入 9"). A number inside a
// line is body text.
QList<int> edgeNumbersIn(const QString& line)
{
    static const QRegularExpression leading(QStringLiteral("^[0-9]{1,4}(?![0-9])"));
    static const QRegularExpression trailing(QStringLiteral("(?<![0-9])[0-9]{1,4}$"));
    QList<int> numbers;
    for (const QRegularExpression* edge : {&leading, &trailing}) {
        const QRegularExpressionMatch m = edge->match(line);
        if (m.hasMatch()) numbers.append(m.captured().toInt());
    }
    return numbers;
}

QStringList edgeLines(const QStringList& lines)
{
    const qsizetype n = lines.size();
    if (n <= 2 * edgeDepth) return lines;
    return lines.mid(0, edgeDepth) + lines.mid(n - edgeDepth);
}

// What the neighbours' edges say: their lines with numbers masked, and the
// page number each of their numbers would give this page.
struct NeighbourEdges {
    QSet<QString> masked;
    QSet<int> folios;
};

NeighbourEdges edgesOf(const QList<NeighbourPage>& neighbours)
{
    NeighbourEdges edges;
    for (const NeighbourPage& neighbour : neighbours) {
        for (const QString& line : edgeLines(comparedLines(*neighbour.layout))) {
            edges.masked.insert(maskedDigits(line));
            if (line.size() > longestFolioLine) continue;
            for (const int number : edgeNumbersIn(line)) edges.folios.insert(number - neighbour.distance);
        }
    }
    return edges;
}

bool isRunning(const QString& line, const NeighbourEdges& edges)
{
    if (isPageNumber(line) || edges.masked.contains(maskedDigits(line))) return true;
    if (line.size() > longestFolioLine) return false;
    const QList<int> numbers = edgeNumbersIn(line);
    return std::any_of(numbers.cbegin(), numbers.cend(), [&](int n) { return edges.folios.contains(n); });
}

// How many lines from the top and from the bottom of `lines` are running.
std::pair<qsizetype, qsizetype> runningEdges(const QStringList& lines, const NeighbourEdges& edges)
{
    const qsizetype n = lines.size();
    qsizetype top = 0;
    while (top < std::min(edgeDepth, n) && isRunning(lines[top], edges)) ++top;
    qsizetype bottom = 0;
    while (bottom < std::min(edgeDepth, n - top) && isRunning(lines[n - 1 - bottom], edges)) ++bottom;
    return {top, bottom};
}

// The other orders have their own lines; the running lines found in the
// layout are cut where they stand at their start or end.
QString bodyOf(QString text, const QStringList& running)
{
    bool cut = true;
    while (cut) {
        cut = false;
        for (const QString& line : running) {
            if (text.startsWith(line)) {
                text.remove(0, line.size());
                cut = true;
            }
            if (text.endsWith(line)) {
                text.chop(line.size());
                cut = true;
            }
        }
    }
    return text;
}

ComparablePage comparableOf(const PdfPageText& page, const QList<NeighbourPage>& neighbours)
{
    const QStringList lines = comparedLines(page.layout);
    const auto [top, bottom] = runningEdges(lines, edgesOf(neighbours));
    const QStringList running = lines.mid(0, top) + lines.mid(lines.size() - bottom);

    ComparablePage out;
    out.texts.append(lines.join(QString()));
    out.bodies.append(lines.mid(top, lines.size() - top - bottom).join(QString()));
    for (const QString* other : {&page.reading, &page.content}) {
        QString text = normalize(*other);
        if (text.isEmpty() || out.texts.contains(text)) continue;
        out.bodies.append(bodyOf(text, running));
        out.texts.append(std::move(text));
    }
    return out;
}

int scoreOf(const QString& text, const QSet<QString>& pieces)
{
    int count = 0;
    for (const QString& piece : pieces) {
        if (text.contains(piece)) ++count;
    }
    return count;
}

} // namespace

bool ComparablePage::contains(const QString& wanted) const
{
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString& text) { return text.contains(wanted); });
}

int ComparablePage::score(const QSet<QString>& pieces) const
{
    int best = 0;
    for (const QString& text : texts) best = std::max(best, scoreOf(text, pieces));
    return best;
}

QStringList runningLines(const QString& layout, const QList<NeighbourPage>& neighbours)
{
    const QStringList lines = comparedLines(layout);
    const auto [top, bottom] = runningEdges(lines, edgesOf(neighbours));
    return lines.mid(0, top) + lines.mid(lines.size() - bottom);
}

QMap<int, ComparablePage> comparablePages(const QMap<int, PdfPageText>& pages)
{
    QMap<int, ComparablePage> out;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        QList<NeighbourPage> neighbours;
        for (const int distance : {-2, -1, 1, 2}) {
            const auto found = pages.constFind(it.key() + distance);
            if (found != pages.cend()) neighbours.append({&found->layout, distance});
        }
        out.insert(it.key(), comparableOf(it.value(), neighbours));
    }
    return out;
}

QList<ComparablePage> comparablePages(const QStringList& layout, const QStringList& reading,
                                      const QStringList& content)
{
    QList<ComparablePage> out;
    out.reserve(layout.size());
    const qsizetype n = layout.size();
    for (qsizetype i = 0; i < n; ++i) {
        QList<NeighbourPage> neighbours;
        for (const int distance : {-2, -1, 1, 2}) {
            const qsizetype near = i + distance;
            if (near >= 0 && near < n) neighbours.append({&layout[near], distance});
        }
        const PdfPageText page{layout[i], i < reading.size() ? reading[i] : QString(),
                               i < content.size() ? content[i] : QString()};
        out.append(comparableOf(page, neighbours));
    }
    return out;
}

bool runsAcross(const ComparablePage& page, const ComparablePage& next, const QString& wanted)
{
    // As the pages stand (a break with nothing between), then without the
    // running lines, each order of the one followed by each of the other.
    if (!page.texts.isEmpty() && !next.texts.isEmpty() && (page.texts[0] + next.texts[0]).contains(wanted)) {
        return true;
    }
    for (const QString& end : page.bodies) {
        for (const QString& start : next.bodies) {
            if ((end + start).contains(wanted)) return true;
        }
    }
    return false;
}

} // namespace kelvora
