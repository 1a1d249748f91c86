// Helpers shared by the transfer tests.
#pragma once

#include "transfer/plan.h"
#include "os/clock.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace corvalent::test {

// Fixes the clock of the time stamps for its lifetime; each reading gives the
// next of the times (the last one repeats).
class FixedClock {
public:
    explicit FixedClock(std::vector<TMomento> times) : times_(std::move(times)) {
        ImpostaOrologio([this] {
            TMomento t = times_[next_ < times_.size() ? next_ : times_.size() - 1];
            ++next_;
            return t;
        });
    }
    ~FixedClock() { ImpostaOrologio({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    std::size_t readings() const { return next_; }

private:
    std::vector<TMomento> times_;
    std::size_t next_ = 0;
};

inline TMomento LocalTime(int y, int mo, int d, int h, int mi, int s) { return TMomento{y, mo, d, h, mi, s}; }

inline void SetMtime(const std::string& path, std::int64_t sec, long nsec) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline struct timespec Mtime(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

inline unsigned Mode(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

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
