#include "quotes/quote_locator.h"

#include "core/digests.h"
#include "core/errors.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "booktext/pdf_page_texts.h"
#include "booktext/search_text.h"
#include "quotes/recognised_match.h"

#include <QFileInfo>
#include <QMap>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QThread>

#include <algorithm>
#include <memory>

namespace kelvora {
namespace {

constexpr int pieceLength = 20;
constexpr int shortestVerifiable = 6;
// Pages read per worker call in a scan through the whole book.
constexpr int scanBatch = 64;

using Document = std::shared_ptr<QPdfDocument>;

// A page's text in comparison form, with each kept character's index in the
// text PDFium extracted (which is also its character index on the page).
struct PageText {
    QString text;
    QList<qsizetype> positions;
};

// Opens the file on a worker and hands the document to `owner`'s thread,
// where the last holder closes it, whichever way the search ends.
Document openPdf(QString path, QThread* owner)
{
    auto* document = new QPdfDocument(nullptr);
    const QPdfDocument::Error error = document->load(path);
    if (error != QPdfDocument::Error::None) {
        delete document;
        if (error == QPdfDocument::Error::FileNotFound || !QFileInfo(path).isFile()) {
            throw FileSystemError(QStringLiteral("cannot open %1: no such file").arg(path));
        }
        throw FormatError(QStringLiteral("cannot read %1 as a PDF (error %2)").arg(path).arg(int(error)));
    }
    document->moveToThread(owner);
    return Document(document);
}

PageText readPage(Document document, int page)
{
    PageText result;
    result.text = normalize(document->getAllText(page - 1).text(), result.positions);
    return result;
}

QList<PageHighlight> outlineHighlights(Document document, QList<PageHighlight> highlights)
{
    for (PageHighlight& h : highlights) {
        h.polygons = document->getSelectionAtIndex(h.page - 1, h.start, h.length).bounds();
    }
    return highlights;
}

// Characters [from, to) of a page's comparison form as a range of its
// extracted text: from the first kept character to the last, so punctuation
// inside the found text is covered and nothing around it.
PageHighlight rangeOf(int page, const PageText& text, qsizetype from, qsizetype to)
{
    const qsizetype first = text.positions[from];
    const qsizetype last = text.positions[to - 1];
    return PageHighlight{page, first, last - first + 1, {}};
}

// The pieces found on a page, one range per run of pieces that follow one
// another in the page text.
QList<PageHighlight> pieceRanges(int page, const PageText& text, const QSet<QString>& pieces)
{
    QMap<qsizetype, qsizetype> found;   // start → end in the comparison form
    for (const QString& piece : pieces) {
        const qsizetype at = text.text.indexOf(piece);
        if (at >= 0) found.insert(at, at + piece.size());
    }
    QList<PageHighlight> ranges;
    qsizetype runStart = -1;
    qsizetype runEnd = -1;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        if (runStart >= 0 && it.key() <= runEnd) {
            runEnd = std::max(runEnd, it.value());
            continue;
        }
        if (runStart >= 0) ranges.append(rangeOf(page, text, runStart, runEnd));
        runStart = it.key();
        runEnd = it.value();
    }
    if (runStart >= 0) ranges.append(rangeOf(page, text, runStart, runEnd));
    return ranges;
}

QCoro::Task<QuoteLocation> outlined(Document document, QuoteLocation location)
{
    if (!location.highlights.isEmpty()) {
        QList<PageHighlight> ranges = location.highlights;
        location.highlights = co_await onWorker(nullptr, &outlineHighlights, std::move(document), std::move(ranges));
    }
    co_return location;
}

// The pieces of `wanted` a page holds, for a quote that was found in
// Poppler's reading order while the drawing engine's text runs in content
// order (cells of a table, two columns): short pieces, so each line shows.
QList<PageHighlight> looseRanges(int page, const PageText& text, const QString& wanted)
{
    constexpr qsizetype looseLength = 8;
    QSet<QString> pieces;
    for (qsizetype at = 0; at < wanted.size(); at += looseLength) {
        pieces.insert(wanted.mid(at, std::min(looseLength, wanted.size() - at)));
    }
    return pieceRanges(page, text, pieces);
}

// The ranges to mark for a match, found again in QtPdf's own text of the
// page (and the next, for a quote across a break): the engine that draws the
// page gives the outlines. Nothing to mark when its text differs too much.
QList<PageHighlight> rangesFor(Document document, PageMatch match, QString wanted)
{
    if (!match.verified && !match.partial) return {};
    const PageText text = readPage(document, match.page);
    if (match.partial) return pieceRanges(match.page, text, quotePieces(wanted));
    const qsizetype at = text.text.indexOf(wanted);
    if (at >= 0) return {rangeOf(match.page, text, at, at + wanted.size())};
    if (match.page < document->pageCount()) {
        // Across the break: the longest head of the quote this page holds
        // (a longer one would run past the page's end) and the rest at the
        // top of the next, whatever running foot and head lie between.
        const PageText next = readPage(document, match.page + 1);
        for (qsizetype split = wanted.size() - 1; split >= 1; --split) {
            const qsizetype head = text.text.lastIndexOf(wanted.left(split));
            if (head < 0) continue;
            const qsizetype tail = next.text.indexOf(wanted.mid(split));
            if (tail < 0) break;
            return {rangeOf(match.page, text, head, head + split),
                    rangeOf(match.page + 1, next, tail, tail + wanted.size() - split)};
        }
    }
    return looseRanges(match.page, text, wanted);
}

// The ranges of a page's extracted text where a search query stands.
QList<PageHighlight> occurrenceRanges(Document document, int page, QString query)
{
    QList<PageHighlight> ranges;
    if (page < 1 || page > document->pageCount()) return ranges;
    const QString text = document->getAllText(page - 1).text();
    for (const searchText::Range& r : searchText::findAllInPage(text, query)) {
        ranges.append(PageHighlight{page, r.start, r.length, {}});
    }
    return ranges;
}

// The pages read around the candidates: their running heads and feet are
// told from the neighbours two pages either side.
QList<int> candidatesWithContext(QList<int> pdfPages, int pageCount)
{
    QList<int> pages;
    for (const int page : candidatePages(pdfPages, pageCount)) {
        for (int near = page - 2; near <= page + 2; ++near) {
            if (near >= 1 && near <= pageCount) pages.append(near);
        }
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

QMap<int, PdfPageText> bothOrders(const PdfPages& read)
{
    QMap<int, PdfPageText> pages;
    for (auto it = read.texts.cbegin(); it != read.texts.cend(); ++it) {
        pages.insert(it.key(), PdfPageText{it.value(), read.readingTexts.value(it.key()), read.contentTexts.value(it.key())});
    }
    return pages;
}

// The candidate pages and their neighbours, read and made comparable on
// the worker.
struct CandidateTexts {
    int pageCount = 0;
    QMap<int, PdfPageText> read;
    QMap<int, ComparablePage> pages;
};

CandidateTexts readCandidates(QString path, QList<int> pdfPages)
{
    const std::function<QList<int>(int)> choose =
        std::bind(&candidatesWithContext, pdfPages, std::placeholders::_1);
    const PdfPages read = readPdfPages(path, choose);
    CandidateTexts out{read.pageCount, bothOrders(read), {}};
    out.pages = comparablePages(out.read);
    return out;
}

QList<int> fixedPages(QList<int> pages, int) { return pages; }

QMap<int, PdfPageText> readSome(QString path, QList<int> pages)
{
    const std::function<QList<int>(int)> choose = std::bind(&fixedPages, std::move(pages), std::placeholders::_1);
    return bothOrders(readPdfPages(path, choose));
}

QList<ComparablePage> comparableScan(QMap<int, PdfPageText> pages)
{
    return comparablePages(pages).values();
}

} // namespace

QList<int> candidatePages(const QList<int>& pdfPages, int pageCount)
{
    QList<int> candidates;
    for (const int p : pdfPages) {
        for (const int c : {p - 1, p, p + 1}) {
            if (c >= 1 && c <= pageCount) candidates.append(c);
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

QSet<QString> quotePieces(const QString& normalizedQuote)
{
    QSet<QString> pieces;
    for (qsizetype at = 0; at + pieceLength <= normalizedQuote.size(); at += pieceLength) {
        pieces.insert(normalizedQuote.mid(at, pieceLength));
    }
    return pieces;
}

int score(const QString& normalizedPageText, const QSet<QString>& pieces)
{
    int count = 0;
    for (const QString& piece : pieces) {
        if (normalizedPageText.contains(piece)) ++count;
    }
    return count;
}

std::optional<PageMatch> matchOnCandidates(const QMap<int, ComparablePage>& pages, const QList<int>& candidates,
                                           const QString& wanted)
{
    const auto recognised = [&pages](int page) { return pages.value(page).recognised; };
    const bool verifiable = wanted.size() >= shortestVerifiable;
    if (verifiable) {
        // Exact, on one candidate page.
        for (const int page : candidates) {
            if (pages.value(page).contains(wanted)) return PageMatch{page, true, false, recognised(page)};
        }
        // Exact, running from one candidate page into the next.
        for (const int page : candidates) {
            if (!candidates.contains(page + 1)) continue;
            if (runsAcross(pages.value(page), pages.value(page + 1), wanted)) {
                return PageMatch{page, true, false, recognised(page) || recognised(page + 1)};
            }
        }
    }
    // Close, on a candidate whose text was recognised locally, or across the
    // break between two such.
    QList<NumberedPage> numbered;
    for (const int page : candidates) {
        const auto found = pages.constFind(page);
        if (found != pages.cend()) numbered.append({page, &found.value()});
    }
    if (std::optional<int> page = closestRecognisedPage(numbered, wanted)) return PageMatch{*page, false, true, true};
    if (std::optional<int> page = closestRecognisedBreak(numbered, wanted)) return PageMatch{*page, false, true, true};
    // Pieces, on the best candidate: the first of the highest score.
    const QSet<QString> pieces = quotePieces(wanted);
    int bestPage = 0;
    int bestScore = -1;
    for (const int page : candidates) {
        const int s = pages.value(page).score(pieces);
        if (s > bestScore) {
            bestScore = s;
            bestPage = page;
        }
    }
    if (bestScore >= 2) return PageMatch{bestPage, false, true, recognised(bestPage)};
    return std::nullopt;
}

PageMatch matchInBook(const QList<ComparablePage>& pages, const QList<int>& pdfPages, const QString& wanted)
{
    const int pageCount = static_cast<int>(pages.size());
    const QList<int> candidates = candidatePages(pdfPages, pageCount);
    QMap<int, ComparablePage> kept;
    for (const int page : candidates) kept.insert(page, pages[page - 1]);
    if (std::optional<PageMatch> found = matchOnCandidates(kept, candidates, wanted)) return *found;
    return matchBeyond(pages, pdfPages, candidates, wanted);
}

PageMatch matchBeyond(const QList<ComparablePage>& pages, const QList<int>& pdfPages, const QList<int>& candidates,
                      const QString& wanted)
{
    const bool verifiable = wanted.size() >= shortestVerifiable;
    const QSet<QString> pieces = quotePieces(wanted);
    // Candidates scored below 2 (else the candidates had answered), so any
    // page beyond them with a higher score, at least 2, is better.
    int bestScore = 1;
    int bestPage = 0;
    QList<NumberedPage> recognisedPages;
    for (int page = 1; page <= pages.size(); ++page) {
        if (candidates.contains(page)) continue;
        const ComparablePage& text = pages[page - 1];
        if (verifiable && text.contains(wanted)) return PageMatch{page, true, false, text.recognised};
        if (text.recognised) recognisedPages.append({page, &text});
        const int s = text.score(pieces);
        if (s > bestScore) {
            bestScore = s;
            bestPage = page;
        }
    }
    // Close, on a page recognised locally (one at a time, as the exact match).
    if (std::optional<int> page = closestRecognisedPage(recognisedPages, wanted)) {
        return PageMatch{*page, false, true, true};
    }
    if (bestPage > 0) return PageMatch{bestPage, false, true, pages[bestPage - 1].recognised};
    // Nothing found: the first source page inside the document.
    for (const int p : pdfPages) {
        if (p <= pages.size()) return PageMatch{p, false, false};
    }
    return PageMatch{1, false, false};
}

QCoro::Task<QuoteLocation> outlineMatch(QString path, QString quote, PageMatch match)
{
    QuoteLocation location{match, {}, {}};
    if (!match.verified && !match.partial) co_return location;
    QThread* const here = QThread::currentThread();
    const Document document = co_await onWorker(nullptr, &openPdf, path, here);
    location.document = document;
    const QString wanted = normalize(quote);
    location.highlights = co_await onWorker(nullptr, &rangesFor, document, match, wanted);
    co_return co_await outlined(document, std::move(location));
}

QCoro::Task<QuoteLocation> outlineRecognised(QString path, PageMatch match, QList<QRectF> boxes)
{
    QuoteLocation location{match, {}, {}};
    QThread* const here = QThread::currentThread();
    location.document = co_await onWorker(nullptr, &openPdf, path, here);
    if (!boxes.isEmpty()) {
        PageHighlight marked{match.page, 0, 0, {}};
        for (const QRectF& box : boxes) marked.polygons.append(QPolygonF(box));
        location.highlights.append(std::move(marked));
    }
    co_return location;
}

QCoro::Task<QList<PageHighlight>> outlineOccurrences(QString path, int page, QString query)
{
    QThread* const here = QThread::currentThread();
    const Document document = co_await onWorker(nullptr, &openPdf, path, here);
    QList<PageHighlight> ranges = co_await onWorker(nullptr, &occurrenceRanges, document, page, query);
    if (ranges.isEmpty()) co_return ranges;
    co_return co_await onWorker(nullptr, &outlineHighlights, document, std::move(ranges));
}

QCoro::Task<QuoteLocation> findQuote(QString path, Source source, QString quote, std::function<bool()> stillWanted)
{
    const QString expected = source.book.contentHash();
    if (!expected.isEmpty()) {
        const QString digest = co_await sha256HexOfFileAsync(path);
        if (digest != expected) throw UserError(identityMismatchText);
    }
    const QList<int> sourcePages = source.pdfPages();
    const QString wanted = normalize(quote);

    // The candidate pages first; the page texts come from Poppler (see
    // pdf_page_texts.h), only the found page's outlines from QtPdf.
    const CandidateTexts candidateTexts = co_await onWorker(nullptr, &readCandidates, path, sourcePages);
    const QList<int> candidates = candidatePages(sourcePages, candidateTexts.pageCount);
    if (std::optional<PageMatch> found = matchOnCandidates(candidateTexts.pages, candidates, wanted)) {
        const PageMatch match = *found;
        co_return co_await outlineMatch(path, quote, match);
    }

    // Every other page, in batches: between two the pane can say it closed
    // (asked here, on its own thread). Each batch opens its own document.
    QMap<int, PdfPageText> pages = candidateTexts.read;
    int next = 1;
    while (next <= candidateTexts.pageCount) {
        if (stillWanted && !stillWanted()) throw QuoteSearchAbandoned();
        QList<int> batch;
        for (; next <= candidateTexts.pageCount && batch.size() < scanBatch; ++next) {
            if (!pages.contains(next)) batch.append(next);
        }
        if (batch.isEmpty()) continue;
        const QMap<int, PdfPageText> read = co_await onWorker(nullptr, &readSome, path, batch);
        pages.insert(read);
    }
    // A page the reading skipped counts as one without text.
    for (int page = 1; page <= candidateTexts.pageCount; ++page) {
        if (!pages.contains(page)) pages.insert(page, PdfPageText{});
    }
    const QList<ComparablePage> book = co_await onWorker(nullptr, &comparableScan, std::move(pages));
    // Once more before the outlines, which read the found page with QtPdf.
    if (stillWanted && !stillWanted()) throw QuoteSearchAbandoned();
    const PageMatch match = matchBeyond(book, sourcePages, candidates, wanted);
    co_return co_await outlineMatch(path, quote, match);
}

QCoro::Task<PageMatch> locateQuote(QString path, Source source, QString quote)
{
    std::function<bool()> alwaysWanted;   // named: no temporary inside the co_await
    const QuoteLocation location =
        co_await findQuote(std::move(path), std::move(source), std::move(quote), std::move(alwaysWanted));
    co_return location.match;
}

}  // namespace kelvora
