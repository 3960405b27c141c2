// What an operator runs the service with besides its routes: the health
// route, the counters, the online backup of the SQLite store and the
// configuration check.
#include "service/metrics_server.h"
#include "service/service_secrets.h"
#include "service/service_world.h"
#include "service/store_backup.h"
#include "support/test_certificates.h"

#include <QFile>
#include <QProcess>

#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvora;
using namespace kelvora::service;
using namespace kelvora::test;

namespace {

// The SQLite store, or failures while `broken` is set.
class SwitchableDatabase final : public SqlDatabase {
public:
    // Takes ownership of the real store and forwards every call to it unchanged until broken is
    // set.
    explicit SwitchableDatabase(std::unique_ptr<SqlDatabase> inner) : m_inner(std::move(inner)) {}
    std::vector<SqlRow> run(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        // The SqlError is thrown before the inner store is touched, and its message text is what
        // the health route must log after its own prefix.
        if (broken) throw SqlError("sqlite: disk I/O error");
        return m_inner->run(sql, params);
    }
    void transaction(const std::function<void(SqlDatabase&)>& work) override
    {
        // Transactions fail the same way as single queries, so no path into the store works while
        // broken is set.
        if (broken) throw SqlError("sqlite: disk I/O error");
        m_inner->transaction(work);
    }
    // The engine name is still forwarded while broken, so only queries and transactions fail.
    std::string engine() const override { return m_inner->engine(); }

