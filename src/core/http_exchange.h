#pragma once

#include "core/http_client.h"

#include <QObject>
#include <QSslSocket>

#include <exception>
#include <optional>

namespace kelvora {

// One HTTP/1.1 request and its answer on a connection of its own
// ("Connection: close"). Nothing is ever sent twice: a connection that drops
// fails the exchange. Emits finished() exactly once.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    HttpExchange(QByteArray verb, QUrl url, HttpHeaders headers, QByteArray body, const QSslConfiguration& tls);
    ~HttpExchange() override;

    void start();
    void fail(std::exception_ptr error);   // ends the exchange now (deadline, close)
    bool done() const { return m_done; }

    // The answer, or rethrows the failure.
    HttpResponse result() const;

Q_SIGNALS:
    void finished();

private:
    void sendRequest();
    void readAnswer();
    bool parseAnswer(bool connectionClosed);
    void complete(HttpResponse response);

    QSslSocket m_socket;
    QByteArray m_request;
    QString m_host;
    quint16 m_port;
    QString m_connectHost;
    QByteArray m_buffer;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
    bool m_done = false;
};

} // namespace kelvora
