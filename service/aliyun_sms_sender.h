#pragma once

#include "core/http_client.h"
#include "service/aliyun_sms_signature.h"
#include "service/sms_sender.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kelvora::service {

// What the operator configures for the cloud's SMS service.
struct AliyunSmsSettings {
    std::string endpoint = "https://dysmsapi.aliyuncs.com/";
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string signName;       // the approved signature shown before the text
    std::string templateCode;   // the approved template; its variable ${code} takes the sign-in code
    std::string regionId = "cn-hangzhou";
    std::chrono::milliseconds deadline{10'000};
};

// Sends the sign-in code through the SMS service's SendSms operation
// (version 2017-05-25): one signed GET over verified TLS with the code as the
// template parameter `code`. An answer other than HTTP 200 with "Code": "OK"
// is a failed send, thrown as std::runtime_error with the service's own Code
// and Message (for the log); the phone number appears there only masked and
// the sign-in code never.
//
// The HTTPS client lives on the thread of the Qt event loop; request threads
// hand their sends over and wait, as with the provider forwarder.
class AliyunSmsSender final : public QObject, public SmsSender {
public:
    using Seconds = std::function<std::int64_t()>;
    using Nonce = std::function<std::string()>;

    explicit AliyunSmsSender(AliyunSmsSettings settings, TimerSource& timers = TimerSource::system(), Seconds now = {},
                             Nonce nonce = {});

    // Blocks the calling thread until the service has answered or the
    // deadline has passed; never call it on the event loop's thread.
    void send(const std::string& phone, const std::string& code) override;

    // The same send, awaited on the event loop's thread.
    QCoro::Task<void> deliver(std::string phone, std::string code);

    // The parameters of one SendSms request before signing.
    aliyun::QueryParameters parametersFor(const std::string& phone, const std::string& code) const;

    // Fails every send in flight (shutting down).
    void close();

private:
    AliyunSmsSettings m_settings;
    Seconds m_now;
    Nonce m_nonce;
    HttpClient m_client;
};

// "2017-07-12T02:42:19Z": the request time stamp in UTC.
std::string aliyunTimestamp(std::int64_t unixSeconds);

} // namespace kelvora::service
