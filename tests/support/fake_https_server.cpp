/*
 * Serves HTTPS/1.1 on a loopback port. Each connection's bytes are buffered per socket until a
 * whole request is in; the request is recorded and answered from the per-route script, the
 * handler, or a 404. accept() registers connections, and readFrom() parses the head. For paths
 * under the stream prefix, readFrom() hands the body to streamInto(), which hashes it instead of
 * keeping it. respond() then carries out one reply kind; every kind except Silent and Endless ends
 * the connection after writing.
 */
#include "support/fake_https_server.h"

#include <memory>

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/evp.h>

#include <stdexcept>

namespace kelvora::test {

// A body being hashed as it arrives.
struct FakeHttpsServer::StreamedBody {
    // The request head; its body stays empty while bodySize grows as bytes arrive.
    RecordedRequest request;
    // Body bytes still expected, starting from the Content-Length value.
    qint64 remaining = 0;
    // An owned SHA-256 context, freed with EVP_MD_CTX_free when the stream object goes.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

QStringList FakeHttpsServer::defaultNames()
{
    return {QStringLiteral("localhost"), QStringLiteral("dashscope.localhost"), QStringLiteral("managed.localhost"),
            QStringLiteral("upload.localhost")};
}

FakeHttpsServer::FakeHttpsServer(const ServerIdentity& identity)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.key);
    // Clients are never asked for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeHttpsServer::accept);
    // Port 0 lets the system pick a free port, which port() reads back.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fake server cannot listen");
}

FakeHttpsServer::~FakeHttpsServer()
{
    // Aborting the open connections ends any pending answer or Endless flood before the server is
    // destroyed.
    for (QSslSocket* socket : m_buffers.keys()) socket->abort();
}

void FakeHttpsServer::on(const QByteArray& method, const QString& path, ScriptedReply reply)
{
    const QString key = QString::fromLatin1(method) + u' ' + path;
    // A reply that has been served and repeats gives way to the new script.
    if (m_repeating.remove(key)) m_script[key].clear();
    // Replies queue in order. For example, on(A) then on(B) answers A once and then B for every
    // later request; calling on(C) after B has started repeating replaces B.
    m_script[key].push_back(std::move(reply));
}

QList<RecordedRequest> FakeHttpsServer::requests(const QString& path) const
{
    // An empty path returns every recorded request.
    if (path.isEmpty()) return m_requests;
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : m_requests) {
        if (r.path == path) out.append(r);
    }
    return out;
}

void FakeHttpsServer::accept()
{
    // Drains every queued connection, not just one per signal.
    while (QTcpSocket* pending = m_server.nextPendingConnection()) {
        auto* socket = qobject_cast<QSslSocket*>(pending);
        m_buffers.insert(socket, {});
        connect(socket, &QIODevice::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_streams.remove(socket);
            socket->deleteLater();
        });
        // Reads at once any data that arrived before readyRead was connected.
        readFrom(socket);
    }
}

void FakeHttpsServer::readFrom(QSslSocket* socket)
{
    auto it = m_buffers.find(socket);
    // Bytes from a socket that has already disconnected are ignored.
    if (it == m_buffers.end()) return;
    it->append(socket->readAll());
    // A socket that is streaming a body sends all new bytes to its digest, and the head is not
    // parsed again.
    if (streamInto(socket, *it)) return;
    const QByteArray& buffer = *it;
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Waits for the blank line that ends the head.
    if (headerEnd < 0) return;

    RecordedRequest request;
    // Lines are split on LF, and trimmed() below drops each trailing CR.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    const QUrl target(QString::fromLatin1(start.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.insert(name, value);
        // Without a Content-Length header the body is taken as empty.
        if (name == "content-length") length = value.toLongLong();
    }
    if (!m_streamPrefix.isEmpty() && request.path.startsWith(m_streamPrefix)) {
        auto stream = std::make_shared<StreamedBody>();
        stream->request = request;
        stream->remaining = length;
        EVP_DigestInit_ex(stream->digest.get(), EVP_sha256(), nullptr);
        m_streams.insert(socket, stream);
        // Body bytes that came with the head are fed at once; with a Content-Length of 0,
        // streamInto() finishes and answers immediately.
        it->remove(0, headerEnd + 4);
        streamInto(socket, *it);
        return;
    }
    // For example, if the head ends at offset 100 and Content-Length is 20, the answer waits until
    // 124 bytes are buffered.
    if (buffer.size() < headerEnd + 4 + length) return;   // the body is still coming
    request.body = buffer.mid(headerEnd + 4, length);
    // Empties the whole buffer, including any bytes past the body.
    it->clear();
    respond(socket, request);
}

