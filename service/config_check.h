#pragma once

#include <string>
#include <vector>

namespace kelvora::service {

// What `kelvora-service --check-config FILE` finds wrong with a configuration
// before anything is started: the first fault of its content (a missing or
// malformed field), then every fault of the files it names (certificate and
// key that do not load, do not match or have expired, an unreadable provider
// CA, a data folder that cannot be), and a configuration or key file that
// every user of the machine may read. Empty: nothing found.
std::vector<std::string> configFaults(const std::string& configFile);

} // namespace kelvora::service
