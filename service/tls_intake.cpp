/*
 * Takes already-accepted sockets, runs their TLS handshakes and reads HTTP/1.1 requests on one
 * poll thread, hands each complete request to a worker pool and sends the answer back. adopt and
 * returned are called from other threads: they queue a socket or an answer under m_mutex and write
 * to the eventfd to wake the poll thread. run swaps those queues out, steps each connection
 * through its state machine and enforces a deadline per state. A connection being served is
 * removed from m_connections and kept alive by the worker's shared pointer until its answer comes
 * back. Per-address and total counts cap open connections and are released in close.
 */
#include "service/tls_intake.h"

#include <openssl/err.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kelvora::service {

namespace {

using Clock = std::chrono::steady_clock;

// How long and how much a refused client may still send before the close.
constexpr std::chrono::seconds drainTime{5};
constexpr std::size_t drainBytes = 4u << 20;

// Fills port and returns the numeric address for IPv4 and IPv6; any other family gives an empty
// text and leaves port as it was.
std::string addressOf(const sockaddr_storage& address, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        port = ntohs(v6->sin6_port);
    }
    return text;
}

// Any other status gets Bad Request, which is also the phrase for 400.
const char* reasonPhrase(int status)
{
    switch (status) {
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Bad Request";
    }
}

std::string lowered(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Strips spaces and tabs at both ends; an all-blank text becomes empty.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

// One client socket with its TLS session and its request and answer buffers; the poll thread works
// on it, while a worker only carries it back to returned.
struct TlsIntake::Connection {
    enum class State { Handshake, Idle, Head, Body, Serving, Sending, Draining };

    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;
    int port = 0;
    std::string localAddress;
    int localPort = 0;
    State state = State::Handshake;
    Clock::time_point deadline;
    bool wantWrite = false;   // the TLS layer waits for the socket to take data
    std::string in;           // received and not yet handed to a worker
    std::size_t scanned = 0;  // how much of `in` was searched for the blank line
    // Head plus declared body of the request being read, set once its head is parsed.
    std::size_t requestLength = 0;
    std::size_t served = 0;   // requests handed to workers
    std::string out;          // the answer being sent
    std::size_t sent = 0;
    bool closeAfterSending = false;
    // Bytes discarded since draining began, checked against drainBytes.
    std::size_t drained = 0;
};

// keepAliveRequests below one is raised to one, so every connection serves at least one request;
// the thread starts in the body, once every member it uses is set.
TlsIntake::TlsIntake(SSL_CTX* context, ConnectionLimits limits, std::size_t bodyLimit, std::size_t keepAliveRequests,
                     int workers, Serve serve, ServiceLog& log)
    : m_context(context),
      m_limits(limits),
      m_bodyLimit(bodyLimit),
      m_keepAliveRequests(std::max<std::size_t>(1, keepAliveRequests)),
      m_serve(std::move(serve)),
      m_log(log),
      m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_workers(static_cast<std::size_t>(workers))
{
    if (m_wake < 0) throw std::runtime_error("cannot make the intake's wake-up event");
    m_thread = std::thread([this] { run(); });
}

TlsIntake::~TlsIntake()
{
    stop();
    ::close(m_wake);
}

void TlsIntake::adopt(int fd)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    int port = 0;
    // A socket whose peer address cannot be read gets an empty address and is refused below.
    const std::string address = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 ? addressOf(peer, port) : "";
    {
        const std::lock_guard lock(m_mutex);
        // operator[] creates the entry at zero for a new address, so a refusal erases it again
        // when no other connection holds it.
        int& fromAddress = m_perAddress[address];
        // Example with perAddress 4: a fifth connection from one address finds fromAddress at 4
        // and is closed at once, before any TLS.
        if (m_stopping || address.empty() || fromAddress >= m_limits.perAddress || m_open.load() >= m_limits.total) {
            if (fromAddress == 0) m_perAddress.erase(address);
            ::close(fd);
            return;
        }
        ++fromAddress;
        ++m_open;
        m_adopted.push_back(fd);
    }
    wake();
}

