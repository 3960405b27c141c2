/*
 * A wrapping row layout. setGeometry and heightForWidth both go through arrange(), which places
 * the items only when asked, so the height reported for a width matches what setGeometry lays out.
 */
#include "ui/flow_layout.h"

#include <QWidget>

namespace kelvora {

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// Out-of-range indexes return null; the destructor's loop ends on that.
QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    // The widest and tallest single item, plus margins: the layout may shrink until each item has
    // a row of its own.
    for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        // Only an item that is not first in its row wraps. An item wider than the whole row sits
        // alone at the row's start.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + m_gap;
            rowHeight = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        // Example, gap 8 in a 100 px row: the first 60 px item ends at x=68, and a second one
        // would reach 128, so it wraps.
        x += hint.width() + m_gap;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // Height includes both margins: one row 30 high with no margins gives 30, and two rows with
    // gap 8 give 30+8+30 = 68.
    return y + rowHeight - rect.y() + m.bottom();
}

} // namespace kelvora
