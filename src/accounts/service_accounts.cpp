/*
 * Turns the managed service's JSON into profile and account records, formats limits and counts for
 * display, and reads limits the administrator types. load() fetches the profile and, only when
 * that profile says admin, the user list. change() posts one account's JSON body. Both reach the
 * service through connection(), which builds a Connection (a copy of the settings, an HttpClient
 * and a CloudService) on first use and keeps it for later calls. The coroutines take the
 * shared_ptr by value, so a request in flight keeps its connection alive even if the
 * ServiceAccounts object is destroyed meanwhile.
 */
#include "accounts/service_accounts.h"

#include "answering/cloud_service.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/wire_paths.h"

namespace kelvora {
namespace {

// A missing key yields JSON null; limitText then shows "不限" and countText shows "0" for it.
Json fieldOrNull(const Json& obj, const char* key)
{
    const auto it = obj.find(key);
    return it == obj.end() ? Json() : *it;
}

} // namespace

ServiceProfile ServiceProfile::fromJson(const Json& answer)
{
    ServiceProfile profile;
    profile.enabled = isExactlyTrue(answer, "enabled");
    profile.admin = isExactlyTrue(answer, "admin");
    profile.questionsUsed = fieldOrNull(answer, "questionsUsed");
    profile.questionLimit = fieldOrNull(answer, "questionLimit");
    profile.booksUsed = fieldOrNull(answer, "booksUsed");
    profile.bookLimit = fieldOrNull(answer, "bookLimit");
    return profile;
}

ServiceAccount ServiceAccount::fromJson(const Json& row)
{
    // Throws before any field is read, so inside loadWith's loop one non-object row ends the whole
    // load instead of being skipped.
    requireObject(row, "users");
    ServiceAccount account;
    account.userId = fieldOrNull(row, "userId");
    account.phone = stringOrEmpty(row, "phone");
    account.admin = isExactlyTrue(row, "admin");
    const Json enabled = fieldOrNull(row, "enabled");
    // Accepts either JSON true or the integer 1: 1 or true gives enabled, while 0, "1", "true" or
    // a missing key give disabled.
    account.enabled = (enabled.is_boolean() && enabled.get<bool>()) ||
                      (enabled.is_number_integer() && enabled.get<qint64>() == 1);
    account.questionsUsed = fieldOrNull(row, "questionsUsed");
    account.questionLimit = fieldOrNull(row, "questionLimit");
    account.booksUsed = fieldOrNull(row, "booksUsed");
    account.bookLimit = fieldOrNull(row, "bookLimit");
    return account;
}

QString limitText(const Json& limit)
{
    return limit.is_null() ? QStringLiteral("不限") : QString::fromUtf8(dumpJson(limit));
}

QString countText(const Json& used) { return used.is_null() ? QStringLiteral("0") : QString::fromUtf8(dumpJson(used)); }

Json AccountChange::toJson() const
{
    // An empty optional is sent as JSON null, the same value limitText shows as "不限".
    const auto limit = [](const std::optional<qint64>& value) { return value ? Json(*value) : Json(); };
    Json body = Json::object();
    body["userId"] = userId;
    body["enabled"] = enabled;
    body["questionLimit"] = limit(questionLimit);
    body["bookLimit"] = limit(bookLimit);
    return body;
}

// The outer optional tells valid from invalid, and the inner one tells a limit from no limit. For
// example, "  42 " gives 42, "" or "   " gives no limit, and "-1", "4.5" or "1000001" give
// std::nullopt.
std::optional<std::optional<qint64>> readLimitField(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::optional<qint64>();
    // The digit scan comes before toLongLong, so a leading sign or any non-ASCII digit is refused
    // here.
    for (const QChar c : trimmed) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // The !ok check catches a digit string too long for qint64, such as 25 nines, and the range
    // check catches 1000001.
    if (!ok || value > maxDailyLimit) return std::nullopt;
    return std::optional<qint64>(value);
}

struct ServiceAccounts::Connection {
    Connection(ConnectionSettings s, TimerSource& timers) : settings(std::move(s)), client(timers) {}
    ConnectionSettings settings;
    HttpClient client;
    // Members are built in the order they are declared, so service is constructed only after
    // settings and client already exist.
    CloudService service{settings, client};
};

ServiceAccounts::ServiceAccounts(ConnectionSettings settings, TimerSource& timers)
    : m_settings(std::move(settings)), m_timers(timers)
{
}

ServiceAccounts::~ServiceAccounts() { close(); }

// close() does not reset m_connection, so calls made after close() get the same object back rather
// than a fresh one.
std::shared_ptr<ServiceAccounts::Connection> ServiceAccounts::connection()
{
    if (!m_connection) m_connection = std::make_shared<Connection>(m_settings, m_timers);
    return m_connection;
}

void ServiceAccounts::close()
{
    if (m_connection) m_connection->client.close();
}

QCoro::Task<ServiceAccounts::State> ServiceAccounts::load() { return loadWith(connection()); }

QCoro::Task<void> ServiceAccounts::change(AccountChange change) { return changeWith(connection(), change.toJson()); }

QCoro::Task<ServiceAccounts::State> ServiceAccounts::loadWith(std::shared_ptr<Connection> connection)
{
    State state;
    QString profilePath = QString::fromLatin1(serviceRoute::profile);
    std::optional<Json> noBody;
    // The third argument true makes this a GET, so no body is sent.
    const Json profile = co_await connection->service.request(std::move(profilePath), std::move(noBody), true);
    state.profile = ServiceProfile::fromJson(profile);
    if (state.profile.admin) {
        QString usersPath = QString::fromLatin1(serviceRoute::adminUsers);
        std::optional<Json> none;
        const Json answer = co_await connection->service.request(std::move(usersPath), std::move(none), true);
        // requireArray checks that the answer holds a "users" array and throws otherwise.
        for (const Json& row : requireArray(answer, "users")) state.accounts.append(ServiceAccount::fromJson(row));
    }
    co_return state;
}

QCoro::Task<void> ServiceAccounts::changeWith(std::shared_ptr<Connection> connection, Json body)
{
    QString usersPath = QString::fromLatin1(serviceRoute::adminUsers);
    std::optional<Json> sent = std::move(body);
    // Without the get flag this is a POST. The answer's JSON is dropped, but a non-200 reply still
    // throws from request().
    co_await connection->service.request(std::move(usersPath), std::move(sent));
}

} // namespace kelvora
