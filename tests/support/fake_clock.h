// The stand-ins for the clocks: the program reads the time through
// OraCorrente and measures intervals through LeggiCronometro (os/clock.h);
// these replace what they read.
#pragma once

#include "os/clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvalent::test {

// Fixes the clock for its lifetime; each reading gives the next of the
// times (the last one repeats).
class FixedClock {
public:
    explicit FixedClock(std::vector<TMomento> times);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    // How many times the clock was read since it was made or restarted.
    std::size_t readings() const { return next_; }
    // Starts again from the first time.
    void Restart() { next_ = 0; }

private:
    std::vector<TMomento> times_;
    std::size_t next_ = 0;
};

// Replaces the steady clock for its lifetime: it stands still at its start
// until Advance moves it on, or moves on by stepMs at every reading (so that
// a window shows every progress call of a job and lets events run there).
class FakeStopwatch {
public:
    explicit FakeStopwatch(std::int64_t startMs = 1000000, std::int64_t stepMs = 0);
    ~FakeStopwatch();
    FakeStopwatch(const FakeStopwatch&) = delete;
    FakeStopwatch& operator=(const FakeStopwatch&) = delete;
    void Advance(std::int64_t ms) { now_ += ms; }
    // How many times the clock was read.
    std::size_t readings() const { return readings_; }

private:
    std::int64_t now_;
    std::int64_t step_;
    std::size_t readings_ = 0;
};

inline TMomento LocalTime(int y, int mo, int d, int h, int mi, int s) { return TMomento{y, mo, d, h, mi, s}; }

}  // namespace corvalent::test
