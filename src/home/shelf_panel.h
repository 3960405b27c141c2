#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvora {

class BookListModel;
class BookShelfView;
class HomeState;
class ShelfLists;
class SoftButton;
struct Book;

// The shelf column: brand, the main actions, usage, the searchable book list,
// recent questions, the account and settings entries. Drawn from the state.
class ShelfPanel : public QWidget {
    Q_OBJECT

public:
    struct Hooks {
        std::function<void()> usage;                        // cost centre or account pane
        std::function<void()> account;                      // account dialog
        std::function<void(const Book&, bool remove)> manage;
        std::function<void()> fullText;                     // opens the full-text search beside the shelf
    };

    ShelfPanel(HomeState& state, Hooks hooks, QWidget* parent = nullptr);
    void render();
    BookShelfView* bookView() const { return m_bookView; }
    // The field of the title filter ("查找书籍"). The full-text search has
    // its own field, so the shelf stays as it is while a search is shown.
    QLineEdit* filterField() const { return m_search; }

private:
    void renderBooks();
    void renderRecent();

    HomeState& m_state;
    Hooks m_hooks;
    SoftButton* m_newReading;
    SoftButton* m_add;
    SoftButton* m_usage;
    QLabel* m_usageLine;
    QLabel* m_count;
    QLineEdit* m_search;
    QPushButton* m_fullText;   // opens and closes the full-text search ("全文搜索")
    QPushButton* m_selectAll;
    QPushButton* m_clear;
    BookListModel* m_books;
    BookShelfView* m_bookView;
    ShelfLists* m_lists;
    QWidget* m_recentList;
    QVBoxLayout* m_recentLayout;
    SoftButton* m_account;
    SoftButton* m_settings;
    SoftButton* m_notes;
    QString m_recentKey;
};

} // namespace kelvora
