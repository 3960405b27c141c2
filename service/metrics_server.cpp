#include "service/metrics_server.h"

#include <sys/socket.h>

#include <stdexcept>
#include <string>

namespace kelvora::service {

MetricsServer::~MetricsServer()
{
    stop();
}

int MetricsServer::start(int port)
{
    m_server = std::make_unique<httplib::Server>();
    // SO_REUSEADDR only: with the library's default SO_REUSEPORT a second
    // program on the same port would start silently and take half the scrapes.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Two threads are enough for scrapes and keep this server from competing with the service's
    // workers.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(2); };
    m_server->set_read_timeout(std::chrono::seconds(5));
    m_server->set_write_timeout(std::chrono::seconds(5));
    m_server->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(m_metrics.text(), "text/plain; version=0.0.4; charset=utf-8");
    });
    const std::string loopback = "127.0.0.1";
    if (port == 0) {
        port = m_server->bind_to_any_port(loopback);
        if (port <= 0) throw std::runtime_error("cannot bind a metrics port on " + loopback);
    } else if (!m_server->bind_to_port(loopback, port)) {
        throw std::runtime_error("cannot bind the metrics port " + loopback + ":" + std::to_string(port));
    }
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    while (!m_server->is_running() && !m_listenEnded) std::this_thread::yield();
    return port;
}

void MetricsServer::stop()
{
    // Does nothing before start or after an earlier stop.
    if (!m_server) return;
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

} // namespace kelvora::service
