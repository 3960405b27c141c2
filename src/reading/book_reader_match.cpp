// The reader at a found passage: the page, and the passage highlighted on it.
#include "reading/book_reader.h"

#include "reading/pdf_view.h"
#include "reading/quote_locator.h"
#include "reading/search_text.h"

#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>

namespace kelvora {

// The outlines of a match on a PDF page come from QtPdf on workers; a later
// match or a closed reader drops them.
struct MatchRun {
    static QCoro::Task<void> outline(QPointer<BookReader> reader, int run, QString path, QString text, int page)
    {
        QuoteLocation location;
        try {
            location = co_await outlineMatch(path, text, PageMatch{page, true, false});
        } catch (...) {
            // Shown without a highlight.
        }
        if (!reader || reader->m_matchRun != run) co_return;
        QList<PdfView::Highlight> marks;
        for (const PageHighlight& h : location.highlights) marks.append(PdfView::Highlight{h.page, h.polygons});
        reader->m_pdfView->setHighlights(marks);
        if (!marks.isEmpty()) reader->m_pdfView->revealHighlight();
        Q_EMIT reader->matchShown();
    }
};

void BookReader::showMatch(int page, const QString& text)
{
    m_match = std::make_pair(page, text);
    ++m_matchRun;
    const bool shown = m_pdf ? m_restored : m_loaded;
    if (shown) {
        applyMatch();
        return;
    }
    // A PDF's saved view goes on after loading: the match comes after it.
    connect(this, m_pdf ? &BookReader::restored : &BookReader::loaded, this, &BookReader::applyMatch,
            Qt::SingleShotConnection);
}

void BookReader::applyMatch()
{
    if (!m_match || m_pageCount == 0) {
        m_match.reset();
        Q_EMIT matchShown();
        return;
    }
    const auto [asked, text] = *m_match;
    m_match.reset();
    const int page = std::clamp(asked, 1, m_pageCount);
    go(page);
    if (m_pdf) {
        MatchRun::outline(QPointer<BookReader>(this), m_matchRun, m_book.path, text, page);
        return;
    }
    // The page as the view holds it (showTextPage writes line ends as "\n").
    QString shown = m_textPages.value(page - 1);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (const std::optional<searchText::Range> found = searchText::findInPage(shown, text)) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(m_textView->document());
        mark.cursor.setPosition(int(found->start));
        mark.cursor.setPosition(int(found->start + found->length), QTextCursor::KeepAnchor);
        mark.format.setBackground(PdfView::markerColour());
        m_textView->setExtraSelections({mark});
        QTextCursor at(m_textView->document());
        at.setPosition(int(found->start + found->length));
        m_textView->setTextCursor(at);
        m_textView->ensureCursorVisible();
    }
    Q_EMIT matchShown();
}

} // namespace kelvora
