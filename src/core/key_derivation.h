#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kelvora {

// PBKDF2 with HMAC-SHA-256 (OpenSSL). Costly by design: call it on a worker.
QByteArray pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// `count` bytes from the system's cryptographically secure random source.
QByteArray secureRandomBytes(int count);

// Whether two byte strings are equal, in time that depends only on their
// length: every byte is looked at, whatever differs first.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

} // namespace kelvora
