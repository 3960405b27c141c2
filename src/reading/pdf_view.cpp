/*
 * Implements PdfView's vertical page layout, background rendering and byte-bounded page cache. A
 * document is loaded or measured on a worker through m_opening; adopt then lays the pages out at
 * zoom 1, fits the width and jumps to the initial page. Every scroll, zoom or resize recomputes
 * the current page and calls renderNext, which renders the most wanted missing or stale page on a
 * one-thread pool through m_render. rendered stores that image, trims the cache and chains the
 * next render. paintEvent draws cached images, stretched when stale, then the highlights, and
 * emits viewPainted once every visible page is current.
 */
#include "reading/pdf_view.h"

#include <QPainter>
#include <QPdfDocument>
#include <QScrollBar>
#include <QThread>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace kelvora {
namespace {

// 16 << 20 is 16,777,216 pixels, about 64 MiB as RGB32.
constexpr qint64 maxPagePixels = 16ll << 20;   // larger renders are scaled on screen
const QColor backdrop(0xE6, 0xE4, 0xDD);

// A page rendered with a white background, ready to blit (PDFium leaves
// the paper transparent).
QImage renderPage(QPdfDocument* document, int page, QSize size)
{
    QPdfDocumentRenderOptions options;
    // Annotations are drawn into the page image as well.
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    const QImage drawn = document->render(page, size, options);
    // RGB32 carries no alpha: the transparent render is composited over white here.
    QImage paper(size, QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, drawn);
    return paper;
}

} // namespace

struct PdfView::Opened {
    std::shared_ptr<QPdfDocument> document;
    QList<QSizeF> pointSizes;
};

namespace {

// Loads the document on a worker and hands it to the UI thread: parsing a
// large file never stalls the window.
std::shared_ptr<PdfView::Opened> openOnWorker(QString path, QThread* uiThread)
{
    auto opened = std::make_shared<PdfView::Opened>();
    // Created without a parent so it can change threads. On failure it is deleted here, and the
    // returned Opened has a null document, which adopt treats as a failed open.
    auto* document = new QPdfDocument(nullptr);
    if (document->load(path) != QPdfDocument::Error::None || document->pageCount() < 1) {
        delete document;
        return opened;
    }
    for (int i = 0; i < document->pageCount(); ++i) opened->pointSizes.append(document->pagePointSize(i));
    // The document was created on the worker; moving it to the UI thread before handing it over
    // lets the view use it there.
    document->moveToThread(uiThread);
    // deleteLater lets the last owner's release destroy the document through its own thread's
    // event loop, whichever thread drops the pointer.
    opened->document.reset(document, [](QPdfDocument* d) { d->deleteLater(); });
    return opened;
}

// The page sizes of a document opened elsewhere, read on a worker (many
// pages take a while); the document is used by one thread at a time.
std::shared_ptr<PdfView::Opened> measureOnWorker(std::shared_ptr<QPdfDocument> document)
{
    auto opened = std::make_shared<PdfView::Opened>();
    // A null or page-less document yields an Opened without a document, so the view fails just as
    // for a bad file.
    if (!document || document->pageCount() < 1) return opened;
    for (int i = 0; i < document->pageCount(); ++i) opened->pointSizes.append(document->pagePointSize(i));
    opened->document = std::move(document);
    return opened;
}

} // namespace

PdfView::PdfView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("pdf-view"));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // The viewport keeps its size whatever the zoom: a scroll bar that came
    // and went would move the centre a view was restored to. Wide pages are
    // panned by dragging, the arrow keys or a sideways wheel.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
    // One render thread; renderNext also refuses to start a render while another is running.
    m_renderPool.setMaxThreadCount(1);
    connect(&m_render, &QFutureWatcherBase::finished, this, &PdfView::rendered);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(140);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // Setting the bar's value goes through scrollContentsBy like any other scroll, so an animation
    // updates the current page and renders.
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    // The scroll bar dragged or clicked is the user scrolling.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { userScrolls(); });
}

PdfView::~PdfView()
{
    // Both futures must finish before the members go: a running render still uses the raw document
    // pointer taken from m_document.
    m_opening.waitForFinished();
    m_render.waitForFinished();
}

