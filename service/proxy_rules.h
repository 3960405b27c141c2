#pragma once

#include <optional>
#include <string>

namespace kelvora::service {

// The provider requests the proxy performs, and nothing else.
enum class ProxyKind {
    Chat,             // chat completion
    Search,           // knowledge search, limited to the caller's documents
    UploadLease,
    RegisterFile,     // starts parsing: a new book of the day, the file becomes the caller's
    DescribeFile,
    ListCategories,
    ListFiles,        // the listing shows only the caller's files
    CreateIndexJob,   // the job becomes the caller's
    IndexJobStatus,   // a GET with the body as its query
    IndexFileDetails, // the listing shows only the caller's entries
    DeleteIndexEntry,
    DeleteFile,
};

struct ProxyRule {
    ProxyKind kind;
    bool get = false;
    bool remembered = false;   // paid: a repeated operation gets the first result
};

// The rule for a provider path, or none when the proxy refuses the path.
std::optional<ProxyRule> proxyRuleFor(const std::string& path);

} // namespace kelvora::service
