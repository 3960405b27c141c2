// Chat completions through the proxy cost no more than the app's own: the
// configured model only, the app's output cap, and only as many calls a day
// as the day's counted questions pay for.
#include "service/chat_bounds.h"
#include "service/service_world.h"

#include <gtest/gtest.h>

using namespace kelvora;
using namespace kelvora::test;

namespace {

Json chatBody(const std::string& model, std::optional<long long> maxTokens)
{
    Json body{{"model", model},
              {"messages", Json::array({Json{{"role", "system"}, {"content", "s"}}, Json{{"role", "user"}, {"content", "{}"}}})}};
    if (maxTokens) body["max_tokens"] = *maxTokens;
    return body;
}

Json proxied(const Json& body, const std::string& operation)
{
    return Json{{"path", "/compatible-mode/v1/chat/completions"}, {"body", body}, {"operation", operation}, {"slot", "answer"}};
}

} // namespace

TEST(ChatBounds, OnlyTheConfiguredModelsWithTheOutputCapAreForwarded)
{
    ServiceWorld world;
    const std::string token = world.signIn("13800138040");
    ASSERT_EQ(world.call("POST", QStringLiteral("/question"), token, Json::object()).status, 200);

    const HttpResponse other = world.call("POST", QStringLiteral("/proxy"), token, proxied(chatBody("qwen-max", 2600), "qa-1"));
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(errorOf(other), "不支持该模型。");
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());

    struct Case {
        std::optional<long long> asked;
        long long forwarded;
    };
    const Case cases[] = {{8000, 2600}, {100, 100}, {std::nullopt, 2600}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked ? *c.asked : -1);
        Json body = chatBody("qwen3.6-plus", c.asked);
        body["n"] = 4;
        body["enable_thinking"] = true;
        ASSERT_EQ(world.call("POST", QStringLiteral("/proxy"), token, proxied(body, "qa-" + std::to_string(++n))).status, 200);
        const Json sent = world.cloud.server.requests().last().json();
        EXPECT_EQ(sent.at("max_tokens"), c.forwarded);
        EXPECT_FALSE(sent.contains("n"));
        EXPECT_EQ(sent.at("enable_thinking"), false);
    }
}

TEST(ChatBounds, EachCountedQuestionPaysForItsFewChatCallsOfTheDay)
{
    ServiceWorld world;
    const std::string token = world.signIn("13800138041");
    const auto chat = [&](int n) {
        return world.call("POST", QStringLiteral("/proxy"), token, proxied(chatBody("qwen3.6-plus", 2600), "qa-" + std::to_string(n)));
    };
    // No question counted today: no chat call.
    const HttpResponse uncounted = chat(0);
    EXPECT_EQ(uncounted.status, 429);
    EXPECT_EQ(errorOf(uncounted), "今日已计次的提问不足以再调用模型，请重新提问。");
    EXPECT_TRUE(world.cloud.server.requests().isEmpty());

    int n = 0;
    for (int question = 1; question <= 2; ++question) {
        ASSERT_EQ(world.call("POST", QStringLiteral("/question"), token, Json::object()).status, 200);
        for (long long call = 0; call < service::chatCallsPerQuestion; ++call) EXPECT_EQ(chat(++n).status, 200);
        EXPECT_EQ(chat(++n).status, 429);
    }
    EXPECT_EQ(world.cloud.server.requests().size(), 2 * service::chatCallsPerQuestion);

    // A repeat of an answered call is answered from memory and spends nothing.
    ASSERT_EQ(world.call("POST", QStringLiteral("/question"), token, Json::object()).status, 200);
    EXPECT_EQ(chat(1).status, 200);
    EXPECT_EQ(world.cloud.server.requests().size(), 2 * service::chatCallsPerQuestion);

    // The next Beijing day starts with nothing counted.
    world.offset += 24 * 3600;
    EXPECT_EQ(chat(++n).status, 429);
}
