/*
 * Produces the signed query string for the SMS request. The parameters are percent-encoded and
 * joined, and the joined string is encoded again into the text to sign. An HMAC-SHA1 of that text,
 * keyed by the secret plus '&', is base64-encoded and placed first as Signature.
 */
#include "service/aliyun_sms_signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QByteArray>

#include <stdexcept>

namespace kelvora::service::aliyun {

std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Only RFC 3986 unreserved characters stay as they are. Every other byte, including each
        // byte of UTF-8 separately, becomes %XX with uppercase hex, so a space becomes %20 while
        // '~' stays.
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                             || byte == '-' || byte == '_' || byte == '.' || byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

std::string canonicalQuery(const QueryParameters& parameters)
{
    std::string out;
    // Pairs are joined in the container's order; nothing is sorted here.
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) out += '&';
        out += percentEncode(name) + '=' + percentEncode(value);
    }
    return out;
}

std::string textToSign(const std::string& method, const QueryParameters& parameters)
{
    // The query is encoded a second time, so '=' and '&' become %3D and %26, and an earlier %20
    // becomes %2520.
    return method + '&' + percentEncode("/") + '&' + percentEncode(canonicalQuery(parameters));
}

std::string signature(const std::string& accessKeySecret, const std::string& method, const QueryParameters& parameters)
{
    const std::string key = accessKeySecret + '&';
    const std::string text = textToSign(method, parameters);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
             text.size(), digest, &length) == nullptr) {
        throw std::runtime_error("HMAC-SHA1 is not available");
    }
    // The raw digest (20 bytes for SHA-1) is base64-encoded.
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toBase64().toStdString();
}

std::string signedQuery(const std::string& accessKeySecret, const std::string& method, const QueryParameters& parameters)
{
    // The signature is percent-encoded because base64 may contain '+', '/' and '='.
    return "Signature=" + percentEncode(signature(accessKeySecret, method, parameters)) + '&' + canonicalQuery(parameters);
}

} // namespace kelvora::service::aliyun
