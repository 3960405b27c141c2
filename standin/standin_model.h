#pragma once

#include "core/json_fields.h"

#include <optional>

namespace kelvora::standin {

// A deterministic stand-in for the chat model that says what it is. It reads
// the user message's JSON payload and answers by its shape:
// - an answer request (an object with `sources`): the passages that hold
//   the question's words, best match first: the best of every book that
//   has one, then the next best up to three. It does not interpret: each
//   block's text is the sentence or two of its passage that best match the
//   question, quoted exactly and marked "原文要点：" (extractive_reading.h);
// - an audit (an array of blocks): a reading quoted exactly from its
//   passage is supported (a verbatim sentence supports itself); any other
//   interpretation is not, so its block shows the passage itself;
// - a follow-up rewrite (an object with `previous_question`): the question
//   unchanged;
// - anything else: an empty object.
// Usage counts are estimated from the texts (an ideograph is one token,
// other text four characters a token).
class StandinModel {
public:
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
