#pragma once

#include "core/timer_source.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>


namespace kelvora {

class HttpExchange;

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The app's one HTTPS client. Every request has an overall deadline (a
// TimeoutError when it passes); close() makes every request in flight fail at
// once with a NetworkError, and every later one too. TLS is always verified
// against the system's CAs plus the build's extra CA file; nothing ignores
// TLS errors. Hosts named localhost or *.localhost are reached on the
// loopback address while the certificate is still checked against the name.
// A request is sent at most once: each goes on a connection of its own and a
// dropped connection fails it (Qt's network stack would silently send a POST
// again, which must never happen to a registration or an index job).
class HttpClient {
public:
    explicit HttpClient(TimerSource& timers = TimerSource::system());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any answer with a status comes back as a response, whatever the status;
    // transport failures throw NetworkError, an expired deadline TimeoutError.
    QCoro::Task<HttpResponse> post(QUrl url, HttpHeaders headers, QByteArray body, std::chrono::milliseconds deadline);
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers, std::chrono::milliseconds deadline);

    // The time limits of an upload, one per phase: opening the connection
    // (through the TLS handshake), sending the head and the whole body, and
    // waiting for the answer once the last body byte has gone.
    struct UploadLimits {
        std::chrono::milliseconds connect;
        std::chrono::milliseconds send;
        std::chrono::milliseconds answer;
    };

    // Streams a file as the body of a PUT. `progress` hears how many bytes of
    // the body have left for the network (never counting TLS framing or
    // bytes still buffered), reaching the file's size only when all have.
    QCoro::Task<HttpResponse> putFile(QUrl url, HttpHeaders headers, QString path,
                                      std::function<void(qint64 sent, qint64 total)> progress, UploadLimits limits);

    void close();
    bool closed() const { return m_shared->closed; }

    static inline const QString closedMessage = QStringLiteral("连接已关闭。");

private:
    QCoro::Task<HttpResponse> send(QByteArray verb, QUrl url, HttpHeaders headers, QByteArray body,
                                   std::chrono::milliseconds deadline);
    // What requests in flight share with the client. A request's coroutine
    // holds it, so a client destroyed mid-request (its exchanges failed at
    // once) is never touched when the coroutine resumes afterwards.
    struct Shared {
        QSet<HttpExchange*> inFlight;
        bool closed = false;
    };
    static QCoro::Task<HttpResponse> run(std::shared_ptr<Shared> shared, TimerSource* timers, HttpExchange* exchange,
                                         std::chrono::milliseconds deadline);

    TimerSource& m_timers;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace kelvora
