#pragma once

#include "core/json_fields.h"
#include "support/fake_https_server.h"
#include "support/fake_knowledge_base.h"

#include <QHash>

#include <functional>

namespace kelvora::test {

// The provider's model service and the operator's managed service on one
// fake HTTPS server. Chat calls are told apart by their system prompt
// ("rewrite", "answer", "audit"); searches answer per document id; the
// knowledge base's file and index routes go to `knowledge`; the managed
// proxy unwraps its request and answers like the provider.
class FakeCloud {
public:
    using Writer = std::function<Json(const Json& payload)>;   // the model's JSON for a call's user payload

    FakeCloud();

    FakeHttpsServer server;
    FakeKnowledgeBase knowledge{server};   // the data-centre and index APIs

    QString modelUrl() const { return server.url(QStringLiteral("dashscope.localhost")); }

    // Nodes the search returns for a document.
    void setNodes(const QString& docId, const Json& nodes) { m_nodes[docId] = nodes; }
    static Json node(const QString& docId, const QString& content, const Json& pages = Json::array());

    Writer rewrite = [](const Json&) { return Json{{"query", "改写后的问题"}}; };
    Writer answer = [](const Json&) { return Json{{"blocks", Json::array()}}; };
    Writer audit = [](const Json& payload) { return Json{{"supported", Json(std::vector<bool>(payload.size(), true))}}; };

    // A fault in place of the answer for one kind of call: "rewrite",
    // "answer", "audit", "search", "question".
    void fault(const QString& kind, ScriptedReply reply) { m_faults[kind] = std::move(reply); }

    // The kinds of calls received, in order ("question", "rewrite", "search", …).
    QStringList calls() const { return m_calls; }
    // The user payload of the last call of a kind.
    Json payloadOf(const QString& kind) const { return m_payloads.value(kind); }

    // The answer to one request, for a handler that puts another fake (the
    // account routes) in front of this one on the same server.
    ScriptedReply handle(const RecordedRequest& request);

private:
    ScriptedReply provider(const QString& path, const Json& body);

    QHash<QString, Json> m_nodes;
    QHash<QString, ScriptedReply> m_faults;
    QHash<QString, Json> m_payloads;
    QStringList m_calls;
    int m_chatCount = 0;
};

} // namespace kelvora::test
