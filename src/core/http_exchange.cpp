#include "core/http_exchange.h"

#include "core/errors.h"

#include <algorithm>

namespace kelvora {
namespace {

bool isLoopbackName(const QString& host)
{
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"));
}

} // namespace

HttpExchange::HttpExchange(QByteArray verb, QUrl url, HttpHeaders headers, QByteArray body, const QSslConfiguration& tls)
    : m_host(url.host()), m_port(static_cast<quint16>(url.port(443)))
{
    // RFC 6761: localhost names are the loopback address; the certificate is
    // still checked against the name.
    m_connectHost = isLoopbackName(m_host) ? QStringLiteral("127.0.0.1") : m_host;
    m_socket.setSslConfiguration(tls);
    m_socket.setPeerVerifyName(m_host);
    m_socket.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    m_request = verb + ' ' + target + " HTTP/1.1\r\n";
    m_request += "Host: " + (url.port() > 0 ? QStringLiteral("%1:%2").arg(m_host).arg(url.port()) : m_host).toUtf8() + "\r\n";
    for (const auto& [name, value] : headers) {
        // A line break in a header would let a value add headers of its own.
        if (name.contains('\r') || name.contains('\n') || value.contains('\r') || value.contains('\n')) {
            m_invalid = QStringLiteral("请求头含有换行符，已拒绝发送。");
        }
        m_request += name + ": " + value + "\r\n";
    }
    m_request += "Connection: close\r\n";
    m_body = std::move(body);
    m_verb = verb;

    connect(&m_socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
    connect(&m_socket, &QIODevice::readyRead, this, &HttpExchange::readAnswer);
    connect(&m_socket, &QAbstractSocket::disconnected, this, [this] { connectionEnded(); });
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (m_done) return;
        // The server closing after a complete answer is not a failure.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            connectionEnded();
            return;
        }
        fail(std::make_exception_ptr(NetworkError(m_socket.errorString())));
    });
}

HttpExchange::~HttpExchange() { m_socket.abort(); }

void HttpExchange::start()
{
    if (!m_invalid.isEmpty()) {
        fail(std::make_exception_ptr(NetworkError(m_invalid)));
        return;
    }
    m_socket.connectToHostEncrypted(m_connectHost, m_port, m_host);
}

void HttpExchange::streamBodyFrom(std::unique_ptr<QFile> file, qint64 size, std::function<void(qint64, qint64)> progress)
{
    m_upload = std::move(file);
    m_uploadSize = size;
    m_progress = std::move(progress);
    connect(&m_socket, &QSslSocket::encryptedBytesWritten, this, [this](qint64) {
        // The handshake's own bytes come through here too: count from the head on.
        if (!m_headSent) return;
        // Body bytes gone to the network: those read into the socket less
        // what it still holds, plain or encrypted. The encrypted count is a
        // little larger than the body bytes it carries, so this never runs
        // ahead of the wire, and it reaches the size only when nothing is left.
        const qint64 held = m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite();
        const qint64 sent = std::clamp<qint64>(m_uploadRead - held, 0, m_uploadSize);
        if (sent > m_uploadSent) {
            m_uploadSent = sent;
            if (m_progress) m_progress(m_uploadSent, m_uploadSize);
        }
        pump();
    });
}

void HttpExchange::sendRequest()
{
    const qint64 length = m_upload ? m_uploadSize : m_body.size();
    if (m_verb != "GET" || length > 0) m_request += "Content-Length: " + QByteArray::number(length) + "\r\n";
    m_request += "\r\n";
    m_uploadSent = 0;
    Q_EMIT requestStarted();
    m_socket.write(m_request + m_body);
    m_headSent = true;
    m_request.clear();
    m_body.clear();
    if (m_upload) pump();
}

void HttpExchange::pump()
{
    // Keep a quarter megabyte in flight, written one TLS record (16 KiB) at a
    // time: the book is never held whole in memory, and the socket's buffers
    // stay small enough to be reused. Larger pieces made every round allocate,
    // page-fault and copy fresh buffers (and trim them away again), which cut
    // throughput to a fifth of curl's and stalled the event loop on each round.
    constexpr qint64 inFlight = 256 << 10;
    constexpr qint64 chunk = 16 << 10;
    while (!m_done && m_headSent && m_upload && m_uploadRead < m_uploadSize && m_socket.bytesToWrite() + m_socket.encryptedBytesToWrite() < inFlight) {
        const QByteArray piece = m_upload->read(std::min(chunk, m_uploadSize - m_uploadRead));
        if (piece.isEmpty()) {
            fail(std::make_exception_ptr(FileSystemError(QStringLiteral("读取 %1 失败：文件在上传时变短了。").arg(m_upload->fileName()))));
            return;
        }
        m_uploadRead += piece.size();
        m_socket.write(piece);
    }
}

void HttpExchange::connectionEnded()
{
    if (m_done) return;
    takeAnswerBytes(true);
}

void HttpExchange::readAnswer() { takeAnswerBytes(false); }

void HttpExchange::takeAnswerBytes(bool connectionClosed)
{
    if (m_done) return;
    // Nothing may throw through the socket's signal: failures end the exchange.
    try {
        if (m_deadline.hasExpired()) throw TimeoutError(QStringLiteral("请求超时。"));
        const QByteArray bytes = m_socket.readAll();
        if (m_answer.feed(bytes) || (connectionClosed && m_answer.finish())) {
            complete(HttpResponse{m_answer.status(), m_answer.takeBody()});
        }
    } catch (...) {
        fail(std::current_exception());
    }
}

void HttpExchange::complete(HttpResponse response)
{
    if (m_done) return;
    m_response = std::move(response);
    end();
}

void HttpExchange::fail(std::exception_ptr error)
{
    if (m_done) return;
    m_error = std::move(error);
    end();
}

void HttpExchange::end()
{
    // The connection was only ever for this one request.
    m_done = true;
    m_socket.disconnect(this);
    m_socket.abort();
    Q_EMIT finished();
}

HttpResponse HttpExchange::result() const
{
    if (m_error) std::rethrow_exception(m_error);
    return *m_response;
}

} // namespace kelvora
