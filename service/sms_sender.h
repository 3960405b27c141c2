#pragma once

#include "service/service_log.h"

#include <string>

namespace kelvora::service {

// Delivers a sign-in code to a phone. An operator's real SMS provider is one
// more implementation of this interface, chosen by the configuration's
// `smsSender`; a failure to deliver is thrown as std::runtime_error.
class SmsSender {
public:
    virtual ~SmsSender() = default;
    virtual void send(const std::string& phone, const std::string& code) = 0;
};

// Development sender: writes the code to the service's log, where the
// person testing reads it. Never configure it for real users.
class LogSmsSender final : public SmsSender {
public:
    explicit LogSmsSender(ServiceLog& log) : m_log(log) {}
    void send(const std::string& phone, const std::string& code) override;

private:
    ServiceLog& m_log;
};

} // namespace kelvora::service
