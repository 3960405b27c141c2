#include "answering/reading_service.h"

#include "answering/cloud_service.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/wire_paths.h"

namespace kelvora {
namespace {

// The own connection's key may only go to the provider: a TLS URL whose host
// is the model-service domain or lies under it.
bool acceptableBaseUrl(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https")
        && hostWithin(url.host(), Endpoints::current().modelDomainSuffix);
}

} // namespace

ReadingService::ReadingService(ConnectionSettings settings, CostLedger& ledger, QString operation, TimerSource& timers)
    : m_settings(std::move(settings)), m_ledger(&ledger), m_operation(std::move(operation)), m_client(timers)
{
}

void ReadingService::check() const
{
    if (m_stopped) throw UserError(stoppedMessage);
}

void ReadingService::cancel()
{
    m_stopped = true;
    m_client.close();
    endOpenRecords();
}

// A stopped request's own ending comes only once the closed client has
// resumed it, on a later turn of the event loop; by then a sign-out may have
// closed the store and its ledger. So its records end now, while the ledger
// still exists: the status changes in memory at once and the write is queued
// on the ledger's write chain, which finishes it before the ledger goes. A
// record still being opened (its first write under way) is ended too, since
// the ledger already lists it. A late ending of the same record changes
// nothing: a status moves from "pending" only once.
void ReadingService::endOpenRecords()
{
    if (!m_ledger) return;
    QList<CostEvent> open;
    for (const CostEvent& event : m_ledger->events()) {
        if (event.operation == m_operation && event.status == QLatin1String("pending")) open.append(event);
    }
    for (const CostEvent& event : open) {
        QString status = QStringLiteral("cancelled");
        QString noRequestId;
        std::optional<Json> noUsage;
        // Not awaited: it has done its part by the time it first suspends.
        QCoro::Task<void> ending = m_ledger->finish(event, std::move(status), std::move(noRequestId), std::move(noUsage));
    }
}

QCoro::Task<Json> ReadingService::post(QString path, Json body, QString label)
{
    if (CloudService::enabled(m_settings)) {
        co_return co_await postManaged(std::move(path), std::move(body), std::move(label));
    }
    co_return co_await postOwn(std::move(path), std::move(body), std::move(label));
}

QCoro::Task<Json> ReadingService::postManaged(QString path, Json body, QString label)
{
    check();
    const bool search = path.endsWith(QLatin1String("/search"));
    Json bookIds = nullptr;
    if (search) {
        try {
            bookIds = body.at("kb_search_configs").at(0).at("search_filters").at(0).at("doc_id");
        } catch (const Json::exception&) {
            bookIds = nullptr;
        }
    }
    Json proxy = Json::object();
    proxy["path"] = jsonText(path);
    proxy["body"] = std::move(body);
    proxy["operation"] = jsonText(m_operation);
    if (search) proxy["bookIds"] = std::move(bookIds);
    if (path.contains(QLatin1String("chat/completions"))) {
        proxy["slot"] = label == QStringLiteral("追问改写") ? "rewrite" : label == QStringLiteral("原文审校") ? "audit" : "answer";
    }
    CloudService cloud(m_settings, m_client);
    QString proxyPath = QString::fromLatin1(serviceRoute::proxy);
    std::optional<Json> proxyBody = std::move(proxy);
    co_return co_await cloud.request(std::move(proxyPath), std::move(proxyBody));
}

QCoro::Task<Json> ReadingService::postOwn(QString path, Json body, QString label)
{
    check();
    const QString key = m_settings.value(ConnectionSettings::apiKey);
    const QString baseUrl = m_settings.value(ConnectionSettings::baseUrl);
    if (key.isEmpty() || !acceptableBaseUrl(baseUrl)) {
        throw UserError(QStringLiteral("请在设置中配置百炼密钥和 HTTPS 服务地址。"));
    }
    const bool chat = body.contains("model");
    QString kind = chat ? QStringLiteral("model") : QStringLiteral("retrieval");
    QString model = chat ? jsonValueText(body["model"]) : QString();
    // The store closed under a question that was never stopped: nothing
    // more is sent that could not be recorded.
    if (!m_ledger) throw UserError(stoppedMessage);
    CostEvent record = co_await m_ledger->begin(baseUrl, std::move(kind), label, m_operation, std::move(model));
    bool pending = true;
    std::exception_ptr failure;
    Json answer;
    try {
        check();
        HttpHeaders headers;
        headers.append({QByteArrayLiteral("Authorization"), "Bearer " + key.toUtf8()});
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        const QUrl url(baseUrl + path);
        QByteArray encoded = dumpJson(body);
        const HttpResponse response = co_await m_client.post(url, std::move(headers), std::move(encoded), ownDeadline);
        if (response.status == 401) throw UserError(QStringLiteral("密钥无效或无权限，请检查服务设置。"));
        if (response.status != 200) {
            throw UserError(QStringLiteral("百炼请求失败（%1），请检查余额或稍后重试。").arg(response.status));
        }
        answer = parseJson(response.body);
        if (!answer.is_object()) throw FormatError(QStringLiteral("服务返回格式异常"));

        const auto success = answer.find("success");
        const bool refused = success != answer.end() && success->is_boolean() && !success->get<bool>();
        const QString status = m_stopped ? QStringLiteral("cancelled")
                               : refused ? QStringLiteral("failed")
                                         : QStringLiteral("returned");
        const auto id = answer.find("id");
        const auto requestId = answer.find("request_id");
        const QString requestText = id != answer.end() && !id->is_null()       ? jsonValueText(*id)
                                  : requestId != answer.end() ? jsonValueText(*requestId)
                                                              : QString();
        std::optional<Json> usage;
        const auto usageIt = answer.find("usage");
        if (usageIt != answer.end() && usageIt->is_object()) usage = *usageIt;
        pending = false;
        if (m_ledger) co_await m_ledger->finish(record, status, requestText, usage);
        check();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Once the ledger is gone the record was ended by cancel() before it
        // went, or, if the store closed under a question never stopped, it
        // stays "pending" on disk and reads as "unknown" next time.
        if (pending && m_ledger) {
            QString status = m_stopped ? QStringLiteral("cancelled") : QStringLiteral("unknown");
            // Every argument named: GCC 12 destroys temporaries of a co_await
            // expression (defaults and ?: results included) twice.
            QString noRequestId;
            std::optional<Json> noUsage;
            co_await m_ledger->finish(record, std::move(status), std::move(noRequestId), std::move(noUsage));
        }
        std::rethrow_exception(failure);
    }
    co_return answer;
}

QCoro::Task<Json> ReadingService::generate(QString systemPrompt, QString userText, QString costLabel)
{
    Json body = Json::object();
    body["model"] = "qwen3.6-plus";
    body["enable_thinking"] = false;
    body["temperature"] = 0.1;
    body["max_tokens"] = 2600;
    body["response_format"] = Json{{"type", "json_object"}};
    Json messages = Json::array();
    messages.push_back(Json{{"role", "system"}, {"content", jsonText(systemPrompt)}});
    messages.push_back(Json{{"role", "user"}, {"content", jsonText(userText)}});
    body["messages"] = std::move(messages);

    const Json answer = co_await post(chatPath, std::move(body), std::move(costLabel));
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
        throw FormatError(QStringLiteral("服务返回格式异常"));
    }
    const Json& choice = (*choices)[0];
    const auto reason = choice.find("finish_reason");
    if (reason != choice.end() && reason->is_string() && reason->get<std::string>() == "length") {
        throw UserError(QStringLiteral("回答超出长度，请缩小问题范围后重试。"));
    }
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) throw FormatError(QStringLiteral("服务返回格式异常"));
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) throw FormatError(QStringLiteral("服务返回格式异常"));
    Json written = parseJson(QByteArray::fromStdString(content->get<std::string>()));
    if (!written.is_object()) throw FormatError(QStringLiteral("服务返回格式异常"));
    co_return written;
}

} // namespace kelvora
