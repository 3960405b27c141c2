/*
 * Builds an HttpExchange for each request, with a TLS configuration cached across calls, and hands
 * it to the static run coroutine. run registers the exchange in the shared inFlight set, arms a
 * deadline timer, starts it and waits for finished. close() marks Shared closed and fails every
 * registered exchange, which resumes their coroutines. putFile adds phase timers on top of the
 * overall deadline, moving from connect to send to answer on the exchange's own signals.
 */
#include "core/http_client.h"

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_exchange.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <qcoro/qcorosignal.h>

namespace kelvora {
namespace {

// The system's CAs plus the extra CA file of the endpoints in force (read
// again only when that file changes).
QSslConfiguration tlsConfiguration()
{
    // These statics keep the configuration across calls. It is rebuilt on the first call and again
    // whenever extraCaFile names a different file.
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
    // Set before failing the exchanges, so send and putFile refuse new requests from now on.
    m_shared->closed = true;
    // Failing an exchange resumes its coroutine, which changes the set: walk a copy.
    const QSet<HttpExchange*> exchanges = m_shared->inFlight;
    // Failing an exchange resumes its waiting run coroutine.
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
    // Checked before any exchange is made, as is the https scheme below.
    if (m_shared->closed) throw NetworkError(closedMessage);
    if (url.scheme() != QLatin1String("https")) throw NetworkError(QStringLiteral("只允许 HTTPS 连接。"));

    // From here the exchange belongs to run, which deletes it on every way out.
    auto* exchange = new HttpExchange(std::move(verb), url, std::move(headers), std::move(body), tlsConfiguration());
    // The coroutine's own reference keeps Shared alive even if the client is destroyed meanwhile.
    std::shared_ptr<Shared> shared = m_shared;
    co_return co_await run(std::move(shared), &m_timers, exchange, deadline);
}

QCoro::Task<HttpResponse> HttpClient::putFile(QUrl url, HttpHeaders headers, QString path,
                                              std::function<void(qint64, qint64)> progress, UploadLimits limits)
{
    if (m_shared->closed) throw NetworkError(closedMessage);
    if (url.scheme() != QLatin1String("https")) throw NetworkError(QStringLiteral("只允许 HTTPS 连接。"));
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("读取 %1 失败：%2").arg(path, file->errorString()));
    }
    const qint64 size = file->size();
    QByteArray verb = QByteArrayLiteral("PUT");
    QByteArray noBody;
    auto* exchange = new HttpExchange(std::move(verb), url, std::move(headers), std::move(noBody), tlsConfiguration());
    // One timer for the phase in progress: connecting, then sending, then
    // waiting for the answer.
    auto phaseTimer = std::make_shared<std::unique_ptr<TimerSource::Handle>>();
    // A QPointer, so a timer that fires after the exchange is deleted does nothing.
    QPointer<HttpExchange> watched(exchange);
    TimerSource* timers = &m_timers;
    auto phase = [watched, timers, phaseTimer](std::chrono::milliseconds limit, const char* what) {
        const QString text = QString::fromUtf8(what);
        *phaseTimer = timers->start(limit, [watched, text] {
            if (watched) watched->fail(std::make_exception_ptr(TimeoutError(text)));
        });
    };
    phase(limits.connect, "连接上传地址超时。");
    QObject::connect(exchange, &HttpExchange::requestStarted, exchange,
                     [phase, limits] { phase(limits.send, "上传超时。"); });
    exchange->streamBodyFrom(std::move(file), size, [progress, phase, limits](qint64 sent, qint64 total) {
        // The answer phase begins once every body byte has gone.
        if (sent == total) phase(limits.answer, "等待上传结果超时。");
        if (progress) progress(sent, total);
    });
    std::shared_ptr<Shared> shared = m_shared;
    // The overall deadline is the sum of the phases: 10 s, 300 s and 60 s give 370 s.
    const std::chrono::milliseconds whole = limits.connect + limits.send + limits.answer;
    HttpResponse response = co_await run(std::move(shared), &m_timers, exchange, whole);
    // Drops the last phase's handle once the exchange has ended.
    phaseTimer->reset();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::run(std::shared_ptr<Shared> shared, TimerSource* timers, HttpExchange* exchange,
                                          std::chrono::milliseconds deadline)
{
    // deleteLater keeps the exchange intact while its own signal emissions that resumed this
    // coroutine are still on the stack.
    const std::unique_ptr<HttpExchange, void (*)(HttpExchange*)> owner(exchange, [](HttpExchange* e) { e->deleteLater(); });
    shared->inFlight.insert(exchange);
    QPointer<HttpExchange> watched(exchange);
    std::unique_ptr<TimerSource::Handle> timer = timers->start(deadline, [watched] {
        if (watched) watched->fail(std::make_exception_ptr(TimeoutError(QStringLiteral("请求超时。"))));
    });
    // The exchange is also given the deadline itself, alongside the timer.
    exchange->setDeadline(QDeadlineTimer(deadline));
    exchange->start();
    // An exchange that finished inside start() is not awaited, since its finished signal has
    // already been sent.
    if (!exchange->done()) co_await qCoro(exchange, &HttpExchange::finished);
    timer.reset();
    // Removed only after resuming; close() walks a copy of the set, so this removal cannot disturb
    // it.
    shared->inFlight.remove(exchange);
    co_return exchange->result();
}

} // namespace kelvora
