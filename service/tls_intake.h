#pragma once

#include "service/connection_limits.h"
#include "service/service_log.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kelvora::service {

// One complete request as it came off the wire: request line, headers and
// the whole body.
struct WireRequest {
    std::string bytes;
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
    bool lastOnConnection = false;   // the answer closes the connection
};

// The answer's bytes, and whether the connection may carry another request.
struct WireAnswer {
    std::string bytes;
    bool keepOpen = false;
};

// Takes accepted sockets and, on one thread of its own with non-blocking
// sockets, performs the TLS handshake, reads each request head and body,
// and sends each answer, every step under its deadline. Only a complete
// request goes to the worker pool, so no worker ever waits on a client.
// Refused at once: connections beyond the per-address and total caps, a
// header section over the limit (431), a declared body over the limit
// (413), a body without a declared length (411).
class TlsIntake {
public:
    using Serve = std::function<WireAnswer(const WireRequest&)>;

    TlsIntake(SSL_CTX* context, ConnectionLimits limits, std::size_t bodyLimit, std::size_t keepAliveRequests,
              int workers, Serve serve, ServiceLog& log);
    ~TlsIntake();
    TlsIntake(const TlsIntake&) = delete;
    TlsIntake& operator=(const TlsIntake&) = delete;

    // Takes an accepted socket (any thread); closes it when over a cap.
    void adopt(int fd);
    // Ends every connection and waits for the requests being served.
    void stop();

    int openConnections() const { return m_open.load(); }

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void run();
    void wake();
    void step(const ConnectionPtr& c);
    void handshake(const ConnectionPtr& c);
    void receive(const ConnectionPtr& c);
    void examineHead(const ConnectionPtr& c);
    void dispatch(const ConnectionPtr& c, std::size_t length);
    void send(const ConnectionPtr& c);
    void drain(const ConnectionPtr& c);
    void refuse(const ConnectionPtr& c, int status, const char* reason, const char* error);
    void readyForRequest(const ConnectionPtr& c);
    void close(const ConnectionPtr& c);
    void returned(const ConnectionPtr& c, WireAnswer answer);

    SSL_CTX* m_context;
    const ConnectionLimits m_limits;
    const std::size_t m_bodyLimit;
    const std::size_t m_keepAliveRequests;
    Serve m_serve;
    ServiceLog& m_log;
    int m_wake = -1;   // eventfd that interrupts the poll

    std::mutex m_mutex;   // guards the three members below and m_perAddress
    std::deque<int> m_adopted;
    std::deque<std::pair<ConnectionPtr, WireAnswer>> m_returned;
    bool m_stopping = false;
    std::map<std::string, int> m_perAddress;

    std::atomic<int> m_open{0};
    std::map<int, ConnectionPtr> m_connections;   // by socket; intake thread only
    httplib::ThreadPool m_workers;
    std::thread m_thread;
};

} // namespace kelvora::service
