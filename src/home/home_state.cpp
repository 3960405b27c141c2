#include "home/home_state.h"

#include "answering/cloud_service.h"
#include "books/book_manager.h"
#include "answering/reading_service.h"
#include "core/clock.h"
#include "core/errors.h"
#include "costs/question_estimate.h"
#include "imports/import_controller.h"
#include "reading/page_text_library.h"
#include "reading/quote_verifier.h"
#include "storage/app_store.h"
#include "storage/library_document.h"

#include <QPointer>

namespace kelvora {

bool sameTurn(const Turn& a, const Turn& b)
{
    return a.date == b.date && a.question == b.question && a.costOperation == b.costOperation;
}

// One question from the composer to the history. Written as free coroutines
// holding a QPointer: the screen may close while a question runs, and then
// nothing of the question may touch it.
struct QuestionRun {
    static QCoro::Task<void> run(QPointer<HomeState> home);
    static QCoro::Task<void> persist(QPointer<HomeState> home);
};

// The checks of one shown turn: every block at once, each on workers. A
// check whose turn is no longer shown (another turn, a new question) is
// dropped when it ends; the outcomes are kept once all have settled.
struct QuoteCheckRun {
    static QCoro::Task<void> checkOne(QPointer<HomeState> home, int run, qsizetype index,
                                      std::shared_ptr<PageTextLibrary> library, AnswerBlock block, QString path,
                                      QuoteCheck kept, QString turnKey, QList<QuoteCheck> before);
};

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
    // Page texts of the shelf, built in the background at idle priority:
    // the books already there now, each new one once its import finished.
    pageTexts = std::make_shared<PageTextLibrary>(store.pageTexts);
    pageTexts->buildInBackground(store.books);
    connect(imports.get(), &ImportController::changed, this, [this] { pageTexts->buildInBackground(store.books); });
    // The full-text index follows the shelf and takes page texts in once stored.
    startSearchIndex();
    connect(imports.get(), &ImportController::changed, this, &HomeState::updateSearchIndex);
    connect(&store.quoteChecks, &QuoteCheckRecord::automaticChanged, this, &HomeState::checkQuotes);
}

HomeState::~HomeState()
{
    imports->dispose();
    ++generation;
    if (m_service) m_service->cancel();
}

std::optional<qsizetype> HomeState::currentTurnPosition() const
{
    if (!currentTurn) return std::nullopt;
    for (qsizetype i = 0; i < store.history.size(); ++i) {
        const Turn& turn = store.history[i];
        if (turn.date == currentTurn->date && turn.question == currentTurn->question
            && turn.costOperation == currentTurn->costOperation) {
            return i;
        }
    }
    return std::nullopt;
}

