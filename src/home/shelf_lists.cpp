#include "home/shelf_lists.h"

#include <QAbstractItemModel>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QListView>

#include <algorithm>

namespace kelvora {

ShelfLists::ShelfLists(QListView* books, QLabel* heading, QAbstractScrollArea* recent, QWidget* parent)
    : QWidget(parent), m_books(books), m_heading(heading), m_recent(recent)
{
    setObjectName(QStringLiteral("shelf-lists"));
    for (QWidget* w : {static_cast<QWidget*>(books), static_cast<QWidget*>(heading), static_cast<QWidget*>(recent)}) w->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setMinimumHeight(120);
    QAbstractItemModel* model = books->model();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(model, signal, this, &ShelfLists::relayout);
    }
    connect(model, &QAbstractItemModel::modelReset, this, &ShelfLists::relayout);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ShelfLists::relayout);
}

void ShelfLists::setRecentRows(int rows, int rowHeight)
{
    m_recentRows = rows;
    m_recentRowHeight = std::max(rowHeight, 1);
    relayout();
}

void ShelfLists::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void ShelfLists::relayout()
{
    const int width = this->width();
    const int height = this->height();
    const int bookRows = m_books->model() != nullptr ? m_books->model()->rowCount() : 0;
    const int spacing = m_books->spacing();
    // A list view keeps its spacing on both sides of every row: a row takes
    // its height and twice the spacing.
    const int rowHeight = bookRows > 0 ? m_books->sizeHintForRow(0) : 0;
    const int step = std::max(rowHeight + 2 * spacing, 1);
    const int headingHeight = m_heading->sizeHint().height();
    const int room = std::max(0, height - headingHeight - 2 * gap);

    int shelf = 0;
    if (bookRows == 0) {
        // Room for the empty shelf's two lines of text.
        shelf = std::min(room, 3 * m_books->fontMetrics().lineSpacing() + 2 * spacing + 24);
    } else {
        const int keptRecent = std::min(m_recentRows, recentKept) * m_recentRowHeight;
        int rows = std::clamp((room - keptRecent) / step, 1, bookRows);
        // Room the recent list does not need goes to the books, in whole rows.
        const int recentNeeds = m_recentRows * m_recentRowHeight;
        const int spare = room - rows * step - recentNeeds;
        if (spare > 0) rows = std::min(bookRows, rows + spare / step);
        shelf = std::min(room, rows * step);
    }
    m_books->setGeometry(0, 0, width, shelf);
    const int headingTop = shelf + gap;
    m_heading->setGeometry(0, headingTop, width, headingHeight);
    const int recentTop = headingTop + headingHeight + gap;
    const int left = std::max(0, height - recentTop);
    // Whole entries only when they do not all fit; else the list ends where they end.
    const int recent = m_recentRows * m_recentRowHeight <= left ? left : left - left % m_recentRowHeight;
    m_recent->setGeometry(0, recentTop, width, recent);
}

} // namespace kelvora
