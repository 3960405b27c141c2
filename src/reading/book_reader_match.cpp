// The reader at a search's occurrences: the page, every occurrence of the
// query highlighted on it, and the one the search stands at set apart.
#include "reading/book_reader.h"

#include "reading/pdf_view.h"
#include "quotes/quote_locator.h"
#include "booktext/search_text.h"

#include <QPointer>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace kelvora {

// The outlines of a page's occurrences come from QtPdf on workers; a later
// request or a closed reader drops them.
struct MatchRun {
    static QCoro::Task<void> outline(QPointer<BookReader> reader, int run, QString path, QString query, int page,
                                     int current)
    {
        QList<PageHighlight> found;
        try {
            found = co_await outlineOccurrences(path, page, query);
        } catch (...) {
            // Shown without a highlight.
        }
        if (!reader || reader->m_matchRun != run) co_return;
        if (found.isEmpty()) {
            // QtPdf's text of the page may run in another order than the
            // text the search found it in (cells of a table, two columns):
            // the query is then marked as a quote would be, by its pieces.
            const PageMatch onPage{page, true, false};
            try {
                const QuoteLocation location = co_await outlineMatch(path, query, onPage);
                found = location.highlights;
            } catch (...) {
            }
            if (!reader || reader->m_matchRun != run) co_return;
            QList<PdfView::Highlight> pieces;
            for (const PageHighlight& h : found) pieces.append(PdfView::Highlight{h.page, h.polygons, false});
            reader->m_pdfView->setHighlights(pieces);
            if (!pieces.isEmpty()) reader->m_pdfView->revealHighlight();
            Q_EMIT reader->matchShown();
            co_return;
        }
        QList<PdfView::Highlight> marks;
        for (const PageHighlight& h : found) marks.append(PdfView::Highlight{h.page, h.polygons, false});
        reader->m_pdfView->setHighlights(marks);
        reader->m_marked = std::make_pair(page, query);
        reader->markPdfOccurrence(current);
        Q_EMIT reader->matchShown();
    }
};

void BookReader::showOccurrences(int page, const QString& query, int current)
{
    m_match = AskedOccurrences{page, query, current};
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
    const AskedOccurrences asked = *m_match;
    m_match.reset();
    const int page = std::clamp(asked.page, 1, m_pageCount);
    const bool marked = m_marked && m_marked->first == page && m_marked->second == asked.query;
    if (!m_pdf) {
        if (m_page != page) go(page);
        markTextOccurrences(page, asked.query, asked.current);
        Q_EMIT matchShown();
        return;
    }
    if (marked) {
        // The page's occurrences are outlined already: the mark moves.
        markPdfOccurrence(asked.current);
        Q_EMIT matchShown();
        return;
    }
    m_marked.reset();
    m_pdfView->setHighlights({});
    go(page);
    MatchRun::outline(QPointer<BookReader>(this), m_matchRun, m_book.path, asked.query, page, asked.current);
}

void BookReader::markPdfOccurrence(int current)
{
    QList<PdfView::Highlight> marks = m_pdfView->highlights();
    if (marks.isEmpty()) return;
    const int at = std::clamp(current, 0, int(marks.size()) - 1);
    for (int i = 0; i < marks.size(); ++i) marks[i].current = i == at;
    m_pdfView->setHighlights(marks);
    m_pdfView->revealHighlight(at);
}

void BookReader::markTextOccurrences(int page, const QString& query, int current)
{
    // The page as the view holds it (showTextPage writes line ends as "\n").
    QString shown = m_textPages.value(page - 1);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QList<searchText::Range> found = searchText::findAllInPage(shown, query);
    m_marked = std::make_pair(page, query);
    if (found.isEmpty()) {
        m_textView->setExtraSelections({});
        return;
    }
    const int at = std::clamp(current, 0, int(found.size()) - 1);
    QList<QTextEdit::ExtraSelection> marks;
    for (int i = 0; i < found.size(); ++i) {
        // An occurrence across a line break is marked line by line: a mark
        // over the break would paint the end of the line as a blank box.
        const qsizetype end = found[i].start + found[i].length;
        qsizetype from = found[i].start;
        while (from < end) {
            while (from < end && shown.at(from).isSpace()) ++from;
            qsizetype to = from;
            while (to < end && shown.at(to) != u'\n') ++to;
            qsizetype last = to;
            while (last > from && shown.at(last - 1).isSpace()) --last;
            if (last > from) {
                QTextEdit::ExtraSelection mark;
                mark.cursor = QTextCursor(m_textView->document());
                mark.cursor.setPosition(int(from));
                mark.cursor.setPosition(int(last), QTextCursor::KeepAnchor);
                mark.format.setBackground(i == at ? PdfView::currentMarkerColour() : PdfView::markerColour());
                mark.format.setProperty(occurrenceProperty, i);
                marks.append(mark);
            }
            from = to;
        }
    }
    m_textView->setExtraSelections(marks);
    QTextCursor cursor(m_textView->document());
    cursor.setPosition(int(found[at].start + found[at].length));
    m_textView->setTextCursor(cursor);
    m_textView->ensureCursorVisible();
}

} // namespace kelvora
