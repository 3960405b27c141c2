/*
 * Checks a chat body against the allowed models and rewrites it in place before it is forwarded. A
 * returned text is the refusal; nullopt means the rewritten body may go on.
 */
#include "service/chat_bounds.h"

#include <algorithm>

namespace kelvora::service {

std::optional<std::string> boundChatRequest(Json& body, const std::vector<std::string>& models, long long maxTokens)
{
    const auto model = body.find("model");
    if (model == body.end() || !model->is_string() ||
        std::find(models.begin(), models.end(), model->get<std::string>()) == models.end()) {
        return std::string("不支持该模型。");
    }
    const auto asked = body.find("max_tokens");
    if (asked != body.end() && !asked->is_number_integer()) return std::string("请求格式不正确。");
    // A missing, too large or non-positive max_tokens becomes maxTokens. With maxTokens 2048, both
    // 4096 and 0 become 2048, and 500 stays.
    if (asked == body.end() || asked->get<long long>() > maxTokens || asked->get<long long>() < 1) {
        body["max_tokens"] = maxTokens;
    }
    // Each of these multiplies or hides the output that is paid for.
    body.erase("n");
    body.erase("thinking_budget");
    body["enable_thinking"] = false;
    body["stream"] = false;
    return std::nullopt;
}

} // namespace kelvora::service
