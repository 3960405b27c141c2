#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kelvora::service::aliyun {

// The request signature of the SMS service's RPC interface (SendSms,
// version 2017-05-25), signature version 1.0 with HMAC-SHA1:
//   1. every parameter name and value percent-encoded (below);
//   2. "name=value" pairs sorted by name and joined with "&": the
//      canonical query;
//   3. the text to sign: method + "&" + encode("/") + "&" + encode(canonical);
//   4. the signature: base64 of HMAC-SHA1 keyed with the secret + "&".

// Names sort in byte order, as the signature wants.
using QueryParameters = std::map<std::string, std::string>;

// UTF-8 bytes percent-encoded with upper-case hex; only A–Z a–z 0–9 - _ . ~
// stay as they are (so a space is "%20", "*" is "%2A" and "~" stays "~").
std::string percentEncode(std::string_view text);

std::string canonicalQuery(const QueryParameters& parameters);
std::string textToSign(const std::string& method, const QueryParameters& parameters);
std::string signature(const std::string& accessKeySecret, const std::string& method, const QueryParameters& parameters);

// The whole query to send: "Signature=<encoded signature>&" + the canonical query.
std::string signedQuery(const std::string& accessKeySecret, const std::string& method, const QueryParameters& parameters);

} // namespace kelvora::service::aliyun
