#include "platform/data_protection.h"

#include "platform/master_key_store.h"

#include <mutex>

namespace kelvora {
namespace {

// The master key is fetched once per process, on first use (a worker call,
// since the keyring may take a moment to answer).
class CurrentUserProtection final : public DataProtection {
public:
    QByteArray protect(const QByteArray& plain) override { return cipher(KeyNeed::MayCreate).protect(plain); }
    // Opening a blob never makes a key: a blob exists, so its key existed.
    QByteArray unprotect(const QByteArray& blob) override { return cipher(KeyNeed::ExistingOnly).unprotect(blob); }

private:
    AesGcmProtection& cipher(KeyNeed need)
    {
        std::lock_guard lock(m_mutex);
        if (!m_cipher) {
            SecretServiceStore secretService;
            KeyFileStore keyFile(defaultKeyFilePath());
            QByteArray key = obtainMasterKey(secretService, keyFile, defaultKeyRecordPath(), need);
            m_cipher = std::make_unique<AesGcmProtection>(key);
            wipe(key);
        }
        return *m_cipher;
    }

    std::mutex m_mutex;
    std::unique_ptr<AesGcmProtection> m_cipher;
};

} // namespace

DataProtection& DataProtection::forCurrentUser()
{
    static CurrentUserProtection protection;
    return protection;
}

} // namespace kelvora
