/*
 * Test helpers that prepare files, folders and environment variables, and run work in child
 * processes. The guards undo their changes in their destructors, in reverse order of construction.
 * AsUser and RunProgram read their pipe to end of file before waitpid. A child that does not exec
 * leaves with _exit, so it runs none of the test process's exit handlers.
 */
#include "test_support.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <malloc.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvalent::test {

TempDir::TempDir() {
    // mkdtemp fills in the XXXXXX inside the string's own buffer and creates a folder only this
    // user may enter.
    std::string tmpl = (fs::temp_directory_path() / "corvalent-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

EnvGuard::EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied at once, as the pointer from getenv may not outlive the setenv below.
    if (const char* v = std::getenv(name)) old_ = v;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// Members are built in declaration order, so dir_ exists before its path is read. They are
// destroyed in reverse, so both variables are restored before the folder goes. The config folder
// is only named, not created.
FakeHome::FakeHome() : home_("HOME", dir_.path()), xdg_("XDG_CONFIG_HOME", dir_.path() + "/config") {}

void WriteBytes(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void MakeDir(const std::string& path) { fs::create_directories(path); }

bool Exists(const std::string& path) {
    struct stat st {};
    // Because of lstat, a link whose target is missing still counts, like the one MakeUnreadable
    // makes.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string MakeProfileFolder(const std::string& folder, std::string_view prefs) {
    std::string f = folder;
    if (f.back() != '/') f += '/';
    MakeDir(f);
    WriteBytes(f + "prefs.js", prefs);
    return f;
}

unsigned OtherUser() { return ::geteuid() == 0 ? 65534u : ::geteuid(); }

std::string AsUser(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "child failed: no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "child failed: no fork";
    if (pid == 0) {
        ::close(fds[0]);
        std::string result;
        // setuid must come last: once the user id is no longer root, the process can no longer
        // drop its groups or change its group id.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(OtherUser()) != 0 || ::setuid(OtherUser()) != 0)) {
            result = "child failed: cannot change user";
        } else {
            try {
                result = fn();
            } catch (const std::exception& e) {
                result = std::string("child failed: ") + e.what();
            }
        }
        for (std::size_t at = 0; at < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + at, result.size() - at);
            if (n <= 0) ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    // The parent reads before waiting, so a child whose text exceeds the pipe's buffer can finish
    // writing. End of file comes once both write ends are closed.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + result;
    return result;
}

void MakeUnreadable(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    // Removing first clears any earlier file or link: create_symlink refuses an existing name, and
    // a write would follow a link.
    if (::geteuid() != 0) {
        WriteBytes(path, "[General]\n");
        ::chmod(path.c_str(), 0);
        return;
    }
    // Root reads any file; reading the start of a process's memory file
    // fails with an I/O error instead.
    fs::create_symlink("/proc/self/mem", path);
}

}  // namespace corvalent::test

namespace corvalent::test {

void WriteSparse(const std::string& path, std::int64_t size) {
    // truncate extends the empty file without writing data, so a size of 5000000000 bytes takes
    // almost no blocks.
    WriteBytes(path, "");
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("cannot size " + path);
}

}  // namespace corvalent::test

namespace corvalent::test {

int RunProgram(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return -1;
    int tubo[2];
    // O_CLOEXEC closes both ends in the child at execv, but the dup2 copy on standard output keeps
    // no such flag. End of file therefore reaches the parent when the program exits, or at execv
    // when out is null.
    if (::pipe2(tubo, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(tubo[0]);
        ::close(tubo[1]);
        return -1;
    }
    // A path that cannot be executed makes the child exit with 127, and that is the status
    // returned.
    if (pid == 0) {
        if (out) ::dup2(tubo[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(tubo[1]);
    std::string letto;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(tubo[0], buf, sizeof buf);
        if (n > 0) letto.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(tubo[0]);
    if (out) *out = std::move(letto);
    int stato = 0;
    while (::waitpid(pid, &stato, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
}

bool SetOpenDefaultAcl(const std::string& folder) {
    // The kernel's form of an ACL: a version, then (tag, permissions, id)
    // entries in the order of their tags, little-endian.
    std::string acl;
    // Writes v low byte first: Put(2, 4) appends 02 00 00 00. The whole value is 4 + 4 × 8 = 36
    // bytes.
    auto Put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    Put(2, 4);
    for (const std::uint32_t tag : {0x01u, 0x04u, 0x10u, 0x20u}) {
        Put(tag, 2);
        Put(7, 2);
        Put(0xffffffffu, 4);
    }
    return ::setxattr(folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0;
}

pid_t ProcessoFinito() {
    const pid_t pid = ::fork();
    // waitpid reaps the child, so the returned id names no process at all, not even a zombie,
    // until the system reuses it.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

FlockHolder::FlockHolder(const std::string& path) {
    int ready[2], stop[2];
    if (::pipe(ready) != 0) return;
    if (::pipe(stop) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(stop[1]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
        char c;
        while (::read(stop[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char c = 0;
    // Because the parent has closed ready[1], this read returns 0 rather than blocking when the
    // child fails before writing. A failed fork skips the read.
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

FlockHolder::~FlockHolder() {
    // Close before waiting: the child releases the lock and exits only when it sees end of file on
    // the stop pipe.
    if (stop_ >= 0) ::close(stop_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

std::vector<bool> RunTogether(const std::function<bool(int)>& job) {
    std::vector<bool> ok(2, false);
    int go[2];
    if (::pipe(go) != 0) return ok;
    pid_t children[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        // A child never leaves this body, so only the parent reaches the second fork. A failed
        // fork (-1) also continues here.
        if (children[k] != 0) continue;
        ::close(go[1]);
        char c;
        // Each child takes one of the two bytes written below, so one write releases both. If the
        // pipe closes with nothing in it, the read sees end of file and the child exits with 2.
        if (::read(go[0], &c, 1) != 1) ::_exit(2);
        bool done = false;
        try {
            done = job(k);
        } catch (...) {
        }
        ::_exit(done ? 0 : 1);
    }
    ::close(go[0]);
    const bool told = ::write(go[1], "gg", 2) == 2;
    ::close(go[1]);
    for (int k = 0; k < 2; ++k) {
        if (children[k] < 0) continue;
        // If waitpid fails, the status stays -1, which WIFEXITED does not treat as a normal exit,
        // so that job counts as false.
        int stato = -1;
        while (::waitpid(children[k], &stato, 0) < 0)
            if (errno != EINTR) break;
        ok[k] = told && WIFEXITED(stato) && WEXITSTATUS(stato) == 0;
    }
    return ok;
}

namespace {

bool Accepted(const std::string& name) {
    // The old name is copied because the next setlocale call may overwrite the string it returned.
    // Restoring it leaves the process's locale unchanged.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    const bool ok = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    std::setlocale(LC_ALL, old.c_str());
    return ok;
}

std::optional<std::string> FindOrBuildItalianLocale() {
    for (const char* name : {"it_IT.UTF-8", "it_IT.utf8"})
        if (Accepted(name)) return name;
    // The folder lives as long as the process: the locale is read from it
    // whenever a test switches to it.
    static TempDir folder;
    const std::string command =
        "localedef -c -i it_IT -f UTF-8 '" + folder.path() + "/it_IT.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return std::nullopt;
    ::setenv("LOCPATH", folder.path().c_str(), 1);
    if (Accepted("it_IT.UTF-8")) return "it_IT.UTF-8";
    ::unsetenv("LOCPATH");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ItalianLocale() {
    // A function-local static is initialized once, even across threads, so localedef runs at most
    // once per process.
    static const std::optional<std::string> name = FindOrBuildItalianLocale();
    return name;
}

std::size_t HeapInUso() {
    const struct mallinfo2 m = ::mallinfo2();
    // uordblks counts bytes handed out from the arenas and hblkhd counts bytes in separately
    // mapped blocks, so large allocations are counted too.
    return m.uordblks + m.hblkhd;
}

}  // namespace corvalent::test
