#pragma once

#include <openssl/ssl.h>

#include <string>

namespace kelvora::test {

// A client connection to a loopback port that the test drives byte by byte:
// from a chosen loopback source address, with or without TLS, sending
// partial requests and reading whatever the server answers. It does not
// check the server's certificate: it plays a hostile client.
class RawClient {
public:
    // Connects from `source` (a 127.x.y.z address) to 127.0.0.1:`port`.
    RawClient(int port, const std::string& source);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return m_fd >= 0; }
    bool startTls();
    // False when the server refused or closed the connection.
    bool send(const std::string& bytes);
    // Everything the server sends until it closes (at most `seconds` of waiting).
    std::string readAll(int seconds = 60);
    // Whether the server has closed (or reset) the connection; waits up to
    // `seconds` for it to happen.
    bool closedByServer(int seconds);

private:
    int m_fd = -1;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

} // namespace kelvora::test
