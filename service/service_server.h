#pragma once

#include "core/json_fields.h"
#include "core/wire_paths.h"
#include "service/account_store.h"
#include "service/forwarding_gate.h"
#include "service/guarded_https_server.h"
#include "service/provider_forwarder.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "service/service_metrics.h"
#include "service/sms_sender.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace kelvora::service {

// Seconds since the Unix epoch; tests move it.
using SecondsClock = std::function<std::int64_t()>;
std::int64_t systemSeconds();

// The managed service's HTTPS server: every route under /kelvora-auth, JSON
// in and out, a refusal always a non-200 status with an `error` text.
// Connections are read and written without threads (GuardedHttpsServer);
// complete requests are handled on a pool of threads; provider calls go
// through the forwarder's event loop, and only so many at once.
class ServiceServer {
public:
    static inline const std::string prefix = serviceRoute::prefix;
    static constexpr std::int64_t sessionSeconds = 30 * 24 * 3600;
    static constexpr std::int64_t codeSeconds = 5 * 60;
    static constexpr int codeTries = 5;

    // The string `key` of a request body, or "" when it is missing or not a string.
    static std::string textField(const Json& body, const char* key);

    ServiceServer(ServiceConfig config, AccountStore& store, SmsSender& sms, ProviderForwarder& forwarder,
                  ServiceLog& log, SecondsClock now = systemSeconds);
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Binds the configured address and port (0: any free port) and serves on
    // a thread of its own. Returns the port. Throws std::runtime_error when
    // the certificate does not load or the port cannot be bound.
    int start();
    void stop();

    SendLimits sendLimits;   // adjustable before start()
    ServiceMetrics* metrics = nullptr;   // counts every answered request when set before start()

private:
    using Request = httplib::Request;
    using Response = httplib::Response;
    using Handler = std::function<void(const Request&, Response&)>;

    void post(const std::string& path, Handler handler);
    void get(const std::string& path, Handler handler);
    Handler guarded(Handler handler);

    void addAuthRoutes();
    void addAccountRoutes();
    void addProxyRoutes();
    void addHealthRoutes();
    // The route a path belongs to for the counters: one of ours, or "other".
    std::string routeLabel(const std::string& path) const;

    // The signed-in account of the bearer token; otherwise answers 401 and gives none.
    std::optional<Account> signedIn(const Request& request, Response& response);
    static std::string bearerToken(const Request& request);
    // The JSON object body; otherwise answers 400 and gives none.
    static std::optional<Json> objectBody(const Request& request, Response& response);
    static void answer(Response& response, const Json& body, int status = 200);
    static void refuse(Response& response, int status, const std::string& error);
    Json profileOf(const Account& account) const;
    static Json userOf(const Account& account);
    std::int64_t today() const { return beijingDayNow(); }
    std::int64_t beijingDayNow() const;

    // Proxy helpers (proxy_routes.cpp).
    void proxy(const Account& account, const Json& request, Response& response);
    void indexed(const Account& account, const Json& request, Response& response);
    void indexEntries(const Account& account, const Json& body, Response& response);
    // Whether `ids` is a non-empty array of the caller's ids. Ids already in
    // `confirmed` are not asked again; those found are added to it.
    bool ownsAll(const Account& account, const char* kind, const Json& ids, std::set<std::string>* confirmed = nullptr);
    std::optional<Json> providerAnswer(const ProviderCall& call, Response& response);

    ServiceConfig m_config;
    AccountStore& m_store;
    SmsSender& m_sms;
    ProviderForwarder& m_forwarder;
    ForwardingGate m_forwarding;
    ServiceLog& m_log;
    SecondsClock m_now;
    std::unique_ptr<GuardedHttpsServer> m_server;
    int m_listenSocket = -1;   // the bound socket, whose listen queue is widened once bound
    std::thread m_thread;
    std::atomic<bool> m_listenEnded = false;   // the accept loop ended (or never began)
    std::set<std::string> m_routes;            // every path served; fixed once serving
};

} // namespace kelvora::service
