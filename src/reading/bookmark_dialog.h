#pragma once

#include <QDialog>

#include <functional>

class QVBoxLayout;

namespace kelvora {

// "我的书签": the bookmarked pages in ascending order. A click on a page
// within the book closes the dialog and opens it; a page beyond the book's
// end is shown but cannot be opened; delete removes one and redraws.
class BookmarkDialog : public QDialog {
    Q_OBJECT

public:
    struct Hooks {
        std::function<QList<qint64>()> bookmarks;
        std::function<int()> pageCount;
        std::function<void(int)> open;
        std::function<void(qint64)> remove;
    };

    BookmarkDialog(Hooks hooks, QWidget* parent);
    void refresh();

private:
    Hooks m_hooks;
    QVBoxLayout* m_list = nullptr;
};

} // namespace kelvora
