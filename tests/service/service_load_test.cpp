// 50 clients count questions against one account for a bounded time; the
// account ends with exactly the number of answered counts, on each store.
// Prints requests per second and the 99th percentile latency (figures, not
// assertions). KELVORA_LOAD_SECONDS shortens or lengthens the run.
#include "service/postgres_cluster.h"
#include "service/service_world.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace kelvora;
using namespace kelvora::test;

namespace {

// An unset variable, unparseable text (atoi gives 0) or a non-positive value falls back to 10 s.
int loadSeconds()
{
    const char* text = std::getenv("KELVORA_LOAD_SECONDS");
    const int seconds = text ? std::atoi(text) : 10;
    return seconds > 0 ? seconds : 10;
}

// Each thread writes only its own tally, so no lock is needed. The tallies are summed after the
// joins.
struct ClientTally {
    long long counted = 0;
    long long failed = 0;
    std::vector<double> latencies;   // milliseconds
};

class ServiceLoadTest : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ServiceLoadTest, FiftyClientsCountEveryQuestionExactly)
{
    // Both engines run the same test. Only the postgres run needs a live cluster, and it is
    // skipped when none is available.
    ServiceWorld::StoreOpener open = ServiceWorld::sqliteStore;
    if (GetParam() == "postgres") {
        PostgresCluster& cluster = PostgresCluster::shared();
        if (!cluster.available()) GTEST_SKIP() << cluster.skipReason();
        // The world gets a newly made, empty database in the shared cluster, so runs never see
        // each other's counts.
        open = [&cluster](const TempFolder&) { return service::openPostgres(cluster.freshDatabase()); };
    }
    ServiceWorld world(open, [](service::ServiceConfig& c) {
        // Workers outnumber the 50 keep-alive clients. Clearing newAccountQuestionLimit keeps a
        // cap from refusing counts partway through the run.
        c.workerThreads = 64;
        c.newAccountQuestionLimit.reset();
    });
    const std::string token = world.signIn("13800138020");

    constexpr int clients = 50;
    const auto duration = std::chrono::seconds(loadSeconds());
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + duration;
    std::vector<ClientTally> tallies(clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            // A measuring client on loopback; the app's own client checks
            // certificates in every other test of the service.
            httplib::SSLClient client("127.0.0.1", world.port);
            client.enable_server_certificate_verification(false);
            client.set_keep_alive(true);
            const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
            ClientTally& tally = tallies[static_cast<std::size_t>(i)];
            // Each thread checks the shared deadline only between requests, so the run lasts up to
            // one request longer than duration.
            while (std::chrono::steady_clock::now() < end) {
                const auto sent = std::chrono::steady_clock::now();
                const httplib::Result result = client.Post("/kelvora-auth/question", headers,
                                                           R"({"operation":"qa-load","bookIds":[]})", "application/json");
                // Latency is recorded for failed requests too, so p99 covers every request sent.
                tally.latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                if (result && result->status == 200) {
                    ++tally.counted;
                } else {
                    ++tally.failed;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    long long counted = 0;
    long long failed = 0;
    std::vector<double> latencies;
    for (const ClientTally& t : tallies) {
        counted += t.counted;
        failed += t.failed;
        latencies.insert(latencies.end(), t.latencies.begin(), t.latencies.end());
    }
    std::sort(latencies.begin(), latencies.end());
    // Example: 1000 samples give index 990, and 50 samples give 4950 / 100 = 49, the largest; min
    // keeps the index inside the vector.
    const double p99 = latencies.empty() ? 0 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    std::printf("[ figures  ] %s store: %d clients, %.1f s, %lld counted, %lld failed, %.0f requests/s, p99 %.1f ms\n",
                GetParam().c_str(), clients, elapsed, counted, failed, double(counted + failed) / elapsed, p99);

    // Failures must be zero for the exact equality below to hold, because a failed request may or
    // may not have been counted.
    EXPECT_EQ(failed, 0);
    EXPECT_GT(counted, 0);
    const Json profile = parseJson(world.call("GET", QStringLiteral("/profile"), token).body);
    EXPECT_EQ(profile["questionsUsed"], counted);
}

// The name generator makes each instance end in sqlite or postgres.
INSTANTIATE_TEST_SUITE_P(Engines, ServiceLoadTest, ::testing::Values(std::string("sqlite"), std::string("postgres")),
                         [](const ::testing::TestParamInfo<std::string>& engine) { return engine.param; });
