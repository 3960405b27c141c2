#include "service/service_config.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelvora::service {

namespace {

using nlohmann::json;

void readText(const json& doc, const char* key, std::string& into)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_string()) throw std::runtime_error(std::string("configuration: ") + key + " must be a text");
    into = it->get<std::string>();
}

void readLimit(const json& doc, const char* key, std::optional<long long>& into)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return;
    if (it->is_null()) {
        into.reset();
        return;
    }
    if (!it->is_number_integer() || it->get<long long>() < 0) {
        throw std::runtime_error(std::string("configuration: ") + key + " must be a whole number or null");
    }
    into = it->get<long long>();
}

void readBool(const json& doc, const char* key, bool& into)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_boolean()) throw std::runtime_error(std::string("configuration: ") + key + " must be true or false");
    into = it->get<bool>();
}

template <typename T>
void readNumber(const json& doc, const char* key, T& into, long long low, long long high)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return;
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
        throw std::runtime_error(std::string("configuration: ") + key + " is out of range");
    }
    into = static_cast<T>(it->get<long long>());
}

void readTexts(const json& doc, const char* key, std::vector<std::string>& into)
{
    const auto it = doc.find(key);
    if (it == doc.end()) return;
    const auto bad = [key] { return std::runtime_error(std::string("configuration: ") + key + " must be a list of texts"); };
    if (!it->is_array() || it->empty()) throw bad();
    std::vector<std::string> texts;
    for (const json& each : *it) {
        if (!each.is_string() || each.get<std::string>().empty()) throw bad();
        texts.push_back(each.get<std::string>());
    }
    into = std::move(texts);
}

} // namespace

ServiceConfig ServiceConfig::fromJsonText(const std::string& text)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("configuration is not JSON: ") + e.what());
    }
    if (!doc.is_object()) throw std::runtime_error("configuration must be a JSON object");
    ServiceConfig c;
    readText(doc, "listenAddress", c.listenAddress);
    readNumber(doc, "port", c.port, 0, 65535);
    readText(doc, "dataFolder", c.dataFolder);
    readText(doc, "certificateFile", c.certificateFile);
    readText(doc, "privateKeyFile", c.privateKeyFile);
    readText(doc, "providerBaseUrl", c.providerBaseUrl);
    readText(doc, "providerCaFile", c.providerCaFile);
    readText(doc, "operatorKey", c.operatorKey);
    readText(doc, "knowledgeBaseId", c.knowledgeBaseId);
    readText(doc, "retrievalAgentId", c.retrievalAgentId);
    readText(doc, "firstAdministratorPhone", c.firstAdministratorPhone);
    readNumber(doc, "bodyLimitBytes", c.bodyLimitBytes, 1024, 64ll << 20);
    readText(doc, "store", c.store);
    readText(doc, "postgresConnection", c.postgresConnection);
    readText(doc, "smsSender", c.smsSender);
    readBool(doc, "development", c.development);
    readText(doc, "smsEndpoint", c.smsEndpoint);
    readText(doc, "smsAccessKeyId", c.smsAccessKeyId);
    readText(doc, "smsAccessKeySecret", c.smsAccessKeySecret);
    readText(doc, "smsSignName", c.smsSignName);
    readText(doc, "smsTemplateCode", c.smsTemplateCode);
    readNumber(doc, "smsTimeoutSeconds", c.smsTimeoutSeconds, 1, 120);
    readNumber(doc, "metricsPort", c.metricsPort, 0, 65535);
    readBool(doc, "newAccountsEnabled", c.newAccountsEnabled);
    readLimit(doc, "newAccountQuestionLimit", c.newAccountQuestionLimit);
    readLimit(doc, "newAccountBookLimit", c.newAccountBookLimit);
    readNumber(doc, "workerThreads", c.workerThreads, 4, 1024);
    readNumber(doc, "smsPerAddressPerHour", c.smsPerAddressPerHour, 1, 1'000'000);
    readTexts(doc, "chatModels", c.chatModels);
    readNumber(doc, "chatMaxTokens", c.chatMaxTokens, 1, 1'000'000);

    if (c.dataFolder.empty()) throw std::runtime_error("configuration: dataFolder is required");
    if (c.certificateFile.empty() || c.privateKeyFile.empty()) {
        throw std::runtime_error("configuration: certificateFile and privateKeyFile are required");
    }
    if (c.providerBaseUrl.rfind("https://", 0) != 0) {
        throw std::runtime_error("configuration: providerBaseUrl must be an https:// address");
    }
    if (c.store != "sqlite" && c.store != "postgres") throw std::runtime_error("configuration: store is sqlite or postgres");
    if (c.store == "postgres" && c.postgresConnection.empty()) {
        throw std::runtime_error("configuration: postgresConnection is required with the postgres store");
    }
    if (c.metricsPort != 0 && c.metricsPort == c.port) throw std::runtime_error("configuration: metricsPort must differ from port");
    if (c.smsSender == "log") {
        // It writes every sign-in code to the log: fine on a developer's
        // machine, a hole anywhere else.
        if (!c.development) {
            throw std::runtime_error("configuration: smsSender \"log\" writes sign-in codes to the log and is only "
                                     "allowed with \"development\": true; real users need smsSender \"aliyun\"");
        }
    } else if (c.smsSender == "aliyun") {
        if (c.smsEndpoint.rfind("https://", 0) != 0) throw std::runtime_error("configuration: smsEndpoint must be an https:// address");
        for (const auto& [key, value] : {std::pair{"smsAccessKeyId", &c.smsAccessKeyId},
                                         std::pair{"smsAccessKeySecret", &c.smsAccessKeySecret},
                                         std::pair{"smsSignName", &c.smsSignName},
                                         std::pair{"smsTemplateCode", &c.smsTemplateCode}}) {
            if (value->empty()) throw std::runtime_error(std::string("configuration: ") + key + " is required with smsSender \"aliyun\"");
        }
    } else {
        throw std::runtime_error("configuration: smsSender must name a known sender (aliyun, or log for development)");
    }
    return c;
}

ServiceConfig ServiceConfig::fromFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the configuration file " + path);
    std::stringstream text;
    text << in.rdbuf();
    ServiceConfig c = fromJsonText(text.str());
    // Relative file names are taken from the configuration's own folder, so
    // the same file works where the operator keeps it and where systemd hands
    // it to the service (its credentials folder, with the key beside it).
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (std::string* file : {&c.dataFolder, &c.certificateFile, &c.privateKeyFile, &c.providerCaFile}) {
        if (!file->empty() && std::filesystem::path(*file).is_relative()) *file = (folder / *file).string();
    }
    return c;
}

} // namespace kelvora::service