// Feeds what has arrived of a streamed body to its digest; answers once the
// whole body is in. False when the socket is not streaming a body.
bool FakeHttpsServer::streamInto(QSslSocket* socket, QByteArray& buffer)
{
    const auto found = m_streams.find(socket);
    if (found == m_streams.end()) return false;
    const std::shared_ptr<StreamedBody> stream = *found;
    // Bytes beyond the announced length are not hashed and are discarded along with the buffer.
    const qint64 take = std::min<qint64>(stream->remaining, buffer.size());
    EVP_DigestUpdate(stream->digest.get(), buffer.constData(), static_cast<size_t>(take));
    stream->remaining -= take;
    stream->request.bodySize += take;
    buffer.clear();
    // More body bytes are still expected, so it waits for the next readyRead.
    if (stream->remaining > 0) return true;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(stream->digest.get(), out, &size);
    stream->request.bodySha256 =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(size)).toHex());
    // The stream is removed before respond(), so later bytes on this socket are parsed as a new
    // head.
    m_streams.remove(socket);
    respond(socket, stream->request);
    return true;
}

ScriptedReply FakeHttpsServer::replyFor(const RecordedRequest& request)
{
    // The key has the same "METHOD path" form that on() builds, without the query.
    auto it = m_script.find(QString::fromLatin1(request.method) + u' ' + request.path);
    if (it != m_script.end() && !it->empty()) {
        ScriptedReply reply = it->front();
        // When one reply is left it stays in place and the route is marked as repeating, so on()
        // replaces it instead of queueing behind it.
        if (it->size() > 1) {
            it->pop_front();
        } else {
            m_repeating.insert(it.key());
        }
        return reply;
    }
    if (m_handler) return m_handler(request);
    return ScriptedReply::json(Json{{"error", "no scripted answer"}}, 404);
}

void FakeHttpsServer::respond(QSslSocket* socket, const RecordedRequest& request)
{
    // The request is recorded before its reply is chosen, so it is listed even when the handler
    // throws.
    m_requests.append(request);
    ScriptedReply reply;
    try {
        reply = replyFor(request);
    } catch (const std::exception& e) {
        // A handler that cannot read the request answers like a broken server.
        reply = ScriptedReply::json(Json{{"error", e.what()}}, 500);
    }
    // Emitted after the reply is chosen but before anything is written.
    Q_EMIT requestReceived(request.path);
    switch (reply.kind) {
    case ScriptedReply::Kind::Silent:
        // The socket stays open and unanswered until the client gives up or the server is
        // destroyed.
        return;
    case ScriptedReply::Kind::DropAfterRequest:
        socket->abort();
        return;
    case ScriptedReply::Kind::RawHttp:
        socket->write(reply.body);
        socket->disconnectFromHost();
        return;
    case ScriptedReply::Kind::Endless: {
        // Keeps a few pieces queued; bounded so a client that never stops
        // reading cannot keep a test running (about 1 GB at most).
        auto sent = std::make_shared<qint64>(0);
        const QByteArray piece = reply.body;
        // Writes whole pieces while fewer than four pieces' worth wait to be written and fewer
        // than 2^30 bytes have been queued. For example, with a 1024-byte piece it stops once 4096
        // bytes are pending.
        auto refill = [socket, piece, sent] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * piece.size()
                   && *sent < (qint64(1) << 30)) {
                socket->write(piece);
                *sent += piece.size();
            }
        };
        // Each time encrypted bytes go out, the queue is topped up again.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
        // The head goes out before the first piece.
        socket->write(reply.head);
        refill();
        return;
    }
    case ScriptedReply::Kind::Answer:
    case ScriptedReply::Kind::CutBody: {
        // Content-Length announces the full body size, even for CutBody.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n"
                          "Content-Type: application/json\r\n"
                          "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n"
                          "Connection: close\r\n\r\n";
        if (reply.kind == ScriptedReply::Kind::CutBody) {
            // Sends half the body, rounded down: a 9-byte body sends 4 bytes.
            socket->write(head + reply.body.left(reply.body.size() / 2));
            socket->disconnectFromHost();
            return;
        }
        socket->write(head + reply.body);
        socket->disconnectFromHost();
        return;
    }
    }
}

} // namespace kelvora::test
