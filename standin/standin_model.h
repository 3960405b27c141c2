#pragma once

#include "core/json_fields.h"

#include <optional>

namespace kelvora::standin {

// A deterministic stand-in for the chat model that says what it is. It reads
// the user message's JSON payload and answers by its shape:
// - an answer request (an object with `sources`): the labels of the
//   best-ranked passages, the first of every book and then the next ones up
//   to three, each with the same short placeholder interpretation;
// - an audit (an array of blocks): every interpretation unsupported, so each
//   block shows its passage itself;
// - a follow-up rewrite (an object with `previous_question`): the question
//   unchanged;
// - anything else: an empty object.
// Usage counts are estimated from the texts (an ideograph is one token,
// other text four characters a token).
class StandinModel {
public:
    static inline const QString placeholder = QStringLiteral("本地替身模型不作解读，请以所附原文为准。");
    static constexpr int maxBlocks = 6;
    static constexpr int wantedBlocks = 3;

    // The chat completion answer for a request body; none when the body has
    // no user message to answer.
    std::optional<Json> complete(const Json& request) const;

    // The model's JSON answer for one user payload.
    static Json reply(const Json& payload);
    static int estimateTokens(const QString& text);
};

} // namespace kelvora::standin
