#pragma once

#include "core/errors.h"

#include <QByteArray>

#include <memory>

namespace kelvora {

// The system refused to protect or open a blob (another user's key, a key
// that is gone, a damaged blob).
class DataProtectionError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

// Protects bytes so that only the current user on this machine can open them.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    virtual QByteArray protect(const QByteArray& plain) = 0;    // throws DataProtectionError
    virtual QByteArray unprotect(const QByteArray& blob) = 0;   // throws DataProtectionError

    // The current user's protection: AES-256-GCM under the user's master key.
    static DataProtection& forCurrentUser();
};

// AES-256-GCM with a random 96-bit nonce per blob. A blob is
// "KVP1" | nonce (12) | ciphertext | tag (16); the magic is authenticated too.
class AesGcmProtection final : public DataProtection {
public:
    explicit AesGcmProtection(QByteArray key);   // 32 bytes
    ~AesGcmProtection() override;
    QByteArray protect(const QByteArray& plain) override;
    QByteArray unprotect(const QByteArray& blob) override;

private:
    QByteArray m_key;
};

// Overwrites a buffer that held a secret, then empties it.
void wipe(QByteArray& bytes);

} // namespace kelvora
