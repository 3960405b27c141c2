/*
 * Finds a provider path's rule by exact comparison against a fixed table of twelve paths, so a
 * path differing by case or a trailing slash gets no rule. Only the index job status is sent as a
 * GET. Chat, search, file registration and index job creation are the remembered, paid kinds.
 */
#include "service/proxy_rules.h"
#include "core/wire_paths.h"

#include <array>
#include <utility>

namespace kelvora::service {

std::optional<ProxyRule> proxyRuleFor(const std::string& path)
{
    static const std::array<std::pair<const char*, ProxyRule>, 12> rules = {{
        {providerPath::chat, {ProxyKind::Chat, false, true}},
        {providerPath::search, {ProxyKind::Search, false, true}},
        {providerPath::uploadLease, {ProxyKind::UploadLease, false, false}},
        {providerPath::addFile, {ProxyKind::RegisterFile, false, true}},
        {providerPath::describeFile, {ProxyKind::DescribeFile, false, false}},
        {providerPath::listCategory, {ProxyKind::ListCategories, false, false}},
        {providerPath::listFile, {ProxyKind::ListFiles, false, false}},
        {providerPath::createIndexJob, {ProxyKind::CreateIndexJob, false, true}},
        {providerPath::indexJobStatus, {ProxyKind::IndexJobStatus, true, false}},
        {providerPath::indexFileDetails, {ProxyKind::IndexFileDetails, false, false}},
        {providerPath::deleteIndexFile, {ProxyKind::DeleteIndexEntry, false, false}},
        {providerPath::deleteFile, {ProxyKind::DeleteFile, false, false}},
    }};
    // A linear scan, where the first equal path wins.
    for (const auto& [known, rule] : rules) {
        if (path == known) return rule;
    }
    return std::nullopt;
}

} // namespace kelvora::service
