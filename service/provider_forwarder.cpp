/*
 * Hands provider calls from request threads to the forwarder's own Qt thread, where the HTTP
 * client lives, and blocks each caller until its reply arrives. perform queues a lambda on the
 * object's thread; the lambda starts send as a coroutine and passes it to deliver, which fills a
 * shared promise whose future perform waits on. A KelvoraError or std::exception raised during the
 * request becomes a reply with status 0 and a failure text, never a thrown exception. send joins
 * the trimmed base URL and the call's path, adds the bearer key, and either puts the body's
 * entries into the query (GET) or posts the body as JSON.
 */
#include "service/provider_forwarder.h"

#include "core/errors.h"

#include <QThread>
#include <QUrlQuery>

#include <future>
#include <memory>
#include <stdexcept>

namespace kelvora::service {

namespace {

// Each handled path sets a value on the promise, so a transport failure reaches perform as a
// status-0 reply that it returns normally.
QCoro::Task<void> deliver(QCoro::Task<ProviderReply> work, std::shared_ptr<std::promise<ProviderReply>> promise)
{
    try {
        promise->set_value(co_await std::move(work));
    } catch (const KelvoraError& e) {
        ProviderReply failed;
        failed.failure = e.text().toStdString();
        promise->set_value(std::move(failed));
    } catch (const std::exception& e) {
        ProviderReply failed;
        failed.failure = e.what();
        promise->set_value(std::move(failed));
    }
}

} // namespace

ProviderForwarder::ProviderForwarder(std::string baseUrl, std::string operatorKey, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_authorization("Bearer " + QByteArray::fromStdString(operatorKey))
{
    while (!m_baseUrl.empty() && m_baseUrl.back() == '/') m_baseUrl.pop_back();
}

ProviderReply ProviderForwarder::perform(const ProviderCall& call)
{
    // The queued lambda runs on this object's event loop. Waiting here on that same thread would
    // block the loop that has to run it, so the future would never be filled.
    if (QThread::currentThread() == thread()) throw std::logic_error("provider calls wait on another thread");
    auto promise = std::make_shared<std::promise<ProviderReply>>();
    std::future<ProviderReply> answer = promise->get_future();
    const auto started = std::chrono::steady_clock::now();
    // The lambda captures the call and the shared promise by value. send also takes its call by
    // value, so the coroutine holds its own ProviderCall while it is suspended.
    QMetaObject::invokeMethod(
        this, [this, call, promise]() { deliver(send(call), promise); }, Qt::QueuedConnection);
    ProviderReply reply = answer.get();
    // The time is counted from before the hand-over, so it includes any wait for the event loop.
    // Failures reach the observer as status 0.
    if (observer) observer(reply.status, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return reply;
}

void ProviderForwarder::close()
{
    // Queued onto the forwarder's thread because m_client is used only there.
    QMetaObject::invokeMethod(this, [this]() { m_client.close(); }, Qt::QueuedConnection);
}

QCoro::Task<ProviderReply> ProviderForwarder::send(ProviderCall call)
{
    QUrl url(QString::fromStdString(m_baseUrl + call.path));
    const HttpHeaders headers = {{"Authorization", m_authorization}, {"Content-Type", "application/json"}};
    HttpResponse response;
    if (call.get) {
        QUrlQuery query;
        for (const auto& [key, value] : call.body.items()) {
            query.addQueryItem(QString::fromStdString(key), jsonValueText(value));
        }
        url.setQuery(query);
        response = co_await m_client.get(url, headers, deadline);
    } else {
        QByteArray encoded = dumpJson(call.body);
        response = co_await m_client.post(url, headers, std::move(encoded), deadline);
    }
    ProviderReply reply;
    reply.status = response.status;
    reply.body = std::move(response.body);
    co_return reply;
}

} // namespace kelvora::service
