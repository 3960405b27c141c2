/*
 * Sends a sign-in code as one signed GET request to the SMS service. Any answer other than HTTP
 * 200 with Code OK becomes a std::runtime_error. parametersFor builds the request fields with a
 * new nonce and time stamp, signedQuery signs them, and deliver awaits the HTTP client on the
 * object's Qt thread. send lets a request thread use that coroutine: it queues deliver onto the
 * object's thread, complete forwards the outcome into a promise, and the caller blocks on its
 * future. Error texts pass through forTheLog, so the phone is masked and the code replaced.
 */
#include "service/aliyun_sms_sender.h"

#include "core/errors.h"
#include "core/json_fields.h"
#include "service/service_log.h"
#include "service/service_secrets.h"

#include <QThread>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <stdexcept>

namespace kelvora::service {

namespace {

std::int64_t systemSecondsNow()
{
    // The default clock: whole seconds since the Unix epoch.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The service's own words for the log: printable ASCII only, bounded, and
// never the number or the code, whatever the service chose to echo.
std::string forTheLog(std::string text, const std::string& phone, const std::string& code)
{
    // The search resumes after the inserted text, so the text just put in is not searched again.
    // An empty pattern is skipped.
    auto replaceAll = [&text](const std::string& what, const std::string& with) {
        if (what.empty()) return;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
            text.replace(at, what.size(), with);
        }
    };
    // Masking comes before the byte filter, since the filter could alter the text and stop the
    // number or code from matching.
    replaceAll(phone, maskedPhone(phone));
    replaceAll(code, "******");
    std::string out;
    for (const char c : text) {
        // Stops at 200 characters. Every byte outside printable ASCII, including each byte of a
        // multi-byte character, becomes '?'.
        if (out.size() >= 200) break;
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return out;
}

std::string textOf(const Json& object, const char* key)
{
    const auto it = object.find(key);
    // Empty when the key is missing or its value is not a string.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QCoro::Task<void> complete(QCoro::Task<void> work, std::shared_ptr<std::promise<void>> done)
{
    // Errors derived from std::exception go into the promise, and its future rethrows them on the
    // waiting thread.
    try {
        co_await std::move(work);
        done->set_value();
    } catch (const std::exception&) {
        done->set_exception(std::current_exception());
    }
}

} // namespace

std::string aliyunTimestamp(std::int64_t unixSeconds)
{
    // gmtime_r gives UTC whatever the server's time zone; the fixed format fits the 32-byte
    // buffer.
    const std::time_t time = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Empty clock or nonce functions fall back to the system clock and randomHex(16).
AliyunSmsSender::AliyunSmsSender(AliyunSmsSettings settings, TimerSource& timers, Seconds now, Nonce nonce)
    : m_settings(std::move(settings)),
      m_now(now ? std::move(now) : Seconds(systemSecondsNow)),
      m_nonce(nonce ? std::move(nonce) : Nonce([] { return randomHex(16); })),
      m_client(timers)
{
}

aliyun::QueryParameters AliyunSmsSender::parametersFor(const std::string& phone, const std::string& code) const
{
    // Listed in name order. Each call draws a new nonce and time stamp, and TemplateParam carries
    // the code as a JSON object under the key code.
    return {
        {"AccessKeyId", m_settings.accessKeyId},
        {"Action", "SendSms"},
        {"Format", "JSON"},
        {"PhoneNumbers", phone},
        {"RegionId", m_settings.regionId},
        {"SignName", m_settings.signName},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", m_nonce()},
        {"SignatureVersion", "1.0"},
        {"TemplateCode", m_settings.templateCode},
        {"TemplateParam", dumpJson(Json{{"code", code}}).toStdString()},
        {"Timestamp", aliyunTimestamp(m_now())},
        {"Version", "2017-05-25"},
    };
}

void AliyunSmsSender::send(const std::string& phone, const std::string& code)
{
    // Blocking on this thread would stop the event loop that has to run deliver, so the wait could
    // never end.
    if (QThread::currentThread() == thread()) throw std::logic_error("SMS sends wait on another thread");
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Queued so that deliver starts on the object's thread. The promise is shared with the queued
    // work, and finished.get() rethrows any error stored in it.
    QMetaObject::invokeMethod(
        this, [this, phone, code, done]() { complete(deliver(phone, code), done); }, Qt::QueuedConnection);
    finished.get();
}

QCoro::Task<void> AliyunSmsSender::deliver(std::string phone, std::string code)
{
    const std::string query = aliyun::signedQuery(m_settings.accessKeySecret, "GET", parametersFor(phone, code));
    QUrl url(QString::fromStdString(m_settings.endpoint));
    url.setQuery(QString::fromStdString(query));
    const HttpHeaders headers = {{"Accept", "application/json"}};
    HttpResponse response;
    try {
        // Timeouts and other client errors become runtime_error, and the client's text passes
        // through forTheLog first.
        response = co_await m_client.get(url, headers, m_settings.deadline);
    } catch (const TimeoutError&) {
        throw std::runtime_error("the SMS service did not answer in time");
    } catch (const KelvoraError& e) {
        throw std::runtime_error("the SMS service cannot be reached: " + forTheLog(e.text().toStdString(), phone, code));
    }

    Json answer;
    // An unparsable body leaves answer null, so serviceCode is empty and the send is reported as a
    // malformed answer.
    try {
        answer = parseJson(response.body);
    } catch (const FormatError&) {
    }
    const std::string serviceCode = answer.is_object() ? textOf(answer, "Code") : std::string();
    const std::string message = answer.is_object() ? textOf(answer, "Message") : std::string();
    // The HTTP status and the service's Code must both agree: a 200 with any other Code is a
    // refusal.
    if (response.status == 200 && serviceCode == "OK") co_return;
    if (serviceCode.empty()) {
        throw std::runtime_error("the SMS service gave a malformed answer (HTTP " + std::to_string(response.status) + ")");
    }
    throw std::runtime_error("the SMS service refused (HTTP " + std::to_string(response.status) + ", " +
                             forTheLog(serviceCode, phone, code) + "): " + forTheLog(message, phone, code));
}

void AliyunSmsSender::close()
{
    // Queued so the client is closed on its own thread.
    QMetaObject::invokeMethod(this, [this]() { m_client.close(); }, Qt::QueuedConnection);
}

} // namespace kelvora::service
