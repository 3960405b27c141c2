/*
 * Keeps the app's current clock in an atomic pointer that starts at a system clock. appClock reads
 * it. ScopedClock swaps in another clock and restores the one it replaced on destruction, so
 * nested scopes must end in reverse order.
 */
#include "core/clock.h"

#include <atomic>
#include <chrono>

namespace kelvora {
namespace {

class SystemClock final : public Clock {
public:
    Timestamp now() const override
    {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        // Microseconds since the system clock's epoch, wrapped as a local Timestamp.
        return Timestamp::local(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
};

const SystemClock systemClock;
std::atomic<const Clock*> currentClock{&systemClock};

} // namespace

const Clock& appClock() { return *currentClock.load(); }

ScopedClock::ScopedClock(const Clock& clock) : m_previous(currentClock.exchange(&clock)) {}

ScopedClock::~ScopedClock() { currentClock.store(m_previous); }

} // namespace kelvora
