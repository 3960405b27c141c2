/*
 * Wraps OpenSSL for password key derivation and random bytes, turning its failure returns into
 * FormatError, and compares byte strings without stopping at the first differing byte.
 */
#include "core/key_derivation.h"

#include "core/errors.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kelvora {

QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length)
{
    QByteArray key(length, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(), length,
                                     reinterpret_cast<unsigned char*>(key.data()));
    if (ok != 1) throw FormatError(QStringLiteral("密钥派生失败。"));
    return key;
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw FormatError(QStringLiteral("系统随机数不可用。"));
    }
    return bytes;
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    // Only a length difference ends the comparison early. Differing bytes are OR-ed into
    // difference, so every position is visited.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace kelvora
