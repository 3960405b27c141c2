/*
 * Keeps the service's counters in memory behind one mutex and renders them as Prometheus text.
 * Request handling reports through request() and providerCall(), and CountingSmsSender wraps
 * another sender to report each send's outcome. text() takes the same lock as every update, so
 * each scrape sees one consistent snapshot of all counters.
 */
#include "service/service_metrics.h"

#include "core/wire_paths.h"

#include <charconv>
#include <system_error>
#include <sstream>

namespace kelvora::service {

namespace {

// Full paths are built once from the wire paths; request() compares its route label against them,
// so only a 200 on exactly these labels counts as a sign-in or a question.
const std::string signInRoute = std::string(serviceRoute::prefix) + serviceRoute::login;
const std::string questionRoute = std::string(serviceRoute::prefix) + serviceRoute::question;

// The shortest text that reads back as the same number: "0.1", not "0.10000000000000001".
std::string number(double value)
{
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // to_chars fails only when the buffer is too small, which 64 characters avoids for a double;
    // "NaN" is what would be printed then.
    return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

} // namespace

void ServiceMetrics::request(const std::string& route, int status)
{
    const std::lock_guard lock(m_mutex);
    // A (route, status) pair gets its own series the first time it is seen; the route is a label
    // from routeLabel, which keeps the set bounded.
    ++m_requests[{route, status}];
    if (status == 200 && route == signInRoute) ++m_signIns;
    if (status == 200 && route == questionRoute) ++m_questions;
}

void ServiceMetrics::smsSent()
{
    const std::lock_guard lock(m_mutex);
    ++m_smsSent;
}

void ServiceMetrics::smsFailed()
{
    const std::lock_guard lock(m_mutex);
    ++m_smsFailed;
}

void ServiceMetrics::providerCall(int status, double seconds)
{
    const std::lock_guard lock(m_mutex);
    ++m_providerCalls[status];
    // Buckets are cumulative as Prometheus expects: a call counts in every bucket whose bound is
    // at least its time, so 0.3 s raises the eight buckets from 0.5 to 120 but not 0.1 or 0.25.
    for (std::size_t i = 0; i < latencyBuckets.size(); ++i) {
        if (seconds <= latencyBuckets[i]) ++m_latencyCounts[i];
    }
    // The total count also serves as the +Inf bucket, since every call falls under it.
    ++m_latencyCount;
    m_latencySum += seconds;
}

std::string ServiceMetrics::text() const
{
    const std::lock_guard lock(m_mutex);
    std::ostringstream out;
    out << "# HELP kelvora_requests_total Requests answered, by route and status.\n"
           "# TYPE kelvora_requests_total counter\n";
    // std::map keeps keys ordered, so series come out sorted by route and then by status.
    for (const auto& [key, count] : m_requests) {
        out << "kelvora_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} " << count << '\n';
    }
    out << "# HELP kelvora_sign_ins_total Successful sign-ins.\n"
           "# TYPE kelvora_sign_ins_total counter\n"
           "kelvora_sign_ins_total " << m_signIns << '\n'
        << "# HELP kelvora_questions_counted_total Questions counted against daily limits.\n"
           "# TYPE kelvora_questions_counted_total counter\n"
           "kelvora_questions_counted_total " << m_questions << '\n'
        << "# HELP kelvora_sms_sent_total Sign-in codes handed to the SMS service.\n"
           "# TYPE kelvora_sms_sent_total counter\n"
           "kelvora_sms_sent_total " << m_smsSent << '\n'
        << "# HELP kelvora_sms_failed_total Sign-in codes the SMS service did not take.\n"
           "# TYPE kelvora_sms_failed_total counter\n"
           "kelvora_sms_failed_total " << m_smsFailed << '\n'
        << "# HELP kelvora_provider_calls_total Calls forwarded to the provider, by status (0: no answer).\n"
           "# TYPE kelvora_provider_calls_total counter\n";
    for (const auto& [status, count] : m_providerCalls) {
        out << "kelvora_provider_calls_total{status=\"" << status << "\"} " << count << '\n';
    }
    out << "# HELP kelvora_provider_call_seconds Time until the provider answered.\n"
           "# TYPE kelvora_provider_call_seconds histogram\n";
    for (std::size_t i = 0; i < latencyBuckets.size(); ++i) {
        out << "kelvora_provider_call_seconds_bucket{le=\"" << number(latencyBuckets[i]) << "\"} " << m_latencyCounts[i] << '\n';
    }
    // The +Inf bucket repeats the total count, which is also the _count line.
    out << "kelvora_provider_call_seconds_bucket{le=\"+Inf\"} " << m_latencyCount << '\n'
        << "kelvora_provider_call_seconds_sum " << number(m_latencySum) << '\n'
        << "kelvora_provider_call_seconds_count " << m_latencyCount << '\n';
    return out.str();
}

void CountingSmsSender::send(const std::string& phone, const std::string& code)
{
    // A failing send is counted and rethrown unchanged, so the caller still sees the failure; a
    // success is counted only after the inner send returns.
    try {
        m_inner.send(phone, code);
    } catch (...) {
        m_metrics.smsFailed();
        throw;
    }
    m_metrics.smsSent();
}

} // namespace kelvora::service
