// Forwarding to the provider with the operator's key: only the known paths,
// only the caller's own files, index entries and jobs, and a paid request
// repeated under the same operation id answered from memory.
#include "service/chat_bounds.h"
#include "service/proxy_rules.h"
#include "service/service_secrets.h"
#include "service/service_server.h"
#include "core/wire_paths.h"

#include <algorithm>

namespace kelvora::service {

namespace {

// Kinds under which the store records what an account owns: uploaded files and index jobs.
const char* const fileKind = "file";
const char* const jobKind = "job";
// Handed to claimOperation with every claim as its pending-seconds argument.
constexpr std::int64_t pendingOperationSeconds = 300;

// Keeps the elements of `data[listKey]` whose `idKey` the predicate accepts.
template <typename Keep>
void filterList(Json& answer, const char* listKey, const char* idKey, Keep keep)
{
    // A missing "data" object or list leaves the answer unchanged. Only the list is replaced, so
    // the other fields of data pass through.
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) return;
    const auto list = data->find(listKey);
    if (list == data->end() || !list->is_array()) return;
    Json kept = Json::array();
    for (const Json& entry : *list) {
        if (entry.is_object() && keep(ServiceServer::textField(entry, idKey))) kept.push_back(entry);
    }
    *list = std::move(kept);
}

} // namespace

void ServiceServer::addProxyRoutes()
{
    // Both routes act for an enabled account only.
    using Action = void (ServiceServer::*)(const Account&, const Json&, Response&);
    // Wraps a member action into a route handler. The checks run in order: signed in, an object
    // body, an enabled account, then a place at the forwarding gate. Each check returns as soon as
    // its result is empty or refused.
    const auto forEnabled = [this](Action action) {
        return [this, action](const Request& request, Response& response) {
            const std::optional<Account> account = signedIn(request, response);
            if (!account) return;
            const std::optional<Json> body = objectBody(request, response);
            if (!body) return;
            if (!account->enabled) return refuse(response, 403, "账号尚未开通或已停用，请联系管理员。");
            // The place is held for the rest of the handler, including the provider call. A busy
            // account gets 429 and a full service gets 503.
            const ForwardingGate::Place place(m_forwarding, account->userId, m_forwarding.enter(account->userId));
            if (place.entry() == ForwardingGate::Entry::AccountBusy) {
                return refuse(response, 429, "同时进行的云端请求过多，请等当前请求完成后再试。");
            }
            if (place.entry() == ForwardingGate::Entry::AllBusy) return refuse(response, 503, "服务繁忙，请稍后重试。");
            (this->*action)(*account, *body, response);
        };
    };
    post(serviceRoute::proxy, forEnabled(&ServiceServer::proxy));
    post(serviceRoute::indexed, forEnabled(&ServiceServer::indexed));
}

// Gives false for a non-array, an empty array or any non-string id. With a confirmed set, ids
// already proven are skipped. For example, ["a","b","a"] asks the store about "a" only once, and
// later calls that share the set skip it too.
bool ServiceServer::ownsAll(const Account& account, const char* kind, const Json& ids, std::set<std::string>* confirmed)
{
    if (!ids.is_array() || ids.empty()) return false;
    for (const Json& id : ids) {
        if (!id.is_string()) return false;
        const std::string& text = id.get_ref<const std::string&>();
        if (confirmed && confirmed->contains(text)) continue;
        if (!m_store.owns(account.userId, kind, text)) return false;
        if (confirmed) confirmed->insert(text);
    }
    return true;
}

// Maps the outcome to a refusal: no answer (status 0) gives 504, any status other than 200 gives
// 502 with that status, and a body that is not a JSON object gives 502. The log lines carry the
// path and the status but never the body.
std::optional<Json> ServiceServer::providerAnswer(const ProviderCall& call, Response& response)
{
    const ProviderReply reply = m_forwarder.perform(call);
    if (reply.status == 0) {
        m_log.line("provider " + call.path + " unreachable: " + reply.failure);
        refuse(response, 504, "百炼服务连接失败，请稍后重试。");
        return std::nullopt;
    }
    if (reply.status != 200) {
        m_log.line("provider " + call.path + " answered " + std::to_string(reply.status));
        refuse(response, 502, "百炼服务未完成请求（" + std::to_string(reply.status) + "），请稍后重试。");
        return std::nullopt;
    }
    try {
        Json answerObject = parseJson(reply.body);
        if (answerObject.is_object()) return answerObject;
    } catch (const std::exception&) {
    }
    m_log.line("provider " + call.path + " answered something that is not a JSON object");
    refuse(response, 502, "百炼服务返回格式异常，请稍后重试。");
    return std::nullopt;
}