void TlsIntake::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        // A second call returns at once, so the destructor can call stop after an explicit stop.
        if (m_stopping) return;
        m_stopping = true;
    }
    wake();
    // The poll thread is joined before the workers shut down, so no new request can be dispatched
    // to them meanwhile.
    if (m_thread.joinable()) m_thread.join();
    // Requests being served finish; their answers are dropped with the connections.
    m_workers.shutdown();
    const std::lock_guard lock(m_mutex);
    // Answers that came back after the poll thread ended are dropped here, and their sockets and
    // TLS sessions released.
    for (auto& [connection, answer] : m_returned) {
        SSL_free(connection->ssl);
        ::close(connection->fd);
    }
    m_returned.clear();
}

void TlsIntake::wake()
{
    // The eventfd adds the written value to its counter; a failed write is ignored, as a pending
    // wake-up already makes the next poll return.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof(one));
}

void TlsIntake::run()
{
    std::vector<pollfd> polled;
    std::vector<ConnectionPtr> polledConnections;
    for (;;) {
        // Both queues are swapped out under the lock and handled without it, so adopt and returned
        // never wait on TLS work.
        std::deque<int> adopted;
        std::deque<std::pair<ConnectionPtr, WireAnswer>> returned;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) break;
            adopted.swap(m_adopted);
            returned.swap(m_returned);
        }
        const Clock::time_point now = Clock::now();
        for (const int fd : adopted) {
            auto c = std::make_shared<Connection>();
            c->fd = fd;
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            // Peer and local addresses are read again here for the request's fields; adopt kept
            // only its own copy for the per-address count.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) c->address = addressOf(address, c->port);
            length = sizeof(address);
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                c->localAddress = addressOf(address, c->localPort);
            }
            // Non-blocking, so SSL calls report WANT_READ or WANT_WRITE instead of stalling the
            // single poll thread.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            c->ssl = SSL_new(m_context);
            // Registered before the SSL checks so that close below finds it and releases its
            // per-address count.
            m_connections[fd] = c;
            if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
                close(c);
                continue;
            }
            // Partial writes let send count what each SSL_write took and continue from c->sent.
            SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            SSL_set_accept_state(c->ssl);
            c->deadline = now + m_limits.handshake;
            step(c);
        }
        // An answer from a worker puts its connection back under poll in the Sending state, with a
        // fresh send deadline.
        for (auto& [c, answer] : returned) {
            m_connections[c->fd] = c;
            c->out = std::move(answer.bytes);
            c->sent = 0;
            c->closeAfterSending = !answer.keepOpen;
            c->state = Connection::State::Sending;
            c->deadline = Clock::now() + m_limits.send;
            step(c);
        }

        // Every connection that waits on its socket, and the nearest deadline.
        polled.assign(1, pollfd{m_wake, POLLIN, 0});
        polledConnections.assign(1, nullptr);
        // poll wakes at least once a second even with no connection, and earlier when a deadline
        // is nearer.
        Clock::time_point nearest = Clock::now() + std::chrono::seconds(1);
        for (const auto& [fd, c] : m_connections) {
            if (c->state == Connection::State::Serving) continue;
            polled.push_back(pollfd{fd, static_cast<short>(c->wantWrite ? POLLOUT : POLLIN), 0});
            polledConnections.push_back(c);
            nearest = std::min(nearest, c->deadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        // One millisecond is added so the wait does not end just before a deadline that the
        // millisecond cast rounded down; the timeout stays between 0 and 1000 ms.
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000)));
        if (ready < 0 && errno != EINTR) {
            m_log.line(std::string("connection intake: poll failed: ") + std::strerror(errno));
            break;
        }
        // Reading the eventfd resets its counter, so the next poll blocks until the next wake.
        if (polled[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(m_wake, &count, sizeof(count));
        }
        const Clock::time_point after = Clock::now();
        for (std::size_t i = 1; i < polled.size(); ++i) {
            const ConnectionPtr& c = polledConnections[i];
            // A connection that an earlier step in this pass closed or handed to a worker is no
            // longer the one under its fd, and is skipped.
            if (!m_connections.count(c->fd) || m_connections[c->fd] != c) continue;
            if (polled[i].revents != 0) step(c);
            // A deadline holds however the client paces its bytes.
            const auto still = m_connections.find(c->fd);
            // The deadline is checked after stepping, so a client trickling bytes that keep it
            // readable is still closed once its deadline passes.
            if (still != m_connections.end() && still->second == c && after >= c->deadline) close(c);
        }
    }
    // Stopping: every connection not being served ends here.
    std::vector<ConnectionPtr> open;
    for (const auto& [fd, c] : m_connections) open.push_back(c);
    for (const ConnectionPtr& c : open) {
        // Serving connections are left alone: their workers still hold them, and stop releases
        // them once their answers come back.
        if (c->state != Connection::State::Serving) close(c);
    }
}

