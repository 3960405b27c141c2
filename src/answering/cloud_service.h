#pragma once

#include "core/http_client.h"
#include "core/json_fields.h"
#include "storage/connection_settings.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace kelvora {

// Client of the operator's managed service (base URL from the build, ending
// in /kelvora-auth). Authenticates with the session token SERVICE_TOKEN.
class CloudService {
public:
    static constexpr std::chrono::seconds deadline{150};

    // `settings` is not copied: connect() writes the knowledge-base settings into it.
    CloudService(ConnectionSettings& settings, HttpClient& client) : m_settings(settings), m_client(client) {}

    static bool enabled(const ConnectionSettings& settings) { return settings.managed(); }

    // One call; a body of none with `get` makes a GET. The answer object of a
    // 200, else the service's `error` text as a UserError.
    QCoro::Task<Json> request(QString path, std::optional<Json> body, bool get = false);

    // Reads the account profile and stores the knowledge base, the retrieval
    // agent and whether the account administers the service.
    QCoro::Task<void> connect();

private:
    ConnectionSettings& m_settings;
    HttpClient& m_client;
};

} // namespace kelvora
