#pragma once

// The paths the app, the managed service and the provider stand-in speak,
// spelled once for all three. Plain character arrays, so the servers take
// them as std::string and the app as QString::fromLatin1.
namespace kelvora {

// The provider's model service and cloud (knowledge base, data centre).
namespace providerPath {
inline constexpr char chat[] = "/compatible-mode/v1/chat/completions";
inline constexpr char search[] = "/api/v1/indices/knowledge/search";
inline constexpr char uploadLease[] = "/api/v1/connector/dash/applyFileUploadLease";
inline constexpr char addFile[] = "/api/v1/connector/dash/addFile";
inline constexpr char describeFile[] = "/api/v1/connector/dash/describeFile";
inline constexpr char listCategory[] = "/api/v1/connector/dash/listCategory";
inline constexpr char listFile[] = "/api/v1/connector/dash/listFile";
inline constexpr char deleteFile[] = "/api/v1/connector/dash/deleteFile";
inline constexpr char createIndexJob[] = "/api/v1/indices/rag/index/job/create";
inline constexpr char indexJobStatus[] = "/api/v1/indices/rag/index_job/status";
inline constexpr char indexFileDetails[] = "/api/v1/indices/rag/list/index/file/details";
inline constexpr char deleteIndexFile[] = "/api/v1/indices/rag/index/delete_file";
} // namespace providerPath

// The managed service's routes, below its prefix.
namespace serviceRoute {
inline constexpr char prefix[] = "/kelvora-auth";
inline constexpr char sms[] = "/sms";
inline constexpr char login[] = "/login";
inline constexpr char me[] = "/me";
inline constexpr char logout[] = "/logout";
inline constexpr char profile[] = "/profile";
inline constexpr char question[] = "/question";
inline constexpr char adminUsers[] = "/admin/users";
inline constexpr char proxy[] = "/proxy";
inline constexpr char indexed[] = "/indexed";
inline constexpr char healthz[] = "/healthz";
} // namespace serviceRoute

} // namespace kelvora
