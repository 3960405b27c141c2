#include "service/proxy_rules.h"

#include <array>
#include <utility>

namespace kelvora::service {

std::optional<ProxyRule> proxyRuleFor(const std::string& path)
{
    static const std::array<std::pair<const char*, ProxyRule>, 12> rules = {{
        {"/compatible-mode/v1/chat/completions", {ProxyKind::Chat, false, true}},
        {"/api/v1/indices/knowledge/search", {ProxyKind::Search, false, true}},
        {"/api/v1/connector/dash/applyFileUploadLease", {ProxyKind::UploadLease, false, false}},
        {"/api/v1/connector/dash/addFile", {ProxyKind::RegisterFile, false, true}},
        {"/api/v1/connector/dash/describeFile", {ProxyKind::DescribeFile, false, false}},
        {"/api/v1/connector/dash/listCategory", {ProxyKind::ListCategories, false, false}},
        {"/api/v1/connector/dash/listFile", {ProxyKind::ListFiles, false, false}},
        {"/api/v1/indices/rag/index/job/create", {ProxyKind::CreateIndexJob, false, true}},
        {"/api/v1/indices/rag/index_job/status", {ProxyKind::IndexJobStatus, true, false}},
        {"/api/v1/indices/rag/list/index/file/details", {ProxyKind::IndexFileDetails, false, false}},
        {"/api/v1/indices/rag/index/delete_file", {ProxyKind::DeleteIndexEntry, false, false}},
        {"/api/v1/connector/dash/deleteFile", {ProxyKind::DeleteFile, false, false}},
    }};
    for (const auto& [known, rule] : rules) {
        if (path == known) return rule;
    }
    return std::nullopt;
}

} // namespace kelvora::service
