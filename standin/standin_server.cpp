#include "standin/standin_server.h"

#include "core/errors.h"
#include "standin/job_runner.h"
#include "standin/routes.h"
#include "standin/search_index.h"
#include "standin/standin_store.h"
#include "standin/wire.h"

#include <httplib.h>
#include "core/key_derivation.h"

#include <QFile>

namespace kelvora::standin {

// Members are built in declaration order, which this constructor depends on: the index opens
// store.indexPath(), and jobs and context take store and index, so those two must stay declared
// above them.
struct StandinServer::State {
    explicit State(const Options& o)
        : options(o),
          store(o.dataFolder),
          index(store.indexPath()),
          jobs(store, index),
          context{store, index, jobs, StandinModel{}, o.indexIds, o.uploadHost, o.port, o.maxUpload}
    {
    }

    Options options;
    StandinStore store;
    SearchIndex index;
    JobRunner jobs;
    StandinContext context;
    std::unique_ptr<httplib::SSLServer> server;
};

namespace {

// Compares the presented key with the expected one in constant time.
bool keyMatches(const std::string& header, const QByteArray& key)
{
    // The scheme must be exactly "Bearer " with that case and one space; an absent header arrives
    // as an empty string and fails here. For "Bearer abc", the bytes "abc" are compared with the
    // key.
    const std::string prefix = "Bearer ";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    const QByteArrayView presented(header.data() + prefix.size(), static_cast<qsizetype>(header.size() - prefix.size()));
    return constantTimeEqual(presented, key);
}

} // namespace

StandinServer::StandinServer(Options options)
{
    // Both checks run before State exists, so a refused configuration opens no data folder and
    // starts no worker.
    if (options.apiKey.isEmpty()) throw KelvoraError(QStringLiteral("the stand-in needs an API key"));
    if (options.indexIds.isEmpty()) throw KelvoraError(QStringLiteral("the stand-in needs a knowledge base id"));
    m = std::make_unique<State>(options);
    m->jobs.start();
}

StandinServer::~StandinServer() { stop(); }

int StandinServer::bind()
{
    const QByteArray cert = QFile::encodeName(m->options.certFile);
    const QByteArray key = QFile::encodeName(m->options.keyFile);
    m->server = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
    if (!m->server->is_valid()) {
        throw KelvoraError(QStringLiteral("cannot load the certificate %1 or its key %2")
                               .arg(m->options.certFile, m->options.keyFile));
    }
    httplib::SSLServer& server = *m->server;
    // Not cpp-httplib's default, which sets SO_REUSEPORT: with it a second
    // stand-in binds a port already served and the kernel splits connections
    // between the two. SO_REUSEADDR alone still refuses a served port.
    server.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // The body limit is the largest upload plus 1 MiB for the rest of the request: the default 200
    // MiB allows 201 MiB.
    server.set_payload_max_length(static_cast<size_t>(m->options.maxUpload) + (1u << 20));
    const QByteArray apiKey = m->options.apiKey.toUtf8();
    server.set_pre_routing_handler([apiKey](const httplib::Request& req, httplib::Response& res) {
        // Upload paths skip the key check; Unhandled lets normal routing go on to the route
        // handler.
        if (req.path.rfind("/upload/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
        if (keyMatches(req.get_header_value("Authorization"), apiKey)) return httplib::Server::HandlerResponse::Unhandled;
        // Handled ends routing here with the 401 body that fail() wrote.
        fail(res, 401, "InvalidApiKey", QStringLiteral("Invalid API-key provided."));
        return httplib::Server::HandlerResponse::Handled;
    });
    // Any exception thrown by a handler becomes the same 500 answer; the exception itself is not
    // looked at.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        fail(res, 500, "InternalError", QStringLiteral("the stand-in failed to answer"));
    });
    addDataCentreRoutes(server, m->context);
    addIndexRoutes(server, m->context);
    addModelRoutes(server, m->context);

    const std::string host = m->options.listenAddress.toStdString();
    int port = m->options.port;
    // Port 0 asks for any free port; a negative result and a failed fixed bind both become 0 so
    // one error covers them, naming the requested port.
    if (port == 0) {
        port = server.bind_to_any_port(host);
        if (port < 0) port = 0;
    } else if (!server.bind_to_port(host, port)) {
        port = 0;
    }
    if (port == 0) {
        throw KelvoraError(QStringLiteral("cannot listen on %1:%2 (is another server using the port?)")
                               .arg(m->options.listenAddress)
                               .arg(m->options.port));
    }
    // The context was built with the configured port, which is 0 when any port was asked for; this
    // stores the port actually bound.
    m->context.port = port;
    return port;
}

void StandinServer::serve() { m->server->listen_after_bind(); }

void StandinServer::start()
{
    m_thread = std::thread([this] {
        serve();
        // Set when listen returns, including when it fails, so the wait loop in start() also ends
        // if the server never runs.
        m_ended = true;
    });
    // The socket already listens; wait for the accept loop so a stop that
    // follows at once is not lost.
    while (!m->server->is_running() && !m_ended) std::this_thread::yield();
}

void StandinServer::requestStop()
{
    m->jobs.requestStop();
    // Last: once the socket closes, the owner may go on to destroy this.
    if (m->server) m->server->stop();
}

void StandinServer::stop()
{
    // Order matters: stopping the server makes listen return so the join can finish, and the
    // worker is stopped only after the serving thread is gone.
    if (m && m->server) m->server->stop();
    if (m_thread.joinable()) m_thread.join();
    if (m) m->jobs.stop();
}

int StandinServer::port() const { return m->context.port; }

} // namespace kelvora::standin