void PdfView::open(const QString& path, int initialPage)
{
    // Dropping the earlier handler keeps one adopt connection per watcher; without it, each open
    // would add another.
    m_opening.disconnect(this);
    connect(&m_opening, &QFutureWatcherBase::finished, this, [this, initialPage] { adopt(m_opening.result(), initialPage); });
    // thread() is the view's thread, to which openOnWorker moves the loaded document.
    m_opening.setFuture(QtConcurrent::run(&openOnWorker, path, thread()));
}

void PdfView::open(std::shared_ptr<QPdfDocument> document, int initialPage)
{
    m_opening.disconnect(this);
    connect(&m_opening, &QFutureWatcherBase::finished, this, [this, initialPage] { adopt(m_opening.result(), initialPage); });
    m_opening.setFuture(QtConcurrent::run(&measureOnWorker, std::move(document)));
}

void PdfView::adopt(const std::shared_ptr<Opened>& opened, int initialPage)
{
    // A failed open leaves any earlier document in place. Only m_failure is set, and paintEvent
    // shows it only while no document is ready.
    if (!opened->document) {
        m_failure = openFailed;
        viewport()->update();
        Q_EMIT failed(m_failure);
        return;
    }
    m_document = opened->document;
    layoutPages(opened->pointSizes);
    // Fits the widest page to the viewport. For example, an A4 page of 595 points is about 793
    // pixels, plus two 12-pixel margins makes about 817; in a 600-pixel viewport that gives a zoom
    // of about 0.73, within 0.25 to 4.
    m_zoom = std::clamp(viewport()->width() / m_documentSize.width(), minZoom, maxZoom);
    // Scroll ranges must match the new zoom before goToPage sets a value, since setValue clamps to
    // the current range.
    updateScrollBars();
    goToPage(std::clamp(initialPage, 1, pageCount()));
    updateCurrentPage();
    viewport()->update();
    renderNext();
    Q_EMIT ready();
}

void PdfView::layoutPages(const QList<QSizeF>& pointSizes)
{
    double widest = 0;
    // Narrower pages are centred within the widest one.
    for (const QSizeF& s : pointSizes) widest = std::max(widest, s.width() * pointsToPixels);
    const double width = widest + 2 * margin;
    double y = margin;
    m_pages.clear();
    for (const QSizeF& s : pointSizes) {
        const QSizeF size = s * pointsToPixels;
        m_pages.append(QRectF(QPointF((width - size.width()) / 2, y), size));
        y += size.height() + spacing;
    }
    // The height drops the spacing after the last page and adds the bottom margin. For example,
    // two 1000-pixel pages give 12 + 1000 + 12 + 1000 + 12 = 2036.
    m_documentSize = QSizeF(width, y - spacing + margin);
}

QRectF PdfView::pageRect(int page) const
{
    if (page < 1 || page > pageCount()) return {};
    return m_pages[page - 1];
}

QPointF PdfView::offset() const
{
    const QSizeF content = m_documentSize * m_zoom;
    // Content narrower than the viewport is centred and the horizontal bar is ignored; otherwise
    // the bar's value pans.
    const double x = content.width() < viewport()->width() ? (viewport()->width() - content.width()) / 2
                                                           : -horizontalScrollBar()->value();
    return QPointF(x, -verticalScrollBar()->value());
}

QRectF PdfView::visibleRect() const
{
    return QRectF(-offset() / m_zoom, QSizeF(viewport()->size()) / m_zoom);
}

void PdfView::updateScrollBars()
{
    // Each range is how far the zoomed content exceeds the viewport, never negative.
    const QSize content = (m_documentSize * m_zoom).toSize();
    const QSize view = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, content.width() - view.width()));
    horizontalScrollBar()->setPageStep(view.width());
    verticalScrollBar()->setRange(0, std::max(0, content.height() - view.height()));
    verticalScrollBar()->setPageStep(view.height());
}

void PdfView::setView(QPointF centre, double zoom)
{
    if (!isReady()) return;
    m_zoom = std::clamp(zoom, minZoom, maxZoom);
    updateScrollBars();
    const QSizeF view = viewport()->size();
    // Bar values are the zoomed document coordinates of the viewport's top-left, so centring
    // subtracts half the view. setValue clamps to the new ranges, so a centre near an edge ends up
    // at that edge.
    horizontalScrollBar()->setValue(qRound(centre.x() * m_zoom - view.width() / 2));
    verticalScrollBar()->setValue(qRound(centre.y() * m_zoom - view.height() / 2));
    updateCurrentPage();
    viewport()->update();
    renderNext();
    Q_EMIT viewChanged();
}

