/*
 * A raw test client over a plain socket. The constructor binds to the chosen loopback source and
 * connects. startTls can then wrap the same descriptor in an OpenSSL session, and after that send
 * and readAll go through that session instead of the socket. A failed bind or connect leaves the
 * descriptor at -1, which startTls, send and closedByServer check before using it.
 */
#include "service/raw_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kelvora::test {

RawClient::RawClient(int port, const std::string& source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding to a chosen 127.x.y.z source lets one process open connections that come from many
    // different loopback addresses.
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient()
{
    if (m_ssl) SSL_free(m_ssl);
    if (m_context) SSL_CTX_free(m_context);
    if (m_fd >= 0) ::close(m_fd);
}

bool RawClient::startTls()
{
    if (m_fd < 0) return false;
    m_context = SSL_CTX_new(TLS_client_method());
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    SSL_set_tlsext_host_name(m_ssl, "managed.localhost");
    timeval patience{60, 0};
    // The receive timeout also bounds SSL_connect, so a server that never finishes the handshake
    // makes it fail after 60 s instead of blocking.
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    return SSL_connect(m_ssl) == 1;
}

bool RawClient::send(const std::string& bytes)
{
    if (m_fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Once TLS has started, every byte must go through SSL_write. MSG_NOSIGNAL turns a write
        // to a closed peer into an error return instead of SIGPIPE.
        const int put = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                              : static_cast<int>(::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string RawClient::readAll(int seconds)
{
    timeval patience{seconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    std::string all;
    char buffer[16 * 1024];
    for (;;) {
        const int got = m_ssl ? SSL_read(m_ssl, buffer, sizeof(buffer))
                              : static_cast<int>(::recv(m_fd, buffer, sizeof(buffer), 0));
        // Stops on close, on error or when the receive timeout expires, so the result is whatever
        // arrived before then.
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
}

bool RawClient::closedByServer(int seconds)
{
    if (m_fd < 0) return true;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout (0) or a poll error counts as still open.
    if (::poll(&p, 1, seconds * 1000) <= 0) return false;
    char byte = 0;
    // Zero bytes peeked means an orderly close and a negative return means a reset; peeking leaves
    // any waiting data unread.
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

} // namespace kelvora::test
