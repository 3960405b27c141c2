// The signed-in account's profile and question count, and administration.
#include "service/service_server.h"
#include "core/wire_paths.h"

#include <regex>

namespace kelvora::service {

namespace {

// Null in the JSON stands for no limit; a set limit is sent as its number.
Json limitJson(const std::optional<long long>& limit)
{
    return limit ? Json(*limit) : Json(nullptr);
}

// A daily limit from an administrator: null, or a whole number 0 to 1,000,000.
bool readAccountLimit(const Json& body, const char* key, std::optional<long long>& into)
{
    const auto it = body.find(key);
    // A missing key counts the same as null, so a request that leaves out a limit clears it rather
    // than keeping the old one.
    if (it == body.end() || it->is_null()) {
        into.reset();
        return true;
    }
    // Fractions and strings fail here: 2.5 or "5" are rejected, and 1000001 fails the range check
    // below. Any of these makes the whole request a 400.
    if (!it->is_number_integer()) return false;
    const long long value = it->get<long long>();
    if (value < 0 || value > 1'000'000) return false;
    into = value;
    return true;
}

} // namespace

// Both used counts come from the Account as read for the requested day, so they are 0 when the
// stored counters belong to an earlier day.
Json ServiceServer::userOf(const Account& account)
{
    return Json{{"userId", account.userId},
                {"phone", account.phone},
                {"admin", account.admin},
                {"enabled", account.enabled},
                {"questionsUsed", account.questionsUsed},
                {"questionLimit", limitJson(account.questionLimit)},
                {"booksUsed", account.booksUsed},
                {"bookLimit", limitJson(account.bookLimit)}};
}

// Adds the configured index and agent identifiers to the plain user fields; only the signed-in
// user's own profile carries them.
Json ServiceServer::profileOf(const Account& account) const
{
    Json profile = userOf(account);
    profile["indexId"] = m_config.knowledgeBaseId;
    profile["agentId"] = m_config.retrievalAgentId;
    return profile;
}

void ServiceServer::addAccountRoutes()
{
    get(serviceRoute::profile, [this](const Request& request, Response& response) {
        // With no signed-in account the handler returns without answering itself.
        const std::optional<Account> account = signedIn(request, response);
        if (!account) return;
        answer(response, profileOf(*account));
    });

    post(serviceRoute::question, [this](const Request& request, Response& response) {
        const std::optional<Account> account = signedIn(request, response);
        // The question must come with a JSON object body, though its content is not read here.
        // Counting happens only after both checks pass.
        if (!account || !objectBody(request, response)) return;
        long long used = 0;
        // The store counts in one statement: it either records the question and puts the new total
        // in used, or says why not. Each refusal returns before answering.
        switch (m_store.countQuestion(account->userId, today(), &used)) {
        case AccountStore::Count::Counted: break;
        case AccountStore::Count::Disabled: return refuse(response, 403, "账号尚未开通或已停用，请联系管理员。");
        case AccountStore::Count::LimitReached: return refuse(response, 429, "今日提问次数已用完，请明天再试。");
        case AccountStore::Count::NoAccount: return refuse(response, 401, "登录已失效，请重新登录。");
        }
        // questionsUsed is the day's total including this question; the limit is the one on the
        // account read for this request.
        answer(response, Json{{"questionsUsed", used}, {"questionLimit", limitJson(account->questionLimit)}});
    });

    get(serviceRoute::adminUsers, [this](const Request& request, Response& response) {
        const std::optional<Account> account = signedIn(request, response);
        if (!account) return;
        // Listing accounts needs the administrator flag; a signed-in non-administrator gets 403.
        if (!account->admin) return refuse(response, 403, "需要管理员权限。");
        Json users = Json::array();
        for (const Account& each : m_store.accounts(today())) users.push_back(userOf(each));
        answer(response, Json{{"users", users}});
    });

    post(serviceRoute::adminUsers, [this](const Request& request, Response& response) {
        const std::optional<Account> account = signedIn(request, response);
        if (!account) return;
        if (!account->admin) return refuse(response, 403, "需要管理员权限。");
        const std::optional<Json> body = objectBody(request, response);
        if (!body) return;
        // Static, so the pattern is compiled once; it accepts exactly 32 lowercase hexadecimal
        // characters.
        static const std::regex idPattern("^[a-f0-9]{32}$");
        const auto id = body->find("userId");
        const auto enabled = body->find("enabled");
        std::optional<long long> questionLimit;
        std::optional<long long> bookLimit;
        // userId, a boolean enabled and both limits are all checked before the store is touched,
        // and any failure gives the same 400 reply.
        if (id == body->end() || !id->is_string() || !std::regex_match(id->get<std::string>(), idPattern) ||
            enabled == body->end() || !enabled->is_boolean() || !readAccountLimit(*body, "questionLimit", questionLimit) ||
            !readAccountLimit(*body, "bookLimit", bookLimit)) {
            return refuse(response, 400, "账号设置不正确：限额须为 0 至 1000000 的整数或不限。");
        }
        const std::string userId = id->get<std::string>();
        // A well-formed id with no account gives 404 before anything changes.
        const std::optional<Account> target = m_store.account(userId, today());
        if (!target) return refuse(response, 404, "未找到该账号。");
        // An administrator's limits may be changed and it may be enabled, but a request that
        // disables it is refused.
        if (target->admin && !enabled->get<bool>()) return refuse(response, 400, "管理员账号不能停用。");
        // Writes enabled and both limits together, so a limit left out of the request becomes no
        // limit.
        m_store.changeAccount(userId, enabled->get<bool>(), questionLimit, bookLimit);
        m_log.line("administrator " + account->userId + " changed " + userId);
        // Reads the account back so the reply shows the stored settings with today's counts.
        answer(response, userOf(*m_store.account(userId, today())));
    });
}

} // namespace kelvora::service
