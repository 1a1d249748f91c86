#include "os/block_copy.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // A copy that cannot take its source's time is no faithful copy.
    {
        FailingTimes failing(EPERM);
        try {
            CopiaFileNuovo(dir / "big", dir / "e");
            ADD_FAILURE() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Codice(), EPERM);
            EXPECT_NE(std::string(e.what()).find("modification time"), std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(Exists(dir / "e"));
}

namespace {

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

// Copies from into a new file to; gives the steps the copy reported.
std::vector<std::size_t> CopyInSteps(const std::string& from, const std::string& to,
                                     const std::function<void(int step)>& onStep = {}) {
    std::vector<std::size_t> steps;
    TFileSicuro file(to, {.FModo = mfNuovo, .FPrivato = true});
    EXPECT_TRUE(CopiaInFile(from, file, [&](std::size_t n) {
        steps.push_back(n);
        if (onStep) onStep(static_cast<int>(steps.size()));
        return true;
    }));
    file.Conferma();
    return steps;
}

struct KernelMode {
    const char* what;
    int error;  // -1: the kernel copies
    std::size_t allowed;
};

// How a file system may answer copy_file_range: it copies; it refuses the
// pair from the start or after some bytes, with each error a kernel gives
// for that; it answers 0 (nothing copied) where bytes are left; it fails
// with a read error that the ordinary way then meets, or not.
const KernelMode kModes[] = {
    {"kernel copy", -1, 0},
    {"EXDEV", EXDEV, 0},
    {"EINVAL", EINVAL, 0},
    {"ENOSYS", ENOSYS, 0},
    {"EOPNOTSUPP", EOPNOTSUPP, 0},
    {"EBADF", EBADF, 0},
    {"answers 0", 0, 0},
    {"EXDEV after 5000 bytes", EXDEV, 5000},
    {"answers 0 after a step and a piece", 0, BloccoCopia + PezzoCopia},
    {"EIO, then the ordinary way reads", EIO, 1},
};

}  // namespace

// Whatever the file systems let the kernel do, the copy holds the source's
// bytes, time and bits, reported in steps of BloccoCopia.
TEST(CopiaInFile, SameCopyWhetherTheKernelCopiesOrRefuses) {
    TempDir dir;
    const std::size_t sizes[] = {0, 1, PezzoCopia - 1, PezzoCopia, PezzoCopia + 1, BloccoCopia,
                                 BloccoCopia + PezzoCopia + 3};
    const std::string from = dir / "src", to = dir / "copy";
    for (std::size_t size : sizes) {
        const std::string bytes = Pattern(size);
        fs::remove(from);
        WriteBytes(from, bytes);
        ::chmod(from.c_str(), 0640);
        SetMtime(from, 1600000000, 987654321);
        std::vector<std::size_t> expected(size / BloccoCopia, BloccoCopia);
        if (size % BloccoCopia != 0) expected.push_back(size % BloccoCopia);
        for (const auto& mode : kModes) {
            SCOPED_TRACE(std::string(mode.what) + ", " + std::to_string(size) + " bytes");
            fs::remove(to);
            KernelCopy kernel(mode.error, mode.allowed);
            EXPECT_EQ(CopyInSteps(from, to), expected);
            EXPECT_TRUE(ReadBytes(to) == bytes);
            EXPECT_EQ(ModeOf(to), 0640u);
            EXPECT_EQ(MtimeOf(to).tv_sec, 1600000000);
            EXPECT_EQ(MtimeOf(to).tv_nsec, 987654321);
        }
    }
}

// A file that grows or shrinks while it is copied is copied to its new end,
// with the time it has after the last read.
TEST(CopiaInFile, AFileThatGrowsOrShrinksIsCopiedToItsNewEnd) {
    TempDir dir;
    for (const auto& mode : {kModes[0], kModes[1]}) {
        for (bool grows : {true, false}) {
            SCOPED_TRACE(std::string(mode.what) + (grows ? ", grows" : ", shrinks"));
            const std::string from = dir / "src", to = dir / "copy";
            fs::remove(from);
            fs::remove(to);
            WriteBytes(from, Pattern(3 * BloccoCopia));
            KernelCopy kernel(mode.error, mode.allowed);
            CopyInSteps(from, to, [&](int step) {
                if (step != 1) return;
                if (grows) {
                    std::FILE* f = std::fopen(from.c_str(), "ab");
                    std::fputs("appended while copying", f);
                    std::fclose(f);
                } else {
                    ASSERT_EQ(::truncate(from.c_str(), BloccoCopia + 100), 0);
                }
                SetMtime(from, 1700000000, 5);
            });
            EXPECT_TRUE(ReadBytes(to) == ReadBytes(from));
            EXPECT_EQ(MtimeOf(to).tv_sec, 1700000000);
        }
    }
}

// The end of a file is found without a read that gives nothing when the
// source, looked at after a short step, has no more bytes: one copy call for
// a small file, one more only when the file ends on a step.
TEST(CopiaInFile, TheEndIsFoundWithoutAnEmptyRead) {
    TempDir dir;
    const std::pair<std::size_t, int> rows[] = {{0, 1}, {3000, 1}, {BloccoCopia, 2}, {BloccoCopia + 1, 2}};
    for (const auto& [size, calls] : rows) {
        SCOPED_TRACE(size);
        const std::string from = dir / "src", to = dir / "copy";
        fs::remove(from);
        fs::remove(to);
        WriteBytes(from, Pattern(size));
        KernelCopy kernel(-1);
        CopyInSteps(from, to);
        EXPECT_EQ(KernelCopy::calls(), calls);
        EXPECT_TRUE(ReadBytes(to) == ReadBytes(from));
    }
}
