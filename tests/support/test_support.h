// Helpers shared by the tests: temporary folders, environment guards and
// small builders of profile trees.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent::test {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, without a trailing "/".
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

private:
    std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary HOME and XDG_CONFIG_HOME for the lifetime of a test.
class FakeHome {
public:
    FakeHome();
    // The home folder with a trailing "/".
    std::string home() const { return dir_.path() + "/"; }
    std::string config() const { return dir_.path() + "/config"; }

private:
    TempDir dir_;
    EnvGuard home_;
    EnvGuard xdg_;
};

void WriteBytes(const std::string& path, std::string_view bytes);  // creates parent folders
std::string ReadBytes(const std::string& path);
void MakeDir(const std::string& path);
bool Exists(const std::string& path);  // lstat: links are not followed

// The bytes that the heap holds in use now, in every arena (glibc's
// mallinfo2): the difference across a step is what the step keeps.
std::size_t HeapInUso();

// A profile folder with a small prefs.js; returns the folder with a trailing "/".
std::string MakeProfileFolder(const std::string& folder, std::string_view prefs = "user_pref(\"a\", 1);\n");

// Makes the file unreadable for this process, also when running as root:
// with privileges a link to a file whose reading fails takes its place.
void MakeUnreadable(const std::string& path);

// The user that AsUser runs as: "nobody" (65534) when this process is root,
// else this process's own user.
unsigned OtherUser();

// Runs fn in a child process as OtherUser (its user and group id, no
// supplementary groups), where the permission bits that root passes over
// count, and gives back the text fn returns; "child failed: ..." when the
// child could not take the ids, fn raised, or it did not end normally. The
// folders on the way to the files fn reads must let that user in.
std::string AsUser(const std::function<std::string()>& fn);

}  // namespace corvalent::test

namespace corvalent::test {

// A file of the given size that takes (almost) no room on the disk: a hole,
// for the tests of very large files. Creates parent folders.
void WriteSparse(const std::string& path, std::int64_t size);

}  // namespace corvalent::test

namespace corvalent::test {

// Runs a program with these arguments (argv[0] is its path; no shell, no
// PATH search) and waits for it. Its standard output is collected into *out
// when out is set; its standard error goes to the test's. Returns the exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// The id of a process that has ended: a child made and waited for at once.
pid_t ProcessoFinito();

// A child process that holds an exclusive flock(2) on the file (opened for
// reading) until the object goes: a job of another process, in another
// process namespace say, whose process id means nothing here. held() tells
// whether the child got the lock.
class FlockHolder {
public:
    explicit FlockHolder(const std::string& path);
    ~FlockHolder();
    FlockHolder(const FlockHolder&) = delete;
    FlockHolder& operator=(const FlockHolder&) = delete;
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }

private:
    int stop_ = -1;
    pid_t pid_ = -1;
    bool held_ = false;
};

// Runs job(0) and job(1) in two child processes that start together (both
// wait at a pipe until the other one is there too) and waits for both.
// Returns, for each, whether it returned true; one that raised, crashed or
// could not be started counts as false.
std::vector<bool> RunTogether(const std::function<bool(int)>& job);

// Gives the folder a default ACL that lets its group and others write
// (user::rwx group::rwx mask::rwx other::rwx), so that files made in it
// get the bits asked for regardless of the umask. False when the file
// system refuses ACLs.
bool SetOpenDefaultAcl(const std::string& folder);

// The name of an Italian UTF-8 locale that setlocale accepts: an installed
// one, else one that localedef builds, once per test process, from the
// system's locale definitions (Debian package "locales") into a temporary
// folder that LOCPATH then names. nullopt when neither can be had.
std::optional<std::string> ItalianLocale();

}  // namespace corvalent::test
