/*
 * Answers chat-completion requests without a language model. complete takes the last user message,
 * parses it as JSON, and reply dispatches on the payload's shape. An array gets audit verdicts and
 * an object with a sources array gets extractive answer blocks. An object with previous_question
 * gets its question echoed back as the query, and anything else gets an empty object. complete
 * wraps the serialized reply in a chat.completion envelope with token counts from estimateTokens.
 */
#include "standin/standin_model.h"

#include "standin/extractive_reading.h"
#include "standin/standin_store.h"

#include <QSet>

#include <algorithm>

namespace kelvora::standin {
namespace {

// index points back into sources for the block's id. book limits the first pass to one block per
// book, and score orders the candidates.
struct Candidate {
    qsizetype index;
    QString book;
    double score;
    QString reading;
};

// The passages that answer the question, best first: the best of every
// book, then the next best up to the wanted count; a passage whose reading
// repeats one already chosen (overlapping chunks) is left out.
Json answerBlocks(const QString& question, const Json& sources)
{
    QList<Candidate> candidates;
    for (qsizetype i = 0; i < static_cast<qsizetype>(sources.size()); ++i) {
        const QString text = stringOrEmpty(sources[i], "text");
        // A source is skipped if it has no id, its passage does not answer the question, or its
        // extracted reading is empty.
        if (stringOrEmpty(sources[i], "id").isEmpty() || !passageAnswers(question, text)) continue;
        const QString reading = extractiveReading(question, text);
        if (reading.isEmpty()) continue;
        candidates.append(Candidate{i, stringOrEmpty(sources[i], "book"), passageMatch(question, text), reading});
    }
    // A stable sort, so candidates with equal scores keep their source order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    QList<const Candidate*> picked;
    const auto repeats = [&picked](const Candidate& c) {
        return std::any_of(picked.begin(), picked.end(), [&c](const Candidate* p) { return p->reading == c.reading; });
    };
    QSet<QString> books;
    // First pass: the best candidate of each book, up to maxBlocks. A candidate whose reading
    // repeats an earlier pick does not claim its book, so the book's next candidate can still take
    // the place.
    for (const Candidate& c : candidates) {
        if (picked.size() >= StandinModel::maxBlocks) break;
        if (books.contains(c.book) || repeats(c)) continue;
        books.insert(c.book);
        picked.append(&c);
    }
    // Second pass: fills up to wantedBlocks with the remaining candidates in score order. The
    // pointers stay valid because candidates is not changed after sorting.
    for (const Candidate& c : candidates) {
        if (picked.size() >= StandinModel::wantedBlocks) break;
        if (picked.contains(&c) || repeats(c)) continue;
        picked.append(&c);
    }
    // Restores best-first order after the two passes. With A1 0.9, A2 0.8 and B1 0.5, the passes
    // give A1, B1, A2; the sort gives A1, A2, B1.
    std::stable_sort(picked.begin(), picked.end(), [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
    Json blocks = Json::array();
    for (const Candidate* c : picked) {
        blocks.push_back(Json{{"text", jsonText(c->reading)},
                              {"source", jsonText(stringOrEmpty(sources[static_cast<std::size_t>(c->index)], "id"))}});
    }
    return Json{{"blocks", blocks}};
}

// One verdict per audited block: a reading quoted from its passage supports
// itself; this model judges no other interpretation.
Json auditVerdicts(const Json& items)
{
    Json verdicts = Json::array();
    for (const Json& item : items) {
        // A non-object item gets false, so the verdicts stay one per item and in the items' order.
        const QString reading = item.is_object() ? stringOrEmpty(item, "interpretation") : QString();
        const bool supported = item.is_object()
            && (isVerbatimReading(reading, stringOrEmpty(item, "quote"))
                || isVerbatimReading(reading, stringOrEmpty(item, "context")));
        verdicts.push_back(supported);
    }
    return Json{{"supported", verdicts}};
}

} // namespace

Json StandinModel::reply(const Json& payload)
{
    // Arrays are checked first. An object is answered as sources before previous_question is
    // considered.
    if (payload.is_array()) return auditVerdicts(payload);
    if (payload.is_object() && payload.contains("sources") && payload.at("sources").is_array()) {
        return answerBlocks(stringOrEmpty(payload, "question"), payload.at("sources"));
    }
    if (payload.is_object() && payload.contains("previous_question")) {
        return Json{{"query", jsonText(stringOrEmpty(payload, "question"))}};
    }
    return Json::object();
}

int StandinModel::estimateTokens(const QString& text)
{
    // Each Han character counts as one token. Other non-space characters count four to a token,
    // rounded up, and whitespace is free. "ab cd 中文" gives 2 + (4+3)/4 = 3.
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
        // A single non-object message fails the whole request. Each message adds 4 tokens on top
        // of its content.
        if (!m.is_object()) return std::nullopt;
        const QString content = stringOrEmpty(m, "content");
        promptTokens += estimateTokens(content) + 4;
        // When several messages have the user role, the last one is the one answered.
        if (stringOrEmpty(m, "role") == QLatin1String("user")) user = content;
    }
    // No user message yields nullopt, which the route turns into a 400 error.
    if (!user) return std::nullopt;
    Json payload;
    try {
        payload = parseJson(user->toUtf8());
    } catch (const std::exception&) {
        payload = jsonText(*user);   // plain text: no payload this model understands
    }
    // The completion tokens are estimated from the serialized reply, the same text returned as the
    // message content.
    const QByteArray content = dumpJson(reply(payload));
    const int completionTokens = estimateTokens(QString::fromUtf8(content));
    const QString model = stringOrEmpty(request, "model");
    Json message{{"role", "assistant"}, {"content", content.toStdString()}};
    Json choice{{"index", 0}, {"finish_reason", "stop"}, {"message", message}};
    // The id is a fixed prefix plus 12 random hex characters. The model name echoes the request's,
    // or a default when the request gives none.
    return Json{{"id", jsonText(QStringLiteral("chatcmpl-standin-") + randomHex(12))},
                {"object", "chat.completion"},
                {"model", jsonText(model.isEmpty() ? QStringLiteral("provider-standin") : model)},
                {"choices", Json::array({choice})},
                {"usage", Json{{"prompt_tokens", promptTokens}, {"completion_tokens", completionTokens},
                               {"total_tokens", promptTokens + completionTokens}}}};
}

} // namespace kelvora::standin
