// kelvora-service --config <file>                  serve
// kelvora-service --check-config <file>            check a configuration, start nothing
// kelvora-service --config <file> --backup <to>    copy the SQLite store while it serves
//
// The operator's managed service. Serves until SIGINT or SIGTERM; the log
// goes to standard error.
#include "core/endpoints.h"
#include "service/account_store.h"
#include "service/aliyun_sms_sender.h"
#include "service/config_check.h"
#include "service/metrics_server.h"
#include "service/store_backup.h"
#include "service/provider_forwarder.h"
#include "service/service_config.h"
#include "service/service_log.h"
#include "service/service_server.h"
#include "service/sms_sender.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

using namespace kelvora;
using namespace kelvora::service;

namespace {

// serve and --backup both name this same file inside dataFolder.
std::string sqliteFile(const ServiceConfig& config)
{
    return (std::filesystem::path(config.dataFolder) / "service.sqlite3").string();
}

std::unique_ptr<SqlDatabase> openStore(const ServiceConfig& config)
{
    // Any store value other than "postgres" opens SQLite.
    if (config.store == "postgres") return openPostgres(config.postgresConnection);
    return openSqlite(sqliteFile(config));
}

std::unique_ptr<SmsSender> makeSender(const ServiceConfig& config, ServiceLog& log)
{
    // "log" writes codes to the log, and "aliyun" copies the settings into the cloud sender. Any
    // other value throws, and main reports that as "cannot serve".
    if (config.smsSender == "log") return std::make_unique<LogSmsSender>(log);
    if (config.smsSender == "aliyun") {
        AliyunSmsSettings settings;
        settings.endpoint = config.smsEndpoint;
        settings.accessKeyId = config.smsAccessKeyId;
        settings.accessKeySecret = config.smsAccessKeySecret;
        settings.signName = config.smsSignName;
        settings.templateCode = config.smsTemplateCode;
        settings.deadline = std::chrono::seconds(config.smsTimeoutSeconds);
        return std::make_unique<AliyunSmsSender>(std::move(settings));
    }
    throw std::runtime_error("unknown SMS sender " + config.smsSender);
}

// Exit status 2 means wrong usage; the other paths use 1 for failure and 0 for success.
int usage()
{
    std::fprintf(stderr, "usage: kelvora-service --config <file> [--backup <new file>]\n"
                         "       kelvora-service --check-config <file>\n");
    return 2;
}

int checkConfig(const std::string& file)
{
    const std::vector<std::string> faults = configFaults(file);
    // Each fault is printed after the file name, and any fault gives status 1.
    for (const std::string& fault : faults) std::fprintf(stderr, "%s: %s\n", file.c_str(), fault.c_str());
    if (!faults.empty()) return 1;
    std::printf("%s: the configuration is sound\n", file.c_str());
    return 0;
}

// Reads the configuration but does not run the file checks of configFaults, then copies the SQLite
// file while the service may be serving.
int backup(const std::string& configFile, const std::string& target)
{
    std::vector<std::string> faults;
    const std::optional<ServiceConfig> config = ServiceConfig::readFile(configFile, faults);
    for (const std::string& fault : faults) std::fprintf(stderr, "%s: %s\n", configFile.c_str(), fault.c_str());
    if (!faults.empty()) return 1;
    if (config->store != "sqlite") {
        std::fprintf(stderr, "--backup copies the SQLite store; back a PostgreSQL store up with pg_dump\n");
        return 1;
    }
    try {
        backupSqliteStore(sqliteFile(*config), target);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "backup failed: %s\n", e.what());
        return 1;
    }
    std::printf("backed the store up to %s\n", target.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configFile;
    std::string checkFile;
    std::string backupTarget;
    // Each option takes the next argument, and a repeated option keeps its last value. An option
    // without a value, or any unknown argument, prints usage.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) configFile = argv[++i];
        else if (arg == "--check-config" && i + 1 < argc) checkFile = argv[++i];
        else if (arg == "--backup" && i + 1 < argc) backupTarget = argv[++i];
        else return usage();
    }
    // --check-config wins over the other options; --backup also needs --config.
    if (!checkFile.empty()) return checkConfig(checkFile);
    if (configFile.empty()) return usage();
    if (!backupTarget.empty()) return backup(configFile, backupTarget);

    // SIGINT and SIGTERM are taken by one waiting thread, never by the workers.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread starts, so every later thread inherits the mask. The signals stay
    // pending until the waiter's sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    ServiceLog log;
    // What --check-config refuses, the service refuses to serve with: a
    // placeholder or a misspelt key would quietly run with the wrong value,
    // and a configuration every user may read gives the operator key away.
    const std::vector<std::string> faults = configFaults(configFile);
    if (!faults.empty()) {
        for (const std::string& fault : faults) log.line("cannot serve: " + configFile + ": " + fault);
        return 1;
    }
    try {
        // Any exception from here on is logged as "cannot serve" and ends with status 1.
        const ServiceConfig config = ServiceConfig::fromFile(configFile);
        std::filesystem::create_directories(config.dataFolder);
        // Replaces whatever mode the folder had with owner-only access; for example, 0755 becomes
        // 0700.
        std::filesystem::permissions(config.dataFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        if (config.smsSender == "log") log.line("development SMS sender: sign-in codes are written to this log");

        Endpoints endpoints = Endpoints::fromBuild();
        endpoints.extraCaFile = QString::fromStdString(config.providerCaFile);
        ScopedEndpoints trust(endpoints);

        AccountStore store(openStore(config));
        // The schema is migrated before the server that uses the store is built or started.
        store.migrate();
        ServiceMetrics metrics;
        std::unique_ptr<SmsSender> sender = makeSender(config, log);
        // Wraps the real sender to count sends. The real sender is declared first and so outlives
        // the wrapper.
        CountingSmsSender sms(*sender, metrics);
        ProviderForwarder forwarder(config.providerBaseUrl, config.operatorKey);
        // metrics is captured by reference. It is declared before the forwarder, so it outlives
        // it.
        forwarder.observer = [&metrics](int status, double seconds) { metrics.providerCall(status, seconds); };
        ServiceServer server(config, store, sms, forwarder, log);
        server.metrics = &metrics;
        MetricsServer metricsServer(metrics);
        // A metricsPort of 0 starts no metrics server.
        if (config.metricsPort != 0) {
            metricsServer.start(config.metricsPort);
            log.line("counters on http://127.0.0.1:" + std::to_string(config.metricsPort) + "/metrics");
        }
        server.start();

        // On a stop signal: provider calls in flight fail at once, the server
        // finishes the requests it has (the event loop still runs for them),
        // then the loop ends.
        std::thread waiter([&] {
            int received = 0;
            // Blocks until SIGINT or SIGTERM arrives.
            sigwait(&stopSignals, &received);
            log.line("stopping");
            forwarder.close();
            // Only the cloud sender is closed here; the log sender is left as it is.
            if (auto* cloudSms = dynamic_cast<AliyunSmsSender*>(sender.get())) cloudSms->close();
            server.stop();
            metricsServer.stop();
            // quit is queued to the event loop's thread rather than called from the waiter's, and
            // app.exec returns once it runs.
            QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app.exec();
        // Joined after exec returns, so the waiter has finished before the server, store and
        // metrics are destroyed.
        waiter.join();
    } catch (const std::exception& e) {
        log.line(std::string("cannot serve: ") + e.what());
        return 1;
    }
    return 0;
}
