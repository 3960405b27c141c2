#pragma once

#include "core/http_client.h"
#include "service/account_store.h"
#include "service/provider_forwarder.h"
#include "service/service_log.h"
#include "service/service_server.h"
#include "service/sms_sender.h"
#include "storage/connection_settings.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace kelvora::test {

// Keeps the last code sent to each number, as a phone would.
class CapturingSms final : public service::SmsSender {
public:
    void send(const std::string& phone, const std::string& code) override;
    std::string codeFor(const std::string& phone) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_codes;
};

// The real managed service in this process on a loopback port with a
// certificate for managed.localhost from the test CA, an SQLite store in a
// temporary folder (or the store a test opens), codes captured instead of
// sent, the fake cloud as the provider, and a clock the test can move. The
// app's endpoints point at it, so the app's own clients talk to it.
class ServiceWorld {
public:
    using StoreOpener = std::function<std::unique_ptr<service::SqlDatabase>(const TempFolder&)>;
    static std::unique_ptr<service::SqlDatabase> sqliteStore(const TempFolder& folder);

    explicit ServiceWorld(StoreOpener open = sqliteStore, std::function<void(service::ServiceConfig&)> adjust = {});
    ~ServiceWorld();

    static inline const std::string adminPhone = "13900000000";
    static inline const std::string operatorKey = "sk-operator-secret-key";

    QString baseUrl() const;
    std::int64_t now() const { return service::systemSeconds() + offset.load(); }

    // One request with the app's HTTPS client; `token` empty sends no bearer.
    HttpResponse call(const QByteArray& method, const QString& path, const std::string& token, const Json& body = Json::object());
    // Signs a number in through /sms and /login; the session's token.
    std::string signIn(const std::string& phone);
    std::string userIdOf(const std::string& token);

    ConnectionSettings managedSettings(const std::string& token) const;

    QByteArray logText() const;
    QByteArray databaseBytes() const;   // every file of the data folder

    TempFolder folder;
    FakeCloud cloud;
    std::unique_ptr<ScopedEndpoints> endpoints;   // once the port is known
    std::atomic<std::int64_t> offset{0};
    service::ServiceConfig config;
    std::FILE* logFile = nullptr;
    std::unique_ptr<service::ServiceLog> log;
    CapturingSms sms;
    service::ServiceMetrics metrics;
    std::unique_ptr<service::AccountStore> store;
    std::unique_ptr<service::ProviderForwarder> forwarder;
    std::unique_ptr<service::ServiceServer> server;
    int port = 0;
    HttpClient client;
};

// The "error" field of a JSON answer ("" when it has none).
std::string errorOf(const HttpResponse& response);

} // namespace kelvora::test
