// The cost centre over a large ledger, offscreen: opening it over 20,000
// records of the current month (the longest event-loop stall from the click
// to the first painted frame) against opening it over 10, and the stall of
// one redraw when a record is completed while it is open.
#include "ui/look.h"
#include "bench_support.h"
#include "core/clock.h"
#include "core/json_fields.h"
#include "costs/cost_ledger.h"
#include "costs/cost_pane.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QPointer>

#include <cstdio>

using namespace kelvora;

namespace {

// A ledger of `count` records spread over this month so far: model calls
// (priced), retrievals (unpriced) and now and then a failed call.
void writeLedger(const test::TempFolder& dir, const QString& folder, int count)
{
    const QDate today = QDate::currentDate();
    Json events = Json::array();
    for (int i = 0; i < count; ++i) {
        const int day = 1 + i % today.day();
        const QString at = QDate(today.year(), today.month(), day).toString(Qt::ISODate) +
                           QStringLiteral("T%1:%2:00.000").arg(i / 60 % 24, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        const bool model = i % 3 != 0;
        events.push_back(Json{{"id", QString::number(i).toStdString()}, {"operation", "qa-" + std::to_string(i / 4)},
                              {"label", model ? "生成回答" : "检索 · 伤寒论（含重排）"}, {"kind", model ? "model" : "retrieval"},
                              {"model", model ? "qwen3.6-plus" : ""}, {"baseUrl", "https://dashscope.aliyuncs.com/compatible-mode/v1"},
                              {"at", at.toStdString()}, {"status", i % 97 == 0 ? "failed" : "returned"},
                              {"requestId", "req-" + std::to_string(i)}, {"input", model ? Json(4000 + i % 900) : Json()},
                              {"output", model ? Json(600) : Json()}, {"cached", nullptr},
                              {"amount", model && i % 97 != 0 ? Json(0.0152 + (i % 7) * 0.001) : Json()},
                              {"priceVersion", "2026-10-17"}});
    }
    dir.write(folder + "/costs.json", dumpJson(Json{{"events", events}, {"monthlyBudget", 50.0}}));
}

// Opens the cost centre and lets it reach its first painted frame while the
// stall watch runs; answers the longest stall and the whole time.
std::pair<double, double> openCentre(CostLedger& ledger)
{
    bench::StallWatch watch;
    QElapsedTimer timer;
    timer.start();
    QPointer<QDialog> dialog;
    QTimer::singleShot(5, [&] {
        dialog = showCosts(nullptr, ledger);
        dialog->repaint();
    });
    const QDeadlineTimer until(300);
    while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double total = timer.nsecsElapsed() / 1e6;
    const double stall = watch.longestStallMs();
    delete dialog.data();
    QCoreApplication::processEvents();
    return {stall, total};
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    look::applyToApplication();
    test::TempFolder dir;
    writeLedger(dir, "large", 20000);
    writeLedger(dir, "small", 10);
    CostLedger large(dir.file("large"));
    CostLedger small(dir.file("small"));
    bench::timeTask(large.load(), QElapsedTimer());
    bench::timeTask(small.load(), QElapsedTimer());

    openCentre(large);
    openCentre(small);
    std::vector<double> stallLarge, stallSmall;
    for (int round = 0; round < 7; ++round) {
        stallLarge.push_back(openCentre(large).first);
        stallSmall.push_back(openCentre(small).first);
    }

    // A record completed while the centre is open: the redraw it causes.
    QPointer<QDialog> open = showCosts(nullptr, large);
    open->repaint();
    std::vector<double> redraws;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer redraw;
        redraw.start();
        Q_EMIT large.changed();
        open->repaint();
        redraws.push_back(redraw.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    delete open.data();

    std::printf("cost centre, offscreen, %lld records in the large ledger\n", static_cast<long long>(large.events().size()));
    std::printf("  open to first frame, longest stall  20,000 records %8.1f ms median, %8.1f ms worst   (goal < 50)\n",
                bench::median(stallLarge), *std::max_element(stallLarge.begin(), stallLarge.end()));
    std::printf("  open to first frame, longest stall      10 records %8.1f ms median   (reference)\n",
                bench::median(stallSmall));
    std::printf("  ratio large / small                              %8.2f\n",
                bench::median(stallLarge) / std::max(0.001, bench::median(stallSmall)));
    std::printf("  redraw on a ledger change, 20,000 records        %8.1f ms median, %8.1f ms worst\n",
                bench::median(redraws), *std::max_element(redraws.begin(), redraws.end()));
    return 0;
}