void PdfView::setHighlights(QList<Highlight> highlights)
{
    m_highlights = std::move(highlights);
    viewport()->update();
}

QRectF PdfView::highlightRect(int index) const
{
    if (index < 0 || index >= m_highlights.size()) return {};
    const Highlight& h = m_highlights[index];
    if (h.page < 1 || h.page > pageCount()) return {};
    QRectF box;
    // Union of the polygons' bounding boxes in page points; with no polygons the box stays null
    // and the result is empty.
    for (const QPolygonF& polygon : h.polygons) box = box.united(polygon.boundingRect());
    if (box.isNull()) return {};
    return QRectF(m_pages[h.page - 1].topLeft() + box.topLeft() * pointsToPixels, box.size() * pointsToPixels);
}

void PdfView::revealHighlight(int index)
{
    const QRectF box = highlightRect(index);
    if (!isReady() || box.isNull()) return;
    stopAnimation();
    const int page = m_highlights[index].page;
    // Viewport height in document coordinates.
    const double view = viewport()->height() / m_zoom;
    double top = m_pages[page - 1].top() - margin;
    // Example: with a view 600 tall and a page at 1000, top is 988. A box from 1500 to 1700 would
    // then be cut off at 1588, so top becomes 1700 + 12 - 600 = 1112.
    if (box.bottom() + spacing > top + view) {
        // Cut below at the page's top: the highlight's end just in view, or
        // its start at the top when it is taller than the viewport.
        top = box.height() + 2 * spacing <= view ? box.bottom() + spacing - view : box.top() - spacing;
    }
    // Set before scrolling, so updateCurrentPage keeps this page current even when it never
    // reaches the viewport's centre.
    m_askedPage = page;
    verticalScrollBar()->setValue(qRound(top * m_zoom));
    // The view pans sideways only when the zoomed box sticks out on either side, and then centres
    // it.
    if (box.right() * m_zoom > horizontalScrollBar()->value() + viewport()->width()
        || box.left() * m_zoom < horizontalScrollBar()->value()) {
        horizontalScrollBar()->setValue(qRound(box.center().x() * m_zoom - viewport()->width() / 2.0));
    }
    updateCurrentPage();
    viewport()->update();
}

void PdfView::goToPage(int page)
{
    if (!isReady() || page < 1 || page > pageCount()) return;
    stopAnimation();
    m_askedPage = page;
    verticalScrollBar()->setValue(qRound((m_pages[page - 1].top() - margin) * m_zoom));
    // setValue reaches scrollContentsBy only when the value changes; this call applies the new
    // asked page even when it does not.
    updateCurrentPage();
}

void PdfView::changeZoom(double zoom)
{
    if (!isReady()) return;
    stopAnimation();
    // Zooming keeps the document point at the viewport's centre in place.
    setView(visibleRect().center(), zoom);
}

void PdfView::scrollContentsBy(int, int)
{
    // Called on every bar change, whether from the user, the animation or code. Nothing is moved
    // here: painting places pages from the bar values through offset, so dx and dy go unused.
    updateCurrentPage();
    viewport()->update();
    renderNext();
    Q_EMIT viewChanged();
}

void PdfView::updateCurrentPage()
{
    if (!isReady()) return;
    const QRectF visible = visibleRect();
    // A page asked for stays current while it is in view: a short page (the
    // last slide of a deck, any page at a small zoom) never reaches the
    // viewport's centre.
    if (m_askedPage > pageCount() || (m_askedPage > 0 && !m_pages[m_askedPage - 1].intersects(visible))) m_askedPage = 0;
    int page = m_askedPage;
    const QScrollBar* bar = verticalScrollBar();
    if (page == 0 && bar->maximum() > 0 && bar->value() >= bar->maximum()) {
        // Scrolling stops at the document's end: there the last page is current.
        page = pageCount();
    } else if (page == 0) {
        // The page holding the viewport's centre; in a gap, the page below it.
        const double centreY = visible.center().y();
        // Pages are ordered top to bottom, so lower_bound finds the first page whose bottom
        // reaches the centre.
        const auto below = std::lower_bound(m_pages.cbegin(), m_pages.cend(), centreY,
                                            [](const QRectF& r, double y) { return r.bottom() < y; });
        // Past the last page's bottom, in the bottom margin, the last page is current.
        page = below == m_pages.cend() ? pageCount() : static_cast<int>(below - m_pages.cbegin()) + 1;
    }
    if (page != m_currentPage) {
        m_currentPage = page;
        Q_EMIT pageChanged(page);
    }
}

