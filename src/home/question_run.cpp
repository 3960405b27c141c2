// Asking: the cost confirmation, the run against the reading service, the
// answered turn kept in the history, and stopping a question under way.
#include "home/home_state.h"

#include "answering/reading_service.h"
#include "core/clock.h"
#include "core/errors.h"
#include "costs/question_estimate.h"
#include "storage/app_store.h"

#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvora {

// One question from the composer to the history. Written as free coroutines
// holding a QPointer: the screen may close while a question runs, and then
// nothing of the question may touch it.
struct QuestionRun {
    static QCoro::Task<void> run(QPointer<HomeState> home);
    static QCoro::Task<void> persist(QPointer<HomeState> home);
    static void keepFetchedProfile(ConnectionSettings& store, const ConnectionSettings& asked);
};

// A question in managed mode reads the account profile when sign-in could
// not: the store keeps what it found (in memory, as sign-in would have), so
// the next question and the imports need not read it again. Only for the
// same session, and only where the store still knows nothing.
void QuestionRun::keepFetchedProfile(ConnectionSettings& store, const ConnectionSettings& asked)
{
    if (!store.managed() || !store.value(ConnectionSettings::knowledgeBaseId).isEmpty()) return;
    if (store.value(ConnectionSettings::serviceToken) != asked.value(ConnectionSettings::serviceToken)) return;
    const QString knowledgeBase = asked.value(ConnectionSettings::knowledgeBaseId);
    if (knowledgeBase.isEmpty()) return;
    store.set(ConnectionSettings::knowledgeBaseId, knowledgeBase);
    store.set(ConnectionSettings::retrievalAgentId, asked.value(ConnectionSettings::retrievalAgentId));
    store.set(ConnectionSettings::serviceAdmin, asked.value(ConnectionSettings::serviceAdmin));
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
    if (home) keepFetchedProfile(home->store.settings, service->settings());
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

} // namespace kelvora
