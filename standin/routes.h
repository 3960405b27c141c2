#pragma once

#include "standin/standin_model.h"
#include "standin/wire.h"

#include <QString>
#include <QStringList>

namespace httplib {
class Server;
} // namespace httplib

namespace kelvora::standin {

class JobRunner;
class SearchIndex;
class StandinStore;

// What the routes share.
struct StandinContext {
    StandinStore& store;
    SearchIndex& index;
    JobRunner& jobs;
    StandinModel model;
    QStringList indexIds;    // the knowledge bases this stand-in serves
    QString uploadHost;      // the host name in upload addresses
    int port = 0;            // the port the server listens on
    qint64 maxUpload = 0;    // the largest file a lease may announce
};

// A route handler that also hears the shared context.
using ContextHandler = void (*)(StandinContext& context, const Json& params, httplib::Response& res);
inline JsonHandler withContext(StandinContext& context, ContextHandler handler)
{
    return [&context, handler](const Json& params, httplib::Response& res) { handler(context, params, res); };
}

// The data centre: upload leases, the upload address, registration, parse
// status, categories, file lists, file delete.
void addDataCentreRoutes(httplib::Server& server, StandinContext& context);
// Index jobs and their status, the index file list, index delete, and the
// knowledge search.
void addIndexRoutes(httplib::Server& server, StandinContext& context);
// Chat completions by the stand-in model.
void addModelRoutes(httplib::Server& server, StandinContext& context);

} // namespace kelvora::standin
