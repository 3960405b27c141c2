#pragma once

#include "core/endpoints.h"
#include "support/fake_https_server.h"
#include "support/test_certificates.h"

namespace kelvora::test {

// Endpoints pointing at a fake server: the model service at
// dashscope.localhost, the managed service at managed.localhost/kelvora-auth,
// the test CA trusted, hosts under "localhost" priced.
inline Endpoints endpointsFor(const FakeHttpsServer& server)
{
    Endpoints e;
    e.managedServiceUrl = server.url(QStringLiteral("managed.localhost")) + QStringLiteral("/kelvora-auth");
    e.modelDomainSuffix = QStringLiteral("localhost");
    e.cloudDomainSuffix = QStringLiteral("localhost");
    e.priceRegionSuffix = QStringLiteral("localhost");
    e.extraCaFile = TestCertificates::instance().caFile();
    return e;
}

} // namespace kelvora::test
