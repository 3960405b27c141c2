#pragma once

#include "service/sms_sender.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kelvora::service {

// The service's counters, kept in memory from start-up and read in the
// Prometheus text format. Every operation may be called from any thread.
// Routes are labelled only by the service's own paths ("other" for the
// rest), so a caller cannot grow the set of series.
class ServiceMetrics {
public:
    static constexpr std::array<double, 10> latencyBuckets{0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

    void request(const std::string& route, int status);
    void smsSent();
    void smsFailed();
    // One provider call: its HTTP status (0: no answer) and how long it took.
    void providerCall(int status, double seconds);

    std::string text() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_requests;
    std::uint64_t m_signIns = 0;
    std::uint64_t m_questions = 0;
    std::uint64_t m_smsSent = 0;
    std::uint64_t m_smsFailed = 0;
    std::map<int, std::uint64_t> m_providerCalls;
    std::array<std::uint64_t, latencyBuckets.size()> m_latencyCounts{};
    std::uint64_t m_latencyCount = 0;
    double m_latencySum = 0;
};

// Counts the sends and failures of the sender it wraps.
class CountingSmsSender final : public SmsSender {
public:
    CountingSmsSender(SmsSender& inner, ServiceMetrics& metrics) : m_inner(inner), m_metrics(metrics) {}
    void send(const std::string& phone, const std::string& code) override;

private:
    SmsSender& m_inner;
    ServiceMetrics& m_metrics;
};

} // namespace kelvora::service
