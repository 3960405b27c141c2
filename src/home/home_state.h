#pragma once

#include "core/timer_source.h"
#include "export/answer_export.h"
#include "notes/note.h"
#include "shelfindex/shelf_search_index.h"
#include "storage/answer_block.h"
#include "storage/book.h"
#include "storage/quote_check.h"
#include "storage/turn.h"

#include <QObject>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelvora {

class AppStore;
class BookManager;
class ImportController;
class Notebook;
class NoteFilter;
class NoteStore;
class PageTextLibrary;
class ReadingService;
class ShelfSearchIndex;

// The same turn of the history: asked at the same time with the same question.
bool sameTurn(const Turn& a, const Turn& b);

// The home screen's state and every operation that changes it. The screen
// draws itself from this after each changed(); nothing here is stored except
// through the store. A question's results are applied only while the
// generation it started with is still current, so a stopped question can
// never overwrite a later state.
class HomeState : public QObject {
    Q_OBJECT

public:
    enum class SourceView { SidePane, Dialog };

    static constexpr int sidePaneWidth = 1180;
    static inline const QString stoppedMessage = QStringLiteral("已停止。本次未完成的回答不会保存。");
    static inline const QString connectionFailed = QStringLiteral("连接失败，请检查网络后重试。");
    static inline const QString saveFailed = QStringLiteral("保存失败，本次内容仍在窗口中，请检查磁盘空间。");
    static inline const QString confirmTitle = QStringLiteral("本次费用需要确认");
    // Asked with no connection set up: say so, instead of the pipeline's
    // comparison against an empty knowledge base failing with a misleading sentence.
    static inline const QString connectionMissing =
        QStringLiteral("尚未配置云端连接：请在左下角“阅读设置”中填写 API Key 与知识库 ID 后再提问。");

    explicit HomeState(AppStore& store, TimerSource& timers = TimerSource::system(), QObject* parent = nullptr);
    ~HomeState() override;   // stops a running question; nothing of it is stored

    // Asks the user to confirm a question's cost; answers whether to go on.
    // Unset means no (a question that needs confirming is not sent).
    std::function<bool(const QString& title, const QString& text)> confirm;

    QCoro::Task<void> ask();
    void cancel();
    QCoro::Task<void> persist();
    void setWorkspaceMode(int mode);
    void openBook(const Book& book);
    SourceView viewSource(const AnswerBlock& block, int windowWidth);
    QString pathFor(const Book& book) const;
    // The outcome of the shown turn's check of `block`, once settled.
    std::optional<QuoteCheck> checkFor(const AnswerBlock& block) const;

    void setQuestion(const QString& text);
    void setFilter(const QString& text);
    void toggleSelection(const QString& id);
    void selectAll();
    void clearSelection();
    void newReading();
    void openRecent(const Turn& turn);
    void toggleSettings();
    void openImport();
    void askAboutBook(const QString& id);
    void toggleFocusReading();
    void escape();
    void closeSource();
    void closeReader();
    void dismissNotice();
    // Adds the books that landed unselected (`unselectedNewBooks`) to the selection.
    void includeNewBooks();

    // Taking the shown answer out of the app. `wholeConversation` takes the
    // first question and its follow-ups as asked in this session, else the
    // shown answer alone; pages come from the quote checks.
    enum class ExportFormat { Markdown, Pdf };
    static inline const QString exportFailed = QStringLiteral("导出失败，请检查磁盘空间或换一个位置后重试。");
    QList<ExportedTurn> exportTurns(bool wholeConversation) const;
    bool hasConversation() const { return exportTurns(true).size() > 1; }
    QString exportMarkdown(bool wholeConversation) const;
    // A file name for the dialog to suggest: the question, cut and cleaned.
    QString exportFileName(ExportFormat format) const;
    // Writes the export to `path` (chosen and confirmed in the file dialog)
    // and says in `message` how it went.
    QCoro::Task<void> exportTo(ExportFormat format, bool wholeConversation, QString path);

