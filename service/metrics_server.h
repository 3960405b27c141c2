#pragma once

#include "service/service_metrics.h"

#include <httplib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kelvora::service {

// Serves the counters as plain HTTP on the loopback address only
// (http://127.0.0.1:<port>/metrics): a scraper on the same machine reads
// them; nothing from outside can.
class MetricsServer {
public:
    explicit MetricsServer(const ServiceMetrics& metrics) : m_metrics(metrics) {}
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on a thread of its
    // own; returns the port. Throws std::runtime_error when it cannot bind.
    int start(int port);
    void stop();

private:
    const ServiceMetrics& m_metrics;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded = false;
};

} // namespace kelvora::service
