// How the reader follows its PDF view: the saved view put back once the
// pages are known, the page the view shows, the refit to a new width, and the
// view captured for the reading record.
#include "reading/book_reader.h"

#include "reading/pdf_view.h"
#include "reading/reader_toolbar.h"

#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kelvora {

void BookReader::pdfReady()
{
    m_restoring = true;
    m_pageCount = m_pdfView->pageCount();
    m_page = std::clamp(m_page, 1, m_pageCount);
    m_tools->pageField->setText(QString::number(m_page));
    m_viewerReady = true;
    render();
    finishLoading();
    // Page sizes are known once ready; the saved view goes on at the next
    // frame, and the restore ends one frame later.
    QTimer::singleShot(0, this, [this] {
        const ReadingPosition& p = m_position;
        if (p.zoom && p.centerX && p.centerY) {
            const double viewport = m_pdfView->viewportSize().width();
            const double document = m_pdfView->documentSize().width();
            const double zoom = restoredReadingZoom(p.viewportWidth, p.zoom, document, viewport);
            const double x = sameViewportWidth(p.viewportWidth, viewport) ? *p.centerX : document / 2;
            m_pdfView->setView(QPointF(x, *p.centerY), zoom);
        }
        QTimer::singleShot(0, this, [this] {
            m_restoring = false;
            if (m_pdfView->currentPage() > 0) m_page = m_pdfView->currentPage();
            m_tools->pageField->setText(QString::number(m_page));
            viewChanged();
            render();
            m_restored = true;
            Q_EMIT restored();
        });
    });
}

void BookReader::pdfPageChanged(int page)
{
    if (!m_viewerReady || m_restoring || page < 1) return;
    m_page = page;
    m_tools->pageField->setText(QString::number(page));
    viewChanged();
    render();
}

void BookReader::pdfViewSizeChanged(QSizeF now, QSizeF before, double centreYBefore)
{
    if (!before.isValid() || std::abs(now.width() - before.width()) < 0.1) return;
    if (m_restoring || !m_viewerReady) return;
    // The place is where the centre was at the old size; a run of resizes
    // keeps the first one's.
    if (!m_refitCentreY) m_refitCentreY = centreYBefore;
    // Refit to the new width once the layout has settled, keeping the place.
    QTimer::singleShot(0, this, [this, now] {
        if (m_pdfView->viewportSize() != now) return;   // a later resize refits
        const std::optional<double> centreY = std::exchange(m_refitCentreY, std::nullopt);
        if (m_restoring || !m_viewerReady || !centreY) return;
        m_pdfView->stopAnimation();
        const double document = m_pdfView->documentSize().width();
        m_pdfView->setView(QPointF(document / 2, *centreY), now.width() / document);
        viewChanged();
    });
}

void BookReader::captureView()
{
    const QRectF visible = m_pdfView->visibleRect();
    m_position.viewportWidth = m_pdfView->viewportSize().width();
    m_position.zoom = m_pdfView->zoom();
    m_position.centerX = visible.center().x();
    m_position.centerY = visible.center().y();
}

} // namespace kelvora
