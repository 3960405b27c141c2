/*
 * Collects, one line per fault, what keeps a service configuration from being used. configFaults
 * reads the file first; when that yields no configuration, its faults are returned alone.
 * Otherwise the file's permissions, the certificate and key, the provider CA and the data folder
 * are checked in turn, each adding to the same list. No check stops the others, so one run reports
 * every fault found. Files are opened read-only through File, which closes them when it leaves
 * scope.
 */
#include "service/config_check.h"

#include "service/service_config.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace kelvora::service {

namespace {

namespace fs = std::filesystem;

// The deleter of File, so every opened FILE is closed on each return path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Gives a null File when fopen fails; callers test it as a bool.
File openFile(const std::string& path) { return File(std::fopen(path.c_str(), "rb")); }

// Stays silent when the permissions cannot be read. Only others' read and write bits count; group
// bits and others' execute are not looked at.
void checkNotShared(const std::string& path, const char* what, std::vector<std::string>& faults)
{
    std::error_code error;
    const fs::perms perms = fs::status(path, error).permissions();
    if (error) return;
    if ((perms & (fs::perms::others_read | fs::perms::others_write)) != fs::perms::none) {
        faults.push_back(std::string(what) + " " + path + " may be read or written by every user of this machine; "
                         "it holds secrets: chmod o-rwx");
    }
}

// A file the configuration does not name (its fault is the configuration's)
// is not looked for.
void checkIdentity(const ServiceConfig& config, std::vector<std::string>& faults)
{
    // Held with X509_free so the certificate is freed on return, whether or not it loaded.
    std::unique_ptr<X509, decltype(&X509_free)> certificate(nullptr, X509_free);
    if (!config.certificateFile.empty()) {
        if (File f = openFile(config.certificateFile)) {
            certificate.reset(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
            if (!certificate) faults.push_back("certificateFile " + config.certificateFile + " holds no PEM certificate");
        } else {
            faults.push_back("certificateFile " + config.certificateFile + " cannot be read");
        }
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, EVP_PKEY_free);
    if (!config.privateKeyFile.empty()) {
        if (File f = openFile(config.privateKeyFile)) {
            key.reset(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
            if (!key) faults.push_back("privateKeyFile " + config.privateKeyFile + " holds no PEM private key (or it needs a pass phrase)");
        } else {
            faults.push_back("privateKeyFile " + config.privateKeyFile + " cannot be read");
        }
        // Permissions are checked even when the key did not load.
        checkNotShared(config.privateKeyFile, "privateKeyFile", faults);
    }
    // The match, expiry and start checks run only on what loaded. A missing or unreadable file
    // therefore gives one fault, not several.
    if (certificate && key && X509_check_private_key(certificate.get(), key.get()) != 1) {
        faults.push_back("privateKeyFile " + config.privateKeyFile + " is not the key of certificateFile " + config.certificateFile);
    }
    // X509_cmp_current_time returns 0 when it cannot compare. A notAfter at or before now, or one
    // it cannot compare, counts as expired.
    if (certificate && X509_cmp_current_time(X509_get0_notAfter(certificate.get())) <= 0) {
        faults.push_back("certificateFile " + config.certificateFile + " has expired");
    }
    if (certificate && X509_cmp_current_time(X509_get0_notBefore(certificate.get())) > 0) {
        faults.push_back("certificateFile " + config.certificateFile + " is not valid yet");
    }
}

void checkProviderCa(const ServiceConfig& config, std::vector<std::string>& faults)
{
    if (config.providerCaFile.empty()) return;
    File f = openFile(config.providerCaFile);
    // A file that does not open and one that holds no PEM certificate both leave ca null, and give
    // the same single fault.
    std::unique_ptr<X509, decltype(&X509_free)> ca(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!ca) faults.push_back("providerCaFile " + config.providerCaFile + " cannot be read as a PEM certificate");
}

void checkDataFolder(const ServiceConfig& config, std::vector<std::string>& faults)
{
    // Only the SQLite store uses the data folder.
    if (config.store != "sqlite" || config.dataFolder.empty()) return;
    std::error_code error;
    const fs::path folder(config.dataFolder);
    // An existing folder is enough, whatever its permissions. An existing file of that name is a
    // fault.
    if (fs::exists(folder, error)) {
        if (!fs::is_directory(folder, error)) faults.push_back("dataFolder " + config.dataFolder + " is not a folder");
        return;
    }
    // It is made at start when its parent is there.
    const fs::path parent = folder.parent_path();
    // Only the immediate parent is looked at. For "a/b/c" with no "a/b" this is a fault. A bare
    // name such as "data" has an empty parent and is not checked.
    if (!parent.empty() && !fs::is_directory(parent, error)) {
        faults.push_back("dataFolder " + config.dataFolder + " cannot be made: " + parent.string() + " is not a folder");
    }
}

} // namespace

std::vector<std::string> configFaults(const std::string& configFile)
{
    std::vector<std::string> faults;
    // readFile adds its own faults. Without a configuration there is nothing more to check.
    const std::optional<ServiceConfig> config = ServiceConfig::readFile(configFile, faults);
    if (!config) return faults;
    checkNotShared(configFile, "the configuration", faults);
    checkIdentity(*config, faults);
    checkProviderCa(*config, faults);
    checkDataFolder(*config, faults);
    return faults;
}

} // namespace kelvora::service
