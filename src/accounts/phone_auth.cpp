/*
 * Keeps the phone sign-in state as one JSON object held in memory and kept in the protected store
 * under the "phone-account" folder, and talks to the managed service through the HTTP client.
 * initialize() must run first to load that object. Each change to the session, the legacy owner or
 * the new-profile users is followed by save(), and verify, useNewProfile and claimLegacy put the
 * earlier value back when saving fails. request() is the one path for service calls: it adds the
 * bearer token and turns timeouts, unreadable bodies and non-200 answers into errors. The profile
 * directory and the legacy choice are read from the same object.
 */
#include "accounts/phone_auth.h"

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/flag_scope.h"
#include "core/wire_paths.h"
#include "core/worker.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

namespace kelvora {
namespace {

// Copies the data root's own .json and .dpapi files (not its folders) into
// the backup folder.
void backUpLegacy(QString dataRoot, QString backup)
{
    // The backup folder is created even when no file in the root matches.
    files::ensureDirectory(backup);
    const QFileInfoList entries = QDir(dataRoot).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Symbolic links are skipped, so only real files in the root itself are copied; hidden
        // ones are included by the QDir::Hidden filter.
        if (entry.isSymLink() || !(name.endsWith(QLatin1String(".json")) || name.endsWith(QLatin1String(".dpapi")))) {
            continue;
        }
        const QByteArray content = files::readAll(entry.filePath());
        // Each copy goes through a temporary name beside its target, for example library.json is
        // written via library.json.tmp in the backup folder.
        files::writeAtomically(QDir(backup).filePath(name), QDir(backup).filePath(name + QStringLiteral(".tmp")), content);
    }
}

// A plain function, so that onWorker can run the existence check off the calling thread.
bool existsNow(QString path) { return files::exists(path); }


} // namespace

// LocalAuth is given the same root; the session store sits in its "phone-account" folder and is
// read and written through `protection`.
PhoneAuth::PhoneAuth(QString dataRoot, TimerSource& timers, QObject* parent, DataProtection& protection)
    : LocalAuth(dataRoot, parent),
      m_dataRoot(dataRoot),
      m_store(QDir(dataRoot).filePath(QStringLiteral("phone-account")), protection),
      m_client(timers)
{
}

bool PhoneAuth::validUserId(const QString& id)
{
    // Anchored at the very end: "$" alone lets a final line break through.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    // The whole id must be exactly 32 lowercase hex characters; an uppercase letter or a 31- or
    // 33-character id fails.
    return pattern.match(id).hasMatch();
}

QCoro::Task<void> PhoneAuth::initialize()
{
    // The QPointer shows whether this object was destroyed while the read was awaited, after which
    // none of its members may be touched.
    const QPointer<PhoneAuth> self(this);
    const std::optional<QString> text = co_await m_store.read();
    if (!self) co_return;
    // Nothing stored yet: the state starts as an empty object, which means signed out.
    if (!text) {
        m_state = Json::object();
        co_return;
    }
    Json state = parseJson(text->toUtf8());
    // A top-level value that is not an object is refused, and m_state keeps whatever it held
    // before.
    if (!state.is_object()) throw UserError(unreadableState);
    const auto session = state.find("session");
    // A stored session needs a string userId that passes validUserId and a numeric expiresAt;
    // anything less refuses the whole file rather than loading part of it. Other session keys are
    // not checked here.
    if (session != state.end()) {
        const bool valid = session->is_object() && session->contains("userId") && (*session)["userId"].is_string()
            && validUserId(fromJsonText((*session)["userId"])) && session->contains("expiresAt")
            && (*session)["expiresAt"].is_number();
        if (!valid) throw UserError(unreadableState);
    }
    // The state is replaced only after every check has passed.
    m_state = std::move(state);
}

QCoro::Task<void> PhoneAuth::save()
{
    // The whole object is serialized on each save, so every write carries all keys, not just the
    // one that changed.
    QString text = QString::fromUtf8(dumpJson(m_state));
    co_await m_store.write(std::move(text));
}