// Checks the path against the rules, checks ownership for each kind and rewrites ids, claims a
// remembered operation, charges the daily counts, forwards the call, then records new ownership
// and filters listings before answering.
void ServiceServer::proxy(const Account& account, const Json& request, Response& response)
{
    const std::string path = textField(request, "path");
    const std::optional<ProxyRule> rule = proxyRuleFor(path);
    if (!rule) return refuse(response, 403, "不支持的代理请求。");
    const auto bodyIt = request.find("body");
    if (bodyIt == request.end() || !bodyIt->is_object()) return refuse(response, 400, "请求格式不正确。");
    // A copy, so that knowledge base ids can be written into it. The rewritten body is what gets
    // forwarded and digested.
    Json body = *bodyIt;
    const std::string notYours = "无权访问该文件。";

    switch (rule->kind) {
    case ProxyKind::Search: {
        // The filters' documents and the counted question's books are
        // mostly the same ids: each is looked up once.
        std::set<std::string> confirmed;
        // Every search config must be an object whose id is overwritten with the configured
        // knowledge base. It needs a non-empty search_filters list, and each filter must name only
        // doc_ids the caller owns.
        auto configs = body.find("kb_search_configs");
        if (configs == body.end() || !configs->is_array() || configs->empty()) return refuse(response, 400, "请求格式不正确。");
        for (Json& config : *configs) {
            if (!config.is_object()) return refuse(response, 400, "请求格式不正确。");
            config["id"] = m_config.knowledgeBaseId;
            const auto filters = config.find("search_filters");
            if (filters == config.end() || !filters->is_array() || filters->empty()) return refuse(response, 403, notYours);
            for (const Json& filter : *filters) {
                if (!filter.is_object() || !filter.contains("doc_id") || !ownsAll(account, fileKind, filter.at("doc_id"), &confirmed)) {
                    return refuse(response, 403, notYours);
                }
            }
        }
        // bookIds sits in the outer request, not in the forwarded body. It is optional, and it is
        // checked against the same confirmed set.
        if (request.contains("bookIds") && !ownsAll(account, fileKind, request.at("bookIds"), &confirmed)) {
            return refuse(response, 403, notYours);
        }
        break;
    }
    case ProxyKind::DescribeFile:
    case ProxyKind::DeleteFile:
        if (!m_store.owns(account.userId, fileKind, textField(body, "fileId"))) return refuse(response, 403, notYours);
        break;
    case ProxyKind::CreateIndexJob:
        body["indexId"] = m_config.knowledgeBaseId;
        // A missing docIds becomes null, which ownsAll rejects as a non-array, so the request is
        // refused.
        if (!ownsAll(account, fileKind, body.value("docIds", Json()))) return refuse(response, 403, notYours);
        break;
    case ProxyKind::IndexJobStatus:
        body["index_id"] = m_config.knowledgeBaseId;
        if (!m_store.owns(account.userId, jobKind, textField(body, "job_id"))) return refuse(response, 403, notYours);
        break;
    case ProxyKind::IndexFileDetails:
        body["indexId"] = m_config.knowledgeBaseId;
        // Answered by paging and filtering, without an operation claim or any count.
        return indexEntries(account, body, response);
    case ProxyKind::DeleteIndexEntry:
        body["index_id"] = m_config.knowledgeBaseId;
        if (!ownsAll(account, fileKind, body.value("doc_ids", Json()))) return refuse(response, 403, notYours);
        break;
    case ProxyKind::Chat:
        // A returned text is the reason for refusing the chat body under the configured models and
        // token limit.
        if (const std::optional<std::string> refused = boundChatRequest(body, m_config.chatModels, m_config.chatMaxTokens)) {
            return refuse(response, 403, *refused);
        }
        break;
    // These paths are forwarded with the caller's body unchanged.
    case ProxyKind::UploadLease:
    case ProxyKind::RegisterFile:
    case ProxyKind::ListCategories:
    case ProxyKind::ListFiles:
        break;
    }

    // A paid request repeated under its operation id gets the first answer.
    const std::string operation = textField(request, "operation");
    std::string claim;
    // Only remembered rules with a non-empty operation id take a claim. The digest covers account,
    // operation, path and the rewritten body, so the same id with a different body makes a
    // different claim. Done replays the stored answer, and Pending gives 409.
    if (rule->remembered && !operation.empty()) {
        claim = operationDigest(account.userId, operation, path, dumpJson(body).toStdString());
        const AccountStore::OperationClaim state = m_store.claimOperation(claim, m_now(), pendingOperationSeconds);
        if (state.state == AccountStore::Claim::Done) return answer(response, parseJson(QByteArray::fromStdString(state.result)));
        if (state.state == AccountStore::Claim::Pending) return refuse(response, 409, "同一操作正在处理，请稍后重试。");
    }
    // Every failure after the claim calls this, so a later retry under the same id can claim again
    // instead of getting Pending.
    const auto release = [&] {
        if (!claim.empty()) m_store.dropOperation(claim);
    };

    // Every forwarded chat completion is paid for by a question counted today.
    if (rule->kind == ProxyKind::Chat && !m_store.countChat(account.userId, today(), chatCallsPerQuestion)) {
        release();
        return refuse(response, 429, "今日已计次的提问不足以再调用模型，请重新提问。");
    }

    // Registering a file uses one of today's book allowances. LimitReached gives 429, and any
    // other result that is not Counted gives the 403 meant for a disabled account.
    if (rule->kind == ProxyKind::RegisterFile) {
        const AccountStore::Count counted = m_store.countBook(account.userId, today());
        if (counted != AccountStore::Count::Counted) {
            release();
            if (counted == AccountStore::Count::LimitReached) return refuse(response, 429, "今日新增书籍数已用完，请明天再试。");
            return refuse(response, 403, "账号尚未开通或已停用，请联系管理员。");
        }
    }

    // On failure providerAnswer has already written the refusal, and release returns void, so both
    // end the handler together.
    std::optional<Json> answered = providerAnswer(ProviderCall{rule->get, path, body}, response);
    if (!answered) return release();
    Json& result = *answered;
    const auto data = result.find("data");
    const bool hasData = data != result.end() && data->is_object();
    switch (rule->kind) {
    case ProxyKind::RegisterFile:
        // Recording the new file or job id as the caller's is what lets later describe, delete,
        // index and status calls pass their ownership checks.
        if (hasData && !textField(*data, "fileId").empty()) m_store.own(account.userId, fileKind, textField(*data, "fileId"));
        break;
    case ProxyKind::CreateIndexJob:
        if (hasData && !textField(*data, "ingestionId").empty()) {
            m_store.own(account.userId, jobKind, textField(*data, "ingestionId"));
        }
        break;
    case ProxyKind::ListFiles:
        // The provider lists every account's files, so only the ids this caller owns are kept.
        filterList(result, "fileList", "fileId", [&](const std::string& id) { return m_store.owns(account.userId, fileKind, id); });
        break;
    default:
        break;
    }
    // The stored text is the exact answer a later Done claim replays.
    if (!claim.empty()) m_store.finishOperation(claim, dumpJson(result).toStdString());
    answer(response, result);
}

