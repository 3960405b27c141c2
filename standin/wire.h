#pragma once

#include "core/json_fields.h"

#include <QString>

#include <functional>
#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The provider's answer shapes and request readers, shared by every route.
namespace kelvora::standin {

// The largest JSON request body any route takes; uploads have their own limit.
inline constexpr size_t maxJsonBody = 4u << 20;

QString newRequestId();

// {"success":true,"code":"Success","request_id":…,"data":data}, status 200.
void answerData(httplib::Response& res, const Json& data);
// A definite refusal: status 200, success false, the code and a message.
void refuse(httplib::Response& res, const char* code, const QString& message);
// A transport-level failure with its status and a provider-style body.
void fail(httplib::Response& res, int status, const char* code, const QString& message);
void answerJson(httplib::Response& res, const Json& body, int status = 200);

// The request's parameters: a POST's JSON object body or a GET's query
// (every value a text). None, with the answer already set, when the body is
// not a JSON object or is too large.
std::optional<Json> readParams(const httplib::Request& req, httplib::Response& res);

// Routes whose parameters come as JSON (POST) or as a query (GET); the
// handler hears them as one JSON object.
using JsonHandler = std::function<void(const Json& params, httplib::Response& res)>;
void postJson(httplib::Server& server, const char* path, JsonHandler handler);
void getJson(httplib::Server& server, const char* path, JsonHandler handler);

// A field's text ("" when absent or null; numbers in their JSON form).
QString textOf(const Json& params, const char* key);
// A field's integer, from a JSON integer or a decimal text; none otherwise.
std::optional<qint64> integerOf(const Json& params, const char* key);

} // namespace kelvora::standin