void TlsIntake::step(const ConnectionPtr& c)
{
    switch (c->state) {
    case Connection::State::Handshake: return handshake(c);
    case Connection::State::Idle:
    case Connection::State::Head:
    case Connection::State::Body: return receive(c);
    case Connection::State::Sending: return send(c);
    case Connection::State::Draining: return drain(c);
    case Connection::State::Serving: return;
    }
}

// SSL_get_error reads the thread's error queue, so an old entry left there would misclassify this
// call.
void TlsIntake::handshake(const ConnectionPtr& c)
{
    ERR_clear_error();
    const int done = SSL_do_handshake(c->ssl);
    if (done == 1) {
        c->wantWrite = false;
        readyForRequest(c);
        return;
    }
    const int error = SSL_get_error(c->ssl, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        c->wantWrite = error == SSL_ERROR_WANT_WRITE;
        return;
    }
    // Any other result, including a client that closes mid-handshake, ends the connection.
    close(c);
}

void TlsIntake::readyForRequest(const ConnectionPtr& c)
{
    // Leftover bytes mean the next request has already begun, so the head deadline applies instead
    // of the idle one.
    c->state = c->in.empty() ? Connection::State::Idle : Connection::State::Head;
    c->deadline = Clock::now() + (c->in.empty() ? m_limits.idle : m_limits.head);
    // Scanning restarts because the previous request's bytes were erased from the front of in.
    c->scanned = 0;
    // Bytes may already be here: a pipelined request, or records the TLS
    // layer decrypted before (the socket will not signal those again).
    if (!c->in.empty()) examineHead(c);
    // examineHead may have closed, dispatched or started refusing the connection, so reading goes
    // on only if it is still here and still reading.
    if (m_connections.count(c->fd) && (c->state == Connection::State::Idle || c->state == Connection::State::Head ||
                                       c->state == Connection::State::Body)) {
        if (SSL_pending(c->ssl) > 0) receive(c);
    }
}

void TlsIntake::receive(const ConnectionPtr& c)
{
    char buffer[16 * 1024];
    for (;;) {
        // Never more than the request being read can need.
        const std::size_t room = c->state == Connection::State::Body ? c->requestLength : m_limits.headBytes + 1;
        if (c->in.size() >= room) break;
        ERR_clear_error();
        // Each read asks for at most the remaining room, so in never grows past room here.
        const int got = SSL_read(c->ssl, buffer, static_cast<int>(std::min(sizeof(buffer), room - c->in.size())));
        if (got <= 0) {
            const int error = SSL_get_error(c->ssl, got);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                c->wantWrite = error == SSL_ERROR_WANT_WRITE;
                break;
            }
            // A zero return or hard error, including the client's TLS close, ends the connection.
            return close(c);
        }
        c->wantWrite = false;
        // The first byte after an idle wait switches the connection to the head deadline.
        if (c->state == Connection::State::Idle) {
            c->state = Connection::State::Head;
            c->deadline = Clock::now() + m_limits.head;
        }
        c->in.append(buffer, static_cast<std::size_t>(got));
    }
    if (c->state == Connection::State::Head) return examineHead(c);
    // Only requestLength bytes are dispatched; any bytes after them stay for the next request.
    if (c->state == Connection::State::Body && c->in.size() >= c->requestLength) dispatch(c, c->requestLength);
}

