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

// The user's master key cannot be had right now: the keyring that holds it is
// locked or not running, or no longer holds it. Nothing was changed; the
// text says what the user can do.
class MasterKeyUnavailable : public UserError {
public:
    using UserError::UserError;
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

// AES-256-GCM with a random 96-bit nonce per blob. A blob names the key it
// was made under: "KVP2" | key id (8) | nonce (12) | ciphertext | tag (16),
// with magic and key id authenticated too. Older "KVP1" blobs (no key id:
// "KVP1" | nonce | ciphertext | tag) still open.
class AesGcmProtection final : public DataProtection {
public:
    explicit AesGcmProtection(QByteArray key);   // 32 bytes
    ~AesGcmProtection() override;
    QByteArray protect(const QByteArray& plain) override;
    QByteArray unprotect(const QByteArray& blob) override;

    // The key id a blob names, or empty for a blob that names none.
    static QByteArray keyIdOf(const QByteArray& blob);

private:
    QByteArray m_key;
    QByteArray m_keyId;
};

// A key's public name: the first 8 bytes of a SHA-256 over a fixed label and
// the key. It tells keys apart and reveals nothing usable about the key.
QByteArray masterKeyId(const QByteArray& key);

// Overwrites a buffer that held a secret, then empties it.
void wipe(QByteArray& bytes);

} // namespace kelvora
