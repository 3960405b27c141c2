// The PDF source pane finding its quote: searched in the local file, or
// opened at once on the page a check found while the file is unchanged; then
// the page shown with the quote highlighted, or why it cannot be.
#include "reading/source_panes.h"

#include "core/errors.h"
#include "core/files.h"
#include "core/text_rules.h"
#include "core/worker.h"
#include "booktext/recognised_highlight.h"
#include "quotes/page_text_library.h"
#include "reading/pdf_view.h"
#include "quotes/quote_locator.h"
#include "reading/source_pane_run.h"
#include "storage/file_stamp.h"

#include <QPointer>

#include <functional>

namespace kelvora {

QCoro::Task<void> SourcePaneRun::locate(QPointer<ReaderPane> pane, QString path, Source source, QString quote)
{
    bool failed = false;
    try {
        // A pane closed during a scan of the whole book stops the scan.
        std::function<bool()> stillWanted = [pane] { return !pane.isNull(); };
        QuoteLocation location = co_await findQuote(path, source, quote, std::move(stillWanted));
        if (pane) pane->located(std::move(location));
    } catch (const UserError& e) {
        if (pane) pane->failedWith(e.text());
    } catch (...) {
        failed = true;
    }
    if (!failed || !pane) co_return;
    // Told apart at the moment of failing, on a worker: a file that is
    // gone, or one the engine could not read.
    const bool present = co_await onWorker(nullptr, &files::exists, path);
    if (pane) pane->failedWith(present ? ReaderPane::openFailed : ReaderPane::pdfMissing);
}

// The page a check on arrival found, opened directly while the file is
// the one that was checked (the same stamp); otherwise searched afresh.
// A page recognised on this computer has no text for the drawing engine to
// outline: the words recognised there that hold the quote are marked.
QCoro::Task<QuoteLocation> SourcePaneRun::outlineOnRecognisedPage(std::shared_ptr<PageTextLibrary> library, QString path,
                                                                Source source, QString quote, PageMatch match)
{
    QString fingerprint = source.book.contentHash();
    const QList<RecognisedWord> words = co_await library->recognisedWords(std::move(fingerprint), match.page);
    QList<QRectF> boxes = recognisedWordBoxes(words, normalize(quote));
    co_return co_await outlineRecognised(std::move(path), match, std::move(boxes));
}

QCoro::Task<void> SourcePaneRun::open(QPointer<ReaderPane> pane, QString path, Source source, QString quote,
                                      QuoteCheck checked)
{
    const FileStamp now = co_await onWorker(nullptr, &FileStamp::of, path);
    if (!pane) co_return;
    if (now != checked.stamp) {
        co_await locate(pane, path, source, quote);
        co_return;
    }
    const PageMatch match{checked.page, checked.state == QuoteCheck::State::Verified,
                          checked.state == QuoteCheck::State::Partial, checked.recognised};
    bool failed = false;
    try {
        QuoteLocation location;
        if (match.recognised && pane->m_pageTexts) {
            std::shared_ptr<PageTextLibrary> library = pane->m_pageTexts;
            location = co_await outlineOnRecognisedPage(std::move(library), path, source, quote, match);
        } else {
            location = co_await outlineMatch(path, quote, match);
        }
        if (pane) pane->located(std::move(location));
    } catch (...) {
        failed = true;
    }
    if (failed && pane) co_await locate(pane, path, source, quote);
}

void ReaderPane::located(QuoteLocation location)
{
    m_page = location.match.page;
    m_location = std::move(location);
    // The document the locator outlined the quote in is the file it proved
    // to be the book's: shown as it is, not opened again.
    if (m_location->document) {
        m_view->open(m_location->document, m_page);
    } else {
        m_view->open(m_path, m_page);
    }
    render();
    Q_EMIT settled();
}

void ReaderPane::failedWith(QString text)
{
    m_failure = std::move(text);
    render();
    Q_EMIT settled();
}

void ReaderPane::viewerReady()
{
    QList<PdfView::Highlight> marks;
    for (const PageHighlight& h : m_location->highlights) marks.append(PdfView::Highlight{h.page, h.polygons});
    m_view->setHighlights(marks);
    m_view->revealHighlight();
    m_page = m_view->currentPage();
    render();
    Q_EMIT highlighted();
}

} // namespace kelvora
