/*
 * Tests ProfiloInUso, which calls a profile folder in use when another process holds a record lock
 * on its ".parentlock", and ControllaBlocco, which turns that state and a "lock" entry into at
 * most one finding. Locks come from HeldLock inside the test and from LockingChild, a forked
 * process that keeps its lock until it is killed. Each test also checks the other direction:
 * asking never creates, changes or keeps anything. The mapping from ".parentlock" and "lock"
 * states to findings is checked case by case in one table.
 */
#include "checks/in_use.h"
#include "support/profile_fixture.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/test_support.h"

#include <csignal>
#include <optional>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// A child process that holds a classic record lock on the file, as the mail
// program does, until it is ended.
class LockingChild {
public:
    // The parent blocks on the pipe, so locked() is settled once the constructor returns. The
    // child reports whether F_SETLK succeeded and then keeps its lock until it is killed.
    LockingChild(const std::string& path, short type) {
        int p[2];
        if (::pipe(p) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::close(p[0]);
            // fcntl grants a write lock only on a descriptor open for writing, and a read lock
            // only on one open for reading.
            int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
            // Zero-initialised l_start and l_len lock the whole file, from its start to any
            // length.
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? '1' : '0';
            if (::write(p[1], &ok, 1) != 1) ::_exit(1);
            // The child never returns into the test, so gtest and exit handlers run only in the
            // parent.
            for (;;) ::pause();
        }
        ::close(p[1]);
        char ok = '0';
        // If the child died before writing, ok stays '0' and locked() is false.
        if (::read(p[0], &ok, 1) != 1) ok = '0';
        ::close(p[0]);
        locked_ = ok == '1';
    }
    // Record locks go away when their process exits, and waitpid makes sure it has exited before
    // the next assertion.
    ~LockingChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

struct Stamp {
    std::string bytes;
    struct timespec mtime;
};
// The result of stat is not checked; the before and after Stamps are only compared with each
// other.
Stamp StampOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {ReadBytes(path), st.st_mtim};
}

}  // namespace

TEST(ProfiloInUso, NoParentlockOrNoFolderIsNotInUse) {
    ProfileFixture f;
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    EXPECT_FALSE(ProfiloInUso(f.slash()));
    EXPECT_FALSE(Exists(f / ".parentlock")) << "the test must not create the file";
    EXPECT_FALSE(ProfiloInUso(f / "missing"));
    f.file(".parentlock");
    EXPECT_FALSE(ProfiloInUso(f.folder()));
}

