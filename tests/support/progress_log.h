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
    };
    std::vector<Call> calls;
    int cancelAt = 0;
    TAvanzamento Callback() {
        return [this](const std::string& f, std::int64_t done, std::int64_t total, bool& cancel) {
            calls.push_back({f, done, total});
            if (cancelAt > 0 && static_cast<int>(calls.size()) >= cancelAt) cancel = true;
        };
    }
    std::vector<std::int64_t> Done() const {
        std::vector<std::int64_t> v;
        for (const auto& c : calls) v.push_back(c.done);
        return v;
    }
};

}  // namespace corvalent::test
