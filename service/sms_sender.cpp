/*
 * Writes each sign-in code, with the phone passed through maskedPhone, as one line of the service
 * log.
 */
#include "service/sms_sender.h"

namespace kelvora::service {

void LogSmsSender::send(const std::string& phone, const std::string& code)
{
    m_log.line("development SMS to " + maskedPhone(phone) + ": sign-in code " + code);
}

} // namespace kelvora::service
