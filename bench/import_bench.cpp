// Uploading a 150 MB book: ImportApi::upload over loopback TLS to a
// streaming sink, against `curl -T` of the same file to the same sink, with
// the client's peak memory growth; then a whole import of that book through
// the controller and the longest event-loop stall it causes. The sink runs on
// a thread of its own so that it costs both clients the same.
#include "bench_support.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"
#include "support/cloud_endpoints.h"
#include "support/await.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

using namespace kelvora;

namespace {

qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Starts the peak-RSS count again from the current size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

QCoro::Task<void> importOne(std::shared_ptr<ImportController> controller, QString path)
{
    QStringList paths;
    paths << path;
    co_await controller->addPaths(std::move(paths));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    test::TempFolder dir;
    const QString source = dir.file("book.txt");
    const qint64 size = 150LL * 1024 * 1024;
    test::writeNoise(source, size, 7);

    QThread sinkThread;
    sinkThread.start();
    QObject context;
    context.moveToThread(&sinkThread);
    test::FakeCloud* cloud = nullptr;
    QMetaObject::invokeMethod(&context, [&cloud, size] {
        cloud = new test::FakeCloud;
        for (const QString& lease : {QStringLiteral("ours"), QStringLiteral("curl")}) {
            cloud->knowledge.leases.insert(lease, {QStringLiteral("book.txt"), size});
        }
    }, Qt::BlockingQueuedConnection);
    const ScopedEndpoints endpoints(test::endpointsFor(cloud->server));
    const QString host = QStringLiteral("upload.localhost");
    const QString port = QString::number(cloud->server.port());

    const int rounds = 3;
    std::vector<double> ours, curl;
    qint64 rssGrowthKb = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        ConnectionSettings settings;
        ImportApi api(settings);
        const Json param{{"url", jsonText(cloud->server.url(host) + QStringLiteral("/upload/ours"))}};
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer started;
        started.start();
        const double ms = bench::timeTask(api.upload(param, source, {}), started);
        rssGrowthKb = std::max(rssGrowthKb, statusKb("VmHWM:") - before);

        const double reference = bench::timeCommand(
            "curl", {"-sS", "--fail", "-T", source, "-H", "Expect:", "--cacert", test::TestCertificates::instance().caFile(),
                     "--resolve", host + ":" + port + ":127.0.0.1", "-o", "/dev/null",
                     cloud->server.url(host) + QStringLiteral("/upload/curl")});
        if (round == 0) continue;   // warm-up: the file is in the page cache from here on
        ours.push_back(ms);
        curl.push_back(reference);
    }
    bool received = false;
    QMetaObject::invokeMethod(&context, [&] {
        const auto puts = cloud->server.requests(QStringLiteral("/upload/ours"));
        const auto refs = cloud->server.requests(QStringLiteral("/upload/curl"));
        received = !puts.isEmpty() && !refs.isEmpty() && puts.last().bodySize == size && refs.last().bodySize == size
                   && puts.last().bodySha256 == refs.last().bodySha256;
    }, Qt::BlockingQueuedConnection);

    // A whole import of the same book, watched for stalls.
    auto store = test::await(AppStore::load(dir.file("profile")));
    store->settings = ConnectionSettings{{ConnectionSettings::apiKey, QStringLiteral("sk-bench")},
                                         {ConnectionSettings::baseUrl, cloud->modelUrl()},
                                         {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")}};
    QMetaObject::invokeMethod(&context, [&cloud] { cloud->knowledge.parsePolls = 0; cloud->knowledge.indexPolls = 0; },
                              Qt::BlockingQueuedConnection);
    ManualTimers polls;
    auto controller = ImportController::create(*store, {}, polls);
    bench::StallWatch watch;
    QElapsedTimer started;
    started.start();
    const double addMs = bench::timeTask(importOne(controller, source), started);
    while (controller->runningCount() > 0) {
        if (polls.pending() > 0) polls.expireAll();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double importMs = started.nsecsElapsed() / 1e6;
    const QString stage = store->imports.value(0) ? store->imports.value(0)->stage : QStringLiteral("none");
    controller->dispose();
    test::await(store->saved());

    const double o = bench::median(ours), c = bench::median(curl);
    std::printf("upload of 150 MiB over loopback TLS to a streaming sink (median of %d, warm cache)\n", rounds);
    std::printf("  ImportApi::upload               %8.1f ms\n", o);
    std::printf("  curl -T                         %8.1f ms   ratio %.2f (goal <= 1.30)\n", c, o / c);
    std::printf("  client peak RSS growth          %8.1f MB   (goal <= 16)\n", rssGrowthKb / 1024.0);
    std::printf("  sink received both intact       %s\n", received ? "yes" : "NO");
    std::printf("whole import of the same book through the controller\n");
    std::printf("  checks and copy (addPaths)      %8.1f ms\n", addMs);
    std::printf("  to the shelf                    %8.1f ms   (stage %s)\n", importMs, qPrintable(stage));
    std::printf("  longest event loop stall        %8.1f ms   (goal < 20)\n", watch.longestStallMs());

    QMetaObject::invokeMethod(&context, [&cloud] { delete cloud; }, Qt::BlockingQueuedConnection);
    sinkThread.quit();
    sinkThread.wait();
    return 0;
}
