/*
 * Keeps one current row among the results view's page widgets and walks it by keyboard. setRows
 * swaps in new rows but holds on to the current page by its identity, setCurrentRow clamps and
 * moves the mark, and keyPressEvent maps the navigation keys onto it. The mark is painted behind
 * the current widget only while the list has focus, and keepInSight scrolls the enclosing scroll
 * area after each move or focus gain. Up on the first row and Enter leave the list through the two
 * callbacks handed in.
 */
#include "home/search_hit_list.h"

#include "ui/look.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

namespace kelvora {

SearchHitList::SearchHitList(std::function<void(qsizetype)> open, QWidget* parent)
    : QWidget(parent), m_open(std::move(open))
{
    setObjectName(QStringLiteral("search-hits"));
    // Strong focus lets both Tab and a click give the list the keyboard, and the mark and Enter
    // depend on that.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("搜索结果"));
}

void SearchHitList::setRows(QList<Row> rows)
{
    // The current page's identity is read before the rows are replaced; if no new row carries it,
    // the first row becomes current, or none (-1) for an empty list.
    const QString was = m_current >= 0 && m_current < m_rows.size() ? m_rows[m_current].identity : QString();
    m_rows = std::move(rows);
    m_current = m_rows.isEmpty() ? -1 : 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        // An empty identity never matches, and with duplicates the last match wins because the
        // loop does not stop early.
        if (!was.isEmpty() && m_rows[i].identity == was) m_current = i;
    }
    update();
    // A refresh while the keyboard is elsewhere does not scroll the area.
    if (hasFocus()) keepInSight();
}

qsizetype SearchHitList::currentHit() const { return m_current >= 0 ? m_rows[m_current].hit : -1; }

QWidget* SearchHitList::currentWidget() const { return m_current >= 0 ? m_rows[m_current].widget.data() : nullptr; }

void SearchHitList::setCurrentRow(int row)
{
    if (m_rows.isEmpty()) return;
    // Targets past either end stop there: with 5 rows, row 9 lands on row 4 and row -3 on row 0.
    row = std::clamp(row, 0, static_cast<int>(m_rows.size()) - 1);
    // Even with no move (End on the last row), the row is scrolled back into sight if it was
    // scrolled away by hand.
    if (row == m_current) {
        keepInSight();
        return;
    }
    m_current = row;
    update();
    keepInSight();
    // Screen readers hear the page the keyboard came to.
    if (QWidget* widget = currentWidget(); widget && QAccessible::isActive()) {
        QAccessibleEvent event(widget, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void SearchHitList::keyPressEvent(QKeyEvent* event)
{
    // The keypad flag is masked off so a numeric keypad's arrows, Home and End walk the list too;
    // any other modifier leaves the key to the base class.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (m_rows.isEmpty() || modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down:
        setCurrentRow(m_current + 1);
        break;
    case Qt::Key_Up:
        // Only the first row hands off, and only when a callback is set; otherwise Up stays on row
        // 0.
        if (m_current <= 0 && m_leaveUp) {
            m_leaveUp();
        } else {
            setCurrentRow(m_current - 1);
        }
        break;
    case Qt::Key_PageDown:
        setCurrentRow(m_current + pageStep());
        break;
    case Qt::Key_PageUp:
        setCurrentRow(m_current - pageStep());
        break;
    case Qt::Key_Home:
        setCurrentRow(0);
        break;
    case Qt::Key_End:
        setCurrentRow(static_cast<int>(m_rows.size()) - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The open callback gets the hit's index in the results, not the row number.
        if (const qsizetype hit = currentHit(); hit >= 0) m_open(hit);
        break;
    // Returning before accept lets unhandled keys go on to the parent.
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SearchHitList::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The current page is marked only while the list has the keyboard: with
    // the focus elsewhere, Enter does not open it.
    const QWidget* widget = hasFocus() ? currentWidget() : nullptr;
    if (!widget) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 1-pixel outline crisp and inside the row's rectangle.
    const QRectF box = QRectF(widget->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, QColor::fromRgba(look::scheme().secondaryContainer));
    painter.setPen(QPen(QColor::fromRgba(look::scheme().primary), 1));
    painter.drawPath(path);
}

void SearchHitList::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Repainted so the mark appears at once; paintEvent draws it only while focused.
    update();
    keepInSight();
}

void SearchHitList::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Repainted so the mark disappears with the focus.
    update();
}

void SearchHitList::keepInSight()
{
    QWidget* widget = currentWidget();
    if (!widget) return;
    // The list sits in a scroll area's viewport.
    QWidget* viewport = parentWidget();
    // Two levels up: the viewport, then the scroll area; with any other nesting nothing scrolls.
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    if (!area) return;
    // A book's first page brings its heading into sight with it.
    const int index = layout() ? layout()->indexOf(widget) : -1;
    QWidget* above = index > 0 ? layout()->itemAt(index - 1)->widget() : nullptr;
    // A heading is the layout item directly above the current page that is no row widget, so in
    // practice only a book's first page has one.
    const bool heading = above && std::none_of(m_rows.begin(), m_rows.end(), [above](const Row& row) { return row.widget == above; });
    // The heading goes first and the page second, so when both cannot fit the page wins; the page
    // keeps an 8-pixel vertical margin.
    if (heading) area->ensureWidgetVisible(above, 0, 0);
    area->ensureWidgetVisible(widget, 0, 8);
}

int SearchHitList::pageStep() const
{
    const QWidget* viewport = parentWidget();
    const QWidget* widget = currentWidget();
    if (!viewport || !widget || widget->height() <= 0) return 1;
    // One row fewer than fits, so the old row stays in view: a 600-pixel viewport with 80-pixel
    // rows gives 7 - 1 = 6; a row with no height yet steps by 1.
    return std::max(1, viewport->height() / widget->height() - 1);
}

} // namespace kelvora
