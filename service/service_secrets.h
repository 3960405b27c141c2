#pragma once

#include <cstdint>
#include <string>

namespace kelvora::service {

// Random identifiers and the digests under which secrets are kept. Session
// tokens and SMS codes are stored only as SHA-256 digests; the code's digest
// is bound to its request id, so equal codes never share a digest.
std::string randomHex(int bytes);            // from the system's secure random source
std::string randomCode();                    // six decimal digits, uniformly chosen
std::string tokenDigest(const std::string& token);
std::string codeDigest(const std::string& requestId, const std::string& code);
std::string operationDigest(const std::string& userId, const std::string& operation, const std::string& path,
                            const std::string& body);

// True when the two texts are equal, in time that does not depend on where they differ.
bool sameSecret(const std::string& a, const std::string& b);

// Whole days since the epoch in Beijing time (UTC+8): the daily counts reset
// when this number changes.
inline std::int64_t beijingDay(std::int64_t unixSeconds) { return (unixSeconds + 8 * 3600) / 86400; }

} // namespace kelvora::service