std::optional<Json> PhoneAuth::session() const
{
    const auto it = m_state.find("session");
    // A missing or non-object session gives no value; otherwise the session object is returned by
    // value.
    if (it == m_state.end() || !it->is_object()) return std::nullopt;
    return *it;
}

QString PhoneAuth::sessionText(const char* key) const
{
    const auto it = m_state.find("session");
    // Without a session the answer is an empty string.
    return it == m_state.end() ? QString() : stringOrEmpty(*it, key);
}

QString PhoneAuth::phone() const { return sessionText("phone"); }
QString PhoneAuth::userId() const { return sessionText("userId"); }
QString PhoneAuth::token() const { return sessionText("token"); }

bool PhoneAuth::authenticated() const
{
    const auto it = m_state.find("session");
    if (it == m_state.end() || !it->is_object()) return false;
    const auto expires = it->find("expiresAt");
    if (expires == it->end() || !expires->is_number()) return false;
    // expiresAt is taken as seconds since the epoch and floored, while now is cut to whole
    // seconds. For example, expiresAt 1000.7 gives 1000: at 999.9 s now is 999, so the user is
    // signed in; from 1000 s on they are not.
    const double expiry = std::floor(expires->get<double>());
    const qint64 nowSeconds = appClock().now().microsSinceEpoch() / 1'000'000;
    return static_cast<double>(nowSeconds) < expiry;
}

