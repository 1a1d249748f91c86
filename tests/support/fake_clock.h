// The one stand-in for the clock: the program reads the time through
// OraCorrente (os/clock.h), and this replaces what it reads.
#pragma once

#include "os/clock.h"

#include <cstddef>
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

inline TMomento LocalTime(int y, int mo, int d, int h, int mi, int s) { return TMomento{y, mo, d, h, mi, s}; }

}  // namespace corvalent::test