QSize PdfView::deviceSizeOf(int index) const
{
    const double ratio = devicePixelRatioF();
    QSize size(qRound(m_pages[index].width() * m_zoom * ratio), qRound(m_pages[index].height() * m_zoom * ratio));
    const qint64 pixels = qint64(size.width()) * size.height();
    // Too many pixels scale both sides by the same factor. For example, 6000×4000 (24,000,000
    // pixels) is scaled by √(16,777,216 / 24,000,000) ≈ 0.836 to about 5016×3344, and stretched on
    // screen.
    if (pixels > maxPagePixels) size = (QSizeF(size) * std::sqrt(double(maxPagePixels) / pixels)).toSize();
    // At least 1×1, so no render asks for an empty image.
    return size.expandedTo(QSize(1, 1));
}

QList<int> PdfView::wantedPages() const
{
    QList<int> wanted;
    if (!isReady()) return wanted;
    const QRectF visible = visibleRect();
    const auto first = std::lower_bound(m_pages.cbegin(), m_pages.cend(), visible.top(),
                                        [](const QRectF& r, double y) { return r.bottom() < y; });
    // Index of the first page whose bottom reaches the view's top; pageCount when none does.
    int from = static_cast<int>(first - m_pages.cbegin());
    int to = from;
    while (to < pageCount() && m_pages[to].top() <= visible.bottom()) ++to;
    // Visible pages nearest the centre first, then one beyond each edge.
    const int current = std::clamp(m_currentPage - 1, from, std::max(from, to - 1));
    if (current < pageCount()) wanted.append(current);
    // Alternates outward from the current page. With pages 3 to 6 in view (from 3, to 7) and
    // current 4, the order is 4, 5, 3, 6, then 7 and 2.
    for (int d = 1; current - d >= from || current + d < to; ++d) {
        if (current + d < to) wanted.append(current + d);
        if (current - d >= from) wanted.append(current - d);
    }
    if (to < pageCount()) wanted.append(to);
    if (from > 0) wanted.append(from - 1);
    return wanted;
}

void PdfView::renderNext()
{
    if (!isReady() || m_render.isRunning()) return;
    for (const int index : wantedPages()) {
        const QSize size = deviceSizeOf(index);
        const auto it = m_cache.constFind(index);
        // An image at the current device size needs nothing; a stale size is rendered again.
        if (it != m_cache.constEnd() && it->deviceSize == size) continue;
        // Remembered here because the watcher hands back only the image.
        m_renderingPage = index;
        m_renderingSize = size;
        // The raw pointer is used on the pool thread; the destructor waits for this future.
        m_render.setFuture(QtConcurrent::run(&m_renderPool, &renderPage, m_document.get(), index, size));
        return;
    }
}

void PdfView::rendered()
{
    const int index = m_renderingPage;
    m_renderingPage = -1;
    // A render that finishes after the page list shrank, or with no document, is dropped.
    if (!isReady() || index < 0 || index >= pageCount()) return;
    // The fresh stamp marks it as just used for trimCache's oldest-first eviction.
    m_cache.insert(index, CachedPage{m_render.result(), m_renderingSize, ++m_useCounter});
    trimCache();
    viewport()->update();
    renderNext();
}

qint64 PdfView::cachedBytes() const
{
    qint64 bytes = 0;
    for (const CachedPage& page : m_cache) bytes += page.image.sizeInBytes();
    return bytes;
}

