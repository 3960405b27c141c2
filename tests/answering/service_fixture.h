/*
 * Provides the shared fixture for the reading-service tests. It holds a fake cloud and endpoints
 * aimed at it, a ledger loaded from a fresh temporary folder, and timers that fire only on demand.
 * Helpers build own-key or managed settings and create services that share the fixture's ledger,
 * timers and "qa-1" operation. The member order fixes construction: the cloud exists before its
 * endpoints, and the folder exists before the ledger that loads from it.
 */
#pragma once

#include "answering/reading_service.h"
#include "core/clock.h"
#include "core/errors.h"
#include "costs/cost_ledger.h"
#include "support/await.h"
#include "support/cloud_endpoints.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kelvora::test {

// A fake cloud, endpoints pointing at it, a real ledger in a temporary
// profile, and manual deadlines.
class ServiceTest : public ::testing::Test {
protected:
    // The ledger is loaded here, so every test starts with a loaded, empty ledger.
    ServiceTest() : endpoints(endpointsFor(cloud.server)), ledger(dir.path()) { await(ledger.load()); }

    // Own-key settings: a key, a base URL on the fake cloud, and a knowledge base and agent.
    ConnectionSettings own() const
    {
        return ConnectionSettings{{ConnectionSettings::apiKey, QStringLiteral("sk-test")},
                                  {ConnectionSettings::baseUrl, cloud.modelUrl()},
                                  {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")},
                                  {ConnectionSettings::retrievalAgentId, QStringLiteral("agent-1")}};
    }

    // Managed settings carry a service token instead of a key and URL, so they need no fake-cloud
    // address and can be static.
    static ConnectionSettings managed()
    {
        return ConnectionSettings{{ConnectionSettings::serviceMode, QStringLiteral("managed")},
                                  {ConnectionSettings::serviceToken, QStringLiteral("token-1")},
                                  {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")},
                                  {ConnectionSettings::retrievalAgentId, QStringLiteral("agent-1")}};
    }

    // Every service shares the fixture's ledger and timers, so tests read its records and expire
    // its deadlines.
    std::unique_ptr<ReadingService> service(const ConnectionSettings& settings)
    {
        return std::make_unique<ReadingService>(settings, ledger, QStringLiteral("qa-1"), timers);
    }

    // Returns the record statuses in ledger order.
    QStringList statuses() const
    {
        QStringList out;
        for (const CostEvent& e : ledger.events()) out << e.status;
        return out;
    }

    // Runs the event loop until the server has received `count` requests.
    void waitForRequests(int count)
    {
        // The spy exists before the count is checked, so a request arriving between the check and
        // the wait is still counted. A 10-second silence fails the assertion and returns from this
        // helper.
        QSignalSpy spy(&cloud.server, &FakeHttpsServer::requestReceived);
        while (cloud.server.requests().size() < count) ASSERT_TRUE(spy.wait(10000));
    }

    // Declaration order is construction order: endpoints need the cloud, and the ledger needs the
    // folder.
    FakeCloud cloud;
    ScopedEndpoints endpoints;
    TempFolder dir;
    CostLedger ledger;
    ManualTimers timers;
};


} // namespace kelvora::test
