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
