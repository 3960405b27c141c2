#pragma once

#include "core/json_fields.h"
#include "support/test_certificates.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslServer>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <memory>

class QSslSocket;

namespace kelvora::test {

struct RecordedRequest {
    QByteArray method;
    QString path;        // without the query
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers;   // names in lower case
    QByteArray body;     // empty for a streamed body
    qint64 bodySize = 0;
    QString bodySha256;  // of a streamed body, lower-case hex

    Json json() const { return parseJson(body); }
};

// What the server does with one request.
struct ScriptedReply {
    enum class Kind {
        Answer,            // a complete answer with this status and body
        DropAfterRequest,  // take the whole request, then drop the connection unanswered
        CutBody,           // announce the whole body, send half of it, drop the connection
        Silent,            // take the request and never answer
        RawHttp,           // write these bytes as the whole answer, then close
        Endless,           // write `head`, then `body` again and again until the client goes (a flood)
    };
    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray body;

    static ScriptedReply json(const Json& value, int status = 200) { return {Kind::Answer, status, dumpJson(value)}; }
    static ScriptedReply raw(QByteArray body, int status = 200) { return {Kind::Answer, status, std::move(body)}; }
    static ScriptedReply drop() { return {Kind::DropAfterRequest, 0, {}}; }
    static ScriptedReply cut(const Json& value) { return {Kind::CutBody, 200, dumpJson(value)}; }
    static ScriptedReply silent() { return {Kind::Silent, 0, {}}; }
    static ScriptedReply http(QByteArray whole) { return {Kind::RawHttp, 0, std::move(whole)}; }
    static ScriptedReply endless(QByteArray head, QByteArray piece)
    {
        return {Kind::Endless, 0, std::move(piece), std::move(head)};
    }
    QByteArray head;   // Endless only
};

// A small HTTPS/1.1 server on the loopback address for tests: scripted
// answers per method and path (each used once, the last one repeating), every
// request recorded, and the faults a real network has.
class FakeHttpsServer : public QObject {
    Q_OBJECT

public:
    // Names the default certificate covers.
    static QStringList defaultNames();

    explicit FakeHttpsServer(const ServerIdentity& identity = TestCertificates::instance().serverFor(defaultNames()));
    ~FakeHttpsServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& host) const { return QStringLiteral("https://%1:%2").arg(host).arg(port()); }

    void on(const QByteArray& method, const QString& path, ScriptedReply reply);
    // Answers computed from the request, for routes not scripted with on().
    void setHandler(std::function<ScriptedReply(const RecordedRequest&)> handler) { m_handler = std::move(handler); }

    // Bodies of requests under this path are hashed as they arrive instead
    // of being kept: a sink for uploads of any size.
    void streamBodiesUnder(const QString& prefix) { m_streamPrefix = prefix; }

    QList<RecordedRequest> requests(const QString& path = {}) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived(const QString& path);

private:
    void accept();
    void readFrom(QSslSocket* socket);
    void respond(QSslSocket* socket, const RecordedRequest& request);
    ScriptedReply replyFor(const RecordedRequest& request);

    QSslServer m_server;
    struct StreamedBody;
    bool streamInto(QSslSocket* socket, QByteArray& buffer);

    QHash<QSslSocket*, QByteArray> m_buffers;
    QHash<QSslSocket*, std::shared_ptr<StreamedBody>> m_streams;
    QString m_streamPrefix;
    QHash<QString, std::deque<ScriptedReply>> m_script;
    QSet<QString> m_repeating;   // routes whose last reply has been served and now repeats
    std::function<ScriptedReply(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
};

} // namespace kelvora::test
