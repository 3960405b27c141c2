// The managed service under hostile load, on loopback: the real program,
// a provider that never answers, and ten clients that measure GET /me
// while, one after the other, clients flood request headers, hold 500 idle
// and trickling connections, and keep 70 calls waiting on the provider.
// Prints p50/p99 of /me under each load (goal: p99 <= 250 ms) and the
// service's peak resident memory (goal: <= 200 MB).
#include "core/json_fields.h"
#include "service/raw_tls_client.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvora;
using namespace kelvora::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int measuringClients = 10;
// Each measuring phase runs for this long while its load is applied.
constexpr auto phaseLength = std::chrono::seconds(8);

// Certificate checking is off because the service runs with a test certificate; the long read
// timeout keeps calls that wait on the provider from failing early on the client side.
std::unique_ptr<httplib::SSLClient> clientFor(int port)
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->enable_server_certificate_verification(false);
    client->set_connection_timeout(std::chrono::seconds(30));
    client->set_read_timeout(std::chrono::seconds(150));
    return client;
}

std::string source(int n)
{
    return "127.0." + std::to_string(1 + n / 250) + "." + std::to_string(2 + n % 250);
}

// A port that takes connections into its backlog and never answers.
int silentListener(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd, 1024);
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// VmHWM in /proc/<pid>/status is the peak resident set in kB; -1 if the file or the field cannot
// be read.
long peakRssKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const QRegularExpressionMatch match = peak.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

struct Service {
    TempFolder folder;
    QProcess process;
    int port = 0;

