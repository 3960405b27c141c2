// The shown turn's quotes checked against the local originals, and the
// outcomes kept with the turn once all have settled.
#include "home/home_state.h"

#include "quotes/page_text_library.h"
#include "quotes/quote_verifier.h"
#include "storage/app_store.h"
#include "storage/library_document.h"

#include <QPointer>

#include <memory>

namespace kelvora {

// The checks of one shown turn: every block at once, each on workers. A
// check whose turn is no longer shown (another turn, a new question) is
// dropped when it ends; the outcomes are kept once all have settled.
struct QuoteCheckRun {
    static QCoro::Task<void> checkOne(QPointer<HomeState> home, int run, qsizetype index,
                                      std::shared_ptr<PageTextLibrary> library, AnswerBlock block, QString path,
                                      QuoteCheck kept, QString turnKey, QList<QuoteCheck> before);
};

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

} // namespace kelvora
