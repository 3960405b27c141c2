/*
 * Runs the managed service inside the test process so tests can drive it over real HTTPS. The
 * constructor writes a certificate and key from the test CA into a temporary folder and fills the
 * config. It then builds the log, the store, the forwarder and the server in that order, because
 * each later object takes references to the earlier ones. It starts the server on a free port and
 * points the app's endpoints at it. The helpers send requests through the app's client, sign a
 * phone in with the code held by CapturingSms, and read back the log and the stored files.
 */
#include "service/service_world.h"

#include "core/json_fields.h"
#include "support/await.h"
#include "support/test_certificates.h"

#include <QDirIterator>
#include <QFile>

namespace kelvora::test {

// A later code for the same phone replaces the earlier one, so codeFor returns only the latest
// code.
void CapturingSms::send(const std::string& phone, const std::string& code)
{
    const std::lock_guard lock(m_mutex);
    m_codes[phone] = code;
}

// Returns an empty string for a phone that has never been sent a code; the lock lets server
// threads write while the test thread reads.
std::string CapturingSms::codeFor(const std::string& phone) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_codes.find(phone);
    return it == m_codes.end() ? std::string() : it->second;
}

// The default opener keeps the database inside the data folder, so databaseBytes also sees what
// the store writes.
std::unique_ptr<service::SqlDatabase> ServiceWorld::sqliteStore(const TempFolder& folder)
{
    return service::openSqlite(folder.file(QStringLiteral("data/service.sqlite3")).toStdString());
}

ServiceWorld::ServiceWorld(StoreOpener open, std::function<void(service::ServiceConfig&)> adjust)
{
    // The certificate names managed.localhost, the host used by baseUrl, so the client's hostname
    // check passes.
    const ServerIdentity identity = TestCertificates::instance().serverFor({QStringLiteral("managed.localhost")});
    folder.write(QStringLiteral("server.pem"), identity.certificate.toPem());
    folder.write(QStringLiteral("server.key"), identity.key.toPem());
    // The data folder has to exist before the log and the SQLite file are opened inside it.
    QDir().mkpath(folder.file(QStringLiteral("data")));

    // Port 0 lets the server pick a free port; start() returns the port it chose, which baseUrl
    // needs.
    config.port = 0;
    config.dataFolder = folder.file(QStringLiteral("data")).toStdString();
    config.certificateFile = folder.file(QStringLiteral("server.pem")).toStdString();
    config.privateKeyFile = folder.file(QStringLiteral("server.key")).toStdString();
    config.providerBaseUrl = cloud.modelUrl().toStdString();
    config.operatorKey = operatorKey;
    config.knowledgeBaseId = "kb-1";
    config.retrievalAgentId = "agent-1";
    config.firstAdministratorPhone = adminPhone;
    config.bodyLimitBytes = 64 * 1024;
    config.workerThreads = 8;
    if (adjust) adjust(config);

    logFile = std::fopen(folder.file(QStringLiteral("data/service.log")).toLocal8Bit().constData(), "a");
    log = std::make_unique<service::ServiceLog>(logFile);
    // An empty opener, such as a test passing {}, falls back to sqliteStore.
    store = std::make_unique<service::AccountStore>(open ? open(folder) : sqliteStore(folder));
    // The schema is migrated before the server exists, so no request can reach an unmigrated
    // store.
    store->migrate();
    forwarder = std::make_unique<service::ProviderForwarder>(config.providerBaseUrl, config.operatorKey);
    // The clock calls now(), which adds offset, so a test that changes offset moves the server's
    // time without restarting it.
    server = std::make_unique<service::ServiceServer>(config, *store, sms, *forwarder, *log,
                                                      [this] { return now(); });
    server->metrics = &metrics;
    port = server->start();

    // The endpoints are set only after start(), because the managed URL contains the port that
    // start() chose.
    Endpoints e = endpointsFor(cloud.server);
    e.managedServiceUrl = baseUrl();
    endpoints = std::make_unique<ScopedEndpoints>(e);
}

ServiceWorld::~ServiceWorld()
{
    // The server is stopped first so that no request is still running while the endpoints are
    // reset and the log file is closed.
    server->stop();
    endpoints.reset();
    if (logFile) std::fclose(logFile);
}

QString ServiceWorld::baseUrl() const
{
    return QStringLiteral("https://managed.localhost:%1/kelvora-auth").arg(port);
}

HttpResponse ServiceWorld::call(const QByteArray& method, const QString& path, const std::string& token, const Json& body)
{
    // Every request is marked as JSON; the Authorization header is added only when a token is
    // given.
    HttpHeaders headers = {{"Content-Type", "application/json"}};
    if (!token.empty()) headers.append({"Authorization", "Bearer " + QByteArray::fromStdString(token)});
    const QUrl url(baseUrl() + path);
    // GET sends no body, and every other method is sent as a POST with the JSON body; both wait up
    // to 30 seconds.
    if (method == "GET") return await(client.get(url, headers, std::chrono::seconds(30)));
    return await(client.post(url, headers, dumpJson(body), std::chrono::seconds(30)));
}

std::string ServiceWorld::signIn(const std::string& phone)
{
    // The /sms answer's requestId and the captured code are passed to /login with consent; a
    // missing field makes at() throw, which fails the test.
    const HttpResponse sent = call("POST", QStringLiteral("/sms"), {}, Json{{"phone", phone}});
    const std::string requestId = parseJson(sent.body).at("requestId").get<std::string>();
    const HttpResponse login = call("POST", QStringLiteral("/login"), {},
                                    Json{{"requestId", requestId}, {"code", sms.codeFor(phone)}, {"consent", true}});
    return parseJson(login.body).at("token").get<std::string>();
}

std::string ServiceWorld::userIdOf(const std::string& token)
{
    return parseJson(call("GET", QStringLiteral("/me"), token).body).at("userId").get<std::string>();
}

ConnectionSettings ServiceWorld::managedSettings(const std::string& token) const
{
    return ConnectionSettings{{ConnectionSettings::serviceMode, QStringLiteral("managed")},
                              {ConnectionSettings::serviceToken, QString::fromStdString(token)},
                              {ConnectionSettings::baseUrl, baseUrl()},
                              {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")}};
}

QByteArray ServiceWorld::logText() const
{
    // Flushes buffered log lines to disk first, because otherwise the file could lack recent
    // writes.
    std::fflush(logFile);
    return folder.read(QStringLiteral("data/service.log"));
}

QByteArray ServiceWorld::databaseBytes() const
{
    QByteArray all;
    // Hidden files and subfolders are included, and every readable file is concatenated in
    // iteration order, so a test can search everything the service stored for a given string.
    QDirIterator it(folder.file(QStringLiteral("data")), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that cannot be opened is skipped without an error.
        if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
}

std::string errorOf(const HttpResponse& response)
{
    // Gives an empty string when the JSON object has no "error" field.
    return parseJson(response.body).value("error", std::string());
}

} // namespace kelvora::test
