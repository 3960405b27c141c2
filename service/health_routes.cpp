// The route a load balancer asks whether this instance can serve: it
// answers only after a round trip to the store.
#include "service/service_server.h"

#include "core/wire_paths.h"

namespace kelvora::service {

void ServiceServer::addHealthRoutes()
{
    m_server->Get(prefix + serviceRoute::healthz, [this](const Request&, Response& response) {
        try {
            m_store.database().run("SELECT 1");
            answer(response, Json{{"status", "ok"}});
        } catch (const std::exception& e) {
            m_log.line("health check: the store does not answer: " + std::string(e.what()));
            refuse(response, 503, "服务暂时不可用，请稍后重试。");
        }
    });
    m_routes.insert(prefix + serviceRoute::healthz);
}

std::string ServiceServer::routeLabel(const std::string& path) const
{
    return m_routes.count(path) != 0 ? path : std::string("other");
}

} // namespace kelvora::service
