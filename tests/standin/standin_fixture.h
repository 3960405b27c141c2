#pragma once

#include "core/endpoints.h"
#include "costs/cost_ledger.h"
#include "imports/import_api.h"
#include "imports/import_controller.h"
#include "standin/standin_server.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/import_shutdown.h"
#include "support/test_certificates.h"
#include "support/temp_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace kelvora::test {

// The stand-in serving from a temporary data folder on a free loopback port
// with a certificate of the test CA, and the app's endpoints trusting it:
// the app's own clients talk to it over real TLS.
class StandinWorld {
public:
    static inline const QString apiKey = QStringLiteral("sk-standin-test");
    static inline const QString indexId = QStringLiteral("kb-local");

    StandinWorld() : endpoints(appEndpoints())
    {
        const ServerIdentity identity = TestCertificates::instance().serverFor(
            {QStringLiteral("bailian.provider.localhost"), QStringLiteral("upload.provider.localhost")});
        certs.write(QStringLiteral("server.pem"), identity.certificate.toPem());
        certs.write(QStringLiteral("server.key"), identity.key.toPem());
        startServer();
    }
    virtual ~StandinWorld() { closeImports(); }
    StandinWorld(const StandinWorld&) = delete;
    StandinWorld& operator=(const StandinWorld&) = delete;

    // Starts (or starts again, over the same data folder) the stand-in.
    void startServer()
    {
        server.reset();
        standin::StandinServer::Options o;
        o.dataFolder = data.file(QStringLiteral("standin"));
        o.certFile = certs.file(QStringLiteral("server.pem"));
        o.keyFile = certs.file(QStringLiteral("server.key"));
        o.port = port;
        o.indexIds = {indexId};
        o.apiKey = apiKey;
        server = std::make_unique<standin::StandinServer>(o);
        port = server->bind();
        server->start();
    }

    QString baseUrl() const { return QStringLiteral("https://bailian.provider.localhost:%1").arg(port); }

    ConnectionSettings own(const QString& kb = indexId) const
    {
        return ConnectionSettings{{ConnectionSettings::apiKey, apiKey},
                                  {ConnectionSettings::baseUrl, baseUrl()},
                                  {ConnectionSettings::knowledgeBaseId, kb},
                                  {ConnectionSettings::retrievalAgentId, QStringLiteral("agent-local")}};
    }

    // A profile with an import controller using the own connection; polls
    // come round at once.
    void openImports()
    {
        store = await(AppStore::load(data.file(QStringLiteral("profile"))));
        store->settings = own();
        controller = ImportController::create(*store, {}, polls);
        controller->start();
    }

    void closeImports()
    {
        closeImportsAndStore(controller, store, [this](auto done) { runUntil(done); });
    }

    // Turns the event loop until `done` holds, letting every poll wait come
    // round at once. Between events it sleeps (a short tick re-checks, since
    // the stand-in works on threads of its own), so on a busy machine the
    // stand-in gets the processor; `limitMs` is a generous bound.
    template <typename Done>
    void runUntil(Done done, int limitMs = 60000)
    {
        const QDeadlineTimer limit(limitMs);
        QTimer tick;
        tick.start(20);
        while (!done()) {
            if (polls.pending() > 0) polls.expireAll();
            if (done()) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            ASSERT_FALSE(limit.hasExpired()) << "the imports did not settle";
        }
    }

    void importFiles(const QStringList& paths)
    {
        await(controller->addPaths(paths));
        runUntil([this] { return controller->runningCount() == 0 && !controller->adding(); });
    }

    static Endpoints appEndpoints()
    {
        Endpoints e;
        e.managedServiceUrl = QStringLiteral("https://managed.kelvora.localhost:1/kelvora-auth");
        e.modelDomainSuffix = QStringLiteral("localhost");
        e.cloudDomainSuffix = QStringLiteral("localhost");
        e.priceRegionSuffix = QStringLiteral("localhost");
        e.extraCaFile = TestCertificates::instance().caFile();
        return e;
    }

    ScopedEndpoints endpoints;
    TempFolder data;
    TempFolder certs;
    TempFolder picked;
    int port = 0;
    std::unique_ptr<standin::StandinServer> server;
    ManualTimers polls;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<ImportController> controller;
};

class StandinTest : public ::testing::Test, public StandinWorld {};

} // namespace kelvora::test