    // Book management: where the shown turn stands in the history (before a
    // dialog opens), and the state brought in line after a successful rename
    // or delete of `book`.
    std::optional<qsizetype> currentTurnPosition() const;
    void bookManaged(const Book& book, bool removed, std::optional<qsizetype> turnPosition);

    // The store's notice (an unreadable library kept aside, …) with where the
    // kept copy is; empty once the user dismissed it.
    QString noticeBanner() const;

    // Full-text search of the shelf ("全文搜索"): the selected books, or all
    // when none is selected. Leaving it brings the shelf back as it was; an
    // opened result hands the results to the reader, which steps through them.
    void openSearch();
    void leaveSearch();
    void setSearchQuery(const QString& text);
    void openHit(qsizetype index);       // of searchResults
    void stepHit(int delta);             // by occurrence (HitSteps): −1 上一处, +1 下一处
    void closeHits();
    QList<SearchBook> searchBooks() const;   // the shelf as the index sees it, in shelf order
    // The ids of the books a search with `selection` covers: those selected,
    // or every book when none is; in shelf order.
    QStringList booksSearched(const QSet<QString>& selection) const;
    std::optional<Book> bookForKey(const QString& key) const;

    // Scanned books recognised on this computer: the tile's line for each
    // book under way ("识别文字 37 / 240 页"), by book id; whether a book's
    // recognition is held (nullopt: nothing to recognise); holding it or
    // letting it go on.
    QHash<QString, QString> bookStatusLines() const;
    std::optional<bool> recognitionHeld(const Book& book) const;
    // For "书目信息": that a scanned book's text was (or is being) recognised
    // on this computer; empty for a book with a text of its own.
    QString bookTextSource(const Book& book) const;
    // The notes of a deleted book, when the user asked for them to go too.
    QCoro::Task<void> removeNotesOf(Book book);
    void holdRecognition(const Book& book, bool hold);
    void setAutoRecognition(bool on);

    // The reader's notes of this profile. "存为摘录" keeps an answer block's
    // quote as an excerpt on its book's file; "全部笔记" lists the notes of
    // every book, filtered by book, colour and text, and exports the notes
    // shown. Notebooks opened for excerpts stay open while the screen lives,
    // so two saves on one book never write over each other.
    static inline const QString excerptFailed = QStringLiteral("摘录未能保存：");
    static inline const QString notesUnreadable = QStringLiteral("有 %1 个笔记文件无法读取，已原样保留在 %2 中。");
    bool excerptSaved(const AnswerBlock& block) const;
    bool excerptSaving(const AnswerBlock& block) const;
    QCoro::Task<void> saveExcerpt(AnswerBlock block);
    void toggleNotes();
    QCoro::Task<void> loadNotes();     // every notebook, read on a worker
    void setNotesBook(const QString& fingerprint);   // empty: every book
    void setNotesColour(std::optional<NoteColour> colour);
    void setNotesQuery(const QString& text);
    QList<Note> shownNotes() const;    // the notes the filters let through
    // The books that have notes, in shelf order, then those no longer on
    // the shelf: (fingerprint, title).
    QList<std::pair<QString, QString>> notedBooks() const;
    QString noteBookTitle(const QString& fingerprint) const;
    QString notesFileName(ExportFormat format) const;
    QCoro::Task<void> exportNotesTo(ExportFormat format, QString path);

    QList<Book> selectedBooks() const;    // in shelf order
    QList<Book> shownBooks() const;       // the shelf filtered by the search text
    bool canSend() const;

