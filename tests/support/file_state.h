// What a test needs to show what a file or a folder tree is, and that it did
// not change: the stat helpers, the one tree snapshot, and a file-size limit
// that makes writes fail as on a full disk.
#pragma once

#include "support/test_support.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace corvalent::test {

// lstat of the path (links not followed); raises when there is nothing.
struct stat StatOf(const std::string& path);
// The permission bits (links not followed).
unsigned ModeOf(const std::string& path);
// The modification time (links not followed).
struct timespec MtimeOf(const std::string& path);
// Sets the modification time (links not followed; the access time stays).
void SetMtime(const std::string& path, std::int64_t sec, long nsec = 0);

// Every entry under the folder (links not followed), by path relative to it:
// kind and permission bits, modification time and size, and what it holds:
// the target of a link, the bytes of a file, or, for a file of 1 MiB or more,
// its inode and time of change, which any write changes (so a large sparse
// file costs nothing to compare). Entries for which `skip` (given the full
// path) answers true are left out, their bytes not even read.
std::map<std::string, std::string> TreeSnapshot(const std::string& root,
                                                const std::function<bool(const std::string&)>& skip = nullptr);

// The bytes of every regular file under the folder (links not followed), by
// path relative to it: what two trees hold, whatever their times. Nothing
// for a missing folder.
std::map<std::string, std::string> FileBytes(const std::string& root);

// The entries under the folder (links not followed; the folder itself
// included as "") whose owner or group is not uid:gid, each with its owner
// and group.
std::map<std::string, std::string> OtherOwners(const std::string& root, uid_t uid, gid_t gid);

// This program's temporary files (NomeFileTemporaneo, os/safe_file.h) under
// the folder (links not followed), by path relative to it, sorted: what a
// job must never leave behind. Nothing for a missing folder.
std::vector<std::string> TemporaryFiles(const std::string& root);

// The temporary names (NomeTemporaneo) that the next files written beside
// target in this process take, in order, while each is free: the first is
// the next writer's own, the others those it tries in turn when a name is
// taken. A test plants something there. Only for a test that writes from one
// thread.
std::vector<std::string> NextTemporaryNames(const std::string& target, int count = 1);

// The text with the writer's mark of every temporary name taken out
// (".<pid>-<n>.corvalent-tmp" becomes ".corvalent-tmp"): to tell which
// target a temporary file was for.
std::string WithoutWriterMarks(const std::string& text);

// While alive, no file of this process may grow beyond `bytes`: writes past
// it fail (EFBIG) as on a full disk, also for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace corvalent::test
