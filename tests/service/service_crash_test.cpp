// The service program killed with SIGKILL in the middle of a burst of
// sign-ins and question counts: after a restart every answered count and
// every answered sign-in is still there.
#include "core/json_fields.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

using namespace kelvora;
using namespace kelvora::test;

namespace {

using Clock = std::chrono::steady_clock;

// Listening on port 0 makes the kernel pick a free loopback port. The probe closes when it goes
// out of scope, so the port is only likely to be free when the service binds it.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A client of the program on loopback. It measures the server, not the
// app: the app's own client checks certificates in the other service tests.
std::unique_ptr<httplib::SSLClient> clientFor(int port)
{
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->enable_server_certificate_verification(false);
    // Five-second limits make a request to a killed service fail rather than hang, so the worker
    // thread ends.
    client->set_connection_timeout(std::chrono::seconds(5));
    client->set_read_timeout(std::chrono::seconds(5));
    return client;
}

// One record per sign-in, shared by the worker threads under the test's mutex. attempted is raised
// before each count is sent and acknowledged only after a 200, so acknowledged never exceeds
// attempted.
struct Session {
    std::string token;
    long long acknowledged = 0;   // counts answered 200
    long long attempted = 0;      // counts sent
};

class ServiceProgram {
public:
    // The certificate, key and configuration are written once. start can then run again on the
    // same files and data folder, and the restart after the kill relies on that.
    explicit ServiceProgram(const TempFolder& folder) : m_folder(folder), port(freePort())
    {
        const ServerIdentity identity = TestCertificates::instance().serverFor({QStringLiteral("managed.localhost")});
        folder.write(QStringLiteral("server.pem"), identity.certificate.toPem());
        folder.write(QStringLiteral("server.key"), identity.key.toPem());
        // The provider URL points at port 9, where nothing answers. The SMS limit is set very high
        // so the burst of sign-ins from one loopback address is not throttled. development lets
        // the sender write the codes to the log, where codeFor finds them.
        const Json config{{"port", port},
                          {"dataFolder", folder.file(QStringLiteral("data")).toStdString()},
                          {"certificateFile", folder.file(QStringLiteral("server.pem")).toStdString()},
                          {"privateKeyFile", folder.file(QStringLiteral("server.key")).toStdString()},
                          {"providerBaseUrl", "https://provider.localhost:9"},
                          {"operatorKey", "sk-crash"},
                          {"knowledgeBaseId", "kb"},
                          {"retrievalAgentId", "agent"},
                          {"smsPerAddressPerHour", 1000000},
                          {"development", true},
                          {"newAccountQuestionLimit", nullptr}};
        folder.write(QStringLiteral("config.json"), dumpJson(config));
        // The service refuses a configuration or key others may read.
        for (const QString& name : {QStringLiteral("config.json"), QStringLiteral("server.key")}) {
            QFile::setPermissions(folder.file(name), QFile::ReadOwner | QFile::WriteOwner);
        }
    }

