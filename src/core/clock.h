#pragma once

#include "core/timestamp.h"

namespace kelvora {

// The app's source of "now". Everything that stamps or compares times asks
// the current clock, so tests can move time without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;

    // Microseconds since the Unix epoch, for ids and temporary file names.
    qint64 nowMicros() const { return now().microsSinceEpoch(); }
};

const Clock& appClock();

// Replaces the app clock for the lifetime of this object (tests only).
class ScopedClock {
public:
    explicit ScopedClock(const Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    const Clock* m_previous;
};

// A clock that stands still until told to move.
class ManualClock : public Clock {
public:
    explicit ManualClock(Timestamp start) : m_now(start) {}
    Timestamp now() const override { return m_now; }
    void set(Timestamp t) { m_now = t; }
    void advanceMicros(qint64 micros) { m_now = m_now.plusMicros(micros); }

private:
    Timestamp m_now;
};

} // namespace kelvora
