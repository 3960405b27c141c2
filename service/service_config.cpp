/*
 * Parses the service's JSON configuration into a ServiceConfig and collects every fault as a line
 * of text instead of stopping at the first one. readJsonText parses the document; readFields then
 * reads each known key through ConfigFields, which checks types and ranges and remembers which
 * keys were asked for. checkForms then checks forms and cross-field rules, but only for keys read
 * without a fault, so one wrong value yields one message. readFile adds faults for a folder or an
 * unreadable file and resolves relative file names against the configuration's folder.
 * fromJsonText and fromFile throw std::runtime_error holding all faults, one per line.
 */
#include "service/service_config.h"

#include "service/value_forms.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kelvora::service {

namespace {

using nlohmann::json;

// What a JSON value is, for a fault that names the type it should have been.
std::string kindOf(const json& value)
{
    // The order matters: integers are told apart before the final case, so any other number is
    // reported as having a fraction.
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "true or false";
    if (value.is_null()) return "null";
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    if (value.is_number_integer()) return "a whole number";
    return "a number with a fraction";
}

bool allDigits(const std::string& text)
{
    // Allows at most 20 characters. "8443" passes, while "" and "84a3" fail.
    return !text.empty() && text.size() <= 20
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Edits (insert, delete, replace) between two keys: a key one or two edits
// from a known one is that key misspelt.
std::size_t editDistance(const std::string& a, const std::string& b)
{
    // Levenshtein distance with a single row, where diagonal keeps the previous row's value at
    // j-1. "prot" against "port" gives 2, because a swap costs two replacements.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Reads the fields of one configuration document. It goes on past a fault,
// so the operator hears of every wrong field at once, and it remembers the
// keys it was asked for, so a key nobody reads (a misspelt one, which would
// silently leave its default in force) is a fault too. Fault texts name keys
// and types, never a text's value: a misplaced key must not reach a log.
class ConfigFields {
public:
    // Holds references to the document and the fault list, so it must not outlive either.
    ConfigFields(const json& doc, std::vector<std::string>& faults) : m_doc(doc), m_faults(faults) {}

    // Marking the key faulty makes checkForms skip it, so one bad key does not also yield a form
    // fault.
    void fault(const std::string& key, const std::string& text)
    {
        m_faults.push_back("configuration: " + key + " " + text);
        m_faulty.insert(key);
    }
    // Read without a fault (present or not).
    bool sound(const std::string& key) const { return m_faulty.count(key) == 0; }

    // An absent key leaves the default in place. A placeholder is assigned first and then faulted,
    // so the text is kept but the configuration still fails.
    void text(const char* key, std::string& into)
    {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_string()) return fault(key, "must be a text, not " + kindOf(*value));
        into = value->get<std::string>();
        if (isPlaceholder(into)) fault(key, "still holds the example's placeholder (\"…\"): put the real value in");
    }

    void flag(const char* key, bool& into)
    {
        const json* value = find(key);
        if (!value) return;
        if (!value->is_boolean()) return fault(key, "must be true or false, not " + kindOf(*value));
        into = value->get<bool>();
    }

    template <typename T>
    void number(const char* key, T& into, long long low, long long high)
    {
        const json* value = find(key);
        if (!value) return;
        // wholeNumber has already written the fault for a text, a fraction or any other type.
        if (!wholeNumber(key, *value, "")) return;
        const long long n = value->get<long long>();
        // For example, a port of 70000 gives "is out of range: 70000 is not between 0 and 65535".
        if (n < low || n > high) {
            return fault(key, "is out of range: " + std::to_string(n) + " is not between " + std::to_string(low) + " and " +
                                  std::to_string(high));
        }
        // The range check comes first, so the cast only ever sees values between low and high.
        into = static_cast<T>(n);
    }

    // A whole number of at least 0, or null for none.
    void limit(const char* key, std::optional<long long>& into)
    {
        const json* value = find(key);
        if (!value) return;
        // null clears the limit, leaving no limit at all, while a negative number is a fault.
        if (value->is_null()) {
            into.reset();
            return;
        }
        if (!wholeNumber(key, *value, " or null")) return;
        if (value->get<long long>() < 0) return fault(key, "must be a whole number of at least 0, or null");
        into = value->get<long long>();
    }

    void texts(const char* key, std::vector<std::string>& into)
    {
        const json* value = find(key);
        if (!value) return;
        // The values are collected into a separate list and assigned only when every element is a
        // non-empty, non-placeholder text. The first bad element leaves the old value in place.
        if (!value->is_array() || value->empty()) return fault(key, "must be a list of texts");
        std::vector<std::string> read;
        for (const json& each : *value) {
            if (!each.is_string() || each.get<std::string>().empty()) return fault(key, "must be a list of texts");
            if (isPlaceholder(each.get<std::string>())) {
                return fault(key, "still holds the example's placeholder (\"…\"): put the real value in");
            }
            read.push_back(each.get<std::string>());
        }
        into = std::move(read);
    }

    // Every key of the document that no field read.
    void refuseUnknownKeys()
    {
        // m_known holds only the keys some read asked for, so this must run after every field is
        // read, which is why readFields calls it last.
        for (const auto& [key, value] : m_doc.items()) {
            if (m_known.count(key) != 0) continue;
            std::string closest;
            // Starting at 3 means a key is suggested only when it is at most two edits away. Among
            // equal distances the first in the set's alphabetical order wins, so "prot" suggests
            // "port".
            std::size_t best = 3;
            for (const std::string& known : m_known) {
                const std::size_t distance = editDistance(key, known);
                if (distance < best) {
                    best = distance;
                    closest = known;
                }
            }
            m_faults.push_back("configuration: unknown key \"" + key + "\"" +
                               (closest.empty() ? std::string() : ": did you mean \"" + closest + "\"?"));
        }
    }

private:
    const json* find(const char* key)
    {
        // The key is recorded even when it is absent, so an optional key left out of the document
        // is never reported as unknown.
        m_known.insert(key);
        const auto it = m_doc.find(key);
        return it == m_doc.end() ? nullptr : &*it;
    }

    bool wholeNumber(const char* key, const json& value, const char* orElse)
    {
        if (value.is_number_integer()) return true;
        // Shows the quoted text only when it is made of digits, as in "8443", which fits the
        // no-values-in-logs rule above.
        if (value.is_string() && allDigits(value.get<std::string>())) {
            fault(key, "is not a number but a text: write " + value.get<std::string>() + " without quotes");
        } else if (value.is_number_float()) {
            fault(key, "is not a whole number");
        } else {
            fault(key, std::string("is not a number") + orElse + ": it is " + kindOf(value));
        }
        return false;
    }

    const json& m_doc;
    std::vector<std::string>& m_faults;
    std::set<std::string> m_known;
    std::set<std::string> m_faulty;
};

void readFields(ConfigFields& f, ServiceConfig& c)
{
    f.text("listenAddress", c.listenAddress);
    // port and metricsPort accept 0, which the header of the metrics server reads as any free
    // port.
    f.number("port", c.port, 0, 65535);
    f.text("dataFolder", c.dataFolder);
    f.text("certificateFile", c.certificateFile);
    f.text("privateKeyFile", c.privateKeyFile);
    f.text("providerBaseUrl", c.providerBaseUrl);
    f.text("providerCaFile", c.providerCaFile);
    f.text("operatorKey", c.operatorKey);
    f.text("knowledgeBaseId", c.knowledgeBaseId);
    f.text("retrievalAgentId", c.retrievalAgentId);
    f.text("firstAdministratorPhone", c.firstAdministratorPhone);
    // From 1024 bytes up to 64 << 20 = 67108864 bytes.
    f.number("bodyLimitBytes", c.bodyLimitBytes, 1024, 64ll << 20);
    f.text("store", c.store);
    f.text("postgresConnection", c.postgresConnection);
    f.text("smsSender", c.smsSender);
    f.flag("development", c.development);
    f.text("smsEndpoint", c.smsEndpoint);
    f.text("smsAccessKeyId", c.smsAccessKeyId);
    f.text("smsAccessKeySecret", c.smsAccessKeySecret);
    f.text("smsSignName", c.smsSignName);
    f.text("smsTemplateCode", c.smsTemplateCode);
    f.number("smsTimeoutSeconds", c.smsTimeoutSeconds, 1, 120);
    f.number("metricsPort", c.metricsPort, 0, 65535);
    f.flag("newAccountsEnabled", c.newAccountsEnabled);
    f.limit("newAccountQuestionLimit", c.newAccountQuestionLimit);
    f.limit("newAccountBookLimit", c.newAccountBookLimit);
    f.number("workerThreads", c.workerThreads, 4, 1024);
    f.number("smsPerAddressPerHour", c.smsPerAddressPerHour, 1, 1'000'000);
    f.texts("chatModels", c.chatModels);
    f.number("chatMaxTokens", c.chatMaxTokens, 1, 1'000'000);
    f.refuseUnknownKeys();
}

// The forms of the values that were read without a fault.
void checkForms(ConfigFields& f, const ServiceConfig& c)
{
    // An absent key is still sound, so its default value is checked the same way as a written one.
    if (f.sound("listenAddress") && (c.listenAddress.empty() || hasWhiteSpace(c.listenAddress))) {
        f.fault("listenAddress", "must be an address of this machine, such as 0.0.0.0 or 127.0.0.1");
    }
    for (const auto& [key, value] : {std::pair{"dataFolder", &c.dataFolder}, std::pair{"certificateFile", &c.certificateFile},
                                     std::pair{"privateKeyFile", &c.privateKeyFile}}) {
        if (f.sound(key) && value->empty()) f.fault(key, "is required");
    }
    if (f.sound("providerBaseUrl") && !isHttpsAddress(c.providerBaseUrl)) {
        f.fault("providerBaseUrl", "must be an https:// address with a host name");
    }
    if (f.sound("operatorKey")) {
        if (c.operatorKey.empty()) f.fault("operatorKey", "is required: the provider key every forwarded request is sent with");
        else if (hasWhiteSpace(c.operatorKey)) f.fault("operatorKey", "holds a space or a line break: a key has none");
    }
    for (const auto& [key, value] : {std::pair{"knowledgeBaseId", &c.knowledgeBaseId}, std::pair{"retrievalAgentId", &c.retrievalAgentId}}) {
        if (!f.sound(key)) continue;
        if (value->empty()) f.fault(key, "is required");
        else if (!isIdentifier(*value)) f.fault(key, "must be an id: letters, digits, '-', '_' and '.'");
    }
    // No first administrator is allowed: then nobody administers.
    if (f.sound("firstAdministratorPhone") && !c.firstAdministratorPhone.empty() && !isMainlandMobile(c.firstAdministratorPhone)) {
        f.fault("firstAdministratorPhone", "must be an 11-digit mainland mobile number such as 13800138000");
    }
    if (f.sound("store") && c.store != "sqlite" && c.store != "postgres") f.fault("store", "is sqlite or postgres");
    // The connection text is required only when the store is postgres.
    if (f.sound("postgresConnection") && c.store == "postgres" && c.postgresConnection.empty()) {
        f.fault("postgresConnection", "is required with the postgres store");
    }
    // A metricsPort of 0 is exempt. Otherwise it must not equal the main port.
    if (f.sound("metricsPort") && c.metricsPort != 0 && c.metricsPort == c.port) f.fault("metricsPort", "must differ from port");
    // The sender rules depend on both keys, so they are skipped entirely if either one was faulty.
    if (!f.sound("smsSender") || !f.sound("development")) return;
    if (c.smsSender == "log") {
        // It writes every sign-in code to the log: fine on a developer's
        // machine, a hole anywhere else.
        if (!c.development) {
            f.fault("smsSender", "\"log\" writes sign-in codes to the log and is only allowed with \"development\": true; "
                                 "real users need smsSender \"aliyun\"");
        }
    } else if (c.smsSender == "aliyun") {
        if (f.sound("smsEndpoint") && !isHttpsAddress(c.smsEndpoint)) f.fault("smsEndpoint", "must be an https:// address with a host name");
        for (const auto& [key, value] : {std::pair{"smsAccessKeyId", &c.smsAccessKeyId}, std::pair{"smsAccessKeySecret", &c.smsAccessKeySecret},
                                         std::pair{"smsSignName", &c.smsSignName}, std::pair{"smsTemplateCode", &c.smsTemplateCode}}) {
            if (f.sound(key) && value->empty()) f.fault(key, "is required with smsSender \"aliyun\"");
        }
        if (f.sound("smsAccessKeyId") && !c.smsAccessKeyId.empty() && !isIdentifier(c.smsAccessKeyId)) {
            f.fault("smsAccessKeyId", "must be an access key id: letters, digits, '-', '_' and '.'");
        }
        if (f.sound("smsAccessKeySecret") && hasWhiteSpace(c.smsAccessKeySecret)) {
            f.fault("smsAccessKeySecret", "holds a space or a line break: a secret has none");
        }
        static const std::string templatePrefix = "SMS_";
        // Requires "SMS_" followed by 1 to 20 digits. "SMS_" alone fails because allDigits rejects
        // an empty text.
        if (f.sound("smsTemplateCode") && !c.smsTemplateCode.empty()
            && !(c.smsTemplateCode.rfind(templatePrefix, 0) == 0 && allDigits(c.smsTemplateCode.substr(templatePrefix.size())))) {
            f.fault("smsTemplateCode", "must be a template code such as SMS_123456789");
        }
    } else {
        f.fault("smsSender", "must name a known sender (aliyun, or log for development)");
    }
}

std::string faultLines(const std::vector<std::string>& lines)
{
    std::string text;
    // Lines are joined with "\n", with no line break at the end.
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

} // namespace

// Returns a config even when field faults were added. Only unparseable text or a document that is
// not an object gives nullopt, so callers must check faults. faults is appended to and never
// cleared.
std::optional<ServiceConfig> ServiceConfig::readJsonText(const std::string& text, std::vector<std::string>& faults)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        faults.push_back(std::string("configuration is not JSON: ") + e.what());
        return std::nullopt;
    }
    if (!doc.is_object()) {
        faults.push_back("configuration must be a JSON object");
        return std::nullopt;
    }
    ServiceConfig c;
    ConfigFields fields(doc, faults);
    readFields(fields, c);
    checkForms(fields, c);
    return c;
}

