// Uploading a 150 MB book: ImportApi::upload over loopback TLS to a
// streaming sink, against `curl -T` of the same file to the same sink, with
// the client's peak memory growth; then a whole import of that book through
// the controller and the longest event-loop stall it causes. The sink (the
// fake cloud) runs in a child process, so it costs both clients the same and
// its buffers never count as the client's memory.
#include "bench_support.h"
#include "core/endpoints.h"
#include "imports/import_controller.h"
#include "storage/app_store.h"
#include "support/await.h"
#include "support/fake_cloud.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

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

// The child: the fake cloud with two upload leases, until the parent ends it.
int runSink(QCoreApplication& app, qint64 size)
{
    test::FakeCloud cloud;
    cloud.knowledge.parsePolls = 0;
    cloud.knowledge.indexPolls = 0;
    for (const QString& lease : {QStringLiteral("ours"), QStringLiteral("curl")}) {
        cloud.knowledge.leases.insert(lease, {QStringLiteral("book.txt"), size});
    }
    std::printf("%d %s\n", cloud.server.port(), qPrintable(test::TestCertificates::instance().caFile()));
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = 150LL * 1024 * 1024;
    if (argc > 1 && qstrcmp(argv[1], "--sink") == 0) return runSink(app, size);

    test::TempFolder dir;
    const QString source = dir.file("book.txt");
    test::writeNoise(source, size, 7);

    QProcess sink;
    sink.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sink")});
    if (!sink.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the sink did not start\n");
        return 1;
    }
    const QList<QByteArray> announced = sink.readLine().trimmed().split(' ');
    const QString port = QString::fromLatin1(announced.value(0));
    Endpoints endpoints;
    endpoints.managedServiceUrl = QStringLiteral("https://managed.localhost:%1/kelvora-auth").arg(port);
    endpoints.modelDomainSuffix = QStringLiteral("localhost");
    endpoints.cloudDomainSuffix = QStringLiteral("localhost");
    endpoints.priceRegionSuffix = QStringLiteral("localhost");
    endpoints.extraCaFile = QString::fromLocal8Bit(announced.value(1));
    const ScopedEndpoints scoped(endpoints);
    const QString host = QStringLiteral("upload.localhost");
    const QString uploadBase = QStringLiteral("https://%1:%2/upload/").arg(host, port);

    const int rounds = 3;
    std::vector<double> ours, curl;
    qint64 rssGrowthKb = 0;
    for (int round = 0; round < rounds + 1; ++round) {
        ConnectionSettings settings;
        ImportApi api(settings);
        const Json param{{"url", jsonText(uploadBase + QStringLiteral("ours"))}};
        const qint64 before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer started;
        started.start();
        const double ms = bench::timeTask(api.upload(param, source, {}), started);
        rssGrowthKb = std::max(rssGrowthKb, statusKb("VmHWM:") - before);

        const double reference = bench::timeCommand(
            "curl", {"-sS", "--fail", "-T", source, "-H", "Expect:", "--cacert", endpoints.extraCaFile, "--resolve",
                     host + ":" + port + ":127.0.0.1", "-o", "/dev/null", uploadBase + QStringLiteral("curl")});
        if (round == 0) continue;   // warm-up: the file is in the page cache from here on
        ours.push_back(ms);
        curl.push_back(reference);
    }

    // A whole import of the same book, watched for stalls.
    auto store = test::await(AppStore::load(dir.file("profile")));
    store->settings = ConnectionSettings{{ConnectionSettings::apiKey, QStringLiteral("sk-bench")},
                                         {ConnectionSettings::baseUrl, QStringLiteral("https://dashscope.localhost:") + port},
                                         {ConnectionSettings::knowledgeBaseId, QStringLiteral("kb-1")}};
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
    const QString error = store->imports.value(0) ? store->imports.value(0)->error : QString();
    controller->dispose();
    test::await(store->saved());
    sink.terminate();
    sink.waitForFinished(10000);

    const double o = bench::median(ours), c = bench::median(curl);
    std::printf("upload of 150 MiB over loopback TLS to a streaming sink in another process (median of %d, warm cache)\n", rounds);
    std::printf("  ImportApi::upload               %8.1f ms\n", o);
    std::printf("  curl -T                         %8.1f ms   ratio %.2f (goal <= 1.30)\n", c, o / c);
    std::printf("  client peak RSS growth          %8.1f MB   (goal <= 16)\n", rssGrowthKb / 1024.0);
    std::printf("whole import of the same book through the controller\n");
    std::printf("  checks and copy (addPaths)      %8.1f ms\n", addMs);
    std::printf("  to the shelf                    %8.1f ms   (stage %s%s)\n", importMs, qPrintable(stage), qPrintable(error));
    std::printf("  longest event loop stall        %8.1f ms   (goal < 20)\n", watch.longestStallMs());
    return 0;
}
