/*
 * Keeps the content at a scroll area's bottom edge in view when the viewport gets shorter. A
 * filter on the viewport turns each loss of height into a scroll of the same size, made once the
 * scroll bar has caught up with the resize.
 */
#include "ui/bottom_edge.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>

namespace kelvora {
namespace {

class BottomEdgeKeeper : public QObject {
public:
    // Parented to the area, so the filter is deleted along with it.
    explicit BottomEdgeKeeper(QAbstractScrollArea* area) : QObject(area), m_area(area) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize || watched != m_area->viewport()) return false;
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A widget's first resize has no valid old size, so there is nothing to compare with.
        if (!resize->oldSize().isValid()) return false;
        const int shorter = resize->oldSize().height() - resize->size().height();
        if (shorter <= 0) return false;
        // The scroll bar's range follows the resize; move once it has.
        QPointer<QScrollBar> bar = m_area->verticalScrollBar();
        // Queued, so it runs after the resize has updated the range. The QPointer skips the step
        // if the bar is deleted first.
        QMetaObject::invokeMethod(
            this, [bar, shorter] { if (bar) bar->setValue(bar->value() + shorter); }, Qt::QueuedConnection);
        return false;
    }

private:
    QAbstractScrollArea* m_area;
};

} // namespace

void keepBottomEdgeInPlace(QAbstractScrollArea* area)
{
    area->viewport()->installEventFilter(new BottomEdgeKeeper(area));
}

} // namespace kelvora
