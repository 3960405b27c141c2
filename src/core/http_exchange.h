#pragma once

#include "core/http_answer_parser.h"
#include "core/http_client.h"

#include <QDeadlineTimer>

#include <QFile>
#include <QObject>
#include <QSslSocket>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelvora {

// One HTTP/1.1 request and its answer on a connection of its own
// ("Connection: close"). Nothing is ever sent twice: a connection that drops
// fails the exchange. Emits finished() exactly once.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    HttpExchange(QByteArray verb, QUrl url, HttpHeaders headers, QByteArray body, const QSslConfiguration& tls);

    // Streams the body from a file instead (a PUT of a book), reporting the
    // bytes the connection has taken.
    void streamBodyFrom(std::unique_ptr<QFile> file, qint64 size, std::function<void(qint64 sent, qint64 total)> progress);
    ~HttpExchange() override;

    // The overall deadline, held inside the read path too: a server that keeps
    // sending cannot keep the exchange past it.
    void setDeadline(QDeadlineTimer deadline) { m_deadline = deadline; }
    void start();
    void fail(std::exception_ptr error);   // ends the exchange now (deadline, close)
    bool done() const { return m_done; }

    // The answer, or rethrows the failure.
    HttpResponse result() const;

Q_SIGNALS:
    void finished();
    // The connection is open and the request's head is being written.
    void requestStarted();

private:
    void sendRequest();
    void pump();
    void readAnswer();
    void connectionEnded();
    void takeAnswerBytes(bool connectionClosed);
    void complete(HttpResponse response);
    void end();

    QSslSocket m_socket;
    std::unique_ptr<QFile> m_upload;
    qint64 m_uploadSize = 0;
    qint64 m_uploadRead = 0;
    qint64 m_uploadSent = 0;
    bool m_headSent = false;
    std::function<void(qint64, qint64)> m_progress;
    QByteArray m_request;
    QByteArray m_body;
    QByteArray m_verb;
    QString m_host;
    quint16 m_port;
    QString m_connectHost;
    QString m_invalid;   // why the request must not be sent, if it must not
    HttpAnswerParser m_answer;
    QDeadlineTimer m_deadline = QDeadlineTimer::Forever;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
    bool m_done = false;
};

} // namespace kelvora
