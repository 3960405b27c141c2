/*
 * Sends import requests either through the managed cloud service or directly to the provider with
 * the user's own key, and turns the answers into data or errors. request picks the route from the
 * settings, and the lookup and job helpers build on it. upload uses a separate client for lease
 * addresses. Direct parse and embedding calls open a cost-ledger record, closed as returned or
 * unknown. ImportRejected marks definite refusals; other failures are UserErrors.
 */
#include "imports/import_api.h"

#include "answering/cloud_service.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/file_names.h"
#include "core/wire_paths.h"
#include "costs/cost_ledger.h"

#include <QUrlQuery>

namespace kelvora {
namespace {

// Statuses with which the provider certainly did not carry a request out.
bool definiteRefusal(int status)
{
    // Other non-200 statuses, such as 500 or 502, may still have been carried out, so callers get
    // a plain UserError for them rather than ImportRejected.
    switch (status) {
    case 400: case 401: case 403: case 404: case 413: case 415: case 422: case 429:
        return true;
    default:
        return false;
    }
}

QString fieldText(const Json& obj, const char* key)
{
    // A missing key gives an empty string; any present value goes through jsonValueText whatever
    // its JSON type.
    const auto it = obj.find(key);
    return it == obj.end() ? QString() : jsonValueText(*it);
}

// The checks of an answer with status 200, in the provider's own order; a
// refusal names the answer's code.
void requireAccepted(const Json& answer)
{
    // An empty code makes the refusal name the answer's own code field, or a fixed unknown-status
    // text when that field is absent or null.
    const auto refuse = [&answer](QString code) {
        if (code.isEmpty()) {
            const auto it = answer.find("code");
            code = (it != answer.end() && !it->is_null()) ? jsonValueText(*it) : QStringLiteral("未知状态");
        }
        throw ImportRejected(QStringLiteral("百炼未接受请求（%1），请检查设置后重试。").arg(code));
    };
    if (!answer.is_object()) refuse(QStringLiteral("格式错误"));
    const auto success = answer.find("success");
    // Each check fires only when its field is present with the type shown, so an answer carrying
    // none of them, such as {"data":{}}, passes.
    if (success != answer.end() && success->is_boolean() && !success->get<bool>()) refuse({});
    const auto code = answer.find("code");
    // Absent or null passes; any other value than the string "Success" refuses, including a
    // number.
    if (code != answer.end() && !code->is_null() && !(code->is_string() && code->get<std::string>() == "Success")) {
        refuse({});
    }
    const auto statusCode = answer.find("status_code");
    // Compared as a number, so 200.0 passes while the string "200" refuses.
    if (statusCode != answer.end() && !statusCode->is_null()
        && !(statusCode->is_number() && statusCode->get<double>() == 200)) {
        refuse({});
    }
    const auto status = answer.find("status");
    // A numeric status must equal 200; as text, only "FAILED" refuses. Other types pass.
    if (status != answer.end() && status->is_number() && status->get<double>() != 200) refuse({});
    if (status != answer.end() && status->is_string() && status->get<std::string>() == "FAILED") refuse({});
}

QString ledgerKind(const QString& path)
{
    // Only file parsing and index-job creation get a ledger record; an empty kind skips it.
    if (path.endsWith(QLatin1String("/addFile"))) return QStringLiteral("parse");
    if (path.endsWith(QLatin1String("/job/create"))) return QStringLiteral("embedding");
    return {};
}

} // namespace

ImportApi::ImportApi(ConnectionSettings settings, TimerSource& timers)
    : m_settings(std::move(settings)), m_client(timers), m_uploadClient(timers)
{
}

ImportApi::~ImportApi() = default;

void ImportApi::close()
{
    m_client.close();
    m_uploadClient.close();
}

QCoro::Task<Json> ImportApi::request(QString path, Json body, bool get)
{
    // Managed requests ignore get: the proxy body is always sent.
    if (m_settings.managed()) co_return co_await requestManaged(std::move(path), std::move(body));
    co_return co_await requestOwn(std::move(path), std::move(body), get);
}

QCoro::Task<Json> ImportApi::requestManaged(QString path, Json body)
{
    // The provider path, body and operation travel together in one proxy body. Only the answer's
    // data object is returned, and a missing one is a UserError.
    Json proxy = Json::object();
    proxy["path"] = jsonText(path);
    proxy["body"] = std::move(body);
    proxy["operation"] = jsonText(operation);
    CloudService cloud(m_settings, m_client);
    QString proxyPath = QString::fromLatin1(serviceRoute::proxy);
    std::optional<Json> proxyBody = std::move(proxy);
    const Json answer = co_await cloud.request(std::move(proxyPath), std::move(proxyBody));
    const auto data = answer.find("data");
    if (data == answer.end() || !data->is_object()) throw UserError(managedMissingData);
    co_return *data;
}

QCoro::Task<Json> ImportApi::requestOwn(QString path, Json body, bool get)
{
    const QString baseText = m_settings.value(ConnectionSettings::baseUrl);
    const QString key = m_settings.value(ConnectionSettings::apiKey);
    // StrictMode rejects malformed base text. Only https bases within the model domain suffix,
    // with a non-empty key, pass.
    const QUrl base(baseText, QUrl::StrictMode);
    if (!base.isValid() || base.scheme() != QLatin1String("https")
        || !hostWithin(base.host(), Endpoints::current().modelDomainSuffix) || key.isEmpty()) {
        throw UserError(invalidConnection);
    }
    // An absolute path replaces whatever path the base address has.
    QUrl url = base.resolved(QUrl(path));
    if (get) {
        QUrlQuery query;
        // For a GET, each top-level body field becomes a query item of its value's text.
        for (auto it = body.begin(); it != body.end(); ++it) {
            query.addQueryItem(QString::fromStdString(it.key()), jsonValueText(it.value()));
        }
        url.setQuery(query);
    }
    HttpHeaders headers;
    headers.append({QByteArrayLiteral("Authorization"), "Bearer " + key.toUtf8()});
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});

    const QString kind = ledgerKind(path);
    std::optional<CostEvent> record;
    // The record opens before the request is sent, and only with a ledger attached. Every later
    // failure then still closes it.
    if (!kind.isEmpty() && ledger != nullptr) {
        QString label = (kind == QLatin1String("parse") ? QStringLiteral("解析") : QStringLiteral("构建索引"))
                        + QStringLiteral(" · ") + title;
        QString recordKind = kind;
        QString recordOperation = operation;
        QString noModel;
        record = co_await ledger->begin(baseText, std::move(recordKind), std::move(label), std::move(recordOperation),
                                        std::move(noModel));
    }

    std::exception_ptr failure;
    Json data;
    try {
        HttpResponse response;
        if (get) {
            response = co_await m_client.get(url, std::move(headers), requestDeadline);
        } else {
            QByteArray encoded = dumpJson(body);
            response = co_await m_client.post(url, std::move(headers), std::move(encoded), requestDeadline);
        }
        // Only exactly 200 counts as success; any other 2xx falls to the plain UserError branch.
        if (response.status == 200) {
            const Json answer = parseJson(response.body);
            requireAccepted(answer);
            const auto found = answer.find("data");
            if (found == answer.end() || !found->is_object()) throw UserError(missingData);
            data = *found;
            if (record) {
                // Takes request_id when present, else requestId; neither present gives an empty
                // id.
                QString requestId = answer.contains("request_id") ? fieldText(answer, "request_id")
                                                                  : fieldText(answer, "requestId");
                QString returned = QStringLiteral("returned");
                std::optional<Json> noUsage;
                const CostEvent opened = *record;
                // The record is cleared before finish is awaited, so a throwing finish does not
                // lead the failure path to close it a second time.
                record.reset();
                co_await ledger->finish(opened, std::move(returned), std::move(requestId), std::move(noUsage));
            }
        } else if (definiteRefusal(response.status)) {
            throw ImportRejected(
                QStringLiteral("百炼未接受请求（%1），请检查连接、权限或余额后重试。").arg(response.status));
        } else {
            throw UserError(QStringLiteral("百炼请求失败（%1），请检查连接、权限或余额后重试。").arg(response.status));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A refused answer, missing data or a transport error closes an open record as unknown, then
    // rethrows the original exception.
    if (failure) {
        if (record) {
            QString unknown = QStringLiteral("unknown");
            QString noRequestId;
            std::optional<Json> noUsage;
            const CostEvent opened = *record;
            co_await ledger->finish(opened, std::move(unknown), std::move(noRequestId), std::move(noUsage));
        }
        std::rethrow_exception(failure);
    }
    co_return data;
}

QCoro::Task<void> ImportApi::upload(Json param, QString file, std::function<void(qint64)> progress)
{
    // A lease that is not an object, or has no url, gives an empty address, which fails the checks
    // below.
    const QString address = param.is_object() ? fieldText(param, "url") : QString();
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")
        || !hostBelowDomain(url.host(), Endpoints::current().cloudDomainSuffix)) {
        throw UserError(invalidUploadAddress);
    }
    HttpHeaders headers;
    const auto given = param.is_object() ? param.find("headers") : param.end();
    if (given != param.end() && given->is_object()) {
        for (auto it = given->begin(); it != given->end(); ++it) {
            const QByteArray name = QByteArray::fromStdString(it.key());
            // The exchange states the length and the host itself.
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 || name.compare("Host", Qt::CaseInsensitive) == 0) {
                continue;
            }
            headers.append({name, jsonValueText(it.value()).toUtf8()});
        }
    }
    // Adapts the client's (sent, total) callback to the caller's sent-only one; a null progress is
    // skipped.
    std::function<void(qint64, qint64)> report = [progress](qint64 sent, qint64) {
        if (progress) progress(sent);
    };
    const HttpClient::UploadLimits limits{uploadConnect, uploadSend, uploadAnswer};
    const HttpResponse response =
        co_await m_uploadClient.putFile(url, std::move(headers), std::move(file), std::move(report), limits);
    // Any 2xx status accepts the upload, unlike requests, which need exactly 200.
    if (response.status < 200 || response.status > 299) {
        throw UserError(QStringLiteral("文件解析失败（%1），可重试。").arg(response.status));
    }
}

