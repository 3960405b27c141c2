/*
 * Runs the service's HTTPS server. start() builds a GuardedHttpsServer, installs the error handler
 * and the logger, registers every route, binds, and runs the accept loop on a thread of its own;
 * stop() ends and joins it. post() and get() prefix each path, wrap its handler in guarded() and
 * record it in m_routes. Handlers use signedIn, objectBody, answer and refuse, so every refusal is
 * a JSON object with an error text.
 */
#include "service/service_server.h"

#include "core/errors.h"
#include "service/listen_socket.h"
#include "service/service_secrets.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <stdexcept>

namespace kelvora::service {

std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

ServiceServer::ServiceServer(ServiceConfig config, AccountStore& store, SmsSender& sms, ProviderForwarder& forwarder,
                             ServiceLog& log, SecondsClock now)
    : m_config(std::move(config)), m_store(store), m_sms(sms), m_forwarder(forwarder),
      m_forwarding(ForwardingGate::totalFor(m_config.workerThreads), ForwardingGate::perAccountDefault),
      m_log(log), m_now(std::move(now))
{
    // Copied from the configuration here; since sendLimits is public, a caller may still change it
    // before start().
    sendLimits.perAddressPerHour = m_config.smsPerAddressPerHour;
}

ServiceServer::~ServiceServer()
{
    stop();
}

int ServiceServer::start()
{
    m_server = std::make_unique<GuardedHttpsServer>(m_config.certificateFile, m_config.privateKeyFile, m_config.connections,
                                                    m_config.bodyLimitBytes, m_config.workerThreads, m_log);
    if (!m_server->is_valid()) throw std::runtime_error("the certificate or its key cannot be loaded");
    // The callback runs on the socket created while binding; it keeps that socket so the listen
    // queue can be widened once the bind succeeds.
    m_server->set_socket_options([this](socket_t sock) {
        exclusiveListenOptions(sock);
        m_listenSocket = sock;
    });
    m_server->set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& response) {
        // A body a handler already set, such as a refusal, is kept; only an empty body gets a
        // generic JSON error chosen by status (413, 431, 404 or any other).
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const char* error = response.status == 413 ? "请求内容过大。"
                          : response.status == 431 ? "请求头过大。"
                          : response.status == 404 ? "未找到该服务接口。"
                                                   : "请求无法处理。";
        response.set_content(dumpJson(Json{{"error", error}}).toStdString(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // Method, path and status only: never the query, headers or bodies,
    // which carry tokens, codes and book text.
    m_server->set_logger([this](const Request& request, const Response& response) {
        m_log.line(request.method + " " + request.path + " " + std::to_string(response.status));
        // routeLabel maps the path to a registered route or "other", so unknown paths cannot add
        // series.
        if (metrics) metrics->request(routeLabel(request.path), response.status);
    });
    // All routes are registered before the accept loop starts, so m_routes no longer changes once
    // requests arrive.
    addAuthRoutes();
    addAccountRoutes();
    addProxyRoutes();
    addHealthRoutes();

    int port = m_config.port;
    if (port == 0) {
        port = m_server->bind_to_any_port(m_config.listenAddress);
        if (port <= 0) throw std::runtime_error("cannot bind a port on " + m_config.listenAddress);
    } else {
        // errno is cleared so bindFailure describes the error of this bind and not an earlier one.
        errno = 0;
        if (!m_server->bind_to_port(m_config.listenAddress, port)) {
            throw std::runtime_error(bindFailure(m_config.listenAddress, port, errno));
        }
    }
    // A failure here is only logged; serving continues with the default queue.
    if (!widenListenQueue(m_listenSocket)) m_log.line(std::string("cannot widen the listen queue: ") + std::strerror(errno));
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        // Set however listen_after_bind returns, even at once on failure, so the wait loop below
        // cannot spin for ever.
        m_listenEnded = true;
    });
    // A stop before the accept loop runs would find nothing to stop (and the
    // join in stop() would wait for ever): return once it runs.
    while (!m_server->is_running() && !m_listenEnded) std::this_thread::yield();
    m_log.line("serving https://" + m_config.listenAddress + ":" + std::to_string(port) + prefix + " with the " +
               m_store.database().engine() + " store");
    return port;
}

void ServiceServer::stop()
{
    // With no server (never started, or already stopped), stop does nothing, so a second stop or
    // the destructor after a stop does no harm.
    if (!m_server) return;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    // The server is released only after the join, when its thread no longer uses it.
    m_server.reset();
}

std::string ServiceServer::textField(const Json& body, const char* key)
{
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void ServiceServer::post(const std::string& path, Handler handler)
{
    // Handlers are wrapped by guarded() before they are registered.
    m_server->Post(prefix + path, guarded(std::move(handler)));
    m_routes.insert(prefix + path);
}

void ServiceServer::get(const std::string& path, Handler handler)
{
    m_server->Get(prefix + path, guarded(std::move(handler)));
    m_routes.insert(prefix + path);
}

ServiceServer::Handler ServiceServer::guarded(Handler handler)
{
    return [this, handler = std::move(handler)](const Request& request, Response& response) {
        try {
            handler(request, response);
        } catch (const std::exception& e) {
            m_log.line(request.path + " failed: " + e.what());
            // An exception from a handler becomes a 500 with a generic message; its text goes only
            // to the log.
            refuse(response, 500, "服务暂时不可用，请稍后重试。");
        }
    };
}

std::string ServiceServer::bearerToken(const Request& request)
{
    // The scheme name is case-insensitive (RFC 9110), the token is not.
    const std::string header = request.get_header_value("Authorization");
    const std::string scheme = "bearer ";
    // The header must be longer than the scheme, so "Bearer " alone gives an empty token and is
    // refused.
    if (header.size() <= scheme.size()) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // Each header character is lowered and compared with the lowercase scheme, so "BEARER abc"
        // is accepted too.
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i]) return {};
    }
    return header.substr(scheme.size());
}

std::optional<Account> ServiceServer::signedIn(const Request& request, Response& response)
{
    const std::string token = bearerToken(request);
    std::optional<Account> account;
    // The store is looked up by the token's digest only, with the current time and Beijing day.
    if (!token.empty()) account = m_store.sessionAccount(tokenDigest(token), m_now(), today());
    // A missing token and an unknown or expired session both get the same 401.
    if (!account) refuse(response, 401, "登录已失效，请重新登录。");
    return account;
}

std::optional<Json> ServiceServer::objectBody(const Request& request, Response& response)
{
    try {
        Json body = parseJson(QByteArray::fromStdString(request.body));
        // Parse errors and valid JSON that is not an object (an array, a number) both fall through
        // to the 400.
        if (body.is_object()) return body;
    } catch (const KelvoraError&) {
    } catch (const std::exception&) {
    }
    refuse(response, 400, "请求格式不正确。");
    return std::nullopt;
}

void ServiceServer::answer(Response& response, const Json& body, int status)
{
    response.status = status;
    response.set_content(dumpJson(body).toStdString(), "application/json");
}

void ServiceServer::refuse(Response& response, int status, const std::string& error)
{
    answer(response, Json{{"error", error}}, status);
}

std::int64_t ServiceServer::beijingDayNow() const
{
    // For example, 16:00 UTC already falls on the next Beijing day, since eight hours are added
    // before dividing by 86400.
    return beijingDay(m_now());
}

} // namespace kelvora::service
