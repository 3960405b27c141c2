#include "reading/quote_locator.h"

#include "core/digests.h"
#include "core/errors.h"
#include "core/text_rules.h"
#include "core/worker.h"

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
// Pages read per worker call in the whole-document scan: one hop per page
// would cost more than reading a page with embedded fonts.
constexpr int scanBatch = 8;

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

QList<PageText> readPages(Document document, QList<int> pages)
{
    QList<PageText> texts;
    texts.reserve(pages.size());
    for (const int page : pages) texts.append(readPage(document, page));
    return texts;
}

QList<PageHighlight> outline(Document document, QList<PageHighlight> highlights)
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

QCoro::Task<PageText> pageText(Document document, int page)
{
    co_return co_await onWorker(nullptr, &readPage, std::move(document), page);
}

QCoro::Task<QList<PageText>> pageTexts(Document document, QList<int> pages)
{
    co_return co_await onWorker(nullptr, &readPages, std::move(document), std::move(pages));
}

QCoro::Task<QuoteLocation> outlined(Document document, QuoteLocation location)
{
    if (!location.highlights.isEmpty()) {
        QList<PageHighlight> ranges = location.highlights;
        location.highlights = co_await onWorker(nullptr, &outline, std::move(document), std::move(ranges));
    }
    co_return location;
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

QCoro::Task<QuoteLocation> findQuote(QString path, Source source, QString quote, std::function<bool()> stillWanted)
{
    const QString expected = source.book.contentHash();
    if (!expected.isEmpty()) {
        const QString digest = co_await sha256HexOfFileAsync(path);
        if (digest != expected) throw UserError(identityMismatchText);
    }

    QThread* const here = QThread::currentThread();
    const Document document = co_await onWorker(nullptr, &openPdf, path, here);
    const int pageCount = document->pageCount();

    const QList<int> sourcePages = source.pdfPages();
    const QList<int> candidates = candidatePages(sourcePages, pageCount);

    const QString wanted = normalize(quote);
    const qsizetype length = wanted.size();
    const bool verifiable = length >= shortestVerifiable;

    // Exact, on one candidate page.
    QMap<int, PageText> kept;
    for (const int page : candidates) {
        PageText text = co_await pageText(document, page);
        const qsizetype at = verifiable ? text.text.indexOf(wanted) : -1;
        if (at >= 0) {
            QuoteLocation found{PageMatch{page, true, false}, {rangeOf(page, text, at, at + length)}};
            co_return co_await outlined(document, std::move(found));
        }
        kept.insert(page, std::move(text));
    }

    // Exact, running from one candidate page into the next.
    if (verifiable) {
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            const auto next = kept.constFind(it.key() + 1);
            if (next == kept.cend()) continue;
            const qsizetype split = it->text.size();
            const qsizetype at = (it->text + next->text).indexOf(wanted);
            if (at < 0) continue;
            // A match inside one page alone was ruled out above, so it spans the break.
            QuoteLocation found{PageMatch{it.key(), true, false},
                                {rangeOf(it.key(), *it, at, split), rangeOf(next.key(), *next, 0, at + length - split)}};
            co_return co_await outlined(document, std::move(found));
        }
    }

    // Pieces, on the best candidate.
    const QSet<QString> pieces = quotePieces(wanted);
    int bestPage = 0;
    int bestScore = -1;
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        const int s = score(it->text, pieces);
        if (s > bestScore) {
            bestScore = s;
            bestPage = it.key();
        }
    }
    if (bestScore >= 2) {
        QuoteLocation found{PageMatch{bestPage, false, true}, pieceRanges(bestPage, kept.value(bestPage), pieces)};
        co_return co_await outlined(document, std::move(found));
    }

    // Every other page, one at a time.
    PageText bestText;
    bool bestOutside = false;
    int next = 1;
    while (next <= pageCount) {
        if (stillWanted && !stillWanted()) throw QuoteSearchAbandoned();
        QList<int> batch;
        for (; next <= pageCount && batch.size() < scanBatch; ++next) {
            if (!kept.contains(next)) batch.append(next);
        }
        QList<PageText> texts = co_await pageTexts(document, batch);
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const int page = batch[i];
            PageText& text = texts[i];
            const qsizetype at = verifiable ? text.text.indexOf(wanted) : -1;
            if (at >= 0) {
                QuoteLocation found{PageMatch{page, true, false}, {rangeOf(page, text, at, at + length)}};
                co_return co_await outlined(document, std::move(found));
            }
            const int s = score(text.text, pieces);
            if (s > bestScore) {
                bestScore = s;
                bestPage = page;
                bestText = std::move(text);
                bestOutside = true;
            }
        }
    }
    if (bestScore >= 2 && bestOutside) {
        QuoteLocation found{PageMatch{bestPage, false, true}, pieceRanges(bestPage, bestText, pieces)};
        co_return co_await outlined(document, std::move(found));
    }

    // Nothing found: the first source page inside the document.
    int candidate = 1;
    for (const int p : sourcePages) {
        if (p <= pageCount) {
            candidate = p;
            break;
        }
    }
    co_return QuoteLocation{PageMatch{candidate, false, false}, {}};
}

QCoro::Task<PageMatch> locateQuote(QString path, Source source, QString quote)
{
    std::function<bool()> alwaysWanted;   // named: no temporary inside the co_await
    const QuoteLocation location =
        co_await findQuote(std::move(path), std::move(source), std::move(quote), std::move(alwaysWanted));
    co_return location.match;
}

}  // namespace kelvora
