#include "os/block_copy.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

TEST(CopiaFileNuovo, KeepsBytesTimeAndPermissionBits) {
    TempDir dir;
    // Larger than one copy block, with every byte value.
    std::string bytes;
    for (std::size_t i = 0; i < BloccoCopia + 1000; ++i) bytes += static_cast<char>(i * 7);
    for (unsigned mode : {0600u, 0644u, 0400u}) {
        const std::string from = dir / ("src" + std::to_string(mode));
        const std::string to = dir / ("copy" + std::to_string(mode));
        WriteBytes(from, bytes);
        SetMtime(from, 1600000000, 123456789);
        ::chmod(from.c_str(), mode);
        CopiaFileNuovo(from, to);
        EXPECT_EQ(ReadBytes(to), bytes);
        EXPECT_EQ(ModeOf(to), mode);
        EXPECT_EQ(StatOf(to).st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(StatOf(to).st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(ReadBytes(from), bytes);
    }
}

TEST(CopiaFileNuovo, EmptyFileAndLinkedSource) {
    TempDir dir;
    WriteBytes(dir / "empty", "");
    CopiaFileNuovo(dir / "empty", dir / "empty.copy");
    EXPECT_EQ(ReadBytes(dir / "empty.copy"), "");
    WriteBytes(dir / "target", "linked");
    fs::create_symlink(dir / "target", dir / "link");
    CopiaFileNuovo(dir / "link", dir / "link.copy");
    EXPECT_FALSE(fs::is_symlink(dir / "link.copy"));
    EXPECT_EQ(ReadBytes(dir / "link.copy"), "linked");
}

TEST(CopiaFileNuovo, NeverReplacesAnything) {
    TempDir dir;
    WriteBytes(dir / "src", "new");
    WriteBytes(dir / "there", "old");
    EXPECT_THROW(CopiaFileNuovo(dir / "src", dir / "there"), EErroreFile);
    EXPECT_EQ(ReadBytes(dir / "there"), "old");
    // A dangling link is not followed to create its target.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_THROW(CopiaFileNuovo(dir / "src", dir / "dangling"), EErroreFile);
    EXPECT_FALSE(Exists(dir / "elsewhere"));
}

TEST(CopiaFileNuovo, FailuresLeaveNoPartialCopy) {
    TempDir dir;
    EXPECT_THROW(CopiaFileNuovo(dir / "missing", dir / "a"), EErroreFile);
    EXPECT_FALSE(Exists(dir / "a"));
    MakeDir(dir / "folder");
    EXPECT_THROW(CopiaFileNuovo(dir / "folder", dir / "b"), EErroreFile);
    EXPECT_FALSE(Exists(dir / "b"));
    MakeUnreadable(dir / "unreadable");
    EXPECT_THROW(CopiaFileNuovo(dir / "unreadable", dir / "c"), EErroreFile);
    EXPECT_FALSE(Exists(dir / "c"));
    WriteBytes(dir / "big", std::string(10000, 'z'));
    {
        FileSizeLimit limit(100);
        EXPECT_THROW(CopiaFileNuovo(dir / "big", dir / "d"), EErroreFile);
    }
    EXPECT_FALSE(Exists(dir / "d"));
}
