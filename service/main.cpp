// kelvora-service --config <file>
//
// The operator's managed service. Serves until SIGINT or SIGTERM; the log
// goes to standard error.
#include "core/endpoints.h"
#include "service/account_store.h"
#include "service/provider_forwarder.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "service/service_server.h"
#include "service/sms_sender.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>

using namespace kelvora;
using namespace kelvora::service;

namespace {

std::unique_ptr<SqlDatabase> openStore(const ServiceConfig& config)
{
    if (config.store == "postgres") return openPostgres(config.postgresConnection);
    return openSqlite((std::filesystem::path(config.dataFolder) / "service.sqlite3").string());
}

std::unique_ptr<SmsSender> makeSender(const ServiceConfig& config, ServiceLog& log)
{
    // An operator's SMS provider is added here under its own name.
    if (config.smsSender == "log") return std::make_unique<LogSmsSender>(log);
    throw std::runtime_error("unknown SMS sender " + config.smsSender);
}

} // namespace

int main(int argc, char** argv)
{
    std::string configFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) configFile = argv[++i];
    }
    if (configFile.empty()) {
        std::fprintf(stderr, "usage: kelvora-service --config <file>\n");
        return 2;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, never by the workers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    ServiceLog log;
    try {
        const ServiceConfig config = ServiceConfig::fromFile(configFile);
        std::filesystem::create_directories(config.dataFolder);
        std::filesystem::permissions(config.dataFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        if (config.operatorKey.empty()) log.line("warning: operatorKey is empty; the provider will refuse forwarded requests");
        if (config.smsSender == "log") log.line("development SMS sender: sign-in codes are written to this log");

        Endpoints endpoints = Endpoints::fromBuild();
        endpoints.extraCaFile = QString::fromStdString(config.providerCaFile);
        ScopedEndpoints trust(endpoints);

        AccountStore store(openStore(config));
        store.migrate();
        std::unique_ptr<SmsSender> sms = makeSender(config, log);
        ProviderForwarder forwarder(config.providerBaseUrl, config.operatorKey);
        ServiceServer server(config, store, *sms, forwarder, log);
        server.start();

        // On a stop signal: provider calls in flight fail at once, the server
        // finishes the requests it has (the event loop still runs for them),
        // then the loop ends.
        std::thread waiter([&] {
            int received = 0;
            sigwait(&stopSignals, &received);
            log.line("stopping");
            forwarder.close();
            server.stop();
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app.exec();
        waiter.join();
    } catch (const std::exception& e) {
        log.line(std::string("cannot serve: ") + e.what());
        return 1;
    }
    return 0;
}