HttpHeaders PhoneAuth::headers(const QString& token) const
{
    // With an empty token the header is "Bearer " followed by nothing.
    return {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
            {QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
}

QCoro::Task<Json> PhoneAuth::request(QString path, Json body, bool get)
{
    const QPointer<PhoneAuth> self(this);
    // The path is appended to the service base URL as plain text.
    const QUrl url(Endpoints::current().managedServiceUrl + path);
    // The token is read when the call is made, so a call made while signed out carries an empty
    // bearer.
    HttpHeaders sent = headers(token());
    HttpResponse response;
    try {
        if (get) {
            response = co_await m_client.get(url, std::move(sent), requestDeadline);
        } else {
            QByteArray encoded = dumpJson(body);
            response = co_await m_client.post(url, std::move(sent), std::move(encoded), requestDeadline);
        }
    } catch (const TimeoutError&) {
        // Only a timeout is turned into NetworkError(timedOut); any other failure from the client
        // passes through unchanged.
        throw NetworkError(timedOut);
    }
    Json answer;
    try {
        // An unreadable body becomes badAnswer before the status is looked at, so a 401 with a
        // body that is not JSON does not sign the user out.
        answer = parseJson(response.body);
    } catch (const FormatError&) {
        throw UserError(badAnswer);
    }
    if (!answer.is_object()) throw FormatError(QStringLiteral("服务的回答不是 JSON 对象。"));
    // If this object went away during the call, the caller gets the closed-client error and no
    // state is touched.
    if (!self) throw NetworkError(HttpClient::closedMessage);
    const auto error = answer.find("error");
    // The service's own error text is used only when it is a string that is not blank; otherwise
    // the generic unavailable text is used.
    const QString serviceText = error != answer.end() && error->is_string() && !fromJsonText(*error).trimmed().isEmpty()
        ? fromJsonText(*error)
        : unavailable;
    if (response.status == 401) {
        // The service no longer knows this session: the user is signed out,
        // in memory at once and the listeners told, even when the file
        // keeps the old session because saving failed.
        m_state.erase("session");
        // Save failures are collected rather than thrown, so that changed() still goes out before
        // any error.
        QString saveFailure;
        try {
            co_await save();
        } catch (const UserError& e) {
            saveFailure = e.text();
        } catch (...) {
            saveFailure = signedOutNotSaved;
        }
        if (self) Q_EMIT changed();
        // When saving succeeded, control falls through to the final throw with the service text
        // alone.
        if (!saveFailure.isEmpty()) throw UserError(serviceText + saveFailure);
    }
    // Only status 200 is success; any other status, 401 included, ends with the service's text as
    // a UserError.
    if (response.status == 200) co_return answer;
    throw UserError(serviceText);
}

QCoro::Task<QString> PhoneAuth::sendCode(QString phone)
{
    QString path = QString::fromLatin1(serviceRoute::sms);
    Json body = Json{{"phone", jsonText(phone)}};
    const Json answer = co_await request(std::move(path), std::move(body), false);
    const auto id = answer.find("requestId");
    // verify() later needs the returned requestId, so an answer without a string one is refused.
    if (id == answer.end() || !id->is_string()) throw UserError(badAnswer);
    co_return fromJsonText(*id);
}

QCoro::Task<void> PhoneAuth::verify(QString requestId, QString code, bool consent)
{
    // A second verify while one is still running is refused with signingIn.
    if (m_signingIn) throw UserError(signingIn);
    const QPointer<PhoneAuth> self(this);
    const FlagScope running(this, m_signingIn);
    Json body = Json::object();
    body["requestId"] = jsonText(requestId);
    body["code"] = jsonText(code);
    // Consent is sent as a JSON boolean.
    body["consent"] = consent;
    QString path = QString::fromLatin1(serviceRoute::login);
    Json answer = co_await request(std::move(path), std::move(body), false);
    if (!self) co_return;
    const auto id = answer.find("userId");
    const auto expires = answer.find("expiresAt");
    const auto token = answer.find("token");
    // Only userId, expiresAt and token are checked; on failure the state is left as it was.
    if (id == answer.end() || !id->is_string() || !validUserId(fromJsonText(*id)) || expires == answer.end()
        || !expires->is_number() || token == answer.end() || !token->is_string()) {
        throw UserError(badLogin);
    }
    const auto previous = m_state.find("session");
    // The previous session is copied so that a failed save can put it back.
    std::optional<Json> before = previous != m_state.end() ? std::optional<Json>(*previous) : std::nullopt;
    // The whole answer becomes the session, so any extra fields it carries are stored as well.
    m_state["session"] = std::move(answer);
    try {
        co_await save();
    } catch (...) {
        if (self) {
            if (before) {
                m_state["session"] = std::move(*before);
            } else {
                m_state.erase("session");
            }
        }
        // No changed() is sent when the new session could not be saved.
        throw;
    }
    if (self) Q_EMIT changed();
}

QCoro::Task<void> PhoneAuth::checkOnline()
{
    // When there is no session, or it has expired, the service is not asked. Otherwise a 401 signs
    // the user out inside request(), and any other UserError still reaches the caller.
    if (!authenticated()) co_return;
    try {
        QString path = QString::fromLatin1(serviceRoute::me);
        Json noBody = Json::object();
        co_await request(std::move(path), std::move(noBody), true);
    } catch (const NetworkError&) {
        // Offline: a signed-in user may still start and read.
    }
}

QCoro::Task<void> PhoneAuth::signOut()
{
    const QPointer<PhoneAuth> self(this);
    // The token is kept before the session is erased, so the logout call can still be sent with
    // it.
    const QString kept = token();
    m_state.erase("session");
    // The local sign-out is saved and announced before the service is told, so it does not wait on
    // the network.
    co_await save();
    if (!self) co_return;
    Q_EMIT changed();
    if (kept.isEmpty()) co_return;
    try {
        const QUrl url(Endpoints::current().managedServiceUrl + QString::fromLatin1(serviceRoute::logout));
        HttpHeaders sent = headers(kept);
        QByteArray empty = QByteArrayLiteral("{}");
        // The service is told within logoutDeadline (8 s), with "{}" as the body, and its answer
        // is ignored.
        co_await m_client.post(url, std::move(sent), std::move(empty), logoutDeadline);
    } catch (...) {
        // The session is gone here whatever the service answers.
    }
}

QString PhoneAuth::profileDirectory() const
{
    const QString id = userId();
    // An expired session or an id that fails validUserId gives signInFirst.
    if (!authenticated() || !validUserId(id)) throw UserError(signInFirst);
    const auto owner = m_state.find("legacyOwner");
    // The user who claimed the old library uses the data root itself.
    if (owner != m_state.end() && owner->is_string() && fromJsonText(*owner) == id) return m_dataRoot;
    // Every other user gets profiles/<id>, which is created when it is asked for; because the id
    // is 32 hex characters, it is a single path segment.
    const QString directory = m_dataRoot + QStringLiteral("/profiles/") + id;
    files::ensureDirectory(directory);
    return directory;
}

bool PhoneAuth::hasLegacy() const
{
    return files::exists(m_dataRoot + QStringLiteral("/account.json"))
        || files::exists(m_dataRoot + QStringLiteral("/library.json"));
}

bool PhoneAuth::needsLegacyChoice() const
{
    // The choice is asked only when the user is signed in, legacy files exist, no owner is
    // recorded (a null owner counts as none) and this user has not already chosen a new profile.
    if (!authenticated() || !hasLegacy()) return false;
    const auto owner = m_state.find("legacyOwner");
    if (owner != m_state.end() && !owner->is_null()) return false;
    const auto users = m_state.find("newProfileUsers");
    if (users != m_state.end() && users->is_array()) {
        for (const Json& user : *users) {
            if (user.is_string() && fromJsonText(user) == userId()) return false;
        }
    }
    return true;
}

QCoro::Task<void> PhoneAuth::useNewProfile()
{
    const QPointer<PhoneAuth> self(this);
    const auto previous = m_state.find("newProfileUsers");
    std::optional<Json> before = previous != m_state.end() ? std::optional<Json>(*previous) : std::nullopt;
    // A missing or non-array value is replaced by an empty array, while `before` keeps the old
    // value for a restore.
    if (!m_state.contains("newProfileUsers") || !m_state["newProfileUsers"].is_array()) {
        m_state["newProfileUsers"] = Json::array();
    }
    m_state["newProfileUsers"].push_back(jsonText(userId()));
    try {
        co_await save();
    } catch (...) {
        // Memory and file agree again: the choice is asked for next time.
        if (self) {
            if (before) {
                m_state["newProfileUsers"] = std::move(*before);
            } else {
                m_state.erase("newProfileUsers");
            }
        }
        throw;
    }
}

QCoro::Task<void> PhoneAuth::claimLegacy(QString password)
{
    const QPointer<PhoneAuth> self(this);
    const auto owner = m_state.find("legacyOwner");
    // A claim is refused when the user is signed out or any owner is already recorded.
    if (!authenticated() || (owner != m_state.end() && !owner->is_null())) throw UserError(claimRefused);
    QString recordPath = m_dataRoot + QStringLiteral("/account.json");
    // Only account.json counts here, although hasLegacy() also accepts library.json alone.
    if (!co_await onWorker(nullptr, &existsNow, std::move(recordPath))) throw UserError(noLegacyRecord);

    // A separate LocalAuth on the same root reads the old record, and the password is checked for
    // the user "admin".
    LocalAuth legacy(m_dataRoot);
    co_await legacy.initialize();
    QString admin = QStringLiteral("admin");
    if (!co_await legacy.login(std::move(admin), std::move(password))) throw UserError(wrongLegacyPassword);
    if (!self) co_return;

    // The backup folder is named after the current time in microseconds, so each claim gets a
    // folder of its own.
    QString backup = m_dataRoot + QStringLiteral("/migration-backups/") + QString::number(appClock().nowMicros());
    QString root = m_dataRoot;
    // The files are copied before ownership is recorded, so a failed backup leaves no owner set.
    co_await onWorker(nullptr, &backUpLegacy, std::move(root), std::move(backup));
    if (!self) co_return;
    m_state["legacyOwner"] = jsonText(userId());
    try {
        co_await save();
    } catch (...) {
        // A failed save removes the owner again and rethrows; no changed() is sent on either path.
        if (self) m_state.erase("legacyOwner");
        throw;
    }
}

} // namespace kelvora
