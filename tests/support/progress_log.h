// Records the progress calls of a long job.
#pragma once

#include "transfer/plan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvalent::test {

// Records the progress calls of a job; asks to cancel at the given call
// (counting from 1).
struct ProgressLog {
    struct Call {
        std::string file;
        std::int64_t done;
        std::int64_t total;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    int cancelAt = 0;
    TAvanzamento Callback() {
        return [this](const std::string& f, std::int64_t done, std::int64_t total, bool& cancel) {
            calls.push_back({f, done, total});
            if (cancelAt > 0 && static_cast<int>(calls.size()) >= cancelAt) cancel = true;
        };
    }
    // True when there are calls after the first n and each repeats the n-th:
    // what a job that stopped at the n-th call makes while it removes what it
    // wrote (one call after every entry removed).
    bool OnlyRepeatsAfter(std::size_t n) const {
        if (n == 0 || calls.size() <= n) return false;
        for (std::size_t i = n; i < calls.size(); ++i)
            if (!(calls[i] == calls[n - 1])) return false;
        return true;
    }
    std::vector<std::int64_t> Done() const {
        std::vector<std::int64_t> v;
        for (const auto& c : calls) v.push_back(c.done);
        return v;
    }
};

}  // namespace corvalent::test
