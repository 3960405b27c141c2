#pragma once

#include <QAbstractScrollArea>
#include <QFutureWatcher>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QThreadPool>

#include <memory>

class QPdfDocument;
class QVariantAnimation;

namespace kelvora {

// The PDF viewer: pages laid out one under another and centred, at a zoom
// the caller controls exactly. Document coordinates are logical pixels at
// zoom 1 (one PDF point is 4/3 of a pixel), so a saved centre and zoom mean
// the same view on every screen. The file is opened and the pages rendered
// on workers; the UI thread only lays out and paints finished images, white
// behind, at the screen's device pixel ratio. Rendered pages are kept in a
// cache bounded by bytes.
class PdfView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr double pointsToPixels = 96.0 / 72.0;
    // A highlighter's yellow for found passages; the print shows through.
    static QColor markerColour() { return QColor(0xF5, 0xC5, 0x18, 110); }
    // The one of several found passages the reader stands at: a deeper orange.
    static QColor currentMarkerColour() { return QColor(0xF0, 0x7A, 0x10, 150); }
    static constexpr double margin = 12;        // around the pages, at zoom 1
    static constexpr double spacing = 12;       // between pages, at zoom 1
    static constexpr double minZoom = 0.25;
    static constexpr double maxZoom = 4;
    static constexpr qint64 defaultCacheBytes = 96ll << 20;
    static inline const QString openFailed = QStringLiteral("无法打开这个 PDF 文件，请检查文件是否完整。");

    explicit PdfView(QWidget* parent = nullptr);
    ~PdfView() override;   // waits for a page being rendered

    // Opens `path` on a worker and shows `initialPage` (1-based, clamped)
    // fitted to the viewport's width; ready() or failed() follows.
    void open(const QString& path, int initialPage);
    // The same for a document already open (living on this view's thread):
    // only its page sizes are read on a worker. A null document fails.
    void open(std::shared_ptr<QPdfDocument> document, int initialPage);

    bool isReady() const { return m_document != nullptr; }
    QPdfDocument* document() const { return m_document.get(); }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    // 1-based; 0 before ready. The page asked for last while it is in view
    // and the user has not scrolled since; else the last page when the view
    // stands at the document's end; else the page under the viewport's centre.
    int currentPage() const { return m_currentPage; }
    double zoom() const { return m_zoom; }
    QSizeF viewportSize() const { return viewport()->size(); }
    QSizeF documentSize() const { return m_documentSize; }   // at zoom 1
    QRectF visibleRect() const;                              // document coordinates
    QRectF pageRect(int page) const;                         // document coordinates, 1-based page

    // The page's top at the viewport's top. The page asked for stays the
    // current one until the user scrolls (or it leaves the view), even when
    // it is too short to reach the viewport's centre.
    void goToPage(int page);
    void setView(QPointF centre, double zoom);               // `centre` at the viewport's centre
    void zoomIn();
    void zoomOut();
    void fitWidth();
    void stopAnimation();

    // Outlines painted translucent over their pages, in page points with the
    // origin at the page's top left (as QtPdf's selections give them).
    struct Highlight {
        int page = 0;   // 1-based
        QList<QPolygonF> polygons;
        bool current = false;   // painted in currentMarkerColour()
    };
    void setHighlights(QList<Highlight> highlights);
    const QList<Highlight>& highlights() const { return m_highlights; }
    // Document coordinates of a highlight's outlines (empty when none).
    QRectF highlightRect(int index) const;
    // Scrolls, at the current zoom, so that the page of highlight `index`
    // (the first by default) starts at the viewport's top, or, when the
    // highlight would then be cut below, so that the highlight is in view;
    // that page becomes the current one.
    void revealHighlight(int index = 0);

    void setCacheLimit(qint64 bytes) { m_cacheLimit = bytes; }
    qint64 cachedBytes() const;
    // Every page in view is painted from an image at the current resolution.
    bool viewComplete() const;

Q_SIGNALS:
    void ready();
    void failed(const QString& text);
    void pageChanged(int page);
    void viewChanged();
    // `centreYBefore`: the document point that was at the viewport's vertical
    // centre at the old size (the viewport keeps its top edge through a resize).
    void viewSizeChanged(QSizeF newSize, QSizeF oldSize, double centreYBefore);
    void viewPainted();   // a paint in which viewComplete() held

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

public:
    struct Opened;   // a document loaded on a worker, with its page sizes

private:
    struct CachedPage {
        QImage image;          // white page, device pixels
        QSize deviceSize;      // the page's full size it was rendered for
        qint64 lastUse = 0;
    };

    void adopt(const std::shared_ptr<Opened>& opened, int initialPage);
    void layoutPages(const QList<QSizeF>& pointSizes);
    void updateScrollBars();
    QPointF offset() const;    // where document (0, 0) is in the viewport
    QSize deviceSizeOf(int index) const;
    QList<int> wantedPages() const;   // 0-based, most wanted first
    void renderNext();
    void rendered();
    void trimCache();
    void updateCurrentPage();
    void scrollAnimated(int dy);
    void userScrolls() { m_askedPage = 0; }
    void changeZoom(double zoom);

    std::shared_ptr<QPdfDocument> m_document;
    QList<QRectF> m_pages;             // document coordinates at zoom 1
    QSizeF m_documentSize;
    double m_zoom = 1;
    int m_currentPage = 0;
    int m_askedPage = 0;               // 1-based; 0 once the user scrolled
    QString m_failure;
    QHash<int, CachedPage> m_cache;    // 0-based page
    qint64 m_cacheLimit = defaultCacheBytes;
    qint64 m_useCounter = 0;
    QThreadPool m_renderPool;
    QFutureWatcher<QImage> m_render;
    int m_renderingPage = -1;
    QSize m_renderingSize;
    QFutureWatcher<std::shared_ptr<Opened>> m_opening;
    QVariantAnimation* m_animation = nullptr;
    int m_scrollTarget = 0;
    QPointF m_dragFrom;
    QSizeF m_viewportSize;   // invalid until the first resize
    QList<Highlight> m_highlights;
};

} // namespace kelvora
