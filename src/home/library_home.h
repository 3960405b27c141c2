#pragma once

#include "reading/source_panes.h"
#include "storage/answer_block.h"
#include "storage/book.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kelvora {

class AnswerColumn;
class AppStore;
class BookReader;
class ElidedLabel;
class HomeState;
class ImportPane;
class NotesPage;
class ReaderHeaderController;
class SettingsPane;
class ReadingWorkspace;
class SearchPane;
class SearchResultsView;
class ShelfPanel;
class WorkspaceModeSwitch;

// The home screen: the shelf on the left (258 px, or 210 px in a window
// narrower than 900 px), the top bar and the main area, and the source pane
// on the right. Drawn from the home state; every change is drawn once, on the
// next turn of the event loop.
class LibraryHome : public QWidget {
    Q_OBJECT

public:
    static constexpr int wideShelf = 258;
    static constexpr int narrowShelf = 210;
    static constexpr int wideWindow = 900;

    explicit LibraryHome(AppStore& store, QWidget* parent = nullptr);
    ~LibraryHome() override;

    HomeState& state() const { return *m_state; }
    QWidget* shelf() const;
    QWidget* topBar() const { return m_topBar; }
    QWidget* mainArea() const;
    BookReader* reader() const { return m_reader; }
    ReaderHeaderController& readerHeader() const { return *m_readerHeader; }
    QWidget* sourcePaneContent() const { return m_sourceContent; }
    SearchPane* searchPane() const { return m_searchPane; }
    SearchResultsView* searchResults() const { return m_searchResults; }
    QWidget* hitsBar() const { return m_hitsBar; }
    NotesPage* notesPage() const { return m_notesPage; }

    static int shelfWidthFor(int windowWidth) { return windowWidth >= wideWindow ? wideShelf : narrowShelf; }
    static int sourcePaneWidthFor(int windowWidth);

    void render();

    // What the shelf's account entry opens (a placeholder until set).
    void setAccountAction(std::function<void()> action) { m_accountAction = std::move(action); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleRender();
    QWidget* buildTopBar();
    void renderTopBar();
    void renderMainArea();
    void renderImportPane();
    void renderReader();
    void renderReaderHeader();
    void renderHitsBar();
    QWidget* buildHitsBar(QWidget* parent);
    void renderSourcePane();
    void viewSource(const AnswerBlock& block);
    PageBookmarks pageBookmarks();
    bool confirmCost(const QString& title, const QString& text);
    void manageBook(const Book& book, bool remove);
    void editDetails(const Book& book);   // "书目信息"
    // The cost centre (the month's, or one operation's), or the account pane in managed mode.
    void openUsage(const std::optional<QString>& operation);

    std::unique_ptr<HomeState> m_state;
    ShelfPanel* m_shelf = nullptr;
    QWidget* m_notice = nullptr;
    QLabel* m_noticeText = nullptr;
    QWidget* m_topBar = nullptr;
    QToolButton* m_focus = nullptr;
    QLabel* m_title = nullptr;
    ElidedLabel* m_line = nullptr;
    QLabel* m_readerTitle = nullptr;   // "no book" line; a book's title is in the reader's header row
    QLabel* m_brandRight = nullptr;
    WorkspaceModeSwitch* m_modeSwitch = nullptr;
    QStackedWidget* m_mainArea = nullptr;
    QWidget* m_importSlot = nullptr;
    QPointer<ImportPane> m_importPane;
    QWidget* m_settingsSlot = nullptr;
    SettingsPane* m_settingsPane = nullptr;   // made when the page opens, dropped when it closes
    QWidget* m_readerSlot = nullptr;
    QLabel* m_readerText = nullptr;
    BookReader* m_reader = nullptr;
    QString m_readerIdentity;
    SearchPane* m_searchPane = nullptr;   // the full-text search: its query field and results
    NotesPage* m_notesPage = nullptr;     // "全部笔记"
    SearchResultsView* m_searchResults = nullptr;
    QWidget* m_hitsBar = nullptr;   // "上一处 / 下一处" over the reader at a search result
    QLabel* m_hitsText = nullptr;
    QPushButton* m_previousHit = nullptr;
    QPushButton* m_nextHit = nullptr;
    int m_hitsShown = 0;            // the home state's hitsOpened last shown by the reader
    ReaderHeaderController* m_readerHeader = nullptr;
    QWidget* m_readerHeaderSlot = nullptr;
    AnswerColumn* m_answers = nullptr;
    ReadingWorkspace* m_workspace = nullptr;
    QWidget* m_sourcePane = nullptr;
    QWidget* m_sourceContent = nullptr;   // ReaderPane or TextOriginalPane
    QString m_sourceKey;
    bool m_renderQueued = false;
    std::function<void()> m_accountAction;
};

} // namespace kelvora