    AppStore& store;
    QSet<QString> selected;
    QString question;
    QString filter;
    bool asking = false;
    bool settingsOpen = false;
    bool importOpen = false;
    QString progress;
    QString message;
    QString pendingQuestion;
    std::optional<Turn> currentTurn;
    // How the shown turn's follow-up was searched (the standalone query), for
    // that turn only while it is shown; never stored with the turn.
    QString searchedAs;
    // The conversation the shown turn ends, as asked in this session: the
    // first question, then each follow-up with the query it was searched as.
    // Only in memory; a turn reopened from the history stands alone.
    struct ConversationTurn {
        Turn turn;
        QString searchedAs;
    };
    QList<ConversationTurn> conversation;
    std::optional<Book> readingBook;
    int workspaceMode = 1;
    bool focusReading = false;
    std::optional<AnswerBlock> sourceBlock;
    // Where each block of the shown turn stands against its local original
    // (one per block; empty while automatic checking is off).
    QList<QuoteCheck> checks;
    std::shared_ptr<PageTextLibrary> pageTexts;   // the shelf's page texts, shared with running checks
    int generation = 0;
    std::shared_ptr<ImportController> imports;   // shared with its runs; disposed with the screen
    std::unique_ptr<BookManager> manager;        // renames and deletes, for as long as the screen lives
    bool noticeDismissed = false;
    // Books that finished importing while other books were selected, and are
    // not selected themselves: the composer says so until the selection is
    // changed. In shelf order of their arrival.
    QStringList unselectedNewBooks;
    // Full-text search.
    std::shared_ptr<ShelfSearchIndex> searchIndex;
    bool searching = false;
    QString searchQuery;
    std::optional<SearchResults> searchResults;   // of searchQuery, once found
    // The shelf's selection searchResults were found with. A later change of
    // the selection leaves them as they are until the query runs again.
    QSet<QString> searchResultsSelection;
    std::optional<SearchResults> readerResults;   // what the reader steps through
    qsizetype readerHit = -1;
    int readerOccurrence = 0;                     // of the query on that hit's page, 0-based
    int hitsOpened = 0;                           // counts openings, so each is shown once
    // Notes.
    std::shared_ptr<NoteStore> notes;
    bool notesOpen = false;
    bool notesLoaded = false;     // allNotes holds what was read last
    bool notesReading = false;    // a reading of every notebook is under way
    QList<Note> allNotes;         // book by book, each in reading order
    QString notesBook;            // a fingerprint, or empty for every book
    std::optional<NoteColour> notesColour;
    QString notesQuery;
    QString notesMessage;         // the notes page's own line (an export, unreadable files)

Q_SIGNALS:
    void changed();
    void checksChanged();   // an outcome in `checks` changed; nothing else did

private:
    friend struct QuestionRun;
    friend struct QuoteCheckRun;
    friend struct ExportRun;
    friend struct ShelfSearchRun;
    friend struct NotesRun;
    void refresh() { Q_EMIT changed(); }
    // Starts checking the shown turn's quotes (outcomes kept for it show at
    // once and are checked again only where a file changed).
    void checkQuotes();
    void importsChanged();
    void selectionChanged();   // the user changed the selection: the new-book note goes
    void startSearchIndex();
    void updateSearchIndex();  // after a change of the shelf
    void runSearch();     // in the books selected now
    void searchAgain();   // in the books the shown results are of
    void searchIn(const QSet<QString>& selection);
    void dropHitsOffTheShelf();   // results of books no longer on the shelf go
    QSet<QString> shelvedKeys() const;

    TimerSource& m_timers;
    std::shared_ptr<ReadingService> m_service;
    int m_checkRun = 0;
    QSet<QString> m_knownBooks;   // the shelf as last seen, to notice books that land
    int m_searchRun = 0;
    QString m_indexedShelf;       // the shelf the index was last asked to follow
    std::map<QString, std::shared_ptr<Notebook>> m_notebooks;   // by fingerprint
    QSet<QString> m_savedExcerpts;    // excerptKey of the blocks kept, this session and read back
    QSet<QString> m_savingExcerpts;
    std::shared_ptr<NoteFilter> m_noteFilter;   // over allNotes
    int m_notesRun = 0;
};

} // namespace kelvora
