#include "service/value_forms.h"

#include <regex>

namespace kelvora::service {

bool isMainlandMobile(const std::string& text)
{
    static const std::regex pattern("^1[3-9][0-9]{9}$");
    return std::regex_match(text, pattern);
}

bool isHttpsAddress(const std::string& text)
{
    // Host labels of letters, digits and inner hyphens; a port of up to five
    // digits; a path without spaces. A literal IPv6 address is not taken.
    static const std::regex pattern("^https://[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*"
                                    "(:[0-9]{1,5})?(/[^\\s?#]*)?$");
    return std::regex_match(text, pattern);
}

bool isIdentifier(const std::string& text)
{
    static const std::regex pattern("^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$");
    return std::regex_match(text, pattern);
}

bool hasWhiteSpace(const std::string& text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return true;
    }
    return false;
}

bool isPlaceholder(const std::string& text)
{
    return text.find("\xE2\x80\xA6") != std::string::npos   // U+2026 HORIZONTAL ELLIPSIS
        || text.find("...") != std::string::npos;
}

} // namespace kelvora::service
