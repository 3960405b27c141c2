/*
 * Routes every request on the shared fake server that no scripted answer covers. Uploads go
 * straight to the knowledge base; the managed service's indexed, question and proxy routes are
 * handled here; everything else reaches provider(). provider() first offers the path to the
 * knowledge base, then serves search and chat completions from the test's nodes, writers and
 * faults. It records each kind of call in m_calls and its payload in m_payloads. A GET's query
 * items are folded into the same JSON object a POST body gives, so both forms reach the same code.
 */
#include "support/fake_cloud.h"

namespace kelvora::test {

FakeCloud::FakeCloud()
{
    // The handler runs only for requests that no route scripted with on() answers, so a test can
    // override any single route while the rest stay computed.
    server.setHandler([this](const RecordedRequest& request) { return handle(request); });
}

Json FakeCloud::node(const QString& docId, const QString& content, const Json& pages)
{
    // Every node gets the same score of 0.9; page_number is an empty array unless the caller
    // passes pages.
    return Json{{"score", 0.9}, {"metadata", Json{{"doc_id", jsonText(docId)}, {"content", jsonText(content)}, {"page_number", pages}}}};
}

ScriptedReply FakeCloud::handle(const RecordedRequest& request)
{
    if (request.method == "PUT" && request.path.startsWith(FakeKnowledgeBase::uploadPrefix)) {
        return knowledge.upload(request);
    }
    // A request without a body starts from an empty object; if parsing a body throws, the server's
    // respond() turns that into a 500 answer.
    Json body = request.body.isEmpty() ? Json::object() : request.json();
    if (request.method == "GET") {
        // Query values overwrite body keys of the same name and are stored as JSON text.
        for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) body[key.toStdString()] = jsonText(value);
    }
    if (request.path == QLatin1String("/kelvora-auth/indexed")) return knowledge.indexedRow(body);
    if (request.path == QLatin1String("/kelvora-auth/question")) {
        m_calls << QStringLiteral("question");
        // The call is counted before the fault is returned, so calls() still shows a failed
        // attempt.
        if (m_faults.contains(QStringLiteral("question"))) return m_faults.value(QStringLiteral("question"));
        return ScriptedReply::json(Json{{"ok", true}});
    }
    if (request.path == QLatin1String("/kelvora-auth/proxy")) {
        // The proxy body carries the provider path and the provider's own body, which are handled
        // exactly as a direct provider call.
        return provider(fromJsonText(body.at("path")), body.at("body"));
    }
    return provider(request.path, body);
}

ScriptedReply FakeCloud::provider(const QString& path, const Json& body)
{
    // Knowledge base routes are tried before the search and chat routes below.
    if (std::optional<ScriptedReply> reply = knowledge.handle(path, body)) return *reply;
    if (path == QLatin1String("/api/v1/indices/knowledge/search")) {
        m_calls << QStringLiteral("search");
        m_payloads.insert(QStringLiteral("search"), body);
        if (m_faults.contains(QStringLiteral("search"))) return m_faults.value(QStringLiteral("search"));
        // Only the first document id, of the first filter, of the first search config is read; a
        // document with no setNodes() gets an empty node list.
        const QString doc = fromJsonText(body.at("kb_search_configs").at(0).at("search_filters").at(0).at("doc_id").at(0));
        return ScriptedReply::json(Json{{"success", true}, {"request_id", "search-1"},
                                        {"data", Json{{"nodes", m_nodes.value(doc, Json::array())}}}});
    }
    if (path == QLatin1String("/compatible-mode/v1/chat/completions")) {
        const QString system = fromJsonText(body.at("messages").at(0).at("content"));
        // A system prompt containing the first marker is a rewrite, one containing the second is
        // an audit, and any other prompt is an answer.
        const QString kind = system.contains(QStringLiteral("改写")) ? QStringLiteral("rewrite")
                           : system.contains(QStringLiteral("审校员")) ? QStringLiteral("audit")
                                                                     : QStringLiteral("answer");
        m_calls << kind;
        const QString user = fromJsonText(body.at("messages").at(1).at("content"));
        Json payload;
        try {
            payload = parseJson(user.toUtf8());
        } catch (const std::exception&) {
            payload = jsonText(user);   // a plain text, not a payload of the pipeline
        }
        // The payload is stored before the fault check, so payloadOf() shows what a failing call
        // sent.
        m_payloads.insert(kind, payload);
        if (m_faults.contains(kind)) return m_faults.value(kind);
        const Writer& writer = kind == QLatin1String("rewrite") ? rewrite : kind == QLatin1String("audit") ? audit : answer;
        // The writer's JSON goes back serialized as the message text; ids count up per chat call,
        // giving chatcmpl-1, then chatcmpl-2.
        const Json content = writer(payload);
        return ScriptedReply::json(Json{
            {"id", "chatcmpl-" + std::to_string(++m_chatCount)},
            {"choices", Json::array({Json{{"finish_reason", "stop"},
                                          {"message", Json{{"role", "assistant"}, {"content", dumpJson(content).toStdString()}}}}})},
            {"usage", Json{{"prompt_tokens", 1000}, {"completion_tokens", 100}}}});
    }
    return ScriptedReply::json(Json{{"error", "unknown path"}}, 404);
}

} // namespace kelvora::test
