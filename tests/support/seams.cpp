/*
 * Swaps the function pointers in posix::detail, through which the program makes its system calls,
 * for lambdas that fail, count, log or end the process, so tests reach error paths and crash
 * points. Each class saves the pointer it replaces and puts it back in its destructor. The lambdas
 * capture nothing, so their settings live in the file-level variables below, written by the
 * constructors; two live objects of one class share them, and objects replacing the same pointer
 * must be destroyed in reverse order of creation for the original to come back.
 */
#include "support/seams.h"

#include <fcntl.h>

#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent::test {

namespace {

// Settings and counters of the seams; each is written by one constructor and read by the lambda
// that constructor installs.
int allowedRenames = 0;
int renameError = EXDEV;
std::string failingSuffix;
std::function<void(int)> onSync;
std::function<void(const std::string&, bool)> beforeRemoval;
int syncError = 0;
int syncCalls = 0;
std::vector<std::string> placements;
int copyError = 0;
std::size_t copyAllowed = 0;
int copyCalls = 0;
int closeError = 0;
int timesError = 0;
int flushError = 0;
bool flushFoldersOnly = false;
std::string listingPart;
int listingError = 0;
int listingTimes = 0;
int markerError = 0;
std::string exitPart;
bool exitAfter = false;

// The path of an open descriptor.
std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    // readlink of /proc/self/fd/N gives the descriptor's path without a terminating zero, so n
    // bounds the string; "?" stands for failure.
    const ssize_t n = ::readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

FailingRename::FailingRename(int allowed, int error) : old_(posix::detail::RinominaFile) {
    allowedRenames = allowed;
    renameError = error;
    posix::detail::RinominaFile = [](const char* from, const char* to) {
        // Post-decrement: with allowed 2 the first two renames are real, and the third and every
        // later one fail with renameError.
        if (allowedRenames-- > 0) return ::rename(from, to);
        errno = renameError;
        return -1;
    };
}

FailingRename::~FailingRename() { posix::detail::RinominaFile = old_; }

FailingRenameOf::FailingRenameOf(std::string suffix) : old_(posix::detail::RinominaFile) {
    failingSuffix = std::move(suffix);
    posix::detail::RinominaFile = [](const char* from, const char* to) {
        // A matching name at either end counts, so moves both into and out of it fail.
        if (std::string_view(from).ends_with(failingSuffix) || std::string_view(to).ends_with(failingSuffix)) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    };
}

FailingRenameOf::~FailingRenameOf() { posix::detail::RinominaFile = old_; }

namespace {
int renamesBeforeDeath = 0;
}  // namespace

DieAtRename::DieAtRename(int n) : old_(posix::detail::RinominaFile) {
    renamesBeforeDeath = n;
    posix::detail::RinominaFile = [](const char* from, const char* to) {
        // With n 3 the first two renames happen and the third ends the process with status 0
        // before renaming; _exit skips destructors and atexit handlers, as an abrupt stop would.
        if (--renamesBeforeDeath == 0) ::_exit(0);
        return ::rename(from, to);
    };
}

DieAtRename::~DieAtRename() { posix::detail::RinominaFile = old_; }

namespace {
int folderRenameError = 0;
}  // namespace

FolderRename::FolderRename(int error) : old_(posix::detail::RinominaSenzaSostituire) {
    folderRenameError = error;
    posix::detail::RinominaSenzaSostituire = [](const char*, const char*) {
        // An error of 0 ends the process at the first folder rename, which is never performed.
        if (folderRenameError == 0) ::_exit(0);
        errno = folderRenameError;
        return -1;
    };
}

FolderRename::~FolderRename() { posix::detail::RinominaSenzaSostituire = old_; }

SyncProbe::SyncProbe(std::function<void(int)> callback, int error) : old_(posix::detail::SincronizzaDisco) {
    onSync = std::move(callback);
    syncError = error;
    syncCalls = 0;
    posix::detail::SincronizzaDisco = [](int) {
        // The count is 1-based and the callback sees it before the result is chosen; with error 0
        // the call reports success without syncing anything.
        ++syncCalls;
        if (onSync) onSync(syncCalls);
        if (syncError == 0) return 0;
        errno = syncError;
        return -1;
    };
}

SyncProbe::~SyncProbe() {
    posix::detail::SincronizzaDisco = old_;
    // Cleared so that a callback which captured the test's locals is not kept past them.
    onSync = nullptr;
}

int SyncProbe::calls() { return syncCalls; }

PlacementLog::PlacementLog() : oldRename_(posix::detail::RinominaFile), oldSync_(posix::detail::SincronizzaFile) {
    // Renames and fsyncs go into one list in call order, which each new log starts empty.
    placements.clear();
    posix::detail::RinominaFile = [](const char* from, const char* to) {
        placements.push_back(std::string("rename ") + from + " " + to);
        return ::rename(from, to);
    };
    posix::detail::SincronizzaFile = [](int fd) {
        placements.push_back("fsync " + PathOf(fd));
        return ::fsync(fd);
    };
}

PlacementLog::~PlacementLog() {
    posix::detail::RinominaFile = oldRename_;
    posix::detail::SincronizzaFile = oldSync_;
}

const std::vector<std::string>& PlacementLog::calls() const { return placements; }

KernelCopy::KernelCopy(int error, std::size_t allowed) : old_(posix::detail::CopiaIntervallo) {
    copyError = error;
    copyAllowed = allowed;
    copyCalls = 0;
    posix::detail::CopiaIntervallo = [](int in, off64_t* offIn, int out, off64_t* offOut, std::size_t len,
                                        unsigned flags) -> ssize_t {
        ++copyCalls;
        // A negative error passes every call through and only counts it.
        if (copyError < 0) return ::copy_file_range(in, offIn, out, offOut, len, flags);
        // Example: allowed 10 and len 64 copy at most 10 bytes; once the budget is spent, error 0
        // returns 0, which copy_file_range uses for end of input, and any other error fails.
        if (copyAllowed > 0) {
            const ssize_t n = ::copy_file_range(in, offIn, out, offOut, std::min(len, copyAllowed), flags);
            if (n > 0) copyAllowed -= static_cast<std::size_t>(n);
            return n;
        }
        if (copyError == 0) return 0;
        errno = copyError;
        return -1;
    };
}

KernelCopy::~KernelCopy() { posix::detail::CopiaIntervallo = old_; }

int KernelCopy::calls() { return copyCalls; }

FailingClose::FailingClose(int error) : old_(posix::detail::ChiudiFile) {
    closeError = error;
    posix::detail::ChiudiFile = [](int fd) {
        ::close(fd);
        errno = closeError;
        return -1;
    };
}

FailingClose::~FailingClose() { posix::detail::ChiudiFile = old_; }

FailingFlush::FailingFlush(int error, bool foldersOnly) : old_(posix::detail::SincronizzaFile) {
    flushError = error;
    flushFoldersOnly = foldersOnly;
    posix::detail::SincronizzaFile = [](int fd) {
        struct stat st {};
        // With foldersOnly, regular files and any descriptor fstat cannot read are synced for real
        // and only folders fail; without it every flush fails unsynced.
        if (flushFoldersOnly && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) return ::fsync(fd);
        errno = flushError;
        return -1;
    };
}

FailingFlush::~FailingFlush() { posix::detail::SincronizzaFile = old_; }

FailingTimes::FailingTimes(int error) : old_(posix::detail::ImpostaTempi) {
    timesError = error;
    posix::detail::ImpostaTempi = [](int, const struct timespec[2]) {
        errno = timesError;
        return -1;
    };
}

FailingTimes::~FailingTimes() { posix::detail::ImpostaTempi = old_; }

FailingListing::FailingListing(std::string part, int error, int times) : old_(posix::detail::LeggiVoceCartella) {
    listingPart = std::move(part);
    listingError = error;
    listingTimes = times;
    posix::detail::LeggiVoceCartella = [](DIR* dir) -> struct dirent* {
        // Only listings whose folder path contains part fail, at most listingTimes times; a null
        // return with errno set is how readdir reports an error rather than the end.
        if (listingTimes <= 0 || PathOf(::dirfd(dir)).find(listingPart) == std::string::npos) return ::readdir(dir);
        --listingTimes;
        errno = listingError;
        return nullptr;
    };
}

FailingListing::~FailingListing() { posix::detail::LeggiVoceCartella = old_; }

namespace {

// A plain substring match: any path containing exitPart anywhere counts.
bool Names(std::string_view path) { return path.find(exitPart) != std::string_view::npos; }

}  // namespace

// old_ is kept as void* so one member holds whichever pointer the call replaces; the destructor
// casts it back according to call_.
ExitAt::ExitAt(Call call, std::string part, bool after) : call_(call), old_(nullptr) {
    exitPart = std::move(part);
    exitAfter = after;
    switch (call) {
    case Mkdir:
        old_ = reinterpret_cast<void*>(posix::detail::CreaCartella);
        posix::detail::CreaCartella = [](const char* path, mode_t mode) {
            if (!Names(path)) return ::mkdir(path, mode);
            // With after the call is made and then the process ends, leaving its effect on disk;
            // without it the process ends just before.
            if (exitAfter) ::mkdir(path, mode);
            ::_exit(0);
        };
        break;
    case RenameNoReplace:
        old_ = reinterpret_cast<void*>(posix::detail::RinominaSenzaSostituire);
        posix::detail::RinominaSenzaSostituire = [](const char* from, const char* to) {
            if (!Names(from) && !Names(to)) return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
            if (exitAfter) ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
            ::_exit(0);
        };
        break;
    case Rename:
        old_ = reinterpret_cast<void*>(posix::detail::RinominaFile);
        posix::detail::RinominaFile = [](const char* from, const char* to) {
            if (!Names(from) && !Names(to)) return ::rename(from, to);
            if (exitAfter) ::rename(from, to);
            ::_exit(0);
        };
        break;
    case SyncFileSystem:
        old_ = reinterpret_cast<void*>(posix::detail::SincronizzaDisco);
        posix::detail::SincronizzaDisco = [](int fd) {
            // The file system is picked by the path of the descriptor given to syncfs.
            if (!Names(PathOf(fd))) return ::syncfs(fd);
            if (exitAfter) ::syncfs(fd);
            ::_exit(0);
        };
        break;
    case CopyRange:
        old_ = reinterpret_cast<void*>(posix::detail::CopiaIntervallo);
        posix::detail::CopiaIntervallo = [](int in, off64_t* offIn, int out, off64_t* offOut, std::size_t len,
                                            unsigned flags) -> ssize_t {
            // Only the destination descriptor's path is matched.
            if (!Names(PathOf(out))) return ::copy_file_range(in, offIn, out, offOut, len, flags);
            if (exitAfter) ::copy_file_range(in, offIn, out, offOut, len, flags);
            ::_exit(0);
        };
        break;
    }
}

ExitAt::~ExitAt() {
    switch (call_) {
    case Mkdir:
        posix::detail::CreaCartella = reinterpret_cast<decltype(posix::detail::CreaCartella)>(old_);
        break;
    case RenameNoReplace:
        posix::detail::RinominaSenzaSostituire =
            reinterpret_cast<decltype(posix::detail::RinominaSenzaSostituire)>(old_);
        break;
    case Rename:
        posix::detail::RinominaFile = reinterpret_cast<decltype(posix::detail::RinominaFile)>(old_);
        break;
    case SyncFileSystem:
        posix::detail::SincronizzaDisco = reinterpret_cast<decltype(posix::detail::SincronizzaDisco)>(old_);
        break;
    case CopyRange:
        posix::detail::CopiaIntervallo = reinterpret_cast<decltype(posix::detail::CopiaIntervallo)>(old_);
        break;
    }
}

namespace {
std::string folderSuffix;
int folderError = 0;

// Trailing slashes are dropped, keeping a lone "/": "a/b/" matches suffix "b", and so does "a/xb".
bool FolderNamed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::string_view(path).ends_with(folderSuffix);
}
}  // namespace

