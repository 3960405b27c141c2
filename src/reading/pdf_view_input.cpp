// How the reader moves the PDF view: zoom steps, animated scrolling, the
// wheel (with Ctrl it zooms), dragging with the left button, and the keys.
#include "reading/pdf_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace kelvora {
namespace {

// Zoom levels in ascending order. zoomIn and zoomOut depend on that order, and stepping alone
// never goes below 0.25 or above 4.0.
constexpr double zoomSteps[] = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0};

} // namespace

void PdfView::zoomIn()
{
    for (const double step : zoomSteps) {
        // The 1.001 margin treats a zoom within 0.1% of a step as that step. From 1.0 the next
        // step is 1.1, not 1.0 again. From 0.95 the first step above 0.95095 is 1.0. At 4.0 or
        // above nothing happens.
        if (step > m_zoom * 1.001) return changeZoom(step);
    }
}

void PdfView::zoomOut()
{
    for (auto it = std::rbegin(zoomSteps); it != std::rend(zoomSteps); ++it) {
        // This walks the steps from the top down, mirroring zoomIn. From 1.0 it goes to 0.9, and
        // at 0.25 or below nothing happens.
        if (*it < m_zoom / 1.001) return changeZoom(*it);
    }
}

void PdfView::fitWidth()
{
    // Zooms so the document's width fills the viewport: the zoom is the ratio of the viewport
    // width to m_documentSize's width, is not snapped to a step in zoomSteps, and nothing happens
    // before the view is ready.
    if (isReady()) changeZoom(viewport()->width() / m_documentSize.width());
}

void PdfView::stopAnimation()
{
    m_animation->stop();
    // Resets the target to where the view actually stopped, so the next scrollAnimated adds its
    // delta from there and not from an abandoned target.
    m_scrollTarget = verticalScrollBar()->value();
}

void PdfView::scrollAnimated(int dy)
{
    userScrolls();
    const bool running = m_animation->state() == QAbstractAnimation::Running;
    const int from = verticalScrollBar()->value();
    // While an animation runs, deltas add to the pending target, so quick wheel turns add up. With
    // a target of 300 and the bar at 250, a dy of 100 gives 400. The sum is clamped to [0,
    // maximum].
    m_scrollTarget = std::clamp((running ? m_scrollTarget : from) + dy, 0, verticalScrollBar()->maximum());
    m_animation->stop();
    // Each restart begins at the bar's current value, so a new delta continues smoothly instead of
    // jumping back to an old start.
    m_animation->setStartValue(from);
    m_animation->setEndValue(m_scrollTarget);
    m_animation->start();
}

void PdfView::wheelEvent(QWheelEvent* event)
{
    if (!isReady()) return;
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl with the wheel moves one zoom step per event, whatever the size of the delta.
        if (event->angleDelta().y() > 0) zoomIn();
        else if (event->angleDelta().y() < 0) zoomOut();
        event->accept();
        return;
    }
    if (!event->pixelDelta().isNull()) {
        // Touchpads send fine deltas already: follow them directly.
        stopAnimation();
        // userScrolls is called only for vertical movement.
        if (event->pixelDelta().y() != 0) userScrolls();
        verticalScrollBar()->setValue(verticalScrollBar()->value() - event->pixelDelta().y());
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->pixelDelta().x());
    } else if (event->angleDelta().y() != 0 && (event->modifiers() & Qt::ShiftModifier)) {
        // Shift turns a vertical wheel turn into horizontal scrolling, without animation. One
        // notch (120 units) moves 100 px.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().y() * 100 / 120);
    } else if (event->angleDelta().y() != 0) {
        // One notch of 120 units scrolls 100 px. Turning the wheel away (positive delta) scrolls
        // up, hence the minus sign.
        scrollAnimated(-event->angleDelta().y() * 100 / 120);
    } else {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - event->angleDelta().x() * 100 / 120);
    }
    event->accept();
}

void PdfView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // Stops any scroll animation so it does not pull against the drag.
    stopAnimation();
    m_dragFrom = event->position();
    viewport()->setCursor(Qt::ClosedHandCursor);
}

void PdfView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractScrollArea::mouseMoveEvent(event);
    // Only the movement since the last move event is applied, because m_dragFrom follows the
    // pointer.
    const QPointF moved = event->position() - m_dragFrom;
    m_dragFrom = event->position();
    if (qRound(moved.y()) != 0) userScrolls();
    // The bars move opposite to the pointer, so the page follows the hand.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - qRound(moved.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() - qRound(moved.y()));
}

void PdfView::mouseReleaseEvent(QMouseEvent* event)
{
    // The grab cursor is cleared on the release of any button.
    viewport()->unsetCursor();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void PdfView::keyPressEvent(QKeyEvent* event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // One page is the viewport height less 40 px of overlap, but never less than 40. A height of
    // 600 gives 560; a height of 50 gives 40.
    const int page = std::max(40, viewport()->height() - 40);
    switch (event->key()) {
    case Qt::Key_PageDown:
    case Qt::Key_Space: scrollAnimated(page); break;
    case Qt::Key_PageUp: scrollAnimated(-page); break;
    case Qt::Key_Down: scrollAnimated(60); break;
    case Qt::Key_Up: scrollAnimated(-60); break;
    case Qt::Key_Left: horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 60); break;
    case Qt::Key_Right: horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 60); break;
    // Home and End jump at once, with no animation.
    case Qt::Key_Home: stopAnimation(); userScrolls(); verticalScrollBar()->setValue(0); break;
    case Qt::Key_End: stopAnimation(); userScrolls(); verticalScrollBar()->setValue(verticalScrollBar()->maximum()); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Equal is accepted as well as Plus, so Ctrl with either key zooms in. Without Ctrl the
        // key goes to the base class.
        if (!ctrl) return QAbstractScrollArea::keyPressEvent(event);
        zoomIn();
        break;
    case Qt::Key_Minus:
        if (!ctrl) return QAbstractScrollArea::keyPressEvent(event);
        zoomOut();
        break;
    case Qt::Key_0:
        if (!ctrl) return QAbstractScrollArea::keyPressEvent(event);
        fitWidth();
        break;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    // Only keys handled above reach this point; all others have already returned through the base
    // class.
    event->accept();
}

} // namespace kelvora
