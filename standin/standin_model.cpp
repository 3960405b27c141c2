#include "standin/standin_model.h"

#include "standin/standin_store.h"

#include <QSet>

namespace kelvora::standin {
namespace {

Json answerBlocks(const Json& sources)
{
    QList<qsizetype> picked;
    QSet<QString> books;
    // The first passage of every book: each selected book gets its best one.
    for (qsizetype i = 0; i < static_cast<qsizetype>(sources.size()) && picked.size() < StandinModel::maxBlocks; ++i) {
        const QString book = stringOrEmpty(sources[i], "book");
        if (books.contains(book)) continue;
        books.insert(book);
        picked.append(i);
    }
    // Then the next best, in order, up to the wanted count.
    for (qsizetype i = 0; i < static_cast<qsizetype>(sources.size()) && picked.size() < StandinModel::wantedBlocks; ++i) {
        if (!picked.contains(i)) picked.append(i);
    }
    std::sort(picked.begin(), picked.end());
    Json blocks = Json::array();
    for (const qsizetype i : picked) {
        const QString label = stringOrEmpty(sources[i], "id");
        if (label.isEmpty()) continue;
        blocks.push_back(Json{{"text", jsonText(StandinModel::placeholder)}, {"source", jsonText(label)}});
    }
    return Json{{"blocks", blocks}};
}

} // namespace

Json StandinModel::reply(const Json& payload)
{
    if (payload.is_array()) {
        return Json{{"supported", Json(std::vector<bool>(payload.size(), false))}};
    }
    if (payload.is_object() && payload.contains("sources") && payload.at("sources").is_array()) {
        return answerBlocks(payload.at("sources"));
    }
    if (payload.is_object() && payload.contains("previous_question")) {
        return Json{{"query", jsonText(stringOrEmpty(payload, "question"))}};
    }
    return Json::object();
}

int StandinModel::estimateTokens(const QString& text)
{
    int ideographs = 0;
    int others = 0;
    for (const QChar c : text) {
        if (c.script() == QChar::Script_Han) {
            ++ideographs;
        } else if (!c.isSpace()) {
            ++others;
        }
    }
    return ideographs + (others + 3) / 4;
}

std::optional<Json> StandinModel::complete(const Json& request) const
{
    const auto messages = request.find("messages");
    if (messages == request.end() || !messages->is_array()) return std::nullopt;
    int promptTokens = 0;
    std::optional<QString> user;
    for (const Json& m : *messages) {
        if (!m.is_object()) return std::nullopt;
        const QString content = stringOrEmpty(m, "content");
        promptTokens += estimateTokens(content) + 4;
        if (stringOrEmpty(m, "role") == QLatin1String("user")) user = content;
    }
    if (!user) return std::nullopt;
    Json payload;
    try {
        payload = parseJson(user->toUtf8());
    } catch (const std::exception&) {
        payload = jsonText(*user);   // plain text: no payload this model understands
    }
    const QByteArray content = dumpJson(reply(payload));
    const int completionTokens = estimateTokens(QString::fromUtf8(content));
    const QString model = stringOrEmpty(request, "model");
    Json message{{"role", "assistant"}, {"content", content.toStdString()}};
    Json choice{{"index", 0}, {"finish_reason", "stop"}, {"message", message}};
    return Json{{"id", jsonText(QStringLiteral("chatcmpl-standin-") + randomHex(12))},
                {"object", "chat.completion"},
                {"model", jsonText(model.isEmpty() ? QStringLiteral("provider-standin") : model)},
                {"choices", Json::array({choice})},
                {"usage", Json{{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens},
                               {"total_tokens", promptTokens + completionTokens}}}};
}

} // namespace kelvora::standin
