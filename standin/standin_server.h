#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace kelvora::standin {

// The stand-in for the provider: one TLS server answering the data-centre
// and index routes, the knowledge search, chat completions and the upload
// address, over the data kept in its data folder. Every route but the upload
// (whose address is its authority) needs the bearer key.
class StandinServer {
public:
    struct Options {
        QString dataFolder;
        QString certFile;            // PEM chain the server presents
        QString keyFile;             // its private key
        QString listenAddress = QStringLiteral("127.0.0.1");
        int port = 8444;             // 0: any free port
        QStringList indexIds;        // knowledge bases served
        QString uploadHost = QStringLiteral("upload.provider.localhost");
        QString apiKey;              // the bearer key requests must carry
        qint64 maxUpload = 200ll << 20;
    };

    // Opens the data folder and the index and starts the worker; throws
    // KelvoraError (or Xapian's error) when the folder cannot be used.
    explicit StandinServer(Options options);
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds the listening socket; returns the port. Throws KelvoraError when
    // the certificate or key cannot be loaded or the port is taken.
    int bind();
    // Serves until stop(); blocks.
    void serve();
    // Serves on a thread of its own (tests).
    void start();
    // Makes serve() return and the worker give up its parse, from any thread
    // (the one that takes the stop signals); waits for nothing.
    void requestStop();
    // Stops serving and waits for the threads; call on the thread that owns
    // the server (the destructor does).
    void stop();

    int port() const;

private:
    struct State;
    std::unique_ptr<State> m;
    std::thread m_thread;
    std::atomic<bool> m_ended = false;
};

} // namespace kelvora::standin
