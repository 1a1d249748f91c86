/*
 * Reads metadata with lstat and turns folder trees into maps from relative path to a text record,
 * so a test compares two states with one map equality. One tree walk serves both the full snapshot
 * and the bytes-only one. The temporary-name helpers rebuild, from NomeTemporaneo and the writer
 * label, the names the writer will try next, and strip those labels from text.
 */
#include "support/file_state.h"

#include "os/posix_util.h"
#include "os/safe_file.h"

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace corvalent::test {

struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    return st;
}

// The 07777 mask keeps the setuid, setgid and sticky bits with the permissions and drops the file
// type.
unsigned ModeOf(const std::string& path) { return StatOf(path).st_mode & 07777; }

struct timespec MtimeOf(const std::string& path) { return StatOf(path).st_mtim; }

void SetMtime(const std::string& path, std::int64_t sec, long nsec) {
    // times[0] is the access time and times[1] the modification time; UTIME_OMIT in a nanoseconds
    // field leaves that time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

namespace {

enum class Record { Everything, FileBytes };

// Files from this size on are compared by inode and time of change.
constexpr off_t LargeFile = 1048576;

std::map<std::string, std::string> Snapshot(const std::string& root, Record what,
                                            const std::function<bool(const std::string&)>& skip) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    // Errors from opening or advancing go into ec and end the walk, so a missing root gives an
    // empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        // A skipped folder is still descended into: only its own record is left out, and its
        // children are recorded unless skip rejects them too.
        if (skip && skip(path)) continue;
        const struct stat st = StatOf(path);
        const std::string rel = fs::relative(it->path(), root).string();
        if (what == Record::FileBytes) {
            if (S_ISREG(st.st_mode)) m[rel] = ReadBytes(path);
            continue;
        }
        // Numbers are written in decimal without padding: mode 0100644 reads 33188, and 12 s plus
        // 5 ns reads 12.5.
        std::string s = std::to_string(st.st_mode) + "/" + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_size);
        // Replacing a large file changes its inode and writing to it changes its ctime, so these
        // two stand in for its bytes.
        if (S_ISREG(st.st_mode) && st.st_size >= LargeFile)
            s += "/inode " + std::to_string(st.st_ino) + " changed " + std::to_string(st.st_ctim.tv_sec) + "." +
                 std::to_string(st.st_ctim.tv_nsec);
        else if (S_ISREG(st.st_mode))
            s += "/" + ReadBytes(path);
        if (S_ISLNK(st.st_mode)) s += "/" + fs::read_symlink(it->path()).string();
        m[rel] = s;
    }
    return m;
}

}  // namespace

std::map<std::string, std::string> TreeSnapshot(const std::string& root,
                                                const std::function<bool(const std::string&)>& skip) {
    return Snapshot(root, Record::Everything, skip);
}

std::map<std::string, std::string> FileBytes(const std::string& root) {
    return Snapshot(root, Record::FileBytes, nullptr);
}

std::map<std::string, std::string> OtherOwners(const std::string& root, uid_t uid, gid_t gid) {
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

std::vector<std::string> TemporaryFiles(const std::string& root) {
    std::vector<std::string> v;
    std::error_code ec;
    // symlink_status makes a link to a folder count as no folder, and ec keeps a missing root from
    // throwing.
    if (!fs::is_directory(fs::symlink_status(root, ec))) return v;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (NomeFileTemporaneo(e.path().filename().string()))
            v.push_back(e.path().lexically_relative(root).string());
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> NextTemporaryNames(const std::string& target, int count) {
    // The writer's mark ends with a number that grows by one at each name
    // this process makes: the one made here is spent.
    const std::string spent = NomeTemporaneo(target);
    const std::string end = "." + posix::EtichettaScrittore();
    const std::size_t dash = end.rfind('-');
    // Example: for a label "1234-7", end is ".1234-7", next is 8, and end.substr(0, dash + 1)
    // keeps ".1234-".
    const unsigned long long next = std::stoull(end.substr(dash + 1)) + 1;
    // at is the last dot before the suffix, where the spent name's writer mark begins; what
    // precedes it is shared by every name built below.
    const std::size_t at = spent.rfind('.', spent.size() - SuffissoTemporaneo.size() - 1);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(spent.substr(0, at) + end.substr(0, dash + 1) +
                        std::to_string(next + static_cast<unsigned>(i)) + std::string(SuffissoTemporaneo));
    return names;
}

std::string WithoutWriterMarks(const std::string& text) {
    // Static, so the pattern is compiled once; "a.12-3.corvalent-tmp" becomes "a.corvalent-tmp".
    static const std::regex mark(R"(\.[0-9]+-[0-9]+\.corvalent-tmp)");
    return std::regex_replace(text, mark, ".corvalent-tmp");
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write passes the limit; with it ignored, the
    // write fails with EFBIG instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit r = old_;
    // Only the soft limit is lowered; the hard limit copied from old_ stays, and a soft value
    // above it makes setrlimit fail.
    r.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
}

}  // namespace corvalent::test
