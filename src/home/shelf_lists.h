#pragma once

#include <QWidget>

class QAbstractScrollArea;
class QLabel;
class QListView;

namespace kelvora {

// The two lists of the shelf column, one above the other: the books, then a
// heading and the recent questions. Both get the room there is, in whole
// rows: the book list as high as its books (the heading follows right under
// it), the recent list what is left, and neither ever shows a row cut in
// half; what does not fit scrolls. When both are long the books keep most
// of the room and the recent list at least a few entries.
class ShelfLists : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 8;
    static constexpr int recentKept = 3;   // entries the recent list keeps when the books are many

    // `recent` scrolls a column of equally high entries (recentRows, recentRowHeight).
    ShelfLists(QListView* books, QLabel* heading, QAbstractScrollArea* recent, QWidget* parent = nullptr);

    void setRecentRows(int rows, int rowHeight);
    void relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QListView* m_books;
    QLabel* m_heading;
    QAbstractScrollArea* m_recent;
    int m_recentRows = 0;
    int m_recentRowHeight = 0;
};

} // namespace kelvora
