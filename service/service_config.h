#pragma once

#include "service/connection_limits.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::service {

// What an operator sets for one instance of the managed service. Read from a
// JSON file given on the command line; nothing in it ever comes from a request.
struct ServiceConfig {
    std::string listenAddress = "127.0.0.1";
    int port = 8443;                       // 0: any free port (tests)
    std::string dataFolder;                // the SQLite database and the log live here
    std::string certificateFile;           // PEM chain the service presents
    std::string privateKeyFile;            // its key
    std::string providerBaseUrl;           // https://… of the provider's web API
    std::string providerCaFile;            // one more trusted CA for the provider, or empty
    std::string operatorKey;               // the provider key the service forwards with
    std::string knowledgeBaseId;           // the operator's knowledge base (indexId)
    std::string retrievalAgentId;          // and its retrieval agent (agentId)
    std::string firstAdministratorPhone;   // the account made administrator on sign-in
    std::size_t bodyLimitBytes = 1 << 20;  // larger request bodies are refused
    std::string store = "sqlite";          // "sqlite" or "postgres"
    std::string postgresConnection;        // libpq connection string for "postgres"
    std::string smsSender = "log";         // "log": the code goes to the service's log; "aliyun": the cloud's SMS service
    bool development = false;              // a development instance: the only place the "log" sender is allowed
    std::string smsEndpoint = "https://dysmsapi.aliyuncs.com/";
    std::string smsAccessKeyId;            // the "aliyun" sender's access key
    std::string smsAccessKeySecret;
    std::string smsSignName;               // its approved signature
    std::string smsTemplateCode;           // its approved template, whose ${code} takes the sign-in code
    int smsTimeoutSeconds = 10;
    int metricsPort = 0;                   // counters on http://127.0.0.1:<port>/metrics; 0: none
    bool newAccountsEnabled = true;
    std::optional<long long> newAccountQuestionLimit = 20;   // none: no limit
    std::optional<long long> newAccountBookLimit = 5;
    int workerThreads = 64;
    int smsPerAddressPerHour = 20;         // codes one client address may ask for
    // Chat completions are forwarded for these models only, with at most
    // this many output tokens (what the app asks for).
    std::vector<std::string> chatModels = {"qwen3.6-plus"};
    long long chatMaxTokens = 2600;
    ConnectionLimits connections;          // caps and deadlines of client connections

    // Reads a configuration; a missing field keeps its default. Each fault
    // found is added to `faults` as one line ("configuration: …"): a value
    // of the wrong type, out of range or of the wrong form, the example's
    // placeholder left in, a required field missing, an unknown key. None
    // (with its fault) when there is nothing to read: the file is missing or
    // a folder, the text is not a JSON object. The configuration is fit to
    // serve with only when no fault was added.
    static std::optional<ServiceConfig> readFile(const std::string& path, std::vector<std::string>& faults);
    static std::optional<ServiceConfig> readJsonText(const std::string& text, std::vector<std::string>& faults);

    // The same, throwing std::runtime_error with every fault, a line each.
    static ServiceConfig fromFile(const std::string& path);
    static ServiceConfig fromJsonText(const std::string& text);
};

} // namespace kelvora::service
