/*
 * Puts TlsIntake between cpp-httplib's accept loop and its request processing. The accept loop's
 * task queue runs each hand-over inline, and process_and_close_socket gives the socket to the
 * intake. The intake later calls serve with a whole request held in memory. serve runs the
 * library's process_request over a MemoryStream and returns the bytes written and whether the
 * connection may stay open.
 */
#include "service/guarded_https_server.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace kelvora::service {

namespace {

// Runs the accept loop's hand-over at once: adopting a socket never blocks.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// One complete request read from memory; the answer is collected in memory
// and sent by the intake.
class MemoryStream final : public httplib::Stream {
public:
    explicit MemoryStream(const WireRequest& request) : m_request(request) {}

    bool is_readable() const override { return m_read < m_request.bytes.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override
    {
        // Copies what remains, up to size. Once every byte is read it returns 0, which the reader
        // takes as the end of input.
        const std::size_t n = std::min(size, m_request.bytes.size() - m_read);
        std::memcpy(ptr, m_request.bytes.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        // Nothing goes out here. The answer gathers in `written`, and serve hands it to the
        // intake.
        written.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_request.remoteIp;
        port = m_request.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = m_request.localIp;
        port = m_request.localPort;
    }
    // No socket is ever waited on through this stream (and the library's
    // select() limit on socket numbers does not apply to it).
    int socket() const override { return INVALID_SOCKET; }

    std::string written;

private:
    const WireRequest& m_request;
    std::size_t m_read = 0;
};

} // namespace

GuardedHttpsServer::GuardedHttpsServer(const std::string& certificateFile, const std::string& privateKeyFile,
                                       ConnectionLimits limits, std::size_t bodyLimit, int workers, ServiceLog& log)
{
    // On any failure m_context stays null, so is_valid is false and no intake is made.
    // process_and_close_socket then closes each socket it gets.
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context) return;
    // Refuses compression, renegotiation and any protocol below TLS 1.2.
    SSL_CTX_set_options(m_context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // Loading the chain and the key, and checking that they match, must all succeed.
    if (SSL_CTX_use_certificate_chain_file(m_context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_context) != 1) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
        return;
    }
    set_payload_max_length(bodyLimit);
    new_task_queue = [] { return new HandOver; };
    // The intake gets the library's keep-alive count, and reaches the library's processing only
    // through serve.
    m_intake = std::make_unique<TlsIntake>(m_context, limits, bodyLimit, keep_alive_max_count_, workers,
                                           [this](const WireRequest& request) { return serve(request); }, log);
}

GuardedHttpsServer::~GuardedHttpsServer()
{
    // Connections are stopped before the intake is destroyed, and the context it was built with is
    // freed last.
    closeConnections();
    m_intake.reset();
    if (m_context) SSL_CTX_free(m_context);
}

void GuardedHttpsServer::closeConnections()
{
    if (m_intake) m_intake->stop();
}

bool GuardedHttpsServer::process_and_close_socket(int sock)
{
    if (m_intake) {
        m_intake->adopt(sock);
    } else {
        ::close(sock);
    }
    // Returns true either way: the socket now belongs to the intake or is closed.
    return true;
}

WireAnswer GuardedHttpsServer::serve(const WireRequest& request)
{
    MemoryStream stream(request);
    bool closed = false;
    const bool answered = process_request(stream, request.lastOnConnection, closed, nullptr);
    // The connection stays open only if the request was answered, the library did not close it,
    // and it was not marked last on the connection.
    return WireAnswer{std::move(stream.written), answered && !closed && !request.lastOnConnection};
}

} // namespace kelvora::service