    // Polls service.log, which holds the service's stderr, every 10 ms for up to 1000 tries for
    // the development sign-in code sent to this phone; returns an empty string if the code never
    // appears.
    std::string codeFor(const std::string& phone)
    {
        const QRegularExpression pattern(
            QStringLiteral("development SMS to %1: sign-in code ([0-9]{6})").arg(QString::fromStdString(phone)));
        for (int i = 0; i < 1000; ++i) {
            QFile log(folder.file(QStringLiteral("service.log")));
            if (log.open(QIODevice::ReadOnly)) {
                const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(log.readAll()));
                if (match.hasMatch()) return match.captured(1).toStdString();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // Requests an SMS, then logs in with the returned requestId, the code found in the log and
    // consent; returns the token, or an empty string if either request fails.
    std::string signIn(const std::string& phone)
    {
        auto client = clientFor(port);
        const auto sent = client->Post("/kelvora-auth/sms", dumpJson(Json{{"phone", phone}}).toStdString(), "application/json");
        if (!sent || sent->status != 200) return {};
        const Json login{{"requestId", parseJson(QByteArray::fromStdString(sent->body)).at("requestId")},
                         {"code", codeFor(phone)},
                         {"consent", true}};
        const auto in = client->Post("/kelvora-auth/login", dumpJson(login).toStdString(), "application/json");
        if (!in || in->status != 200) return {};
        return parseJson(QByteArray::fromStdString(in->body)).at("token").get<std::string>();
    }
};

// Ten clients asking /me for one phase; the latencies in milliseconds.
std::vector<double> measureMe(int port, const std::string& token)
{
    std::mutex mutex;
    std::vector<double> all;
    std::vector<std::thread> clients;
    // A single end time shared by all clients, so every client stops at the same moment.
    const Clock::time_point end = Clock::now() + phaseLength;
    for (int i = 0; i < measuringClients; ++i) {
        // Each thread has its own client and its own sample list and merges the list only once,
        // under the mutex, when the phase is over.
        clients.emplace_back([&] {
            auto client = clientFor(port);
            const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
            std::vector<double> mine;
            while (Clock::now() < end) {
                const Clock::time_point start = Clock::now();
                const auto result = client->Get("/kelvora-auth/me", headers);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                mine.push_back(result && result->status == 200 ? ms : 1e9);   // a failure counts as never answered
                // A 20 ms pause between requests paces each client.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const std::lock_guard lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : clients) t.join();
    // Sorted so that report() can read quantiles by index.
    std::sort(all.begin(), all.end());
    return all;
}

void report(const char* phase, const std::vector<double>& ms)
{
    if (ms.empty()) {
        std::printf("%-36s no requests\n", phase);
        return;
    }
    // Index q times the count, clamped to the last element: with 200 samples p50 is ms[100] and
    // p99 is ms[198].
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    // Counts the 1e9 values that stand for failed requests.
    const long failed = std::count(ms.begin(), ms.end(), 1e9);
    std::printf("%-36s /me p50 %8.1f ms  p99 %8.1f ms  (%zu requests, %ld unanswered)\n", phase, at(0.5), at(0.99),
                ms.size(), failed);
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the service has already closed would otherwise end this program with
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    Service service;
    int providerPort = 0;
    const int provider = silentListener(providerPort);

    // A test certificate for managed.localhost, written where the config below tells the service
    // to read it.
    const ServerIdentity identity = TestCertificates::instance().serverFor({QStringLiteral("managed.localhost")});
    service.folder.write(QStringLiteral("server.pem"), identity.certificate.toPem());
    service.folder.write(QStringLiteral("server.key"), identity.key.toPem());
    {
        // A free port for the service.
        int free = 0;
        // The probe only finds a free port and is closed at once so that the service can bind it.
        const int probe = silentListener(free);
        ::close(probe);
        service.port = free;
    }
    const Json config{{"port", service.port},
                      {"dataFolder", service.folder.file(QStringLiteral("data")).toStdString()},
                      {"certificateFile", service.folder.file(QStringLiteral("server.pem")).toStdString()},
                      {"privateKeyFile", service.folder.file(QStringLiteral("server.key")).toStdString()},
                      {"providerBaseUrl", "https://provider.localhost:" + std::to_string(providerPort)},
                      {"operatorKey", "sk-bench"},
                      {"knowledgeBaseId", "kb"},
                      {"retrievalAgentId", "agent"},
                      {"smsPerAddressPerHour", 1000000},
                      {"newAccountQuestionLimit", nullptr}};
    service.folder.write(QStringLiteral("config.json"), dumpJson(config));
    service.process.setStandardErrorFile(service.folder.file(QStringLiteral("service.log")));
    service.process.start(QStringLiteral(KELVORA_SERVICE_PROGRAM), {QStringLiteral("--config"), service.folder.file(QStringLiteral("config.json"))});
    if (!service.process.waitForStarted(10'000)) return std::printf("the service did not start\n"), 1;
    // Waits for any reply to /me, up to 1000 tries 20 ms apart; the status of the reply is not
    // checked.
    for (int i = 0; i < 1000 && !clientFor(service.port)->Get("/kelvora-auth/me"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const qint64 pid = service.process.processId();
    std::printf("service pid %lld on port %d; resident at start %ld kB\n", pid, service.port, peakRssKb(pid));

    // One token for the measuring clients and 18 for the provider callers, each from a different
    // phone.
    const std::string token = service.signIn("13800000000");
    std::vector<std::string> spenders;
    for (int i = 0; i < 18; ++i) spenders.push_back(service.signIn("1380000" + std::to_string(1000 + i)));
    // Any empty token means a sign-in failed, and the run stops.
    if (token.empty() || std::count(spenders.begin(), spenders.end(), std::string()) > 0) {
        std::printf("signing in failed; see %s\n", qPrintable(service.folder.file(QStringLiteral("service.log"))));
        return 1;
    }

    report("no other load", measureMe(service.port, token));

    // Four clients sending 150 MB header sections, again and again.
    {
        std::atomic<bool> stop = false;
        std::atomic<long> refused = 0;
        std::vector<std::thread> flooders;
        for (int f = 0; f < 4; ++f) {
            flooders.emplace_back([&, f] {
                // Each line is 9 + 1000 + 2 = 1011 bytes, so a chunk is 1,011,000 bytes and 150
                // chunks come to about 150 MB.
                const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
                std::string chunk;
                for (int i = 0; i < 1000; ++i) chunk += line;
                while (!stop) {
                    RawClient flood(service.port, source(f));
                    // The request line and Host are sent without the blank line that ends the
                    // headers, so everything sent after them belongs to the header section.
                    if (!flood.startTls() || !flood.send("GET /kelvora-auth/me HTTP/1.1\r\nHost: managed.localhost\r\n")) continue;
                    for (int sent = 0; sent < 150 && !stop; ++sent) {
                        if (!flood.send(chunk)) break;
                    }
                    // rfind with position 0 tests for a prefix: the flood counts only if the reply
                    // begins with a 431 status line.
                    if (flood.readAll(5).rfind("HTTP/1.1 431", 0) == 0) ++refused;
                }
            });
        }
        // Measured while the flooders run; they are stopped only once the phase is over.
        report("4 clients flooding headers", measureMe(service.port, token));
        stop = true;
        for (std::thread& t : flooders) t.join();
        std::printf("%-36s %ld floods answered 431\n", "", refused.load());
    }

    // 500 connections: 250 that never start TLS, 250 that trickle a header line a second.
    {
        std::vector<std::unique_ptr<RawClient>> idle;
        std::vector<std::unique_ptr<RawClient>> trickling;
        // Twenty connections per address: i / 20 spreads 250 connections over source(10) to
        // source(22), and the trickling ones over source(30) to source(42).
        for (int i = 0; i < 250; ++i) idle.push_back(std::make_unique<RawClient>(service.port, source(10 + i / 20)));
        for (int i = 0; i < 250; ++i) {
            auto client = std::make_unique<RawClient>(service.port, source(30 + i / 20));
            // The headers are started but never finished, so each connection stays in the header
            // section while the thread below adds a line to it.
            if (client->startTls()) client->send("GET /kelvora-auth/me HTTP/1.1\r\nHost: managed.localhost\r\n");
            trickling.push_back(std::move(client));
        }
        std::atomic<bool> stop = false;
        std::thread trickle([&] {
            while (!stop) {
                // Every second each trickling connection gets one more header line.
                for (auto& client : trickling) client->send("X-Slow: 1\r\n");
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        });
        report("500 idle and trickling connections", measureMe(service.port, token));
        stop = true;
        trickle.join();
    }

    // 70 callers keep provider calls waiting (a refused one is sent again).
    {
        std::atomic<bool> stop = false;
        std::atomic<long> refusals = 0;
        std::vector<std::thread> callers;
        // 70 callers share the 18 spender tokens in turn, c % 18.
        for (int c = 0; c < 70; ++c) {
            callers.emplace_back([&, c] {
                auto client = clientFor(service.port);
                const httplib::Headers headers = {{"Authorization", "Bearer " + spenders[c % spenders.size()]}};
                const std::string body =
                    dumpJson(Json{{"path", "/api/v1/connector/dash/listCategory"}, {"body", Json::object()}}).toStdString();
                while (!stop) {
                    const auto result = client->Post("/kelvora-auth/proxy", headers, body, "application/json");
                    // Only 429 and 503 are counted; any other result, or none, is simply sent
                    // again after a second.
                    if (result && (result->status == 429 || result->status == 503)) ++refusals;
                    std::this_thread::sleep_for(std::chrono::seconds(1));
                }
            });
        }
        report("70 calls to a silent provider", measureMe(service.port, token));
        std::printf("%-36s %ld provider calls refused at once (429/503)\n", "", refusals.load());
        // Read before the service is terminated, so the peak covers every phase.
        std::printf("service peak resident memory %ld kB (goal <= 204800 kB)\n", peakRssKb(pid));
        stop = true;
        service.process.terminate();   // fails the waiting calls
        // Joined only after terminate(), since callers may still be waiting on a request when stop
        // is set.
        for (std::thread& t : callers) t.join();
    }
    // Gives the terminated service up to 30 s to exit before the silent listener is closed.
    service.process.waitForFinished(30'000);
    ::close(provider);
    return 0;
}
