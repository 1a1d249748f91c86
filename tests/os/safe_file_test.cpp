#include "os/file_io.h"
#include "os/safe_file.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

}  // namespace

TEST(TFileSicuro, CommitPutsEveryByteInPlaceWhateverThePieces) {
    TempDir dir;
    const std::string target = dir / "archive.zip";
    struct Case {
        const char* what;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"nothing", {}},
        {"one byte", {1}},
        {"small pieces past the buffer", std::vector<std::size_t>(3000, 1000)},
        {"exactly the buffer", {1048576}},
        {"a large piece after a small one", {10, 5 * 1048576 + 3}},
        {"a large piece alone", {3 * 1048576 + 131072}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected;
        {
            TFileSicuro file(target);
            EXPECT_EQ(file.Temporaneo(), target + ".corvalent-tmp");
            EXPECT_TRUE(Exists(file.Temporaneo()));
            for (std::size_t n : c.pieces) {
                const std::string piece = Pattern(n + expected.size() % 7).substr(expected.size() % 7);
                file.Scrivi(piece);
                expected += piece;
            }
            EXPECT_EQ(file.Scritti(), expected.size());
            file.Conferma();
        }
        EXPECT_TRUE(ReadBytes(target) == expected);
        EXPECT_FALSE(Exists(target + ".corvalent-tmp"));
    }
}

TEST(TFileSicuro, WithoutCommitTheTargetStaysAndTheTemporaryFileGoes) {
    TempDir dir;
    const std::string target = dir / "archive.zip";
    WriteBytes(target, "old archive");
    ::chmod(target.c_str(), 0640);
    const auto before = TreeSnapshot(dir.path());
    {
        TFileSicuro file(target);
        file.Scrivi(Pattern(3 * 1048576));
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
    {
        // A failure inside the job, as a cancel or an error would end it.
        auto job = [&] {
            TFileSicuro file(target);
            file.Scrivi("new");
            throw std::runtime_error("cancelled");
        };
        EXPECT_THROW(job(), std::runtime_error);
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
}

TEST(TFileSicuro, AReplacedFileKeepsItsPermissionBitsANewOneGetsTheDefault) {
    TempDir dir;
    const std::string old = dir / "old.zip", fresh = dir / "new.zip";
    WriteBytes(old, "x");
    ::chmod(old.c_str(), 0604);
    for (const std::string& target : {old, fresh}) {
        TFileSicuro file(target);
        file.Scrivi("new");
        file.Conferma();
    }
    EXPECT_EQ(ModeOf(old), 0604u);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(ModeOf(fresh), 0666u & ~mask);
}

TEST(TFileSicuro, FailuresLeaveTheTargetAsItWas) {
    TempDir dir;
    const std::string target = dir / "archive.zip";
    WriteBytes(target, "old archive");
    const auto before = TreeSnapshot(dir.path());
    {
        SCOPED_TRACE("the rename fails");
        FailingRename failing;
        TFileSicuro file(target);
        file.Scrivi("new");
        EXPECT_THROW(file.Conferma(), ERinominaFallita);
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
    {
        SCOPED_TRACE("the disk is full");
        FileSizeLimit limit(65536);
        TFileSicuro file(target);
        try {
            file.Scrivi(Pattern(2 * 1048576));
            file.Conferma();
            FAIL() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_NE(std::string(e.what()).find(target + ".corvalent-tmp"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
    {
        SCOPED_TRACE("the target is a folder");
        MakeDir(dir / "folder");
        const auto withFolder = TreeSnapshot(dir.path());
        EXPECT_THROW(TFileSicuro(dir / "folder"), EErroreFile);
        EXPECT_EQ(TreeSnapshot(dir.path()), withFolder);
    }
    {
        SCOPED_TRACE("the folder is missing");
        EXPECT_THROW(TFileSicuro(dir / "missing/archive.zip"), EErroreFile);
    }
}

TEST(TFileSicuro, ALeftoverUnderTheTemporaryNameIsReplacedNeverFollowed) {
    TempDir dir;
    const std::string target = dir / "archive.zip";
    WriteBytes(dir / "elsewhere", "must stay");
    fs::create_symlink(dir / "elsewhere", target + ".corvalent-tmp");
    {
        TFileSicuro file(target);
        file.Scrivi("new");
        file.Conferma();
    }
    EXPECT_EQ(ReadBytes(dir / "elsewhere"), "must stay");
    EXPECT_EQ(ReadBytes(target), "new");
    WriteBytes(target + ".corvalent-tmp", "leftover of a crash");
    {
        TFileSicuro file(target);
    }
    EXPECT_FALSE(Exists(target + ".corvalent-tmp"));
    EXPECT_EQ(ReadBytes(target), "new");
}
