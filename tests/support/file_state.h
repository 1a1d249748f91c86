// What a test needs to show that a file or a folder tree did not change, and
// ways to make a replacement of a file fail on purpose.
#pragma once

#include "os/file_io.h"
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace corvalent::test {

inline struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

inline unsigned ModeOf(const std::string& path) { return StatOf(path).st_mode & 07777; }

// Every entry under the folder (links not followed): kind and permission
// bits, modification time, size, and the bytes of files or the target of links.
// Entries that `skip` names are left out, their bytes not even read.
inline std::map<std::string, std::string> TreeSnapshot(
    const std::string& root, const std::function<bool(const std::string&)>& skip = nullptr) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (skip && skip(e.path().string())) continue;
        const struct stat st = StatOf(e.path());
        std::string s = std::to_string(st.st_mode) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_size);
        if (S_ISREG(st.st_mode)) s += "/" + ReadBytes(e.path());
        if (S_ISLNK(st.st_mode)) s += "/" + fs::read_symlink(e.path()).string();
        m[e.path().string()] = s;
    }
    return m;
}

// The entries under the folder (links not followed; the folder itself
// included as "") whose owner or group is not uid:gid, each with its owner
// and group.
inline std::map<std::string, std::string> OtherOwners(const std::string& root, uid_t uid, gid_t gid) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> m;
    auto Check = [&](const std::string& path, const std::string& rel) {
        const struct stat st = StatOf(path);
        if (st.st_uid != uid || st.st_gid != gid) m[rel] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    };
    Check(root, "");
    for (const auto& e : fs::recursive_directory_iterator(root))
        Check(e.path().string(), fs::relative(e.path(), root).string());
    return m;
}

// While alive, the rename that replaces a file fails with EXDEV (or lets the
// first `allowed` renames through).
class FailingRename {
public:
    explicit FailingRename(int allowed = 0) : old_(detail::RinominaFile) {
        allowed_ = allowed;
        detail::RinominaFile = [](const char* from, const char* to) {
            if (allowed_-- > 0) return ::rename(from, to);
            errno = EXDEV;
            return -1;
        };
    }
    ~FailingRename() { detail::RinominaFile = old_; }
    FailingRename(const FailingRename&) = delete;
    FailingRename& operator=(const FailingRename&) = delete;

private:
    static inline int allowed_ = 0;
    int (*old_)(const char*, const char*);
};

// While alive, a rename whose source path ends with `suffix` fails with
// EXDEV; every other rename goes through.
class FailingRenameOf {
public:
    explicit FailingRenameOf(std::string suffix) : old_(detail::RinominaFile) {
        suffix_ = std::move(suffix);
        detail::RinominaFile = [](const char* from, const char* to) {
            const std::string_view f(from);
            if (f.size() >= suffix_.size() && f.substr(f.size() - suffix_.size()) == suffix_) {
                errno = EXDEV;
                return -1;
            }
            return ::rename(from, to);
        };
    }
    ~FailingRenameOf() { detail::RinominaFile = old_; }
    FailingRenameOf(const FailingRenameOf&) = delete;
    FailingRenameOf& operator=(const FailingRenameOf&) = delete;

private:
    static inline std::string suffix_;
    int (*old_)(const char*, const char*);
};

// While alive, no file of this process may grow beyond `bytes`: writes past
// it fail (EFBIG) as on a full disk, also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        struct rlimit r = old_;
        r.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace corvalent::test