void HomeState::bookManaged(const Book& book, bool removed, std::optional<qsizetype> turnPosition)
{
    QSet<QString> shelved;
    for (const Book& b : store.books) shelved.insert(b.id);
    selected.removeIf([&](const QString& id) { return !shelved.contains(id); });
    sourceBlock.reset();
    updateSearchIndex();
    if (removed) dropHitsOffTheShelf();
    if (searching) runSearch();
    if (removed) {
        if (readingBook && readingBook->id == book.id) {
            readingBook.reset();
            workspaceMode = 1;
        }
        if (currentTurn) {
            for (const Book& b : currentTurn->books) {
                if (b.id == book.id) {
                    currentTurn.reset();
                    break;
                }
            }
        }
    } else {
        if (turnPosition && *turnPosition < store.history.size()) {
            currentTurn = store.history[*turnPosition];
            checkQuotes();
        }
        if (readingBook && readingBook->id == book.id) {
            for (const Book& b : store.books) {
                if (b.id == book.id) readingBook = b;
            }
        }
    }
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

QCoro::Task<void> HomeState::ask() { return QuestionRun::run(QPointer<HomeState>(this)); }

QCoro::Task<void> HomeState::persist() { return QuestionRun::persist(QPointer<HomeState>(this)); }

QCoro::Task<void> QuestionRun::run(QPointer<HomeState> home)
{
    const QString question = home->question.trimmed();
    const QList<Book> books = home->selectedBooks();
    if (home->asking || question.isEmpty() || books.isEmpty()) co_return;
    const ConnectionSettings& settings = home->store.settings;
    if (!settings.managed()
        && (settings.value(ConnectionSettings::apiKey).isEmpty() || settings.value(ConnectionSettings::knowledgeBaseId).isEmpty())) {
        home->message = HomeState::connectionMissing;
        home->refresh();
        co_return;
    }
    const QuestionEstimate estimate(static_cast<int>(books.size()), question.size(), home->currentTurn.has_value());

    const CostLedger& ledger = home->store.ledger;
    const bool overBudget = ledger.monthlyBudget() && ledger.knownTotal() + estimate.high >= *ledger.monthlyBudget();
    const bool overReminder = ledger.questionWarning() && estimate.high >= *ledger.questionWarning();
    if (overBudget || overReminder) {
        const QString text = QStringList{ledger.budgetNotice(), QStringLiteral("模型部分预计 ") + estimate.label,
                                         QStringLiteral("检索和持续运行费另计，这不是总费用上限。")}
                                 .join(QLatin1Char('\n'));
        // A copy: the screen that answers may be dropped while it asks, and
        // the state (holding the function) with it.
        const std::function<bool(const QString&, const QString&)> confirm = home->confirm;
        const bool yes = confirm && confirm(HomeState::confirmTitle, text);
        if (!home || !yes) co_return;
    }

    const QString operation = QStringLiteral("qa-%1").arg(appClock().nowMicros());
    const int generation = ++home->generation;
    home->asking = true;
    home->pendingQuestion = question;
    home->message.clear();
    home->progress = QStringLiteral("准备查阅");
    home->sourceBlock.reset();
    home->refresh();

    auto service = std::make_shared<ReadingService>(home->store.settings, home->store.ledger, operation, home->m_timers);
    home->m_service = service;
    QList<Turn> history;
    if (home->currentTurn) history.append(*home->currentTurn);
    const bool followingUp = home->currentTurn.has_value();
    const std::optional<Turn> askedOn = home->currentTurn;
    std::function<void(const QString&)> progress = [home, generation](const QString& text) {
        if (!home || home->generation != generation) return;
        home->progress = text;
        home->refresh();
    };

    std::optional<Turn> turn;
    std::exception_ptr failure;
    try {
        QString asked = question;
        QList<Book> askedBooks = books;
        turn = co_await service->ask(std::move(asked), std::move(askedBooks), std::move(history), std::move(progress));
    } catch (...) {
        failure = std::current_exception();
    }
    // Stopped, superseded or closed: the late result or failure is dropped.
    if (!home || home->generation != generation) co_return;

    if (failure) {
        home->asking = false;
        try {
            std::rethrow_exception(failure);
        } catch (const UserError& e) {
            home->message = e.text();
        } catch (...) {
            home->message = HomeState::connectionFailed;
        }
        home->refresh();
        co_return;
    }
    turn->costOperation = operation;
    // A follow-up continues the conversation of the turn it was asked on
    // (which starts one of its own when it was reopened from the history).
    if (!followingUp) {
        home->conversation.clear();
    } else if (home->conversation.isEmpty() || !sameTurn(home->conversation.last().turn, *askedOn)) {
        home->conversation = {HomeState::ConversationTurn{*askedOn, {}}};
    }
    home->conversation.append(HomeState::ConversationTurn{*turn, service->searchedQuery()});
    home->currentTurn = *turn;
    home->searchedAs = service->searchedQuery();
    home->question.clear();
    home->store.history.prepend(*turn);
    home->asking = false;
    home->checkQuotes();
    home->refresh();
    co_await persist(home);
}

QCoro::Task<void> QuestionRun::persist(QPointer<HomeState> home)
{
    bool failed = false;
    try {
        co_await home->store.save();
    } catch (...) {
        failed = true;
    }
    if (failed && home) {
        home->message = HomeState::saveFailed;
        home->refresh();
    }
}

void HomeState::cancel()
{
    ++generation;
    if (m_service) m_service->cancel();
    asking = false;
    progress.clear();
    message = stoppedMessage;
    refresh();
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

std::optional<QuoteCheck> HomeState::checkFor(const AnswerBlock& block) const
{
    if (!currentTurn) return std::nullopt;
    for (qsizetype i = 0; i < currentTurn->blocks.size() && i < checks.size(); ++i) {
        const AnswerBlock& shown = currentTurn->blocks[i];
        if (shown.source.id == block.source.id && shown.quote == block.quote && checks[i].settled()) return checks[i];
    }
    return std::nullopt;
}

void HomeState::checkQuotes()
{
    const int run = ++m_checkRun;
    checks.clear();
    if (currentTurn && store.quoteChecks.automatic() && !currentTurn->blocks.isEmpty()) {
        const Turn& turn = *currentTurn;
        const QString key = QuoteCheckRecord::keyFor(turn);
        QList<QuoteCheck> kept = store.quoteChecks.outcomes(key);
        kept.resize(turn.blocks.size());
        // Kept outcomes show at once; each is confirmed (a stat) or redone.
        checks = kept;
        for (qsizetype i = 0; i < turn.blocks.size(); ++i) {
            const AnswerBlock& block = turn.blocks[i];
            QuoteCheckRun::checkOne(QPointer<HomeState>(this), run, i, pageTexts, block, pathFor(block.source.book),
                                    kept[i], key, kept);
        }
    }
    Q_EMIT checksChanged();
}

QCoro::Task<void> QuoteCheckRun::checkOne(QPointer<HomeState> home, int run, qsizetype index,
                                          std::shared_ptr<PageTextLibrary> library, AnswerBlock block, QString path,
                                          QuoteCheck kept, QString turnKey, QList<QuoteCheck> before)
{
    QuoteCheck outcome;
    try {
        outcome = co_await checkQuote(std::move(library), std::move(block), std::move(path), std::move(kept));
    } catch (...) {
        outcome.state = QuoteCheck::State::Unreadable;
    }
    if (!home || home->m_checkRun != run || index >= home->checks.size()) co_return;
    home->checks[index] = outcome;
    Q_EMIT home->checksChanged();
    for (const QuoteCheck& check : home->checks) {
        if (!check.settled()) co_return;
    }
    // All settled: kept with the turn when anything differs from what was.
    if (home->checks == before) co_return;
    QSet<QString> live;
    for (qsizetype i = 0; i < home->store.history.size() && i < LibraryDocument::storedTurns; ++i) {
        live.insert(QuoteCheckRecord::keyFor(home->store.history[i]));
    }
    QuoteCheckRecord& record = home->store.quoteChecks;
    QList<QuoteCheck> settled = home->checks;
    try {
        co_await record.keep(std::move(turnKey), std::move(settled), std::move(live));
    } catch (...) {
        // Checked again next time the turn is shown.
    }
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

void HomeState::setFilter(const QString& text)
{
    filter = text;
    refresh();
}

void HomeState::importsChanged()
{
    // A book that lands while others are selected stays out of the selection
    // (the user chose those books), but must not go unnoticed.
    QSet<QString> shelved;
    for (const Book& book : store.books) {
        shelved.insert(book.id);
        if (m_knownBooks.contains(book.id)) continue;
        if (!selected.isEmpty() && !selected.contains(book.id) && !unselectedNewBooks.contains(book.id)) {
            unselectedNewBooks.append(book.id);
        }
    }
    m_knownBooks = shelved;
    unselectedNewBooks.removeIf([&](const QString& id) { return !shelved.contains(id); });
    refresh();
}

void HomeState::selectionChanged()
{
    unselectedNewBooks.clear();
    if (searching) runSearch();   // the search covers the selected books
}

void HomeState::includeNewBooks()
{
    for (const QString& id : std::as_const(unselectedNewBooks)) selected.insert(id);
    unselectedNewBooks.clear();
    refresh();
}

void HomeState::toggleSelection(const QString& id)
{
    if (!selected.remove(id)) selected.insert(id);
    selectionChanged();
    refresh();
}

void HomeState::selectAll()
{
    for (const Book& book : store.books) selected.insert(book.id);
    selectionChanged();
    refresh();
}

void HomeState::clearSelection()
{
    selected.clear();
    selectionChanged();
    refresh();
}

void HomeState::newReading()
{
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
    settingsOpen = !settingsOpen;
    importOpen = false;
    sourceBlock.reset();
    refresh();
}

void HomeState::openImport()
{
    importOpen = true;
    settingsOpen = false;
    sourceBlock.reset();
    refresh();
}

void HomeState::askAboutBook(const QString& id)
{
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

QList<Book> HomeState::selectedBooks() const
{
    QList<Book> out;
    for (const Book& book : store.books) {
        if (selected.contains(book.id)) out.append(book);
    }
    return out;
}

QList<Book> HomeState::shownBooks() const
{
    QList<Book> out;
    for (const Book& book : store.books) {
        if (filter.isEmpty() || book.title.contains(filter, Qt::CaseSensitive)) out.append(book);
    }
    return out;
}

bool HomeState::canSend() const { return !asking && !question.trimmed().isEmpty() && !selectedBooks().isEmpty(); }

} // namespace kelvora
