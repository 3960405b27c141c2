#pragma once

#include <string>

namespace kelvora::service {

// The forms of the values the service takes, from a request or from its
// configuration.

// An 11-digit mainland China mobile number: 1, then 3 to 9, then nine digits.
bool isMainlandMobile(const std::string& text);

// An https:// address with a host name (and perhaps a port and a path), no
// user name, query or fragment.
bool isHttpsAddress(const std::string& text);

// An identifier the provider hands out (a knowledge base, an agent, an access
// key id): letters, digits, '-', '_' and '.', at most 128, starting with a
// letter or digit.
bool isIdentifier(const std::string& text);

// True when the text holds a space, a tab, a line break or another control
// character anywhere: a key pasted with its line break is the usual case.
bool hasWhiteSpace(const std::string& text);

// True when the text still holds an example's "…" or "..." where the real
// value belongs.
bool isPlaceholder(const std::string& text);

} // namespace kelvora::service
