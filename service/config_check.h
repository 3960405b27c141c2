#pragma once

#include <string>
#include <vector>

namespace kelvora::service {

// What `kelvora-service --check-config FILE` finds wrong with a configuration
// before anything is started, and what keeps the service from starting: a
// file that is missing, a folder or not a JSON object (alone), else every
// fault of its content (a missing, malformed or unknown field, a placeholder
// of the example), a configuration or key file that every user of the
// machine may read, and every fault of the files it names (certificate and
// key that do not load, do not match or have expired, an unreadable provider
// CA, a data folder that cannot be). One line each; empty: nothing found.
std::vector<std::string> configFaults(const std::string& configFile);

} // namespace kelvora::service
