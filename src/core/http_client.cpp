#include "core/http_client.h"

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_exchange.h"

#include <QPointer>
#include <QSslConfiguration>
#include <qcoro/qcorosignal.h>

namespace kelvora {
namespace {

// The system's CAs plus the extra CA file of the endpoints in force (read
// again only when that file changes).
QSslConfiguration tlsConfiguration()
{
    static QString loadedFile;
    static QSslConfiguration configuration;
    static bool loaded = false;
    const QString extra = Endpoints::current().extraCaFile;
    if (!loaded || extra != loadedFile) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!extra.isEmpty()) tls.addCaCertificates(extra);
        configuration = tls;
        loadedFile = extra;
        loaded = true;
    }
    return configuration;
}

} // namespace

HttpClient::HttpClient(TimerSource& timers) : m_timers(timers) {}

HttpClient::~HttpClient() { close(); }

void HttpClient::close()
{
    m_closed = true;
    // Failing an exchange resumes its coroutine, which changes the set: walk a copy.
    const QSet<HttpExchange*> exchanges = m_inFlight;
    for (HttpExchange* exchange : exchanges) exchange->fail(std::make_exception_ptr(NetworkError(closedMessage)));
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds deadline)
{
    QByteArray verb = QByteArrayLiteral("POST");
    co_return co_await send(std::move(verb), std::move(url), std::move(headers), std::move(body), deadline);
}

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpHeaders headers, std::chrono::milliseconds deadline)
{
    QByteArray verb = QByteArrayLiteral("GET");
    QByteArray empty;
    co_return co_await send(std::move(verb), std::move(url), std::move(headers), std::move(empty), deadline);
}

QCoro::Task<HttpResponse> HttpClient::send(QByteArray verb, QUrl url, HttpHeaders headers, QByteArray body,
                                           std::chrono::milliseconds deadline)
{
    if (m_closed) throw NetworkError(closedMessage);
    if (url.scheme() != QLatin1String("https")) throw NetworkError(QStringLiteral("只允许 HTTPS 连接。"));

    auto* exchange = new HttpExchange(std::move(verb), url, std::move(headers), std::move(body), tlsConfiguration());
    const std::unique_ptr<HttpExchange, void (*)(HttpExchange*)> owner(exchange, [](HttpExchange* e) { e->deleteLater(); });
    m_inFlight.insert(exchange);
    QPointer<HttpExchange> watched(exchange);
    std::unique_ptr<TimerSource::Handle> timer = m_timers.start(deadline, [watched] {
        if (watched) watched->fail(std::make_exception_ptr(TimeoutError(QStringLiteral("请求超时。"))));
    });
    exchange->start();
    if (!exchange->done()) co_await qCoro(exchange, &HttpExchange::finished);
    timer.reset();
    m_inFlight.remove(exchange);
    co_return exchange->result();
}

} // namespace kelvora