// The knowledge base holds every account's entries: the caller's are
// gathered from all of the provider's pages, and the page asked for is cut
// from them, so `rows`, `total_count` and the paging agree with each other.
void ServiceServer::indexEntries(const Account& account, const Json& body, Response& response)
{
    // Only positive integers count. A missing key, zero, a negative number or the text "5" falls
    // back to the default.
    const auto number = [&](const char* key, long long fallback) {
        const auto it = body.find(key);
        return it != body.end() && it->is_number_integer() && it->get<long long>() > 0 ? it->get<long long>() : fallback;
    };
    const long long pageNumber = number("pageNumber", 1);
    // For example, a pageSize of 500 is cut to 100.
    const long long pageSize = std::min<long long>(number("pageSize", 10), 100);
    constexpr int providerPageSize = 100;
    Json own = Json::array();
    Json last;
    // At most 1000 provider pages of 100 entries each, so the gathering stops after 100000 entries
    // even if total_count claims more.
    for (int page = 1; page <= 1000; ++page) {
        Json request = body;
        request["pageNumber"] = page;
        request["pageSize"] = providerPageSize;
        std::optional<Json> answered =
            providerAnswer(ProviderCall{false, providerPath::indexFileDetails, request}, response);
        // The refusal is already written, and nothing gathered so far is sent.
        if (!answered) return;
        last = std::move(*answered);
        const Json data = last.value("data", Json::object());
        const Json rows = data.is_object() ? data.value("rows", Json::array()) : Json::array();
        if (!rows.is_array() || rows.empty()) break;
        for (const Json& row : rows) {
            if (row.is_object() && m_store.owns(account.userId, fileKind, textField(row, "doc_id"))) own.push_back(row);
        }
        const auto total = data.find("total_count");
        // Without an integer total_count, this page's row count is used. For example, with
        // total_count 250 the loop reads pages 1, 2 and 3, and stops because 3 × 100 = 300 ≥ 250.
        const long long count = total != data.end() && total->is_number_integer() ? total->get<long long>()
                                                                                 : static_cast<long long>(rows.size());
        if (static_cast<long long>(page) * providerPageSize >= count) break;
    }
    Json pageRows = Json::array();
    // For example, pageNumber 3 with pageSize 10 takes owned entries 20 to 29. A page past the end
    // gives empty rows, while total_count still reports the full owned count.
    const long long first = (pageNumber - 1) * pageSize;
    for (long long i = first; i < first + pageSize && i < static_cast<long long>(own.size()); ++i) pageRows.push_back(own[i]);
    // The last provider page's data object is the base, so its other fields pass through, with the
    // rows and paging fields replaced.
    Json data = last.is_object() && last.value("data", Json()).is_object() ? last["data"] : Json::object();
    data["rows"] = std::move(pageRows);
    data["total_count"] = static_cast<long long>(own.size());
    data["page_number"] = pageNumber;
    data["page_size"] = pageSize;
    if (!last.is_object()) last = Json::object();
    last["data"] = std::move(data);
    answer(response, last);
}