void TlsIntake::examineHead(const ConnectionPtr& c)
{
    // The search restarts three bytes before the old end, so a CRLFCRLF split across two reads is
    // still found without rescanning the whole buffer.
    const std::size_t from = c->scanned >= 3 ? c->scanned - 3 : 0;
    const std::size_t blank = c->in.find("\r\n\r\n", from);
    c->scanned = c->in.size();
    if (blank == std::string::npos) {
        // Without a blank line, only going past headBytes refuses; otherwise more bytes are
        // awaited.
        if (c->in.size() > m_limits.headBytes) refuse(c, 431, "request header section too large", "请求头过大。");
        return;
    }
    const std::size_t headLength = blank + 4;
    if (headLength > m_limits.headBytes) return refuse(c, 431, "request header section too large", "请求头过大。");

    // The body's declared length, from the header lines after the request line.
    std::size_t bodyLength = 0;
    // Example: for "GET / HTTP/1.1\r\n\r\n" the request line ends at the blank line itself, line
    // becomes 16, which is blank + 2, and no header is read.
    std::size_t line = c->in.find("\r\n") + 2;
    while (line < blank + 2) {
        const std::size_t end = c->in.find("\r\n", line);
        const std::string header = c->in.substr(line, end - line);
        line = end + 2;
        const std::size_t colon = header.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lowered(trimmed(header.substr(0, colon)));
        const std::string value = trimmed(header.substr(colon + 1));
        // Chunked or other transfer encodings are refused with 411, so the end of every request is
        // known from its head alone.
        if (name == "transfer-encoding") return refuse(c, 411, "body without a declared length", "请求须声明内容长度。");
        if (name != "content-length") continue;
        // At most 18 digits keeps the value below 10^18, within stoull's range, so it cannot throw
        // here; signs and inner spaces are refused.
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
            return refuse(c, 400, "unreadable content length", "请求无法处理。");
        }
        // Each Content-Length line is checked, and the last one read sets the length.
        bodyLength = std::stoull(value);
        if (bodyLength > m_bodyLimit) return refuse(c, 413, "declared body over the limit", "请求内容过大。");
    }
    // Example: a 120-byte head with Content-Length 30 gives requestLength 150.
    c->requestLength = headLength + bodyLength;
    c->state = Connection::State::Body;
    c->deadline = Clock::now() + m_limits.body;
    if (c->in.size() >= c->requestLength) return dispatch(c, c->requestLength);
    // Decrypted bytes already buffered in the TLS layer raise no poll event, so they are read now.
    if (SSL_pending(c->ssl) > 0) receive(c);
}

void TlsIntake::dispatch(const ConnectionPtr& c, std::size_t length)
{
    WireRequest request;
    request.bytes = c->in.substr(0, length);
    // Bytes past the request stay in in as the start of a pipelined next request.
    c->in.erase(0, length);
    request.remoteIp = c->address;
    request.remotePort = c->port;
    request.localIp = c->localAddress;
    request.localPort = c->localPort;
    // Example with keepAliveRequests 100: the hundredth request on a connection is marked last.
    request.lastOnConnection = ++c->served >= m_keepAliveRequests;
    c->state = Connection::State::Serving;
    // While a worker serves it the connection is not polled.
    m_connections.erase(c->fd);
    m_workers.enqueue([this, c, request = std::move(request)] {
        WireAnswer answer;
        try {
            // If m_serve throws, answer stays default-constructed and is still returned, so the
            // connection leaves the Serving state.
            answer = m_serve(request);
        } catch (const std::exception& e) {
            m_log.line(std::string("a request failed outside its route: ") + e.what());
        }
        // returned runs on the worker thread; it only queues the pair and wakes the poll thread,
        // which takes the connection back.
        returned(c, std::move(answer));
    });
}