QCoro::Task<Json> ImportApi::submit(QString indexId, QString fileId)
{
    // Creates an index job for one data-centre document, split by length into chunks of size 1600
    // overlapping by 160, with headers off.
    Json body = Json::object();
    body["indexId"] = jsonText(indexId);
    body["sourceType"] = "DATA_CENTER_FILE";
    body["docIds"] = Json::array({jsonText(fileId)});
    body["chunkMode"] = "length";
    body["chunkSize"] = 1600;
    body["overlapSize"] = 160;
    body["enableHeaders"] = false;
    QString path = jobCreatePath;
    co_return co_await request(std::move(path), std::move(body), false);
}

QCoro::Task<std::optional<Json>> ImportApi::findIndexed(QString indexId, QString fileId)
{
    // The managed route looks the file up by id alone; a null or missing row means not indexed.
    if (m_settings.managed()) co_return co_await findIndexedManaged(std::move(fileId));
    co_return co_await findIndexedOwn(std::move(indexId), std::move(fileId));
}

QCoro::Task<std::optional<Json>> ImportApi::findIndexedManaged(QString fileId)
{
    CloudService cloud(m_settings, m_client);
    QString path = QString::fromLatin1(serviceRoute::indexed);
    std::optional<Json> body = Json{{"fileId", jsonText(fileId)}};
    const Json answer = co_await cloud.request(std::move(path), std::move(body));
    const auto row = answer.find("row");
    if (row == answer.end() || row->is_null()) co_return std::nullopt;
    co_return *row;
}

