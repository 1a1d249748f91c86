#include "support/fake_clock.h"

namespace corvalent::test {

FixedClock::FixedClock(std::vector<TMomento> times) : times_(std::move(times)) {
    ImpostaOrologio([this] {
        const TMomento t = times_[next_ < times_.size() ? next_ : times_.size() - 1];
        ++next_;
        return t;
    });
}

FixedClock::~FixedClock() { ImpostaOrologio({}); }

}  // namespace corvalent::test
