#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kelvora {

// The found pages of a full-text search as one list the keyboard walks: the
// list takes the focus, Up and Down (and Home, End, Page Up, Page Down) move
// the current page, Enter opens it. Book headings stand between the pages
// and are passed over. The rows are the results view's widgets; the list
// marks the current one and keeps it in sight.
class SearchHitList : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QPointer<QWidget> widget;
        qsizetype hit = -1;   // in the results
        QString identity;     // the same page of the same book, from one run to the next
    };

    explicit SearchHitList(std::function<void(qsizetype hit)> open, QWidget* parent = nullptr);

    // The rows in the order shown. The current page stays current when the
    // results are found again; otherwise the first page is.
    void setRows(QList<Row> rows);
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    int currentRow() const { return m_current; }
    qsizetype currentHit() const;
    QWidget* currentWidget() const;
    void setCurrentRow(int row);

    // Up on the first page: back to whoever leads into the list (the query field).
    void setLeaveUp(std::function<void()> leaveUp) { m_leaveUp = std::move(leaveUp); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void keepInSight();
    int pageStep() const;   // rows in a screenful

    std::function<void(qsizetype)> m_open;
    std::function<void()> m_leaveUp;
    QList<Row> m_rows;
    int m_current = -1;
};

} // namespace kelvora