QCoro::Task<std::optional<Json>> ImportApi::findIndexedOwn(QString indexId, QString fileId)
{
    constexpr int pageSize = 10;
    // With 10 rows a page, at most 10000 pages, 100000 rows, are searched before tooManyIndexFiles
    // is thrown.
    for (int page = 1; page <= 10000; ++page) {
        Json body = Json::object();
        body["indexId"] = jsonText(indexId);
        body["pageNumber"] = page;
        body["pageSize"] = pageSize;
        QString path = indexListPath;
        const Json data = co_await request(std::move(path), std::move(body), false);
        const auto rowsIt = data.find("rows");
        const Json rows = (rowsIt != data.end() && rowsIt->is_array()) ? *rowsIt : Json::array();
        for (const Json& row : rows) {
            if (row.is_object() && row.contains("doc_id") && jsonValueText(row.at("doc_id")) == fileId) co_return row;
        }
        // An empty page ends the search. Otherwise page × 10 reaching total_count ends it: a total
        // of 23 stops after page 3 (30 ≥ 23). Without total_count the page's own row count stands
        // in, which ends the search after a page of at most 10 rows.
        if (rows.empty()) co_return std::nullopt;
        const auto totalIt = data.find("total_count");
        const double total = (totalIt != data.end() && totalIt->is_number()) ? totalIt->get<double>()
                                                                             : static_cast<double>(rows.size());
        if (static_cast<double>(page) * pageSize >= total) co_return std::nullopt;
    }
    throw UserError(tooManyIndexFiles);
}