TEST(ProfiloInUso, ALockHeldElsewhereMeansInUse) {
    ProfileFixture f;
    f.file(".parentlock", "");
    const Stamp before = StampOf(f / ".parentlock");
    {
        HeldLock lock(f / ".parentlock", F_WRLCK);
        EXPECT_TRUE(ProfiloInUso(f.folder()));
        EXPECT_TRUE(ProfiloInUso(f.slash()));
    }
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    {
        // A shared lock on one byte far past the end counts as well.
        HeldLock lock(f / ".parentlock", F_RDLCK, 1000, 1);
        EXPECT_TRUE(ProfiloInUso(f.folder()));
        // Asking twice neither takes nor drops anything.
        EXPECT_TRUE(ProfiloInUso(f.folder()));
    }
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    // Bytes and mtime down to the nanosecond must match, so the queries did not write or touch the
    // file.
    const Stamp after = StampOf(f / ".parentlock");
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

TEST(ProfiloInUso, AClassicLockOfAnotherProcessMeansInUse) {
    ProfileFixture f;
    f.file(".parentlock", "");
    for (short type : {F_WRLCK, F_RDLCK}) {
        LockingChild child(f / ".parentlock", type);
        ASSERT_TRUE(child.locked());
        EXPECT_TRUE(ProfiloInUso(f.folder())) << type;
    }
    EXPECT_FALSE(ProfiloInUso(f.folder()));
}

TEST(ProfiloInUso, ALockOfThisVeryProcessIsNotSeen) {
    ProfileFixture f;
    f.file(".parentlock", "");
    int fd = ::open((f / ".parentlock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
    // The lock is held by this same process, and the test expects ProfiloInUso not to see it.
    // Closing fd releases it.
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    ::close(fd);
}

// ProfiloInUso run in a child process without privileges (the user
// "nobody"): 0 in use, 1 not in use, 2 when the child could not be made to
// test a read-only file (no such user, the folder out of its reach, or the
// file still opens read-write).
int InUseWithoutPrivileges(const std::string& folder, const std::string& parentlock) {
    const pid_t pid = ::fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        const uid_t nobody = 65534;
        // setgroups and setgid must come before setuid, because once root is dropped the process
        // can no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        const int rw = ::open(parentlock.c_str(), O_RDWR);
        const int ro = ::open(parentlock.c_str(), O_RDONLY);
        // The result counts only if this user can open the file read-only and not read-write.
        if (rw >= 0 || ro < 0) ::_exit(2);
        ::close(ro);
        ::_exit(ProfiloInUso(folder) ? 0 : 1);
    }
    int status = 0;
    // A failed waitpid or a child ended by a signal counts as "could not test".
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status);
}

// A ".parentlock" that cannot be opened for writing is still asked through
// the read-only open. Root opens any file read-write, so as root the test
// runs in a child process without privileges.
TEST(ProfiloInUso, ReadOnlyParentlockIsStillTested) {
    ProfileFixture f;
    f.file(".parentlock", "");
    const std::string parentlock = f / ".parentlock";
    // The read lock needs only read access, so it is taken before chmod and stays held after it.
    LockingChild holder(parentlock, F_RDLCK);
    ASSERT_TRUE(holder.locked());
    ASSERT_EQ(::chmod(parentlock.c_str(), 0444), 0);

    const int rw = ::open(parentlock.c_str(), O_RDWR);
    // Without root the read-write open fails, so ProfiloInUso can be asked directly in this
    // process.
    if (rw < 0) {
        EXPECT_TRUE(ProfiloInUso(f.folder()));
        return;
    }
    ::close(rw);
    // The child must reach the profile through the test's private folder.
    ::chmod(CartellaDi(f.folder()).c_str(), 0755);
    const int inUse = InUseWithoutPrivileges(f.folder(), parentlock);
    if (inUse == 2) GTEST_SKIP() << "cannot drop privileges to test a read-only .parentlock";
    EXPECT_EQ(inUse, 0);
}

TEST(ProfiloInUso, OddEntriesNamedParentlockNeitherHangNorCount) {
    ProfileFixture f;
    // Opening a FIFO for reading with no writer would block, so the expected false also proves the
    // call returns.
    ASSERT_EQ(::mkfifo((f / ".parentlock").c_str(), 0600), 0);
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    std::filesystem::remove(f / ".parentlock");
    f.dir(".parentlock");
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    std::filesystem::remove(f / ".parentlock");
    f.symlink(".parentlock", "nowhere");
    EXPECT_FALSE(ProfiloInUso(f.folder()));
    // The query must not create the symlink's target.
    EXPECT_FALSE(Exists(f / "nowhere"));
}

TEST(ControllaBlocco, AtMostOneFindingAndNoneForTheLinkOfANormalQuit) {
    enum Parentlock { pNone, pFile, pHeld, pFolder };
    enum Lock { lNone, lFile, lFolder, lLink, lDangling };
    struct Case {
        const char* what;
        Parentlock parentlock;
        Lock lock;
        std::vector<std::string> subjects;
    };
    const std::vector<Case> cases = {
        {"nothing", pFile, lNone, {}},
        {"lock file", pFile, lFile, {"lock"}},
        {"lock folder", pFile, lFolder, {"lock"}},
        // What the mail program leaves after a normal quit: the link stays,
        // and nobody holds .parentlock.
        {"lock link of a closed profile", pFile, lDangling, {}},
        {"lock link to an existing file", pFile, lLink, {}},
        {"lock link without .parentlock", pNone, lDangling, {"lock"}},
        {"lock link beside a .parentlock folder", pFolder, lDangling, {"lock"}},
        {"lock file without .parentlock", pNone, lFile, {"lock"}},
        {"in use", pHeld, lNone, {"Thunderbird"}},
        {"in use with lock link", pHeld, lDangling, {"Thunderbird"}},
        {"in use with lock file", pHeld, lFile, {"Thunderbird"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileFixture f;
        if (c.parentlock == pFile || c.parentlock == pHeld) f.file(".parentlock");
        if (c.parentlock == pFolder) f.dir(".parentlock");
        if (c.lock == lFile) f.file("lock");
        if (c.lock == lFolder) f.dir("lock");
        // The link's target names no entry in the folder, so the link dangles.
        if (c.lock == lDangling) f.symlink("lock", "127.0.0.1:+4242");
        if (c.lock == lLink) {
            f.file("target");
            f.symlink("lock", "target");
        }
        std::optional<HeldLock> lock;
        // The lock lives only for this iteration, and it is taken after the entries are made.
        if (c.parentlock == pHeld) lock.emplace(f / ".parentlock");
        TListaProblemi list;
        ControllaBlocco(f.slash(), list);
        std::vector<std::string> subjects;
        for (const auto& p : list) subjects.push_back(p.FDove);
        EXPECT_EQ(subjects, c.subjects);
        for (const auto& p : list) {
            EXPECT_FALSE(p.FCorreggibile);
            // "lock" findings are information only, and the "Thunderbird" in-use finding is an
            // error. None of them is repairable.
            EXPECT_EQ(p.FGravita, p.FDove == "lock" ? gInfo : gErrore);
        }
    }
}

TEST(ControllaBlocco, Messages) {
    ProfileFixture f;
    f.file(".parentlock");
    f.file("lock");
    TListaProblemi list;
    ControllaBlocco(f.slash(), list);
    // An unheld ".parentlock" beside a plain "lock" file gives exactly the one information
    // finding.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FDescrizione,
              "File \"lock\" residuo di una chiusura non regolare: Thunderbird lo sostituisce da solo");
    HeldLock lock(f / ".parentlock");
    ImpostaLingua(lnInglese);
    list.clear();
    ControllaBlocco(f.slash(), list);
    // The language is global, so Italian comes back before any ASSERT can end the test early and
    // leave English set for later tests.
    ImpostaLingua(lnItaliano);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FDove, "Thunderbird");
    EXPECT_EQ(list[0].FDescrizione, "The profile is open in Thunderbird: close it before fixing");
}
