#include "standin/wire.h"

#include "standin/standin_store.h"

#include <httplib.h>


namespace kelvora::standin {

// Called once for each answer body, so each answer carries its own id.
QString newRequestId() { return randomHex(16); }

void answerJson(httplib::Response& res, const Json& body, int status)
{
    res.status = status;
    const QByteArray bytes = dumpJson(body);
    res.set_content(bytes.toStdString(), "application/json");
}

void answerData(httplib::Response& res, const Json& data)
{
    // The status stays at answerJson's default of 200.
    Json body = Json::object();
    body["success"] = true;
    body["code"] = "Success";
    body["request_id"] = jsonText(newRequestId());
    body["data"] = data;
    answerJson(res, body);
}

void refuse(httplib::Response& res, const char* code, const QString& message)
{
    // The status is left at 200: the refusal is carried only by success false and the code.
    Json body = Json::object();
    body["success"] = false;
    body["code"] = code;
    body["message"] = jsonText(message);
    body["request_id"] = jsonText(newRequestId());
    answerJson(res, body);
}

void fail(httplib::Response& res, int status, const char* code, const QString& message)
{
    // Unlike refuse, this body has no success field; the failure is carried by the HTTP status.
    Json body = Json::object();
    body["code"] = code;
    body["message"] = jsonText(message);
    body["request_id"] = jsonText(newRequestId());
    answerJson(res, body, status);
}

std::optional<Json> readParams(const httplib::Request& req, httplib::Response& res)
{
    if (req.method == "GET") {
        Json params = Json::object();
        // Query values are copied as JSON strings, so "?n=5" gives {"n":"5"}. A repeated key keeps
        // the value assigned last.
        for (const auto& [key, value] : req.params) params[key] = value;
        return params;
    }
    // Any method other than GET is read from its body. The size check runs before parsing: with
    // maxJsonBody at 4u << 20 = 4,194,304 bytes, a body of exactly that size is parsed and one
    // byte more gets a 413.
    if (req.body.size() > maxJsonBody) {
        fail(res, 413, "RequestTooLarge", QStringLiteral("request body too large"));
        return std::nullopt;
    }
    try {
        Json body = parseJson(QByteArray::fromStdString(req.body));
        // A parse error and valid JSON that is not an object, such as [1,2], both fall through to
        // the same 400 answer.
        if (body.is_object()) return body;
    } catch (const std::exception&) {
    }
    fail(res, 400, "InvalidParameter", QStringLiteral("the body must be a JSON object"));
    return std::nullopt;
}

void postJson(httplib::Server& server, const char* path, JsonHandler handler)
{
    server.Post(path, [handler](const httplib::Request& req, httplib::Response& res) {
        // The handler runs only when readParams produced parameters; otherwise the error answer it
        // set is sent as is.
        if (const std::optional<Json> params = readParams(req, res)) handler(*params, res);
    });
}

void getJson(httplib::Server& server, const char* path, JsonHandler handler)
{
    server.Get(path, [handler](const httplib::Request& req, httplib::Response& res) {
        if (const std::optional<Json> params = readParams(req, res)) handler(*params, res);
    });
}

QString textOf(const Json& params, const char* key)
{
    const auto it = params.find(key);
    // An absent key gives an empty QString; a present value is turned to text by jsonValueText.
    return it == params.end() ? QString() : jsonValueText(*it);
}

std::optional<qint64> integerOf(const Json& params, const char* key)
{
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    // A JSON integer is returned directly. A float such as 3.5 is neither an integer nor a string,
    // so it gives none.
    if (it->is_number_integer()) return it->get<qint64>();
    if (!it->is_string()) return std::nullopt;
    bool ok = false;
    // A string is parsed in full by toLongLong: "42" gives 42, while "4x" or "" fail and give
    // none.
    const qint64 value = fromJsonText(*it).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace kelvora::standin