    void start()
    {
        m_process = std::make_unique<QProcess>();
        // Appending stderr keeps the lines from before the kill in the same log after the restart.
        m_process->setStandardErrorFile(m_folder.file(QStringLiteral("service.log")), QIODevice::Append);
        m_process->start(QStringLiteral(KELVORA_SERVICE_PROGRAM), {QStringLiteral("--config"), m_folder.file(QStringLiteral("config.json"))});
        ASSERT_TRUE(m_process->waitForStarted(10'000));
        // Ready when it answers; bounded.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        auto client = clientFor(port);
        while (Clock::now() < deadline) {
            // Any HTTP answer, even an error status, counts as ready: the Result is true once a
            // response came back.
            if (client->Get("/kelvora-auth/me")) return;
            // Stops waiting as soon as the process has exited, instead of waiting out the
            // deadline.
            ASSERT_EQ(m_process->state(), QProcess::Running) << "the service ended at start";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the service did not answer within 60 s";
    }

    void kill()
    {
        ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
        m_process->waitForFinished(10'000);
    }

    void stop()
    {
        m_process->terminate();
        m_process->waitForFinished(10'000);
    }

    // The code the development sender wrote to the log for a number (which
    // it masks: the burst's numbers differ in their last four digits); waits
    // a bounded time for it.
    std::string codeFor(const std::string& phone) const
    {
        // Example: 13712345678 becomes 137\*\*\*\*5678 in the pattern, which matches the four
        // masked middle digits in the log.
        const QString masked = QString::fromStdString(phone.substr(0, 3) + "\\*\\*\\*\\*" + phone.substr(7));
        const QRegularExpression pattern(QStringLiteral("development SMS to %1: sign-in code ([0-9]{6})").arg(masked));
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            // The whole log is read again on each pass because the service keeps appending to it;
            // the first matching line is returned.
            QFile log(m_folder.file(QStringLiteral("service.log")));
            if (log.open(QIODevice::ReadOnly)) {
                const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(log.readAll()));
                if (match.hasMatch()) return match.captured(1).toStdString();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Empty when no code appeared within 30 s; the login is then sent with an empty code.
        return {};
    }

private:
    const TempFolder& m_folder;
    std::unique_ptr<QProcess> m_process;

public:
    const int port;
};

std::optional<Json> jsonOf(const httplib::Result& result)
{
    // Anything other than an answered 200 counts as failure, so a worker stops at its first
    // refused, broken or timed-out call.
    if (!result || result->status != 200) return std::nullopt;
    return parseJson(QByteArray::fromStdString(result->body));
}

} // namespace

TEST(ServiceCrash, SigkillDuringABurstKeepsEveryAnsweredCountAndSession)
{
    // The clients write into connections the killed service leaves behind:
    // a broken pipe is an error they count, not the end of this program.
    std::signal(SIGPIPE, SIG_IGN);
    TempFolder folder;
    ServiceProgram program(folder);
    program.start();

    std::mutex mutex;
    std::vector<Session> sessions;
    std::atomic<long long> acknowledged{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            auto client = clientFor(program.port);
            for (int k = 0; !stop; ++k) {
                // Example: t = 3 and k = 2 give 10'300'203, so the phone is 13710300203. The last
                // four digits come from (k*100 + t) % 10000, and t is below 100, so the threads'
                // numbers differ there at the same k.
                const std::string phone = "137" + std::to_string(10'000'000 + t * 100'000 + (k * 100 + t) % 10'000).substr(0, 8);
                const std::optional<Json> sent =
                    jsonOf(client->Post("/kelvora-auth/sms", dumpJson(Json{{"phone", phone}}).toStdString(), "application/json"));
                if (!sent) return;
                // codeFor blocks for up to 30 s, so the login waits until this number's code is in
                // the log.
                const Json login{{"requestId", (*sent)["requestId"]}, {"code", program.codeFor(phone)}, {"consent", true}};
                const std::optional<Json> session =
                    jsonOf(client->Post("/kelvora-auth/login", dumpJson(login).toStdString(), "application/json"));
                if (!session) return;
                std::size_t index = 0;
                {
                    const std::lock_guard lock(mutex);
                    sessions.push_back(Session{(*session)["token"].get<std::string>()});
                    // The index is taken under the lock because other threads push at the same
                    // time. Later updates go through the index, because the vector growing would
                    // leave a reference dangling.
                    index = sessions.size() - 1;
                }
                const httplib::Headers headers = {{"Authorization", "Bearer " + (*session)["token"].get<std::string>()}};
                for (int q = 0; q < 15; ++q) {
                    {
                        const std::lock_guard lock(mutex);
                        // Raised before sending, so a count that the kill cut off still falls
                        // within the upper bound.
                        ++sessions[index].attempted;
                    }
                    if (!jsonOf(client->Post("/kelvora-auth/question", headers, "{}", "application/json"))) return;
                    const std::lock_guard lock(mutex);
                    ++sessions[index].acknowledged;
                    ++acknowledged;
                }
            }
        });
    }
    // Kill once the burst is well under way (bounded wait).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (acknowledged < 300 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    program.kill();
    // stop is set only after the kill. Each worker ends either on a request that fails against the
    // dead process or at the loop check.
    stop = true;
    for (std::thread& t : threads) t.join();
    // The assertion comes after the joins, because returning with threads still joinable would
    // call std::terminate.
    ASSERT_GE(acknowledged.load(), 300);

    // Restarts on the same data folder and the same port.
    program.start();
    auto client = clientFor(program.port);
    for (const Session& session : sessions) {
        const httplib::Headers headers = {{"Authorization", "Bearer " + session.token}};
        ASSERT_TRUE(jsonOf(client->Get("/kelvora-auth/me", headers)).has_value()) << "a session answered before the kill is gone";
        const std::optional<Json> profile = jsonOf(client->Get("/kelvora-auth/profile", headers));
        ASSERT_TRUE(profile.has_value());
        // A count answered 200 must already be stored. A count the kill interrupted may or may not
        // have been stored, so the check uses a range rather than equality.
        const long long used = (*profile)["questionsUsed"].get<long long>();
        EXPECT_GE(used, session.acknowledged);   // nothing answered was lost
        EXPECT_LE(used, session.attempted);      // nothing counted that was not sent
    }
    std::printf("[ figures  ] %zu sessions and %lld answered counts survived the kill\n", sessions.size(), acknowledged.load());
    program.stop();
}
