/*
 * Implements the keyring store with libsecret's blocking password calls, each bounded by a
 * ten-second deadline. A lookup tells a service that did not answer apart from one that answered
 * without an item. available() caches whether the first lookup answered, and read() turns silence
 * into MasterKeyUnavailable. The key is stored base64-encoded under the purpose attribute, and the
 * encoded copies are wiped after use.
 */
#include "platform/data_protection.h"
#include "platform/master_key_store.h"
#include "platform/secret_service_calls.h"
#include "platform/session_bus.h"

#include <QFile>

#include <chrono>

namespace kelvora {
namespace {

constexpr std::chrono::seconds callLimit{10};

struct LookupResult {
    bool answered = false;
    std::optional<QByteArray> key;
};

LookupResult lookup()
{
    SecretCallDeadline deadline(callLimit);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(masterKeySchema(), deadline.cancellable(), &error, "purpose",
                                                masterKeyPurpose, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        // Any error, including a call cancelled at the deadline, counts as no answer: answered
        // stays false and key stays empty.
        return {};
    }
    LookupResult result{true, std::nullopt};
    if (secret != nullptr) {
        QByteArray encoded(secret);
        secret_password_free(secret);
        QByteArray key = QByteArray::fromBase64(encoded);
        wipe(encoded);
        // A stored item that does not decode to 32 bytes is an error rather than an absent key, so
        // a damaged item is never overwritten by a new key.
        if (key.size() != 32) {
            wipe(key);
            throw DataProtectionError(QStringLiteral("密钥环中的数据保护密钥已损坏。"));
        }
        result.key = key;
    }
    return result;
}

} // namespace

bool SecretServiceStore::available()
{
    // Cached after the first check, so a later silence is reported by read() as
    // MasterKeyUnavailable instead of changing this answer.
    if (!m_available.has_value()) m_available = sessionBusReachable() && lookup().answered;
    return *m_available;
}

std::optional<QByteArray> SecretServiceStore::read()
{
    LookupResult result = lookup();
    if (!result.answered) throw MasterKeyUnavailable(keyringSilentMessage());
    return result.key;
}

void SecretServiceStore::write(const QByteArray& key)
{
    QByteArray encoded = key.toBase64();
    SecretCallDeadline deadline(callLimit);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(masterKeySchema(), SECRET_COLLECTION_DEFAULT, "Kelvora data protection key",
                                   encoded.constData(), deadline.cancellable(), &error, "purpose", masterKeyPurpose, nullptr);
    wipe(encoded);
    // Both are checked: a false result without an error still fails, with an empty reason.
    if (!stored || error != nullptr) {
        const QString why = error != nullptr ? QString::fromUtf8(error->message) : QString();
        if (error != nullptr) g_error_free(error);
        throw DataProtectionError(QStringLiteral("无法把数据保护密钥存入密钥环：%1").arg(why));
    }
}

void SecretServiceStore::remove()
{
    SecretCallDeadline deadline(callLimit);
    GError* error = nullptr;
    secret_password_clear_sync(masterKeySchema(), deadline.cancellable(), &error, "purpose", masterKeyPurpose,
                               nullptr);
    if (error != nullptr) {
        const QString why = QString::fromUtf8(error->message);
        g_error_free(error);
        throw DataProtectionError(QStringLiteral("无法从密钥环删除数据保护密钥：%1").arg(why));
    }
}

} // namespace kelvora
