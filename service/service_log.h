#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace kelvora::service {

// The service's log: one line per event with a UTC time stamp, written whole
// from any thread. Callers never pass tokens, codes, keys or bodies, only
// what an operator needs to follow the traffic.
class ServiceLog {
public:
    explicit ServiceLog(std::FILE* out = stderr) : m_out(out) {}

    void line(const std::string& text);

private:
    std::mutex m_mutex;
    std::FILE* m_out;
};

// "138****8000": enough to tell numbers apart in the log.
std::string maskedPhone(const std::string& phone);

} // namespace kelvora::service
