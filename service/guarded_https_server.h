#pragma once

#include "service/connection_limits.h"
#include "service/service_log.h"
#include "service/tls_intake.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace kelvora::service {

// cpp-httplib's server with the connection handling of TlsIntake in front:
// the library's accept loop hands each socket to the intake, and a worker
// runs the library's request processing (routing, handlers, the answer) on
// a complete request held in memory. cpp-httplib's own SSLServer would hold
// a worker through the handshake and every slow read, and reads any number
// of header lines.
class GuardedHttpsServer final : public httplib::Server {
public:
    GuardedHttpsServer(const std::string& certificateFile, const std::string& privateKeyFile, ConnectionLimits limits,
                       std::size_t bodyLimit, int workers, ServiceLog& log);
    ~GuardedHttpsServer() override;

    bool is_valid() const override { return m_context != nullptr; }
    int openConnections() const { return m_intake ? m_intake->openConnections() : 0; }
    // Ends the connections; the accept loop is ended by stop().
    void closeConnections();

private:
    bool process_and_close_socket(int sock) override;
    WireAnswer serve(const WireRequest& request);

    SSL_CTX* m_context = nullptr;
    std::unique_ptr<TlsIntake> m_intake;
};

} // namespace kelvora::service
