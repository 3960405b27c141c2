#pragma once

#include "core/http_client.h"
#include "core/json_fields.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <string>

namespace kelvora::service {

// One request to the provider's web API: a POST of `body`, or for a GET the
// body's entries as the query.
struct ProviderCall {
    bool get = false;
    std::string path;   // absolute API path, appended to the base URL
    Json body = Json::object();
};

struct ProviderReply {
    int status = 0;          // 0: no answer (see failure)
    QByteArray body;
    std::string failure;     // a transport failure or the deadline, for the log
};

// Performs provider requests with the operator's key through the app's
// HTTPS client (verified TLS, one connection per request, so a paid request
// is never sent twice by the transport). The client lives on the thread of
// the Qt event loop; request threads hand their calls over and wait.
class ProviderForwarder : public QObject {
public:
    static constexpr std::chrono::seconds deadline{120};

    ProviderForwarder(std::string baseUrl, std::string operatorKey, QObject* parent = nullptr);

    // Blocks the calling thread until the answer; never call it on the
    // forwarder's own thread.
    ProviderReply perform(const ProviderCall& call);

    // Fails every call in flight (shutting down).
    void close();

    // Hears every call's status (0: no answer) and seconds taken; set before serving.
    std::function<void(int status, double seconds)> observer;

private:
    QCoro::Task<ProviderReply> send(ProviderCall call);

    std::string m_baseUrl;
    QByteArray m_authorization;
    HttpClient m_client;
};

} // namespace kelvora::service
