// Checking an answer's quotes as it is shown: six blocks over three books
// (the 500-page PDF whose Chinese font is not embedded, a 40-page PDF with
// an embedded face, a text book), two blocks each, one of the big book's
// found only by reading the whole book. The answer column is on screen
// (offscreen platform); measured from the moment the turn is shown to the
// moment every card shows its outcome, with the longest stall of the UI
// thread meanwhile. First with the page texts already stored (as after the
// background build), then with none yet for the big book.
#include "bench_support.h"

#include "core/digests.h"
#include "home/answer_card.h"
#include "home/answer_column.h"
#include "home/home_state.h"
#include "quotes/page_text_library.h"
#include "reading/pdf_setup.h"
#include "storage/app_store.h"
#include "support/pdf_fixtures.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>

using namespace kelvora;
using namespace kelvora::test::pieces;

namespace {

QString lines(const QString& text)
{
    QStringList out;
    for (qsizetype at = 0; at < text.size(); at += 20) out.append(text.mid(at, 20));
    return out.join('\n');
}

AnswerBlock blockFrom(const Book& book, const QString& quote, QList<qint64> pages)
{
    return AnswerBlock{QStringLiteral("解读"), quote, Source{QStringLiteral("S1"), quote, book, std::move(pages)}, false};
}

template <typename T>
T run(QCoro::Task<T>&& task)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<T> value;
    auto keep = [](QCoro::Task<T> t, std::optional<T>* out) -> QCoro::Task<void> { out->emplace(co_await std::move(t)); };
    bench::timeTask(keep(std::move(task), &value), clock);
    return std::move(*value);
}

struct Round {
    double drawnMs = 0;   // the answer's cards, before any outcome
    double shownMs = 0;
    double stallMs = 0;
    QStringList outcomes;
};

// One answer shown on a fresh home state (nothing of the books in memory).
Round showAnswer(AppStore& store, const Turn& turn)
{
    HomeState state(store);
    AnswerColumn column(state, {});
    QObject::connect(&state, &HomeState::changed, &column, &AnswerColumn::render);
    column.resize(900, 1400);
    column.show();
    QCoreApplication::processEvents();

    Round round;
    QElapsedTimer clock;
    clock.start();
    // Draws the answer's cards at once (the checks start on workers).
    state.openRecent(turn);
    round.drawnMs = clock.nsecsElapsed() / 1e6;
    bench::StallWatch watch;
    const auto allShown = [&] {
        const QList<AnswerCard*>& cards = column.cards();
        if (cards.size() != turn.blocks.size()) return false;
        for (AnswerCard* card : cards) {
            if (card->checkText().isEmpty() || card->checkText() == QStringLiteral("核对中…")) return false;
        }
        return true;
    };
    QEventLoop loop;
    // After the column's own handler (connected first) has drawn the outcome.
    QObject::connect(&state, &HomeState::checksChanged, &loop, [&] {
        if (allShown()) loop.quit();
    });
    if (!allShown()) loop.exec();
    round.shownMs = clock.nsecsElapsed() / 1e6;
    round.stallMs = watch.longestStallMs();
    for (AnswerCard* card : column.cards()) round.outcomes << card->checkText();
    return round;
}

void print(const char* what, const std::vector<Round>& rounds)
{
    std::vector<double> shown, stalls, drawn;
    for (const Round& r : rounds) {
        shown.push_back(r.shownMs);
        stalls.push_back(r.stallMs);
        drawn.push_back(r.drawnMs);
    }
    std::printf("  %s\n", what);
    std::printf("    all 6 outcomes on screen (median of %zu)  %8.1f ms (worst %.1f; goal <= 300)\n", rounds.size(),
                bench::median(shown), *std::max_element(shown.begin(), shown.end()));
    std::printf("    longest UI-thread stall while checking    %8.1f ms (median; worst %.1f; goal <= 16)\n",
                bench::median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    std::printf("    drawing the answer's cards (before)       %8.1f ms (median)\n", bench::median(drawn));
    std::printf("    outcomes: %s\n", rounds.back().outcomes.join(QStringLiteral(" | ")).toUtf8().constData());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test::TempFolder dir;

    // The big book: 500 pages of unembedded STSong, the quotes on pages 120
    // and 430 (the second cited as if from page 3: found by the whole scan).
    QHash<int, QString> bigPages;
    bigPages.insert(120, QStringLiteral("第一百二十页\n") + lines(A + B));
    bigPages.insert(430, QStringLiteral("第四百三十页\n") + lines(C + D));
    test::writePdfWith(dir.file("big.pdf"), 500, bigPages, test::PdfFont::UnembeddedSong);
    test::writePdfWith(dir.file("small.pdf"), 40, {{12, lines(E + F)}, {30, lines(B + C)}}, test::PdfFont::EmbeddedHei);
    dir.write("text.txt", (QString(4000, QChar(u'文')) + QStringLiteral("脾主运化，胃主受纳。") + QString(9000, QChar(u'文'))
                           + QStringLiteral("饮食入胃，游溢精气。"))
                              .toUtf8());
    {
        QElapsedTimer clock;
        clock.start();
        bench::timeTask(initializeReadingPdf(), clock);
    }

    std::unique_ptr<AppStore> store = run(AppStore::load(dir.file("profile")));
    const Book big{"big", "伤寒论", dir.file("big.pdf"), Book::importedColor, sha256HexOfFile(dir.file("big.pdf")), {}};
    const Book small{"small", "脾胃论", dir.file("small.pdf"), 0xFF8A8F00, sha256HexOfFile(dir.file("small.pdf")), {}};
    const Book text{"text", "小儿药证直诀", dir.file("text.txt"), 0xFF4CAF50, sha256HexOfFile(dir.file("text.txt")), {}};
    store->books = {big, small, text};
    const Turn turn{.question = QStringLiteral("六段引文"),
                    .books = store->books,
                    .blocks = {blockFrom(big, A + B, {119}), blockFrom(big, C + D, {2}), blockFrom(small, E + F, {11}),
                               blockFrom(small, B + C, {29}), blockFrom(text, QStringLiteral("脾主运化 胃主受纳"), {}),
                               blockFrom(text, QStringLiteral("饮食入胃，游溢精气"), {})},
                    .note = {},
                    .costOperation = QStringLiteral("qa-1")};

    // The background build, as after the imports.
    {
        auto library = std::make_shared<PageTextLibrary>(store->pageTexts);
        QElapsedTimer clock;
        clock.start();
        library->buildInBackground(store->books);
        bench::timeTask(library->built(), clock);
        std::printf("verify_bench: six blocks over three books\n");
        std::printf("  background build of both PDFs' texts        %8.1f ms (idle priority)\n", clock.nsecsElapsed() / 1e6);
    }

    std::vector<Round> stored;
    for (int i = 0; i < 5; ++i) stored.push_back(showAnswer(*store, turn));
    print("page texts stored", stored);

    std::vector<Round> fresh;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        bench::timeTask(store->pageTexts.drop(big.fingerprint), clock);
        fresh.push_back(showAnswer(*store, turn));
    }
    print("no stored text yet for the 500-page book (read through Poppler on demand)", fresh);
    return 0;
}