std::optional<ServiceConfig> ServiceConfig::readFile(const std::string& path, std::vector<std::string>& faults)
{
    std::error_code error;
    // The error_code form keeps a missing path from throwing here. The ifstream below then reports
    // it.
    if (std::filesystem::is_directory(path, error)) {
        faults.push_back("the configuration " + path + " is a folder: name the configuration file in it");
        return std::nullopt;
    }
    std::ifstream in(path);
    if (!in) {
        faults.push_back("cannot read the configuration file " + path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::optional<ServiceConfig> c = readJsonText(text.str(), faults);
    if (!c) return c;
    // Relative file names are taken from the configuration's own folder, so
    // the same file works where the operator keeps it and where systemd hands
    // it to the service (its credentials folder, with the key beside it).
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (std::string* file : {&c->dataFolder, &c->certificateFile, &c->privateKeyFile, &c->providerCaFile}) {
        if (!file->empty() && std::filesystem::path(*file).is_relative()) *file = (folder / *file).string();
    }
    return c;
}

ServiceConfig ServiceConfig::fromJsonText(const std::string& text)
{
    std::vector<std::string> faults;
    std::optional<ServiceConfig> c = readJsonText(text, faults);
    // Every path that returns no config also adds a fault, so when faults is empty, c holds a
    // value.
    if (!faults.empty()) throw std::runtime_error(faultLines(faults));
    return *c;
}

ServiceConfig ServiceConfig::fromFile(const std::string& path)
{
    std::vector<std::string> faults;
    std::optional<ServiceConfig> c = readFile(path, faults);
    if (!faults.empty()) throw std::runtime_error(faultLines(faults));
    return *c;
}

} // namespace kelvora::service
