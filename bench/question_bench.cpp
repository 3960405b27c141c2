// One question from the home state through the whole pipeline (two books,
// search, answer, audit, ledger records, library save) against the local
// fake cloud over TLS, and the longest stall of the UI event loop meanwhile.
#include "home/home_state.h"
#include "bench_support.h"
#include "storage/app_store.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"

#include <QCoreApplication>

#include <cstdio>

using namespace kelvora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::FakeCloud cloud;
    // Every cloud address points at the local fake server until main returns.
    ScopedEndpoints endpoints(test::endpointsFor(cloud.server));
    test::TempFolder dir;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<AppStore> store;
    {
        // A Task<void> wrapper, so the store from the awaited load is handed back through out; the
        // path is taken by value into the coroutine frame.
        auto load = [](QString path, std::unique_ptr<AppStore>* out) -> QCoro::Task<void> { *out = co_await AppStore::load(path); };
        bench::timeTask(load(dir.path(), &store), clock);
    }
    // Two books whose ids match the node sets given to the fake cloud below.
    store->books = {Book{"file_a", "伤寒论", "/a.pdf", Book::importedColor, {}, {}},
                    Book{"file_b", "脾胃论", "/b.pdf", Book::importedColor, {}, {}}};
    bench::timeTask(store->saveConfig(ConnectionSettings{{ConnectionSettings::apiKey, "sk"},
                                                         {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                                         {ConnectionSettings::knowledgeBaseId, "kb"},
                                                         {ConnectionSettings::retrievalAgentId, "ag"}}),
                    clock);
    // 601 characters: 600 copies of U+4E00 and a full stop.
    const QString passage = QString(600, QChar(0x4E00)) + QStringLiteral("。");
    // file_a gets two passages and file_b one, so both books return passages.
    cloud.setNodes("file_a", Json::array({test::FakeCloud::node("file_a", passage), test::FakeCloud::node("file_a", passage)}));
    cloud.setNodes("file_b", Json::array({test::FakeCloud::node("file_b", passage)}));
    // The answer ignores the request and always returns the same two blocks.
    cloud.answer = [](const Json&) {
        return Json{{"blocks", Json::array({Json{{"text", "甲"}, {"source", "S1"}}, Json{{"text", "乙"}, {"source", "S4"}}})}};
    };

    HomeState home(*store);
    std::vector<double> times, stalls;
    // Round 0 warms up; the other five give the median and the worst stall.
    for (int round = 0; round < 6; ++round) {
        // Each round starts a new reading with a question of its own.
        home.newReading();
        home.setQuestion(QStringLiteral("问题 %1").arg(round));
        bench::StallWatch watch;
        clock.restart();
        const double ms = bench::timeTask(home.ask(), clock);
        // Waits for the library save, which falls after ms is taken but inside the stall watch.
        bench::timeTask(store->saved(), clock);
        if (round == 0) continue;
        times.push_back(ms);
        stalls.push_back(watch.longestStallMs());
    }
    std::printf("one question, two books, over loopback TLS (median of 5)\n");
    std::printf("  question to stored turn         %8.1f ms\n", bench::median(times));
    std::printf("  longest event loop stall        %8.1f ms (worst of 5)\n", *std::max_element(stalls.begin(), stalls.end()));
    // Counts turns from all six rounds, the warm-up included.
    std::printf("  turns stored: %lld\n", static_cast<long long>(store->history.size()));
    return 0;
}
