#include "platform/data_protection.h"
#include "platform/master_key_store.h"
#include "platform/session_bus.h"

#include <QFile>

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvora {
namespace {

const SecretSchema* schema()
{
    static const SecretSchema s = {
        "org.kelvora.DataProtection",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char* purpose = "master-key";

// A keyring that waits for an unlock prompt nobody answers must not hold the
// app forever: calls are cancelled after a deadline and count as no answer.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit) : m_cancellable(g_cancellable_new())
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) g_cancellable_cancel(m_cancellable);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
        g_object_unref(m_cancellable);
    }
    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

constexpr std::chrono::seconds callLimit{10};

struct LookupResult {
    bool answered = false;
    std::optional<QByteArray> key;
};

LookupResult lookup()
{
    Deadline deadline(callLimit);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), deadline.cancellable(), &error, "purpose", purpose, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        return {};
    }
    LookupResult result{true, std::nullopt};
    if (secret != nullptr) {
        QByteArray encoded(secret);
        secret_password_free(secret);
        QByteArray key = QByteArray::fromBase64(encoded);
        wipe(encoded);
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
    Deadline deadline(callLimit);
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Kelvora data protection key",
                                                       encoded.constData(), deadline.cancellable(), &error, "purpose",
                                                       purpose, nullptr);
    wipe(encoded);
    if (!stored || error != nullptr) {
        const QString why = error != nullptr ? QString::fromUtf8(error->message) : QString();
        if (error != nullptr) g_error_free(error);
        throw DataProtectionError(QStringLiteral("无法把数据保护密钥存入密钥环：%1").arg(why));
    }
}

void SecretServiceStore::remove()
{
    Deadline deadline(callLimit);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), deadline.cancellable(), &error, "purpose", purpose, nullptr);
    if (error != nullptr) {
        const QString why = QString::fromUtf8(error->message);
        g_error_free(error);
        throw DataProtectionError(QStringLiteral("无法从密钥环删除数据保护密钥：%1").arg(why));
    }
}

} // namespace kelvora
