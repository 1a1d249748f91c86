#include "support/fake_clock.h"

namespace corvalent::test {

FixedClock::FixedClock(std::vector<TMomento> times) : times_(std::move(times)) {
    ImpostaOrologio([this] {
        // Past the last time the index stays on it, while next_ keeps counting readings.
        const TMomento t = times_[next_ < times_.size() ? next_ : times_.size() - 1];
        ++next_;
        return t;
    });
}

FixedClock::~FixedClock() { ImpostaOrologio({}); }

FakeStopwatch::FakeStopwatch(std::int64_t startMs, std::int64_t stepMs) : now_(startMs), step_(stepMs) {
    ImpostaCronometro([this] {
        ++readings_;
        now_ += step_;
        return now_;
    });
}

FakeStopwatch::~FakeStopwatch() { ImpostaCronometro({}); }

}  // namespace corvalent::test
