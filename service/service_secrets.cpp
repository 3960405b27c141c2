/*
 * Draws identifiers and sign-in codes from the secure random source, computes SHA-256 hex digests
 * of tokens, codes and operations, each prefixed by its kind, and compares secrets in constant
 * time.
 */
#include "service/service_secrets.h"

#include "core/digests.h"
#include "core/key_derivation.h"

#include <openssl/crypto.h>

namespace kelvora::service {

namespace {

std::string sha256Of(const std::string& text)
{
    return sha256Hex(QByteArray::fromStdString(text)).toStdString();
}

} // namespace

std::string randomHex(int bytes)
{
    // Hex doubles the length: 16 bytes give 32 characters.
    return secureRandomBytes(bytes).toHex().toStdString();
}

std::string randomCode()
{
    // Rejection sampling keeps the six digits uniform.
    for (;;) {
        const QByteArray raw = secureRandomBytes(4);
        std::uint32_t value = 0;
        // The four bytes are read big-endian into one 32-bit value.
        for (char c : raw) value = (value << 8) | static_cast<unsigned char>(c);
        constexpr std::uint32_t span = 1'000'000;
        // limit is the largest multiple of 1,000,000 not above UINT32_MAX (4,294,000,000); values
        // from there up would favour low residues, so they are drawn again.
        constexpr std::uint32_t limit = UINT32_MAX - (UINT32_MAX % span);
        if (value >= limit) continue;
        std::string code = std::to_string(value % span);
        // Short residues are zero-padded, so 42 becomes "000042".
        return std::string(6 - code.size(), '0') + code;
    }
}

std::string tokenDigest(const std::string& token)
{
    return sha256Of("session\n" + token);
}

std::string codeDigest(const std::string& requestId, const std::string& code)
{
    // The kind word and the newlines between fields keep digests of different kinds and field
    // splits from colliding.
    return sha256Of("sms\n" + requestId + "\n" + code);
}

std::string operationDigest(const std::string& userId, const std::string& operation, const std::string& path,
                            const std::string& body)
{
    return sha256Of("operation\n" + userId + "\n" + operation + "\n" + path + "\n" + body);
}

bool sameSecret(const std::string& a, const std::string& b)
{
    return constantTimeEqual(QByteArrayView(a.data(), static_cast<qsizetype>(a.size())),
                             QByteArrayView(b.data(), static_cast<qsizetype>(b.size())));
}

} // namespace kelvora::service
