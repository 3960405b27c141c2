/*
 * Formats and writes time-stamped log lines under a mutex, and shortens phone numbers so log lines
 * can tell them apart without showing them whole.
 */
#include "service/service_log.h"

#include <ctime>

namespace kelvora::service {

void ServiceLog::line(const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // The stamp is formatted before the lock is taken, so the lock covers only the write and the
    // flush that keep each line whole.
    const std::lock_guard lock(m_mutex);
    std::fprintf(m_out, "%s %s\n", stamp, text.c_str());
    std::fflush(m_out);
}

std::string maskedPhone(const std::string& phone)
{
    // Anything shorter than seven characters is hidden entirely; longer numbers keep three leading
    // and four trailing characters, so "13812348000" becomes "138****8000".
    if (phone.size() < 7) return "***";
    return phone.substr(0, 3) + "****" + phone.substr(phone.size() - 4);
}

} // namespace kelvora::service
