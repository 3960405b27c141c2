#pragma once

#include "core/json_fields.h"
#include "support/fake_https_server.h"

namespace kelvora::test {

// The managed service's account routes for the account pane, on a fake
// HTTPS server: GET /profile answers the signed-in account; GET /admin/users
// the list, for an administrator's token only; POST /admin/users applies a
// change to the list (limits 0 to 1,000,000 or null), as the service would.
// A request without the expected bearer token is refused with 401.
// Scripted replies (server.on) still come first, for faults.
class FakeAdminService {
public:
    static inline const QString prefix = QStringLiteral("/kelvora-auth");

    FakeAdminService(FakeHttpsServer& server, QString token);

    Json profile;   // the /profile answer
    Json users = Json::array();   // one object per account

    // The bodies of the POSTs to /admin/users, in order.
    QList<Json> changes() const;

private:
    ScriptedReply handle(const RecordedRequest& request);

    FakeHttpsServer& m_server;
    QString m_token;
};

} // namespace kelvora::test
