// Run as root (through sudo, say), the program must leave a user's files the
// user's: a replaced file keeps its owner and group, and what it creates takes
// those of the folder it is created in.
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "profiles/ini_file.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

constexpr uid_t User = 54321;
constexpr gid_t Group = 54322;
constexpr uid_t Other = 54323;

std::string Owner(const std::string& path) {
    const struct stat st = StatOf(path);
    return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

}  // namespace

TEST(FilesMadeAsRoot, KeepOrTakeTheUsersOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const std::string home = dir / "home/";
    MakeDir(home);
    ASSERT_EQ(::chown(home.c_str(), User, Group), 0);
    const std::string user = std::to_string(User) + ":" + std::to_string(Group);

    // A replaced file keeps its owner and group, also another user's, and
    // its permission bits.
    WriteBytes(home + "prefs.js", "old");
    ASSERT_EQ(::chown((home + "prefs.js").c_str(), Other, Group), 0);
    ::chmod((home + "prefs.js").c_str(), 0640);
    ScriviFileSostituendo(home + "prefs.js", "new");
    EXPECT_EQ(ReadBytes(home + "prefs.js"), "new");
    EXPECT_EQ(Owner(home + "prefs.js"), std::to_string(Other) + ":" + std::to_string(Group));
    EXPECT_EQ(ModeOf(home + "prefs.js"), 0640u);

    // What is created takes the owner of the folder it is created in: a new
    // file, a chain of folders, an INI file in a new folder, a copy, an
    // export's output.
    ScriviFileSostituendo(home + "new.txt", "x");
    CreaCartelle(home + "a/b/c");
    TIniFile ini(home + "root/profiles.ini");
    ini.WriteString("General", "Version", "2");
    CopiaFileNuovo(home + "prefs.js", home + "a/b/c/backup");
    {
        TFileSicuro exported(home + "a/out.mbox", {.FModo = mfNuovo});
        exported.Conferma();
    }
    for (const char* rel : {"new.txt", "a", "a/b", "a/b/c", "root", "root/profiles.ini", "a/b/c/backup", "a/out.mbox"})
        EXPECT_EQ(Owner(home + rel), user) << rel;

    // A folder that root owns keeps what is created in it root's.
    const std::string own = dir / "own/";
    CreaCartelle(own + "x");
    ScriviFileSostituendo(own + "x/f", "y");
    EXPECT_EQ(Owner(own + "x/f"), "0:0");
}
