// provider-standin: the local stand-in for the provider's knowledge base and
// chat model. See --help.
#include "core/errors.h"
#include "core/files.h"
#include "standin/standin_server.h"
#include "standin/standin_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <xapian.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

using namespace kelvora;
using namespace kelvora::standin;

namespace {

// Every message goes to standard error with the program's prefix, in the locale's encoding.
void say(const QString& text) { std::fprintf(stderr, "provider-standin: %s\n", text.toLocal8Bit().constData()); }

// The bearer key: read from the key file, or made once and kept there,
// readable by its owner only. The key itself is never printed.
QString loadOrMakeKey(const QString& path)
{
    // A key is made only when the file is missing; an existing file is read as it is.
    if (!files::exists(path)) {
        files::writeNewFile(path, (QStringLiteral("sk-standin-") + randomHex(24)).toUtf8());
        say(QStringLiteral("made a new API key in %1").arg(path));
    }
    // trimmed drops a trailing newline, so a key file edited by hand still works.
    return QString::fromUtf8(files::readAll(path)).trimmed();
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by one thread that stops the server; every
    // other thread starts with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this must run before any thread
    // exists; the signals then stay pending until the stopper's sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("provider-standin"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A local stand-in for the provider's knowledge base and chat model, so Kelvora runs offline.\n"
        "Serves over TLS the data-centre and index routes, the upload address, the knowledge search and\n"
        "chat completions (a deterministic stand-in model that quotes passages and interprets nothing).\n"
        "Connect the app with BAILIAN_BASE_URL=https://bailian.provider.localhost:<port>, the key from the\n"
        "key file as DASHSCOPE_API_KEY and a knowledge base id given with --index.\n"
        "Example (from the repository, after scripts/local-certs):\n"
        "  build/ci/provider-standin --data build/local-services/standin --port 8444"));
    parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data folder (uploads, parsed text, index)."),
                                  QStringLiteral("folder"), QStringLiteral("build/local-services/standin"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate (PEM)."), QStringLiteral("file"),
                                  QStringLiteral("build/local-services/server.pem"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Server private key (PEM)."), QStringLiteral("file"),
                                 QStringLiteral("build/local-services/server.key"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("port"),
                                  QStringLiteral("8444"));
    const QCommandLineOption index(QStringLiteral("index"),
                                   QStringLiteral("Knowledge base id to serve (repeat for more; default standin-kb)."),
                                   QStringLiteral("id"));
    const QCommandLineOption uploadHost(QStringLiteral("upload-host"), QStringLiteral("Host name in upload addresses."),
                                        QStringLiteral("host"), QStringLiteral("upload.provider.localhost"));
    const QCommandLineOption keyFile(QStringLiteral("key-file"),
                                     QStringLiteral("File holding the bearer API key; made on first start "
                                                    "(default <data>/api-key)."),
                                     QStringLiteral("file"));
    parser.addOptions({data, cert, key, listen, port, index, uploadHost, keyFile});
    // process prints the help and exits on --help, and reports an error and exits on an unknown
    // option.
    parser.process(app);

    StandinServer::Options options;
    options.dataFolder = files::absolute(parser.value(data));
    options.certFile = parser.value(cert);
    options.keyFile = parser.value(key);
    options.listenAddress = parser.value(listen);
    bool portOk = false;
    options.port = parser.value(port).toInt(&portOk);
    // toInt fails on text that is not a number; "0" or "70000" pass toInt but are refused here.
    // Exit code 2 marks a usage error, apart from the 1 of runtime failures below.
    if (!portOk || options.port <= 0 || options.port > 65535) {
        say(QStringLiteral("--port needs a number from 1 to 65535"));
        return 2;
    }
    options.indexIds = parser.values(index);
    if (options.indexIds.isEmpty()) options.indexIds = {QStringLiteral("standin-kb")};
    options.uploadHost = parser.value(uploadHost);

    try {
        files::ensureDirectory(options.dataFolder);
        // The default key path sits in the data folder, which ensureDirectory has just made, so
        // writeNewFile has somewhere to write.
        const QString keyPath =
            parser.isSet(keyFile) ? parser.value(keyFile) : options.dataFolder + QStringLiteral("/api-key");
        options.apiKey = loadOrMakeKey(keyPath);
        StandinServer server(options);
        // bind's returned port is the one printed in the serving message.
        const int bound = server.bind();
        // The signal's thread only asks; the shutdown that waits (the
        // worker's join) happens here, when the server goes out of scope. A
        // signal that comes before the accept loop runs would find nothing
        // to stop, so it asks again until serving has ended.
        std::atomic<bool> served = false;
        // stopSignals is captured by value: the lambda waits on the same SIGINT and SIGTERM set
        // that main blocked.
        std::thread stopper([&server, &served, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            // A signal that arrives after bind but before serve starts accepting would be lost
            // with a single request; asking every 20 ms until serve has returned covers that gap.
            while (!served.load()) {
                server.requestStop();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        say(QStringLiteral("serving https://bailian.provider.localhost:%1 (knowledge bases %2; data in %3; API key in %4)")
                .arg(bound)
                .arg(options.indexIds.join(QStringLiteral(", ")), options.dataFolder, keyPath));
        server.serve();
        served = true;
        // Serving may also end without a signal: wake the waiting thread.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        say(QStringLiteral("stopped"));
    } catch (const KelvoraError& e) {
        say(e.text());
        return 1;
    } catch (const Xapian::Error& e) {
        say(QString::fromStdString(e.get_description()));
        return 1;
    }
    return 0;
}
