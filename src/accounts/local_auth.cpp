/*
 * Keeps the legacy admin password record in account.json and checks logins against it. initialize
 * must run first: it reads and checks the record, or creates one from the environment's initial
 * password, and keeps it in m_record. login derives a PBKDF2 key on a worker and compares it with
 * the stored hash. It writes the new failure count and lock time through save, which replaces
 * m_record only once the write has returned.
 */
#include "accounts/local_auth.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/flag_scope.h"
#include "core/key_derivation.h"
#include "core/worker.h"

#include <QDir>
#include <QPointer>

namespace kelvora {
namespace {

QByteArray decodeBase64(const QString& text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding is strict, and the emptiness check adds one more case: invalid Base64, or a
    // non-empty text that decodes to nothing, becomes a FormatError.
    if (!decoded || text.isEmpty() != decoded.decoded.isEmpty()) {
        throw FormatError(QStringLiteral("Base64 文本无效。"));
    }
    return decoded.decoded;
}

// This is the slow part of every login: 600000 PBKDF2 iterations that produce 32 bytes, returned
// as Base64.
QString deriveNow(QString password, QString salt)
{
    return QString::fromLatin1(
        pbkdf2Sha256(password.toUtf8(), decodeBase64(salt), LocalAuth::iterations, LocalAuth::keyBytes).toBase64());
}

std::optional<QByteArray> readIfExists(QString path)
{
    // A missing file gives nullopt, which initialize takes as the signal to create a new record.
    if (!files::exists(path)) return std::nullopt;
    return files::readAll(path);
}

void writeRecord(QString path, QByteArray content)
{
    // The record goes through a sibling path ending in .tmp, handed to files::writeAtomically.
    files::writeAtomically(path, path + QStringLiteral(".tmp"), content);
}

void prepareDirectory(QString path) { files::ensureDirectory(path); }



} // namespace

LocalAuth::LocalAuth(QString directory, QObject* parent) : QObject(parent), m_directory(std::move(directory)) {}

QString LocalAuth::file() const { return QDir(m_directory).filePath(QStringLiteral("account.json")); }

QString LocalAuth::salt() { return QString::fromLatin1(secureRandomBytes(keyBytes).toBase64()); }

QCoro::Task<QString> LocalAuth::derive(QString password, QString salt)
{
    co_return co_await onWorker(nullptr, &deriveNow, std::move(password), std::move(salt));
}

// Both texts are decoded before their bytes are compared, so text that is not Base64 throws
// FormatError from here.
bool LocalAuth::equal(const QString& a, const QString& b) { return constantTimeEqual(decodeBase64(a), decodeBase64(b)); }

QCoro::Task<void> LocalAuth::initialize()
{
    const QPointer<LocalAuth> self(this);
    const QString directory = m_directory;
    const QString path = file();
    co_await onWorker(nullptr, &prepareDirectory, directory);
    const std::optional<QByteArray> stored = co_await onWorker(nullptr, &readIfExists, path);
    if (!self) co_return;
    if (!stored) {
        const QString initial = qEnvironmentVariable(initialPasswordVariable);
        // With no record and no initial password, nothing is created and the error reaches the
        // caller.
        if (initial.isEmpty()) throw UserError(noInitialPassword);
        Json record = Json::object();
        const QString newSalt = salt();
        record["algorithm"] = jsonText(algorithm);
        record["salt"] = jsonText(newSalt);
        QString password = initial;
        QString saltText = newSalt;
        const QString hash = co_await derive(std::move(password), std::move(saltText));
        record["hash"] = jsonText(hash);
        record["initial"] = true;
        record["failures"] = 0;
        if (!self) co_return;
        co_await save(std::move(record));
        co_return;
    }
    const Json record = parseJson(*stored);
    if (!record.is_object()) throw UserError(unreadableMessage);
    if (stringOrEmpty(record, "algorithm") != algorithm) throw UserError(unreadableMessage);
    const auto salt = record.find("salt");
    const auto hash = record.find("hash");
    if (salt == record.end() || !salt->is_string() || hash == record.end() || !hash->is_string()) {
        throw UserError(unreadableMessage);
    }
    // Salt and hash must each decode to exactly keyBytes (32) bytes; a record of any other length
    // is refused before any login.
    if (decodeBase64(fromJsonText(*salt)).size() != keyBytes || decodeBase64(fromJsonText(*hash)).size() != keyBytes) {
        throw UserError(unreadableMessage);
    }
    m_record = record;
}

QCoro::Task<bool> LocalAuth::login(QString user, QString password)
{
    // One login at a time: a second call while one is running is refused with busyMessage.
    if (m_busy) throw UserError(busyMessage);
    const QPointer<LocalAuth> self(this);
    const FlagScope busy(this, m_busy);

    const QString blockedUntil = stringOrEmpty(m_record, "blockedUntil");
    if (!blockedUntil.isEmpty()) {
        try {
            if (appClock().now().microsSinceEpoch() < Timestamp::parseIso(blockedUntil).microsSinceEpoch()) {
                // This is thrown inside the try but not caught by it, since only FormatError is
                // handled there, so the lock-out reaches the caller.
                throw UserError(blockedMessage);
            }
        } catch (const FormatError&) {
            // An unreadable lock-out time does not lock.
        }
    }

    // The key is derived whatever the user name, so the answer takes as long either way.
    QString saltText = stringOrEmpty(m_record, "salt");
    const QString storedHash = stringOrEmpty(m_record, "hash");
    const QString derived = co_await derive(std::move(password), std::move(saltText));
    if (!self) co_return false;
    const bool matches = equal(derived, storedHash);

    Json record = m_record;
    if (user.trimmed() == QLatin1String("admin") && matches) {
        record["failures"] = 0;
        record["blockedUntil"] = "";
        co_await save(std::move(record));
        if (!self) co_return false;
        Q_EMIT changed();
        co_return true;
    }
    const auto failures = m_record.find("failures");
    // A missing or non-integer count counts as zero.
    const qint64 before = (failures != m_record.end() && failures->is_number_integer()) ? failures->get<qint64>() : 0;
    const qint64 count = before + 1;
    // The fifth failure in a row resets the count and locks. With four stored, count is 5,
    // failures becomes 0 and blockedUntil is now plus 60,000,000 microseconds. Lower counts clear
    // the lock time.
    record["failures"] = count < 5 ? count : 0;
    // The minute starts when this attempt is answered, after the derivation.
    record["blockedUntil"] = count < 5 ? std::string() : appClock().now().plusMicros(60'000'000).toIsoText().toStdString();
    co_await save(std::move(record));
    co_return false;
}

QCoro::Task<void> LocalAuth::save(Json record)
{
    const QPointer<LocalAuth> self(this);
    QString path = file();
    QByteArray content = dumpJson(record);
    co_await onWorker(nullptr, &writeRecord, std::move(path), std::move(content));
    // m_record changes only after the write returns, so a write that throws leaves the cached
    // record as it was.
    if (self) m_record = std::move(record);
}

} // namespace kelvora
