#pragma once

#include "core/json_fields.h"

#include <optional>
#include <string>
#include <vector>

namespace kelvora::service {

// How many chat completions one counted question pays for: the answer, its
// audit, and the rewrite of a follow-up into a standalone query.
constexpr long long chatCallsPerQuestion = 3;

// Shapes a chat completion body the proxy is about to forward so that it
// costs no more than one of the app's own calls: the model must be one of
// `models`, `max_tokens` is lowered to `maxTokens` (set when missing), one
// choice, no thinking, no streaming. Gives the refusal text when the body
// cannot be forwarded.
std::optional<std::string> boundChatRequest(Json& body, const std::vector<std::string>& models, long long maxTokens);

} // namespace kelvora::service