    // Public and atomic so the test can flip it after the world is built, with no lock around the
    // reads in run and transaction.
    std::atomic<bool> broken = false;

private:
    std::unique_ptr<SqlDatabase> m_inner;
};

TEST(ServiceHealth, AnswersOkOnlyWhileTheStoreAnswers)
{
    // Filled in by the factory below. The world owns the store, so this pointer is valid only
    // while world lives.
    SwitchableDatabase* database = nullptr;
    // The factory wraps the world's SQLite store in SwitchableDatabase and keeps a raw pointer to
    // it before handing ownership to ServiceWorld.
    ServiceWorld world([&database](const TempFolder& folder) {
        auto switchable = std::make_unique<SwitchableDatabase>(ServiceWorld::sqliteStore(folder));
        // The pointer is taken before the move, because after std::move the unique_ptr no longer
        // holds the object.
        database = switchable.get();
        return std::unique_ptr<SqlDatabase>(std::move(switchable));
    });
    // An empty token means the call is made without a session, since the health route needs none.
    const HttpResponse healthy = world.call("GET", QStringLiteral("/healthz"), {});
    EXPECT_EQ(healthy.status, 200);
    EXPECT_EQ(parseJson(healthy.body), (Json{{"status", "ok"}}));

    // From here on every query throws, so the next call shows whether the route asks the store on
    // each call.
    database->broken = true;
    const HttpResponse failing = world.call("GET", QStringLiteral("/healthz"), {});
    EXPECT_EQ(failing.status, 503);
    EXPECT_TRUE(parseJson(failing.body).contains("error"));
    EXPECT_TRUE(world.logText().contains("health check: the store does not answer: sqlite: disk I/O error"));
}

TEST(ServiceMetrics, CountRoutesSignInsQuestionsAndSmsInThePrometheusFormat)
{
    ServiceWorld world;
    // signIn goes through the sms and login routes, which is why each of them is expected below
    // with one 200.
    const std::string token = world.signIn("13800138000");
    ASSERT_EQ(world.call("POST", QStringLiteral("/question"), token).status, 200);
    // A made-up requestId and code make login answer 400. That is counted as its own series beside
    // the 200 from signIn.
    world.call("POST", QStringLiteral("/login"), {}, Json{{"requestId", "x"}, {"code", "000000"}, {"consent", true}});
    // An unknown path with a number appended must fall into the single route="other" series, so
    // callers cannot create a new series per path.
    world.call("GET", QStringLiteral("/no-such-route-") + QString::number(12345), {});
    // The health probe is counted like any other route.
    world.call("GET", QStringLiteral("/healthz"), {});

    const std::string text = world.metrics.text();
    // Each expected line ends in its newline, so a count of 1 cannot match a line that reads 10 or
    // 11.
    for (const char* line : {
             "kelvora_requests_total{route=\"/kelvora-auth/sms\",status=\"200\"} 1\n",
             "kelvora_requests_total{route=\"/kelvora-auth/login\",status=\"200\"} 1\n",
             "kelvora_requests_total{route=\"/kelvora-auth/login\",status=\"400\"} 1\n",
             "kelvora_requests_total{route=\"/kelvora-auth/question\",status=\"200\"} 1\n",
             "kelvora_requests_total{route=\"/kelvora-auth/healthz\",status=\"200\"} 1\n",
             "kelvora_requests_total{route=\"other\",status=\"404\"} 1\n",
             "kelvora_sign_ins_total 1\n",
             "kelvora_questions_counted_total 1\n",
             "# TYPE kelvora_provider_call_seconds histogram\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    // The number appended to the unknown path must appear nowhere in the output.
    EXPECT_EQ(text.find("12345"), std::string::npos) << "a caller's path became a series";
}

TEST(ServiceMetrics, SmsOutcomesAndProviderLatencyAreCounted)
{
    // A sender that succeeds until refuse is set, so CountingSmsSender is driven down both its
    // success path and its failure path.
    class Refusing final : public SmsSender {
    public:
        void send(const std::string&, const std::string&) override
        {
            if (refuse) throw std::runtime_error("refused");
        }
        bool refuse = false;
    } inner;
    ServiceMetrics metrics;
    // CountingSmsSender forwards each send to inner and records the outcome in metrics.
    CountingSmsSender sms(inner, metrics);
    sms.send("13800138000", "123456");
    inner.refuse = true;
    // The failure is counted, and the exception still reaches the caller.
    EXPECT_THROW(sms.send("13800138000", "123456"), std::runtime_error);
    // Three provider calls of 0.375 s, 40 s and 120 s. Status 0 gets its own series, apart from
    // the two 200s.
    metrics.providerCall(200, 0.375);
    metrics.providerCall(200, 40);
    metrics.providerCall(0, 120);

    const std::string text = metrics.text();
    // Buckets are cumulative. 0.375 s lies above 0.25 and up to 0.5, so le=0.25 holds 0 and le=0.5
    // holds 1. 40 s joins by le=60, giving 2, and 120 s falls in le=120, giving 3. The sum is
    // 0.375 + 40 + 120 = 160.375 and the count is 3.
    for (const char* line : {
             "kelvora_sms_sent_total 1\n", "kelvora_sms_failed_total 1\n",
             "kelvora_provider_calls_total{status=\"0\"} 1\n", "kelvora_provider_calls_total{status=\"200\"} 2\n",
             "kelvora_provider_call_seconds_bucket{le=\"0.25\"} 0\n", "kelvora_provider_call_seconds_bucket{le=\"0.5\"} 1\n",
             "kelvora_provider_call_seconds_bucket{le=\"60\"} 2\n", "kelvora_provider_call_seconds_bucket{le=\"120\"} 3\n",
             "kelvora_provider_call_seconds_bucket{le=\"+Inf\"} 3\n", "kelvora_provider_call_seconds_sum 160.375\n",
             "kelvora_provider_call_seconds_count 3\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
}

TEST(ServiceMetrics, AreServedOnTheLoopbackPortOnly)
{
    ServiceMetrics metrics;
    metrics.request("/kelvora-auth/me", 401);
    MetricsServer server(metrics);
    // Port 0 lets the server pick a free port, and start returns the one it bound, which the
    // client then uses.
    const int port = server.start(0);
    // The client connects over loopback.
    httplib::Client client("127.0.0.1", port);
    const httplib::Result got = client.Get("/metrics");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // The content type and version of the plain-text exposition format.
    EXPECT_EQ(got->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_NE(got->body.find("kelvora_requests_total{route=\"/kelvora-auth/me\",status=\"401\"} 1"), std::string::npos);
    // Only /metrics is served, and any other path answers 404.
    EXPECT_EQ(client.Get("/")->status, 404);
    server.stop();
}

TEST(StoreBackup, CopiesTheStoreWhileTheServiceServes)
{
    ServiceWorld world;
    const std::string first = world.signIn("13800138000");
    const std::string second = world.signIn("13900139000");
    // The path of the live store that the world is serving from.
    const std::string source = world.folder.file(QStringLiteral("data/service.sqlite3")).toStdString();
    const std::string target = world.folder.file(QStringLiteral("backup.sqlite3")).toStdString();

    // The backup is taken while the world is still open, after two sign-ins.
    backupSqliteStore(source, target);
    const std::string third = world.signIn("13700137000");   // the service goes on
    // /me answering 200 shows the store still reads and writes after the backup.
    EXPECT_EQ(world.call("GET", QStringLiteral("/me"), third).status, 200);

    struct stat info{};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The copy holds session digests, so it must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No .tmp file is left beside the target after a successful copy.
    EXPECT_FALSE(world.folder.exists(QStringLiteral("backup.sqlite3.tmp")));
    // The copy opens as an ordinary account store.
    AccountStore copy(openSqlite(target));
    // Both sessions made before the backup are in the copy, and the one made after is not, so the
    // copy reflects the store at the moment of backup.
    EXPECT_TRUE(copy.sessionAccount(tokenDigest(first), world.now(), beijingDay(world.now())).has_value());
    EXPECT_TRUE(copy.sessionAccount(tokenDigest(second), world.now(), beijingDay(world.now())).has_value());
    EXPECT_FALSE(copy.sessionAccount(tokenDigest(third), world.now(), beijingDay(world.now())).has_value());
}

TEST(StoreBackup, NeverReplacesAFileAndLeavesNothingWhenItFails)
{
    ServiceWorld world;
    world.signIn("13800138000");
    const std::string source = world.folder.file(QStringLiteral("data/service.sqlite3")).toStdString();
    // A file already sits at the target, so the backup must throw rather than overwrite it.
    world.folder.write(QStringLiteral("taken"), "an earlier backup");
    EXPECT_THROW(backupSqliteStore(source, world.folder.file(QStringLiteral("taken")).toStdString()), std::runtime_error);
    // The unchanged content shows the earlier backup was not touched.
    EXPECT_EQ(world.folder.read(QStringLiteral("taken")), "an earlier backup");

    // A missing source also throws, and leaves neither the target nor a .tmp beside it.
    EXPECT_THROW(backupSqliteStore(world.folder.file(QStringLiteral("missing.sqlite3")).toStdString(),
                                   world.folder.file(QStringLiteral("out")).toStdString()),
                 std::runtime_error);
    EXPECT_FALSE(world.folder.exists(QStringLiteral("out")));
    EXPECT_FALSE(world.folder.exists(QStringLiteral("out.tmp")));

    // A folder that is a file: the copy cannot be made, and nothing is left.
    world.folder.write(QStringLiteral("file"), "x");
    EXPECT_THROW(backupSqliteStore(source, world.folder.file(QStringLiteral("file/out")).toStdString()), std::runtime_error);
}

// The outcome of one run of the service program. An exitCode of -1 means it did not finish within
// the bound, and out and err are then left empty.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the built service program with the given arguments and waits at most boundMs for it to
// exit.
ProgramRun runService(const QStringList& arguments, int boundMs = 60'000)
{
    QProcess process;
    process.start(QStringLiteral(KELVORA_SERVICE_PROGRAM), arguments);
    ProgramRun run;
    // On timeout the run is returned unfilled, so its exit code of -1 fails any test that expects
    // 0 or 1.
    if (!process.waitForFinished(boundMs)) return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

TEST(StoreBackup, TheProgramBacksUpTheStoreOfARunningService)
{
    ServiceWorld world;
    const std::string token = world.signIn("13800138000");
    // The configuration names the world's own data folder and certificate files, so the program
    // backs up the very store the world is using.
    const Json config{{"dataFolder", world.config.dataFolder},
                      {"certificateFile", world.config.certificateFile},
                      {"privateKeyFile", world.config.privateKeyFile},
                      {"providerBaseUrl", "https://provider.localhost:9"},
                      {"operatorKey", ServiceWorld::operatorKey},
                      {"knowledgeBaseId", "kb-1"},
                      {"retrievalAgentId", "agent-1"},
                      {"smsSender", "log"},
                      {"development", true}};
    world.folder.write(QStringLiteral("config.json"), dumpJson(config));
    const QString target = world.folder.file(QStringLiteral("nightly.sqlite3"));
    // With --backup the program copies the store to target and exits instead of serving.
    const ProgramRun run = runService({QStringLiteral("--config"), world.folder.file(QStringLiteral("config.json")),
                                       QStringLiteral("--backup"), target});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // Success is reported on standard output.
    EXPECT_TRUE(run.out.contains("backed the store up to")) << run.out.constData();
    AccountStore copy(openSqlite(target.toStdString()));
    EXPECT_TRUE(copy.sessionAccount(tokenDigest(token), world.now(), beijingDay(world.now())).has_value());

    // The same target a second time: the program refuses with exit code 1 and names the cause on
    // standard error.
    const ProgramRun again = runService({QStringLiteral("--config"), world.folder.file(QStringLiteral("config.json")),
                                         QStringLiteral("--backup"), target});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("already exists")) << again.err.constData();
}

// A folder with a sound identity (server.pem, server.key), the key of
// another (other.key) and a CA file that is none (ca.pem), the key files
// readable by their owner only; the sound configuration that names them.
Json writeCheckedSetup(const TempFolder& folder)
{
    // Two identities from the shared test certificates. The second one's key fits no certificate
    // written here, which the key-mismatch case relies on.
    const ServerIdentity identity = TestCertificates::instance().serverFor({QStringLiteral("managed.localhost")});
    const ServerIdentity other = TestCertificates::instance().serverFor({QStringLiteral("other.localhost")});
    folder.write(QStringLiteral("server.pem"), identity.certificate.toPem());
    folder.write(QStringLiteral("server.key"), identity.key.toPem());
    folder.write(QStringLiteral("other.key"), other.key.toPem());
    // Text that is not a certificate, for the bad CA file case.
    folder.write(QStringLiteral("ca.pem"), "not a certificate");
    // Owner-only read and write lets both key files pass the permission check.
    QFile::setPermissions(folder.file(QStringLiteral("server.key")), QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(folder.file(QStringLiteral("other.key")), QFile::ReadOwner | QFile::WriteOwner);
    return Json{{"port", 1},   // never bound by a check
                {"dataFolder", "data"},
                {"certificateFile", "server.pem"},
                {"privateKeyFile", "server.key"},
                {"providerBaseUrl", "https://provider.localhost:9"},
                {"operatorKey", "sk-0123456789abcdef"},
                {"knowledgeBaseId", "kb-1"},
                {"retrievalAgentId", "agent_1"},
                {"firstAdministratorPhone", "13800138000"},
                {"smsSender", "aliyun"},
                {"smsAccessKeyId", "LTAI0123456789"},
                {"smsAccessKeySecret", "secret"},
                {"smsSignName", "Kelvora"},
                {"smsTemplateCode", "SMS_1"}};
}

// Writes config.json, readable by everyone or by its owner only.
QString writeConfig(const TempFolder& folder, const Json& config, bool shared = false)
{
    folder.write(QStringLiteral("config.json"), dumpJson(config));
    // shared adds read by others on top of owner read and write, which is what the permission
    // check must refuse.
    QFile::setPermissions(folder.file(QStringLiteral("config.json")),
                          shared ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther : QFile::ReadOwner | QFile::WriteOwner);
    return folder.file(QStringLiteral("config.json"));
}

// Every expected fault is on standard error, one line each and nothing more.
void expectFaults(const ProgramRun& run, const std::vector<std::string>& faults, const char* name)
{
    // Any fault must make the program exit with 1.
    EXPECT_EQ(run.exitCode, 1) << name << ": " << run.err.constData();
    for (const std::string& fault : faults) {
        EXPECT_TRUE(run.err.contains(QByteArray::fromStdString(fault))) << name << ": " << fault << "\nin:\n" << run.err.constData();
    }
    // Counting newlines enforces exactly one line per fault and nothing else. Two faults joined on
    // one line, or an extra line, fail this.
    EXPECT_EQ(run.err.count('\n'), static_cast<qsizetype>(faults.size())) << name << ": " << run.err.constData();
}

TEST(CheckConfig, NamesEachFaultAndStartsNothing)
{
    TempFolder folder;
    const Json good = writeCheckedSetup(folder);
    struct Case {
        const char* name;
        Json changes;
        bool shared = false;       // the configuration readable by everyone
        std::vector<std::string> faults;   // none: sound
    };
    // Each case changes the sound configuration only in the keys it lists.
    const Case cases[] = {
        {"sound", Json::object(), false, {}},
        {"no first administrator", Json{{"firstAdministratorPhone", ""}}, false, {}},
        {"a field missing", Json{{"dataFolder", ""}}, false, {"dataFolder is required"}},
        {"the development sender", Json{{"smsSender", "log"}}, false, {"only allowed with \"development\": true"}},
        {"files wrong", Json{{"privateKeyFile", "other.key"}, {"providerCaFile", "ca.pem"}, {"dataFolder", "server.pem/data"}}, false,
         {"is not the key of certificateFile", "providerCaFile", "cannot be made"}},
        {"files missing", Json{{"certificateFile", "nothing.pem"}, {"privateKeyFile", "nothing.key"}}, false,
         {"nothing.pem cannot be read", "nothing.key cannot be read"}},
        {"readable by all", Json::object(), true, {"may be read or written by every user of this machine"}},
        {"placeholders", Json{{"operatorKey", "sk-…"}, {"knowledgeBaseId", "..."}, {"smsSignName", "…"}}, false,
         {"operatorKey still holds the example's placeholder", "knowledgeBaseId still holds the example's placeholder",
          "smsSignName still holds the example's placeholder"}},
        {"a misspelt and an unknown key", Json{{"newAccountQuestionLimt", 5}, {"colour", "green"}}, false,
         {"unknown key \"newAccountQuestionLimt\": did you mean \"newAccountQuestionLimit\"?", "unknown key \"colour\""}},
        {"an empty operator key", Json{{"operatorKey", ""}}, false, {"operatorKey is required"}},
        {"a key with its line break", Json{{"operatorKey", "sk-0123456789abcdef\n"}}, false,
         {"operatorKey holds a space or a line break"}},
        {"a short administrator number", Json{{"firstAdministratorPhone", "12345"}}, false,
         {"firstAdministratorPhone must be an 11-digit mainland mobile number"}},
        {"a landline administrator", Json{{"firstAdministratorPhone", "01012345678"}}, false,
         {"firstAdministratorPhone must be an 11-digit mainland mobile number"}},
        {"addresses, ids and codes malformed",
         Json{{"providerBaseUrl", "https://"}, {"smsEndpoint", "https://sms host/"}, {"retrievalAgentId", "agent one"},
              {"smsAccessKeyId", "LTAI-0/1"}, {"smsTemplateCode", "template"}, {"listenAddress", ""}},
         false,
         {"providerBaseUrl must be an https:// address with a host name", "smsEndpoint must be an https:// address with a host name",
          "retrievalAgentId must be an id", "smsAccessKeyId must be an access key id", "smsTemplateCode must be a template code",
          "listenAddress must be an address"}},
        {"wrong types", Json{{"port", "443"}, {"workerThreads", Json::array({8})}, {"metricsPort", 9464.5}, {"operatorKey", 42}}, false,
         {"port is not a number but a text: write 443 without quotes", "workerThreads is not a number: it is a list",
          "metricsPort is not a whole number", "operatorKey must be a text, not a whole number"}},
        {"out of range", Json{{"port", 70000}, {"newAccountBookLimit", -1}}, false,
         {"port is out of range: 70000 is not between 0 and 65535", "newAccountBookLimit must be a whole number of at least 0"}},
    };
    for (const Case& c : cases) {
        Json config = good;
        // update replaces the top-level keys of config that appear in changes and keeps the rest.
        config.update(c.changes);
        // Every case rewrites the same config.json with its own permissions.
        const ProgramRun run = runService({QStringLiteral("--check-config"), writeConfig(folder, config, c.shared)});
        if (c.faults.empty()) {
            EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.constData();
            EXPECT_TRUE(run.out.contains("the configuration is sound")) << c.name;
        } else {
            expectFaults(run, c.faults, c.name);
        }
        // The data folder would only be made by a start, so its absence after every case shows the
        // check started nothing.
        EXPECT_FALSE(folder.exists(QStringLiteral("data"))) << c.name << ": the check made the data folder";
    }
}

TEST(CheckConfig, SaysAFolderIsAFolder)
{
    TempFolder folder;
    // The folder itself is passed as the configuration path.
    const ProgramRun run = runService({QStringLiteral("--check-config"), folder.path()});
    expectFaults(run, {"is a folder"}, "a folder");
    // The fault must name the folder, not come out as a JSON parse error.
    EXPECT_FALSE(run.err.contains("JSON")) << run.err.constData();
}

TEST(CheckConfig, RefusesTheExampleUntilItIsEdited)
{
    TempFolder folder;
    writeCheckedSetup(folder);   // the example names server.pem and server.key beside it
    // The example configuration that ships with the service, at a path built into the test.
    QFile example(QStringLiteral(KELVORA_SERVICE_EXAMPLE));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    // The example is used unedited, so each of the eight placeholder fields must be named, one
    // line each.
    const Json config = parseJson(example.readAll());
    const ProgramRun run = runService({QStringLiteral("--check-config"), writeConfig(folder, config)});
    expectFaults(run,
                 {"operatorKey still holds", "knowledgeBaseId still holds", "retrievalAgentId still holds",
                  "firstAdministratorPhone still holds", "smsAccessKeyId still holds", "smsAccessKeySecret still holds",
                  "smsSignName still holds", "smsTemplateCode still holds"},
                 "the example");
    // Nothing on standard output may claim the configuration is sound.
    EXPECT_FALSE(run.out.contains("sound")) << run.out.constData();
}

TEST(ServiceStart, RefusesWhatTheCheckRefuses)
{
    TempFolder folder;
    Json good = writeCheckedSetup(folder);
    good["port"] = 0;   // any free port, should it start after all
    struct Case {
        const char* name;
        Json changes;
        bool sharedConfig = false;
        bool sharedKey = false;
        std::string fault;
    };
    // Each case is a fault that the check also finds, now expected to stop a real start.
    const Case cases[] = {
        {"the configuration readable by all", Json::object(), true, false, "the configuration"},
        {"the key readable by all", Json::object(), false, true, "privateKeyFile"},
        {"a misspelt key", Json{{"newAccountQuestionLimt", 5}}, false, false, "unknown key \"newAccountQuestionLimt\""},
        {"the example's operator key", Json{{"operatorKey", "sk-…"}}, false, false, "operatorKey still holds"},
    };
    for (const Case& c : cases) {
        Json config = good;
        config.update(c.changes);
        const QString file = writeConfig(folder, config, c.sharedConfig);
        // server.key's mode is reset in each case, so the shared-key case does not carry over into
        // the next one.
        QFile::setPermissions(folder.file(QStringLiteral("server.key")),
                              c.sharedKey ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther : QFile::ReadOwner | QFile::WriteOwner);
        // Refused at once; a service that started would still run at the bound.
        const ProgramRun run = runService({QStringLiteral("--config"), file}, 20'000);
        EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err.constData();
        // A refused start prefixes its fault with cannot serve, unlike the check.
        EXPECT_TRUE(run.err.contains("cannot serve: ")) << c.name << ": " << run.err.constData();
        EXPECT_TRUE(run.err.contains(QByteArray::fromStdString(c.fault))) << c.name << ": " << run.err.constData();
        // Either permission fault uses the same wording as the check.
        if (c.sharedConfig || c.sharedKey) {
            EXPECT_TRUE(run.err.contains("may be read or written by every user of this machine")) << c.name;
        }
        // No data folder shows the refusal came before the start created anything.
        EXPECT_FALSE(folder.exists(QStringLiteral("data"))) << c.name << ": the refused start made the data folder";
    }
}

} // namespace
