// The home state's making, and the moves between its views: the reader, the
// side pane of a source, the settings and import pages, focus reading. The
// question, the quote checks, the selection, book management, the search and
// the export each have a file of their own beside this one.
#include "home/home_state.h"

#include "answering/reading_service.h"
#include "books/book_manager.h"
#include "booktext/recognised_page.h"
#include "imports/import_controller.h"
#include "notes/note_filter.h"
#include "notes/note_store.h"
#include "notes/notebook.h"
#include "quotes/page_text_library.h"
#include "storage/app_store.h"

#include <memory>

namespace kelvora {

bool sameTurn(const Turn& a, const Turn& b)
{
    return a.date == b.date && a.question == b.question && a.costOperation == b.costOperation;
}

HomeState::HomeState(AppStore& store_, TimerSource& timers, QObject* parent)
    : QObject(parent), store(store_), m_timers(timers)
{
    for (const Book& book : store.books) selected.insert(book.id);
    message = store.notice.value_or(QString());
    settingsOpen = !store.settings.managed() && store.books.isEmpty()
        && store.settings.value(ConnectionSettings::apiKey).isEmpty();
    connect(&store.ledger, &CostLedger::changed, this, &HomeState::refresh);
    // The home screen owns the imports: unfinished tasks from the last time
    // the app ran resume as soon as it opens.
    for (const Book& book : store.books) m_knownBooks.insert(book.id);
    imports = ImportController::create(store, {}, timers);
    connect(imports.get(), &ImportController::changed, this, &HomeState::importsChanged);
    imports->start();
    manager = std::make_unique<BookManager>(store, BookManager::ClientFactory{}, timers);
    notes = std::make_shared<NoteStore>(store.directory);
    // Read once at the start (on a worker), so a block kept as an excerpt
    // before reads "已存为摘录" when its answer is shown again.
    loadNotes();
    // Page texts of the shelf, built in the background at the lowest priority:
    // the books already there now, each new one once its import finished.
    pageTexts = std::make_shared<PageTextLibrary>(store.pageTexts);
    pageTexts->setRecognitionListener([this](const QString& fingerprint) {
        // Said once: the library stops trying after the first book.
        if (fingerprint.isEmpty()) message = recognitionUnavailableText;
        refresh();
    });
    pageTexts->setRecognitionEnabled(store.ui.autoRecognition(), store.books);
    pageTexts->buildInBackground(store.books);
    connect(imports.get(), &ImportController::changed, this, [this] { pageTexts->buildInBackground(store.books); });
    // The full-text index follows the shelf and takes page texts in once stored.
    startSearchIndex();
    connect(imports.get(), &ImportController::changed, this, &HomeState::updateSearchIndex);
    connect(&store.quoteChecks, &QuoteCheckRecord::automaticChanged, this, &HomeState::checkQuotes);
}

HomeState::~HomeState()
{
    // The page texts may outlive this screen (a check under way holds
    // them): their news of recognition no longer comes here.
    pageTexts->setRecognitionListener({});
    imports->dispose();
    ++generation;
    if (m_service) m_service->cancel();
}

QHash<QString, QString> HomeState::bookStatusLines() const
{
    QHash<QString, QString> lines;
    for (const Book& book : store.books) {
        const std::optional<PageTextLibrary::Recognition> recognition = pageTexts->recognition(book.contentHash());
        if (!recognition || recognition->done >= recognition->total) continue;
        QString line = QStringLiteral("识别文字 %1 / %2 页").arg(recognition->done).arg(recognition->total);
        if (recognition->paused) line += QStringLiteral(" · 已暂停");
        lines.insert(book.id, line);
    }
    return lines;
}

QString HomeState::bookTextSource(const Book& book) const
{
    const std::optional<PageTextLibrary::Recognition> recognition = pageTexts->recognition(book.contentHash());
    if (!recognition) return {};
    if (recognition->done >= recognition->total) {
        return QStringLiteral("扫描版 PDF：正文文字已在本机识别（%1 页），用于核对引文和全文搜索。").arg(recognition->total);
    }
    return QStringLiteral("扫描版 PDF：正文文字正在本机识别（%1 / %2 页）。").arg(recognition->done).arg(recognition->total);
}

std::optional<bool> HomeState::recognitionHeld(const Book& book) const
{
    const std::optional<PageTextLibrary::Recognition> recognition = pageTexts->recognition(book.contentHash());
    if (!recognition || recognition->done >= recognition->total) return std::nullopt;
    return recognition->paused;
}

void HomeState::holdRecognition(const Book& book, bool hold)
{
    if (hold) {
        pageTexts->pauseRecognition(book.contentHash());
    } else {
        pageTexts->resumeRecognition(book);
    }
    refresh();
}

void HomeState::setAutoRecognition(bool on)
{
    pageTexts->setRecognitionEnabled(on, store.books);
    refresh();
}

void HomeState::dismissNotice()
{
    noticeDismissed = true;
    refresh();
}

QString HomeState::noticeBanner() const
{
    if (noticeDismissed || !store.notice || store.notice->isEmpty()) return {};
    QString text = *store.notice;
    if (*store.notice == AppStore::unreadableNotice) {
        text += QStringLiteral("无法读取的文件已另存在 %1 中（名称以 library.json.unreadable- 开头）。").arg(store.directory);
    }
    return text;
}

void HomeState::setWorkspaceMode(int mode)
{
    workspaceMode = mode;
    sourceBlock.reset();
    if (mode != 1 && !readingBook) {
        const QList<Book> chosen = selectedBooks();
        if (!chosen.isEmpty()) {
            readingBook = chosen.first();
        } else if (!store.books.isEmpty()) {
            readingBook = store.books.first();
        }
    }
    refresh();
}

void HomeState::openBook(const Book& book)
{
    notesOpen = false;
    readingBook = book;
    settingsOpen = false;
    importOpen = false;
    sourceBlock.reset();
    if (workspaceMode != 2) workspaceMode = 0;
    refresh();
}

void HomeState::closeReader()
{
    readingBook.reset();
    workspaceMode = 1;
    refresh();
}

HomeState::SourceView HomeState::viewSource(const AnswerBlock& block, int windowWidth)
{
    if (windowWidth >= sidePaneWidth && workspaceMode == 1) {
        sourceBlock = block;
        refresh();
        return SourceView::SidePane;
    }
    return SourceView::Dialog;
}

QString HomeState::pathFor(const Book& book) const
{
    for (const Book& shelved : store.books) {
        if (shelved.id == book.id) return shelved.path;
    }
    return book.path;
}

void HomeState::setQuestion(const QString& text)
{
    question = text;
    refresh();
}

void HomeState::newReading()
{
    notesOpen = false;
    currentTurn.reset();
    searchedAs.clear();
    sourceBlock.reset();
    settingsOpen = false;
    importOpen = false;
    question.clear();
    workspaceMode = 1;
    message.clear();
    refresh();
}

void HomeState::openRecent(const Turn& turn)
{
    notesOpen = false;
    currentTurn = turn;
    checkQuotes();
    searchedAs.clear();
    if (workspaceMode == 0) workspaceMode = 1;
    settingsOpen = false;
    importOpen = false;
    sourceBlock.reset();
    selected.clear();
    for (const Book& book : turn.books) selected.insert(book.id);
    selectionChanged();
    refresh();
}

void HomeState::toggleSettings()
{
    notesOpen = false;
    settingsOpen = !settingsOpen;
    importOpen = false;
    sourceBlock.reset();
    refresh();
}

void HomeState::openImport()
{
    notesOpen = false;
    importOpen = true;
    settingsOpen = false;
    sourceBlock.reset();
    refresh();
}

void HomeState::askAboutBook(const QString& id)
{
    notesOpen = false;
    workspaceMode = 1;
    settingsOpen = false;
    importOpen = false;
    currentTurn.reset();
    searchedAs.clear();
    sourceBlock.reset();
    selected = {id};
    selectionChanged();
    refresh();
}

void HomeState::toggleFocusReading()
{
    focusReading = !focusReading;
    refresh();
}

void HomeState::escape()
{
    if (searching) {
        leaveSearch();
        return;
    }
    if (!focusReading) return;
    focusReading = false;
    refresh();
}

void HomeState::closeSource()
{
    sourceBlock.reset();
    refresh();
}

bool HomeState::canSend() const { return !asking && !question.trimmed().isEmpty() && !selectedBooks().isEmpty(); }

} // namespace kelvora