void TlsIntake::returned(const ConnectionPtr& c, WireAnswer answer)
{
    {
        const std::lock_guard lock(m_mutex);
        m_returned.emplace_back(c, std::move(answer));
    }
    wake();
}

void TlsIntake::refuse(const ConnectionPtr& c, int status, const char* reason, const char* error)
{
    m_log.line(std::string("refused a request: ") + reason + " (" + std::to_string(status) + ")");
    const std::string body = std::string("{\"error\":\"") + error + "\"}";
    // Example: status 413 gives "HTTP/1.1 413 Payload Too Large" with a JSON body carrying the
    // error text and Connection: close.
    c->out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
    c->sent = 0;
    // A refused request is never read to its end, so the connection cannot serve another.
    c->closeAfterSending = true;
    c->state = Connection::State::Sending;
    c->deadline = Clock::now() + m_limits.send;
    send(c);
}

void TlsIntake::send(const ConnectionPtr& c)
{
    while (c->sent < c->out.size()) {
        ERR_clear_error();
        // Pieces of at most 1 MiB keep the length within the int that SSL_write takes.
        const std::size_t piece = std::min<std::size_t>(c->out.size() - c->sent, 1 << 20);
        const int put = SSL_write(c->ssl, c->out.data() + c->sent, static_cast<int>(piece));
        if (put <= 0) {
            const int error = SSL_get_error(c->ssl, put);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                c->wantWrite = error == SSL_ERROR_WANT_WRITE;
                return;
            }
            return close(c);
        }
        c->sent += static_cast<std::size_t>(put);
    }
    c->wantWrite = false;
    c->out.clear();
    if (c->closeAfterSending) {
        // Closing with unread bytes would reset the connection, and the
        // client could lose the answer while it still sends (a refused
        // body): stop sending, and read what still comes for a moment.
        SSL_shutdown(c->ssl);
        ::shutdown(c->fd, SHUT_WR);
        c->state = Connection::State::Draining;
        c->deadline = Clock::now() + drainTime;
        return drain(c);
    }
    // A kept-open connection goes back to reading, starting with any pipelined bytes already in
    // in.
    readyForRequest(c);
}

void TlsIntake::drain(const ConnectionPtr& c)
{
    char buffer[16 * 1024];
    for (;;) {
        // Draining reads the raw socket below TLS, since the TLS session is already shut down and
        // the bytes are only discarded.
        const ssize_t got = ::recv(c->fd, buffer, sizeof(buffer), 0);
        // With nothing more to read, the connection stays polled for reading until its drain
        // deadline.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got <= 0) return close(c);
        c->drained += static_cast<std::size_t>(got);
        // Example: past 4 MiB drained the connection closes even before its 5-second deadline.
        if (c->drained > drainBytes) return close(c);
    }
    c->wantWrite = false;
}

void TlsIntake::close(const ConnectionPtr& c)
{
    // Erased first: run compares m_connections against the pointers it still holds to tell that
    // this one was closed.
    m_connections.erase(c->fd);
    if (c->ssl) SSL_free(c->ssl);
    c->ssl = nullptr;
    ::close(c->fd);
    const std::lock_guard lock(m_mutex);
    const auto it = m_perAddress.find(c->address);
    // Example: with two connections from one address the count drops to 1 and the entry stays; at
    // 0 it is removed.
    if (it != m_perAddress.end() && --it->second <= 0) m_perAddress.erase(it);
    --m_open;
}

} // namespace kelvora::service
