/*
 * Seals byte blobs with AES-256-GCM under one 32-byte key, and provides helpers for key ids and
 * for wiping secrets. protect writes the magic, key id, random nonce, ciphertext and tag into one
 * buffer. unprotect reads either blob layout back and throws DataProtectionError on any mismatch
 * or failed check. In both directions the header is fed as authenticated data, so altering the
 * magic or key id makes opening fail.
 */
#include "platform/data_protection.h"

#include "core/digests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kelvora {
namespace {

constexpr char legacyMagic[] = "KVP1";
constexpr char protectedMagic[] = "KVP2";
constexpr int magicSize = 4;
constexpr int keyIdSize = 8;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

[[noreturn]] void refuse(const char* why) { throw DataProtectionError(QString::fromUtf8(why)); }

const unsigned char* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

} // namespace

void wipe(QByteArray& data)
{
    if (!data.isEmpty()) {
        // detach gives the array its own buffer before the overwrite, so other implicitly shared
        // copies are not altered.
        data.detach();
        OPENSSL_cleanse(data.data(), static_cast<size_t>(data.size()));
    }
    data.clear();
}

QByteArray masterKeyId(const QByteArray& key)
{
    QByteArray labelled = QByteArrayLiteral("kelvora master key id:") + key;
    // Takes the first 16 hex digits of the digest and decodes them, giving keyIdSize (8) raw
    // bytes.
    const QByteArray id = QByteArray::fromHex(sha256Hex(labelled).left(2 * keyIdSize).toLatin1());
    wipe(labelled);
    return id;
}

AesGcmProtection::AesGcmProtection(QByteArray key) : m_key(std::move(key))
{
    if (m_key.size() != 32) refuse("数据保护密钥长度不正确。");
    m_keyId = masterKeyId(m_key);
}

AesGcmProtection::~AesGcmProtection() { wipe(m_key); }

QByteArray AesGcmProtection::keyIdOf(const QByteArray& blob)
{
    if (blob.size() < magicSize + keyIdSize || !blob.startsWith(QByteArray(protectedMagic, magicSize))) return {};
    return blob.mid(magicSize, keyIdSize);
}

QByteArray AesGcmProtection::protect(const QByteArray& plain)
{
    constexpr int headerSize = magicSize + keyIdSize;
    // GCM output is as long as its input. Example: a 10-byte plain text gives 4 + 8 + 12 + 10 + 16
    // = 50 bytes.
    QByteArray blob(headerSize + nonceSize + plain.size() + tagSize, Qt::Uninitialized);
    std::memcpy(blob.data(), protectedMagic, magicSize);
    std::memcpy(blob.data() + magicSize, m_keyId.constData(), keyIdSize);
    unsigned char* nonce = bytes(blob) + headerSize;
    if (RAND_bytes(nonce, nonceSize) != 1) refuse("无法生成随机数。");

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    unsigned char* out = nonce + nonceSize;
    // With a null output pointer, EncryptUpdate takes the header as authenticated-only data. The
    // tag is then written right after the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(blob), headerSize) != 1
        || EVP_EncryptUpdate(ctx.get(), out, &length, bytes(plain), static_cast<int>(plain.size())) != 1
        || EVP_EncryptFinal_ex(ctx.get(), out + length, &length) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, out + plain.size()) != 1) {
        refuse("加密失败。");
    }
    return blob;
}

QByteArray AesGcmProtection::unprotect(const QByteArray& blob)
{
    int headerSize = 0;
    if (blob.startsWith(QByteArray(protectedMagic, magicSize))) {
        headerSize = magicSize + keyIdSize;
        // A wrong key id is refused before any decryption. A blob too short to hold a key id falls
        // through to the length check below.
        if (blob.size() >= headerSize && blob.mid(magicSize, keyIdSize) != m_keyId) {
            refuse("受保护的数据是用另一把数据保护密钥加密的，当前密钥无法打开。");
        }
    } else if (blob.startsWith(QByteArray(legacyMagic, magicSize))) {
        headerSize = magicSize;
    } else {
        refuse("受保护的数据格式不正确。");
    }
    if (blob.size() < headerSize + nonceSize + tagSize) refuse("受保护的数据格式不正确。");
    const unsigned char* nonce = bytes(blob) + headerSize;
    const unsigned char* cipher = nonce + nonceSize;
    // Whatever lies between the nonce and the final 16 tag bytes is ciphertext. A blob of exactly
    // the minimum size yields zero bytes of it.
    const int cipherSize = static_cast<int>(blob.size()) - headerSize - nonceSize - tagSize;
    QByteArray tag = blob.right(tagSize);

    QByteArray plain(cipherSize, Qt::Uninitialized);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // The tag must be set before DecryptFinal_ex, which is the step where a mismatched tag or an
    // altered header makes opening fail.
    const bool opened = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(m_key), nonce) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(blob), headerSize) == 1
        && EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, cipher, cipherSize) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &length) == 1;
    if (!opened) {
        // Bytes already decrypted are overwritten before refusing, so unverified plaintext is not
        // left behind.
        wipe(plain);
        refuse("受保护的数据无法用当前用户的密钥打开。");
    }
    return plain;
}

} // namespace kelvora