FailingFolder::FailingFolder(Step step, std::string suffix, int error) : oldOpen_(posix::detail::ApriCartellaIn) {
    // For List nothing here is replaced: suffix and error go to listing_, and ApriCartellaIn is
    // left alone.
    if (step == List) {
        listing_.emplace(std::move(suffix), error);
        return;
    }
    folderSuffix = std::move(suffix);
    folderError = error;
    posix::detail::ApriCartellaIn = [](int dir, const char* name, int flags) {
        // A name relative to a folder descriptor is joined to that folder's /proc path, so the
        // suffix test sees a full path.
        const std::string path = dir == AT_FDCWD || name[0] == '/' ? name : PathOf(dir) + "/" + name;
        if (!FolderNamed(path)) return ::openat(dir, name, flags);
        errno = folderError;
        return -1;
    };
}

FailingFolder::~FailingFolder() { posix::detail::ApriCartellaIn = oldOpen_; }

RemovalProbe::RemovalProbe(std::function<void(const std::string&, bool)> before)
    : old_(posix::detail::RimuoviVoce) {
    beforeRemoval = std::move(before);
    posix::detail::RimuoviVoce = [](int dir, const char* name, int flags) {
        // The callback gets the name relative to the folder descriptor and whether it is a folder,
        // before the removal, so it can change the tree first.
        if (beforeRemoval) beforeRemoval(name, (flags & AT_REMOVEDIR) != 0);
        return ::unlinkat(dir, name, flags);
    };
}

RemovalProbe::~RemovalProbe() {
    posix::detail::RimuoviVoce = old_;
    beforeRemoval = nullptr;
}

FailingMarkerRemoval::FailingMarkerRemoval(int error) : old_(posix::detail::TogliMarca) {
    markerError = error;
    // Every marker removal fails with markerError and nothing is removed.
    posix::detail::TogliMarca = [](int, const char*, int) {
        errno = markerError;
        return -1;
    };
}

FailingMarkerRemoval::~FailingMarkerRemoval() { posix::detail::TogliMarca = old_; }

}  // namespace corvalent::test
