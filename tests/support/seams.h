// Stand-ins for the system calls that put written files in place and for the
// block copy's (os/posix_util.h, posix::detail): a rename that fails, a
// flush of the file system that fails or lets a test look at the disk first,
// a record of the order of the flushes and renames, and a copy in the kernel
// that a file system refuses; the removal of a job's partial output; and a
// folder listing that fails, or a folder the folder walk cannot open.
#pragma once

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvalent::test {

// While alive, the rename that replaces a file fails with EXDEV, or the
// error given (EACCES stands for a folder this process may not write, which
// running as root never meets), after letting the first `allowed` renames
// through.
class FailingRename {
public:
    explicit FailingRename(int allowed = 0, int error = EXDEV);
    ~FailingRename();
    FailingRename(const FailingRename&) = delete;
    FailingRename& operator=(const FailingRename&) = delete;

private:
    int (*old_)(const char*, const char*);
};

// While alive, a rename whose source or target path ends with `suffix` fails
// with EXDEV; every other rename goes through.
class FailingRenameOf {
public:
    explicit FailingRenameOf(std::string suffix);
    ~FailingRenameOf();
    FailingRenameOf(const FailingRenameOf&) = delete;
    FailingRenameOf& operator=(const FailingRenameOf&) = delete;

private:
    int (*old_)(const char*, const char*);
};

// While alive, the n-th rename that puts a file in place (from 1) ends the
// process at once with _exit(0) instead of renaming: a kill at that moment,
// for a job run in a child process.
class DieAtRename {
public:
    explicit DieAtRename(int n);
    ~DieAtRename();
    DieAtRename(const DieAtRename&) = delete;
    DieAtRename& operator=(const DieAtRename&) = delete;

private:
    int (*old_)(const char*, const char*);
};

// While alive, the rename that puts a finished folder in place (renameat2
// with RENAME_NOREPLACE) fails with `error`, as on a file system that does
// not know the flag (EINVAL), or, with `error` 0, ends the process at once
// with _exit(0) instead of renaming: a kill at that moment.
class FolderRename {
public:
    explicit FolderRename(int error);
    ~FolderRename();
    FolderRename(const FolderRename&) = delete;
    FolderRename& operator=(const FolderRename&) = delete;

private:
    int (*old_)(const char*, const char*);
};

// While alive, the flush of a file system (syncfs) calls `onSync` with the
// number of the call (from 1), then fails with `error` when it is not 0.
class SyncProbe {
public:
    explicit SyncProbe(std::function<void(int call)> onSync, int error = 0);
    ~SyncProbe();
    SyncProbe(const SyncProbe&) = delete;
    SyncProbe& operator=(const SyncProbe&) = delete;
    static int calls();

private:
    int (*old_)(int);
};

// While alive, records every flush of a file or folder ("fsync <path>") and
// every rename ("rename <from> <to>") that puts a file in place, in order,
// and lets them through.
class PlacementLog {
public:
    PlacementLog();
    ~PlacementLog();
    PlacementLog(const PlacementLog&) = delete;
    PlacementLog& operator=(const PlacementLog&) = delete;
    const std::vector<std::string>& calls() const;

private:
    int (*oldRename_)(const char*, const char*);
    int (*oldSync_)(int);
};

// While alive, the block copy's copy_file_range copies (for real) at most
// `allowed` bytes in all, then fails every call with `error`, or, with
// `error` 0, answers 0 without copying anything, as some file systems do for
// a pair of files they cannot copy. With a negative `error` every call goes
// through. Counts the calls.
class KernelCopy {
public:
    explicit KernelCopy(int error, std::size_t allowed = 0);
    ~KernelCopy();
    KernelCopy(const KernelCopy&) = delete;
    KernelCopy& operator=(const KernelCopy&) = delete;
    static int calls();

private:
    decltype(&::copy_file_range) old_;
};

// While alive, the close of a written file (TFileSicuro) closes it and then
// reports `error`, as a file system that finds a failed write only then.
class FailingClose {
public:
    explicit FailingClose(int error = EIO);
    ~FailingClose();
    FailingClose(const FailingClose&) = delete;
    FailingClose& operator=(const FailingClose&) = delete;

private:
    int (*old_)(int);
};

// While alive, the flush (fsync) of a written file and of a folder, or with
// `foldersOnly` of a folder only, reports `error`, as a disk that could not
// write back what it was given; every other flush goes through.
class FailingFlush {
public:
    explicit FailingFlush(int error = EIO, bool foldersOnly = false);
    ~FailingFlush();
    FailingFlush(const FailingFlush&) = delete;
    FailingFlush& operator=(const FailingFlush&) = delete;

private:
    int (*old_)(int);
};

// While alive, giving a copy its source's times fails with `error`.
class FailingTimes {
public:
    explicit FailingTimes(int error = EPERM);
    ~FailingTimes();
    FailingTimes(const FailingTimes&) = delete;
    FailingTimes& operator=(const FailingTimes&) = delete;

private:
    int (*old_)(int, const struct timespec[2]);
};

// While alive, ends the process at once, as a kill -9 would (no clean-up,
// no destructor, exit status 0), at one of the system calls of the seams: the
// first call of that kind one of whose paths contains `part`; with `after`
// the call is made first. For a child process that stops a job at a chosen
// moment, for the next run to find what it left.
class ExitAt {
public:
    enum Call {
        Mkdir,              // the folder of a new profile (CreaCartella)
        RenameNoReplace,    // a rename that replaces nothing (RinominaSenzaSostituire)
        Rename,             // a rename that puts a file in place (RinominaFile)
        SyncFileSystem,     // syncfs (the path of its folder)
        CopyRange,          // the block copy's copy_file_range (the path it writes)
    };
    ExitAt(Call call, std::string part, bool after);
    ~ExitAt();
    ExitAt(const ExitAt&) = delete;
    ExitAt& operator=(const ExitAt&) = delete;

private:
    Call call_;
    void* old_;
};

// While alive, the removal of a job's partial output (RimuoviCartella)
// calls `before` with the name of each entry and whether it is removed as a
// folder, on the thread that removes it, then removes it.
class RemovalProbe {
public:
    explicit RemovalProbe(std::function<void(const std::string& name, bool folder)> before);
    ~RemovalProbe();
    RemovalProbe(const RemovalProbe&) = delete;
    RemovalProbe& operator=(const RemovalProbe&) = delete;

private:
    int (*old_)(int, const char*, int);
};

// While alive, reading the entries of a folder whose path (links resolved)
// contains `part` fails with `error`, as a disk that fails under a listing
// (getdents): the first `times` such reads, then they go through again (so
// that a job's removal of its output can be seen too). Every other listing
// goes through.
class FailingListing {
public:
    explicit FailingListing(std::string part, int error = EIO, int times = 1 << 30);
    ~FailingListing();
    FailingListing(const FailingListing&) = delete;
    FailingListing& operator=(const FailingListing&) = delete;

private:
    struct dirent* (*old_)(DIR*);
};

// While alive, the folder walk cannot open a folder whose path ends with
// `suffix` (no final "/"): Open fails with `error`, as a folder without
// permission (EACCES, which running as root never meets); or, with List, the
// listing of that folder (and of the folders inside it) fails with `error`,
// as a disk that fails (EIO), through FailingListing. Every other folder is
// opened and listed as usual. For tables that try both on one folder.
class FailingFolder {
public:
    enum Step { Open, List };
    FailingFolder(Step step, std::string suffix, int error);
    ~FailingFolder();
    FailingFolder(const FailingFolder&) = delete;
    FailingFolder& operator=(const FailingFolder&) = delete;

private:
    int (*oldOpen_)(int, const char*, int);
    std::optional<FailingListing> listing_;
};

// While alive, the removal of the marker that a job takes out of the folder
// it filled, once the folder is registered, fails with `error` (EACCES stands
// for a folder this process may not write, which running as root never
// meets), leaving the marker in place.
class FailingMarkerRemoval {
public:
    explicit FailingMarkerRemoval(int error = EACCES);
    ~FailingMarkerRemoval();
    FailingMarkerRemoval(const FailingMarkerRemoval&) = delete;
    FailingMarkerRemoval& operator=(const FailingMarkerRemoval&) = delete;

private:
    int (*old_)(int, const char*, int);
};

}  // namespace corvalent::test