void PdfView::trimCache()
{
    qint64 bytes = cachedBytes();
    if (bytes <= m_cacheLimit) return;
    // Pages wanted for the current view are never evicted, so the cache can stay above the limit
    // when they alone exceed it.
    const QList<int> keep = wantedPages();
    QList<std::pair<qint64, int>> byAge;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
        if (!keep.contains(it.key())) byAge.append({it->lastUse, it.key()});
    }
    // Pairs sort by lastUse first, so the least recently used pages go first.
    std::sort(byAge.begin(), byAge.end());
    for (const auto& [use, index] : byAge) {
        if (bytes <= m_cacheLimit) break;
        bytes -= m_cache.value(index).image.sizeInBytes();
        m_cache.remove(index);
    }
}

bool PdfView::viewComplete() const
{
    if (!isReady()) return false;
    const QRectF visible = visibleRect();
    for (int i = 0; i < pageCount(); ++i) {
        if (!m_pages[i].intersects(visible)) continue;
        const auto it = m_cache.constFind(i);
        // A missing or stale image means the view is not yet complete.
        if (it == m_cache.constEnd() || it->deviceSize != deviceSizeOf(i)) return false;
    }
    return true;
}

void PdfView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), backdrop);
    if (!isReady()) {
        if (!m_failure.isEmpty()) {
            painter.setPen(QColor(0x5C, 0x5F, 0x5B));
            painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, m_failure);
        }
        return;
    }
    const QPointF origin = offset();
    const QRectF visible = visibleRect();
    bool complete = true;
    for (int i = 0; i < pageCount(); ++i) {
        if (!m_pages[i].intersects(visible)) continue;
        // Whole logical pixels, so a page image at this zoom is blitted 1:1.
        const QRectF exact(origin + m_pages[i].topLeft() * m_zoom, m_pages[i].size() * m_zoom);
        const QRect target(exact.topLeft().toPoint(), exact.size().toSize());
        painter.fillRect(target.adjusted(-1, -1, 1, 1), QColor(0xD5, 0xD3, 0xCC));
        painter.fillRect(target, Qt::white);
        auto it = m_cache.find(i);
        if (it == m_cache.end()) {
            complete = false;
            continue;
        }
        // Each paint refreshes the use stamp of the pages it draws, keeping them from eviction.
        it->lastUse = ++m_useCounter;
        const bool current = it->deviceSize == deviceSizeOf(i);
        complete = complete && current;
        // Smooth scaling only for a stale image being stretched; a current one is copied pixel for
        // pixel.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !current);
        // At the current resolution the image covers exactly its device
        // pixels; an older one is stretched until the new one arrives.
        const QRectF area = current ? QRectF(target.topLeft(), QSizeF(it->deviceSize) / devicePixelRatioF()) : QRectF(target);
        painter.drawImage(area, it->image);
    }
    if (!m_highlights.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        // Multiply darkens the page under the marker colour, so dark print stays visible.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        for (const Highlight& h : m_highlights) {
            if (h.page < 1 || h.page > pageCount() || !m_pages[h.page - 1].intersects(visible)) continue;
            painter.setBrush(h.current ? currentMarkerColour() : markerColour());
            const QPointF pageOrigin = origin + m_pages[h.page - 1].topLeft() * m_zoom;
            // Highlight points are in page points, so they are converted to pixels, zoomed, then
            // placed at the page's on-screen origin.
            const double scale = pointsToPixels * m_zoom;
            for (const QPolygonF& polygon : h.polygons) {
                QPolygonF onScreen;
                onScreen.reserve(polygon.size());
                for (const QPointF& p : polygon) onScreen.append(pageOrigin + p * scale);
                painter.drawPolygon(onScreen);
            }
        }
    }
    if (complete) Q_EMIT viewPainted();
    else renderNext();
}

void PdfView::resizeEvent(QResizeEvent* event)
{
    // The viewport has its new size already: compare with the last one seen.
    const QSizeF before = m_viewportSize;
    // Computed with the old height and the bar value before updateScrollBars can clamp it.
    const double centreYBefore = (verticalScrollBar()->value() + before.height() / 2) / m_zoom;
    m_viewportSize = viewport()->size();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    updateCurrentPage();
    renderNext();
    // Only a real size change is reported, with the old centre so a caller can restore its view.
    if (before != m_viewportSize) Q_EMIT viewSizeChanged(m_viewportSize, before, centreYBefore);
}

} // namespace kelvora
