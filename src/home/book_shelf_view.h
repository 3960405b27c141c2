#pragma once

#include "storage/book.h"

#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace kelvora {

class BookListModel;

// What a book row on the shelf does when used.
struct BookRowActions {
    std::function<void(const QString& id)> toggle;
    std::function<void(const Book& book)> open;
    std::function<void(const Book& book, bool remove)> manage;
    std::function<void(const Book& book)> details;   // "书目信息"; the entry shows only when set
    // A scanned book being recognised: whether it is held ("继续识别") or not
    // ("暂停识别"); nullopt, or no function, and the entry is not shown.
    std::function<std::optional<bool>(const Book& book)> recognitionHeld;
    std::function<void(const Book& book, bool hold)> holdRecognition;
};

// Paints one book of the shelf: spine, title (two lines at most, then an
// ellipsis), "打开阅读 ›", the selection mark and the menu dots. The same
// geometry answers which part of a row a point falls on.
class BookRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum class Part { Tile, Open, Menu };

    explicit BookRowDelegate(QObject* parent = nullptr);

    static int rowHeight(const QFont& font);
    static QRect spineRect(const QRect& row);
    static QRect menuRect(const QRect& row);
    static QRect markRect(const QRect& row);
    static QRect openRect(const QRect& row, const QFont& font, int titleLines);
    static Part partAt(const QRect& row, const QPoint& point, const QFont& font, const QString& title, bool withStatus = false);

    // The title as shown in a row of this width: one or two lines, the second
    // cut with an ellipsis when the title needs more.
    static QStringList titleLines(const QString& title, const QFont& font, int width);
    static QFont titleFont(const QFont& font);
    static int textLeft(const QRect& row);
    static int textRight(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The shelf's book list: a list view over BookListModel. Click the row to
// toggle the book's selection, the link to open it, the dots for its menu.
// From the keyboard: arrows move, Space toggles, Enter opens, the menu key
// (or Shift+F10) opens the menu. With no rows it says what to do instead.
class BookShelfView : public QListView {
    Q_OBJECT

public:
    BookShelfView(BookListModel& model, BookRowActions actions, QWidget* parent = nullptr);

    void setEmptyText(const QString& text);
    // Who edits a book's details ("书目信息" in the row's menu).
    void setDetailsAction(std::function<void(const Book& book)> action) { m_actions.details = std::move(action); }
    void setRecognitionActions(std::function<std::optional<bool>(const Book& book)> held,
                               std::function<void(const Book& book, bool hold)> hold)
    {
        m_actions.recognitionHeld = std::move(held);
        m_actions.holdRecognition = std::move(hold);
    }
    QString emptyText() const { return m_emptyText; }

    // The focus ring shows only when the keyboard moved the focus here.
    bool keyboardFocus() const { return m_keyboardFocus; }

    // Where a part of the book's row is on the viewport (tests and tools click it).
    QRect partRect(const QString& id, BookRowDelegate::Part part) const;
    bool hasStatus(int row) const;   // a line of work under way shows on the tile

    void openMenu(int row);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void use(int row, BookRowDelegate::Part part);

    BookListModel& m_model;
    BookRowActions m_actions;
    QString m_emptyText;
    bool m_keyboardFocus = false;
    QPersistentModelIndex m_pressed;
};

} // namespace kelvora
