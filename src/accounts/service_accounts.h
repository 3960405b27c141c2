#pragma once

#include "core/json_fields.h"
#include "core/timer_source.h"
#include "storage/connection_settings.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kelvora {

// The signed-in account as the managed service's /profile tells it.
struct ServiceProfile {
    bool enabled = false;   // only the JSON value true counts
    bool admin = false;     // likewise
    Json questionsUsed, questionLimit, booksUsed, bookLimit;

    static ServiceProfile fromJson(const Json& answer);
};

// One account of the administrator's list (/admin/users).
struct ServiceAccount {
    Json userId;            // sent back unchanged with a change
    QString phone;
    bool admin = false;
    bool enabled = false;   // the JSON value true or the number 1
    Json questionsUsed, questionLimit, booksUsed, bookLimit;

    static ServiceAccount fromJson(const Json& row);   // throws FormatError
};

// A daily limit as shown: "不限" for none (null), else its JSON text.
QString limitText(const Json& limit);
// A count of today's use as shown: its JSON text ("0" when the service left it out).
QString countText(const Json& used);

// The change of one account that an administrator sends.
struct AccountChange {
    Json userId;
    bool enabled = false;
    std::optional<qint64> questionLimit;   // none: no limit
    std::optional<qint64> bookLimit;

    Json toJson() const;   // {"userId", "enabled", "questionLimit", "bookLimit"}
};

inline constexpr qint64 maxDailyLimit = 1000000;
inline const QString limitRangeMessage = QStringLiteral("请输入 0 至 1000000 的整数，或留空。");

// A limit typed by the administrator: empty (after trimming) is no limit;
// otherwise only ASCII digits making a whole number from 0 to 1,000,000 are
// taken (no sign, no fraction, no full-width digits). Invalid input reads
// as std::nullopt.
std::optional<std::optional<qint64>> readLimitField(const QString& text);

// The account pane's link to the managed service: a client of its own with
// the store's settings (whose SERVICE_TOKEN is the session's token), made
// the first time it is needed and closed with close().
class ServiceAccounts {
public:
    struct State {
        ServiceProfile profile;
        QList<ServiceAccount> accounts;   // empty unless the profile is an administrator's
    };

    explicit ServiceAccounts(ConnectionSettings settings, TimerSource& timers = TimerSource::system());
    ~ServiceAccounts();

    // /profile, and for an administrator /admin/users.
    QCoro::Task<State> load();
    // POST /admin/users with the change; the answer's content is not read.
    QCoro::Task<void> change(AccountChange change);
    void close();

private:
    struct Connection;
    std::shared_ptr<Connection> connection();
    static QCoro::Task<State> loadWith(std::shared_ptr<Connection> connection);
    static QCoro::Task<void> changeWith(std::shared_ptr<Connection> connection, Json body);

    ConnectionSettings m_settings;
    TimerSource& m_timers;
    std::shared_ptr<Connection> m_connection;
};

} // namespace kelvora
