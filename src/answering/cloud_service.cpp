/*
 * Talks to the managed service. request() sends either a GET or a JSON POST carrying the bearer
 * token from the settings, and returns the reply as JSON or throws a UserError. connect() reads
 * the profile and stores the knowledge-base id, the agent id and the admin flag in the settings,
 * where the answer pipeline later reads them.
 */
#include "answering/cloud_service.h"

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/wire_paths.h"

namespace kelvora {

QCoro::Task<Json> CloudService::request(QString path, std::optional<Json> body, bool get)
{
    const QUrl url(Endpoints::current().managedServiceUrl + path);
    const HttpHeaders headers = {
        {"Authorization", "Bearer " + m_settings.value(ConnectionSettings::serviceToken).toUtf8()},
        {"Content-Type", "application/json"}};
    HttpResponse response;
    if (get) {
        response = co_await m_client.get(url, headers, deadline);
    } else {
        // A POST with no body sends an empty JSON object.
        QByteArray encoded = dumpJson(body.value_or(Json::object()));
        response = co_await m_client.post(url, headers, std::move(encoded), deadline);
    }
    const Json answer = parseJson(response.body);
    // A reply that is not a JSON object fails with the generic message even when its status is
    // 200.
    if (!answer.is_object()) throw UserError(QStringLiteral("服务返回异常，请稍后重试。"));
    if (response.status == 200) co_return answer;
    const auto error = answer.find("error");
    // A refusal without words of its own still tells the user something.
    if (error != answer.end() && error->is_string() && !fromJsonText(*error).trimmed().isEmpty()) {
        throw UserError(fromJsonText(*error));
    }
    throw UserError(QStringLiteral("服务暂时不可用。"));
}

QCoro::Task<void> CloudService::connect()
{
    QString profilePath = QString::fromLatin1(serviceRoute::profile);
    std::optional<Json> noBody;
    const Json profile = co_await request(std::move(profilePath), std::move(noBody), true);
    const QString indexId = stringOrEmpty(profile, "indexId");
    const QString agentId = stringOrEmpty(profile, "agentId");
    // Both ids must be present before anything is stored, so a profile that is not ready leaves
    // the settings unchanged.
    if (indexId.isEmpty() || agentId.isEmpty()) {
        throw UserError(QStringLiteral("Kelvora服务尚未准备好，请联系维护人员。"));
    }
    const auto admin = profile.find("admin");
    m_settings.set(ConnectionSettings::knowledgeBaseId, indexId);
    m_settings.set(ConnectionSettings::retrievalAgentId, agentId);
    // The flag is stored as the text "true" only for JSON true; anything else, or a missing key,
    // stores "false".
    m_settings.set(ConnectionSettings::serviceAdmin,
                   (admin != profile.end() && admin->is_boolean() && admin->get<bool>()) ? QStringLiteral("true")
                                                                                         : QStringLiteral("false"));
}

} // namespace kelvora