QCoro::Task<QString> ImportApi::defaultCategory()
{
    std::optional<QString> token;
    // Pages through categories, 100 at a time, until one has isDefault exactly true.
    for (;;) {
        Json body = Json::object();
        body["type"] = "UNSTRUCTURED";
        body["maxResult"] = 100;
        if (token) body["nextToken"] = jsonText(*token);
        QString path = listCategoryPath;
        const Json data = co_await request(std::move(path), std::move(body), false);
        const auto list = data.find("categoryList");
        if (list != data.end() && list->is_array()) {
            for (const Json& entry : *list) {
                if (entry.is_object() && isExactlyTrue(entry, "isDefault")) {
                    const QString id = fieldText(entry, "categoryId");
                    if (id.isEmpty()) throw UserError(noDefaultCategory);
                    co_return id;
                }
            }
        }
        // A page without hasNext exactly true ends the search with noDefaultCategory. An empty or
        // repeated nextToken throws categoryPagingStuck rather than asking for the same page
        // again.
        if (!isExactlyTrue(data, "hasNext")) throw UserError(noDefaultCategory);
        const QString next = fieldText(data, "nextToken");
        if (next.isEmpty() || (token && next == *token)) throw UserError(categoryPagingStuck);
        token = next;
    }
}

QCoro::Task<std::optional<QString>> ImportApi::findRegistered(QString cloudName)
{
    const QString category = co_await defaultCategory();
    Json body = Json::object();
    body["categoryId"] = jsonText(category);
    // The listing is filtered by the name without its extension and capped at 20 entries; the
    // exact match is made locally.
    body["fileName"] = jsonText(fileNames::withoutExtension(cloudName));
    body["maxResult"] = 20;
    QString path = listFilePath;
    const Json data = co_await request(std::move(path), std::move(body), false);
    const auto list = data.find("fileList");
    if (list == data.end() || !list->is_array()) co_return std::nullopt;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const QString name = fieldText(entry, "fileName");
        // An entry matches when fileName equals cloudName, or when fileName plus "." plus fileType
        // does: "book" with type "md" matches "book.md".
        if (name == cloudName || name + QLatin1Char('.') + fieldText(entry, "fileType") == cloudName) {
            co_return fieldText(entry, "fileId");
        }
    }
    co_return std::nullopt;
}

} // namespace kelvora