// Walks the provider's index pages with the same stop rules as indexEntries. It answers {"row":
// entry} at the first entry whose doc_id is the caller's file, or {"row": null} when no page holds
// it.
void ServiceServer::indexed(const Account& account, const Json& request, Response& response)
{
    const std::string fileId = textField(request, "fileId");
    if (!m_store.owns(account.userId, fileKind, fileId)) return refuse(response, 403, "无权访问该文件。");
    constexpr int pageSize = 100;
    for (int page = 1; page <= 1000; ++page) {
        const Json body{{"indexId", m_config.knowledgeBaseId}, {"pageNumber", page}, {"pageSize", pageSize}};
        std::optional<Json> answered =
            providerAnswer(ProviderCall{false, providerPath::indexFileDetails, body}, response);
        if (!answered) return;
        const Json data = answered->value("data", Json::object());
        const Json rows = data.is_object() ? data.value("rows", Json::array()) : Json::array();
        if (!rows.is_array() || rows.empty()) break;
        for (const Json& row : rows) {
            if (row.is_object() && textField(row, "doc_id") == fileId) return answer(response, Json{{"row", row}});
        }
        const auto total = data.find("total_count");
        const long long count = total != data.end() && total->is_number_integer() ? total->get<long long>()
                                                                                 : static_cast<long long>(rows.size());
        if (static_cast<long long>(page) * pageSize >= count) break;
    }
    answer(response, Json{{"row", nullptr}});
}

} // namespace kelvora::service
