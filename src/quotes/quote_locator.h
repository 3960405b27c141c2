#pragma once

#include "booktext/page_comparison.h"
#include "storage/source.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QPdfDocument;

namespace kelvora {

// Where a quote was found in the local PDF. At most one of `verified` and
// `partial` is set; with neither, `page` is only a candidate.
struct PageMatch {
    int page = 1;             // 1-based
    bool verified = false;    // the whole quote is on this page (or runs on into the next)
    bool partial = false;     // at least two of its 20-character pieces are on this page, or the
                              // page's text was recognised locally and holds it with a few
                              // characters differing (see recognised_match.h)
    bool recognised = false;  // found in a text recognised locally (the page's, or the next's
                              // for a quote across a break)

    bool operator==(const PageMatch&) const = default;
};

// The found characters of one page: their range in the page's extracted text
// and the outlines QtPdf gives for them, in page points (origin top left).
struct PageHighlight {
    int page = 0;             // 1-based
    qsizetype start = 0;
    qsizetype length = 0;
    QList<QPolygonF> polygons;
};

// A location with what to highlight: the quote on one page, on both pages
// of a break, or the pieces found on a partial page; nothing for a candidate.
struct QuoteLocation {
    PageMatch match;
    QList<PageHighlight> highlights;
    // The QtPdf document the highlights were outlined in, living on the
    // caller's thread; none when nothing was to be outlined. A view shows it
    // instead of opening the file again.
    std::shared_ptr<QPdfDocument> document;
};

inline const QString identityMismatchText =
    QStringLiteral("当前 PDF 与入库原书不一致，无法作为该引用的出处。请重新关联原始文件。");

// The pages read first: each of `pdfPages` with its neighbours, inside
// 1 … pageCount, distinct and ascending.
QList<int> candidatePages(const QList<int>& pdfPages, int pageCount);

// The distinct complete 20-character pieces of a normalised quote, and how
// many of them a normalised page text contains.
QSet<QString> quotePieces(const QString& normalizedQuote);
int score(const QString& normalizedPageText, const QSet<QString>& pieces);

// The location rule over comparable pages (both text orders of each, in
// comparison form). `pages` maps a candidate page (1-based) to its texts:
// an exact match on one candidate, then across a break between two
// candidates, then (partial) a close match on a recognised candidate or
// across a break between two, then the best score of at least 2.
std::optional<PageMatch> matchOnCandidates(const QMap<int, ComparablePage>& pages, const QList<int>& candidates,
                                           const QString& normalizedQuote);
// The rest of the rule once the candidates gave nothing: every other page of
// `pages` (page 1 first), one at a time, for an exact match; then the closest
// match on a recognised one; then the best score; then the first source page
// inside the book, else page 1.
PageMatch matchBeyond(const QList<ComparablePage>& pages, const QList<int>& pdfPages, const QList<int>& candidates,
                      const QString& normalizedQuote);
// The whole rule over every page of a book.
PageMatch matchInBook(const QList<ComparablePage>& pages, const QList<int>& pdfPages, const QString& normalizedQuote);

// A match found elsewhere (a check on arrival) made ready to show: what to
// highlight on its page, found in QtPdf's text of that page (and the next
// for a quote across a break). No digest, no search through the book.
QCoro::Task<QuoteLocation> outlineMatch(QString path, QString quote, PageMatch match);
// The same for a match on a page recognised locally: `boxes` (the words that
// hold the quote, see recognisedWordBoxes) are what is marked; the document
// is opened for the view only.
QCoro::Task<QuoteLocation> outlineRecognised(QString path, PageMatch match, QList<QRectF> boxes);

// Every occurrence of a search query on `page` (1-based) of the PDF at
// `path`, found in QtPdf's own text of the page by the shelf search's rule
// (searchText::findAllInPage) and outlined there: one highlight per
// occurrence, in page order. Read on workers.
QCoro::Task<QList<PageHighlight>> outlineOccurrences(QString path, int page, QString query);

// Thrown by findQuote when `stillWanted` says nobody waits for the answer.
struct QuoteSearchAbandoned : std::exception {
    const char* what() const noexcept override { return "quote search abandoned"; }
};

// Finds `quote` in the PDF at `path` after proving the file is the book's
// indexed file (its digest, streamed on a worker). Candidate pages around
// the source's pages are read first; the whole document only when they give
// nothing. Every page text is read on a worker. Throws UserError with
// identityMismatchText when the digest differs, FileSystemError when the file
// is missing or unreadable, FormatError when it is not a PDF the engine reads.
// Page texts come from Poppler; only the outlines of the found page from
// QtPdf. `stillWanted`, when given, is asked before each page of a scan over
// the whole document: once it says no, the search stops with
// QuoteSearchAbandoned.
QCoro::Task<QuoteLocation> findQuote(QString path, Source source, QString quote,
                                     std::function<bool()> stillWanted = {});
QCoro::Task<PageMatch> locateQuote(QString path, Source source, QString quote);

} // namespace kelvora
