#pragma once

#include "service/service_log.h"

#include <string>

namespace kelvora::service {

// Delivers a sign-in code to a phone; the configuration's `smsSender` chooses
// the implementation. A failure to deliver is thrown as std::runtime_error
// whose text is fit for the log (never the code).
class SmsSender {
public:
    virtual ~SmsSender() = default;
    virtual void send(const std::string& phone, const std::string& code) = 0;
};

// Development sender: writes the code to the service's log, where the
// person testing reads it (the number only masked). The configuration allows
// it only on an instance marked for development.
class LogSmsSender final : public SmsSender {
public:
    explicit LogSmsSender(ServiceLog& log) : m_log(log) {}
    void send(const std::string& phone, const std::string& code) override;

private:
    ServiceLog& m_log;
};

} // namespace kelvora::service
