/*
 * Tests for TFileNuovo and TSincronizzazioneDisco. Bytes handed over as pieces of many sizes must
 * reach the file whole and in order. An existing name is refused unless FSostituisci is set, and
 * even then a folder is never replaced. A file that is not confirmed, or that meets a full disk,
 * is left nowhere. Each case writes into a fresh TempDir, and the disk-full cases run under a
 * FileSizeLimit scoped to them.
 */
#include "os/new_file.h"

#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

// The content depends on both position and seme, so a piece dropped, repeated or swapped with one
// of equal length changes the file. For example, i = 0 with seme = 1 gives byte 1.
std::string Bytes(std::size_t n, unsigned seme) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seme) ^ (i >> 9));
    return s;
}

constexpr std::size_t MiB = 1048576;

}  // namespace

TEST(TFileNuovo, WritesEveryPieceInOrderWhateverItsSize) {
    // Pieces around the buffer's size: small ones gathered, large ones
    // written straight, a piece that overflows a part-full buffer.
    const std::vector<std::vector<std::size_t>> casi = {
        {},
        {0},
        {1},
        {MiB},
        {MiB + 1},
        {3 * MiB + 7},
        {100, MiB - 100, 1},
        {MiB - 1, 2, MiB / 2, MiB / 2 - 1, 3 * MiB},
        {10, 3 * MiB, 10, 0, 524288, 524287},
        {100, 262144 - 100, 1},
        {131071, 131072, 131073, 262143, 2, 262144},
        std::vector<std::size_t>(5000, 77),
    };
    TempDir dir;
    int n = 0;
    for (const auto& pezzi : casi) {
        SCOPED_TRACE(::testing::PrintToString(pezzi));
        const std::string percorso = dir / ("f" + std::to_string(n++));
        std::string atteso;
        {
            // n was already incremented on the line above, so the first case has n = 1 and writes
            // without FSincronizza, the second syncs, and so on alternately. This covers both
            // paths over the same sizes.
            TFileNuovo file(percorso, {.FSincronizza = (n % 2) == 0});
            const TUscitaByte uscita = file.Uscita();
            unsigned seme = 1;
            for (std::size_t k : pezzi) {
                const std::string b = Bytes(k, seme++);
                uscita.Scrivi(b);
                atteso += b;
            }
            // This is checked before Conferma, so Scritti must count every piece handed over, not
            // only what has reached the disk.
            EXPECT_EQ(file.Scritti(), atteso.size());
            file.Conferma();
            file.Conferma();  // a second call does nothing
        }
        EXPECT_EQ(ReadBytes(percorso), atteso);
    }
}

TEST(TFileNuovo, NeverTakesAnExistingName) {
    TempDir dir;
    WriteBytes(dir / "there", "old");
    EXPECT_THROW(TFileNuovo(dir / "there"), EErroreFile);
    EXPECT_EQ(ReadBytes(dir / "there"), "old");
    // A link, even a dangling one, is not followed to create its target.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_THROW(TFileNuovo(dir / "dangling"), EErroreFile);
    EXPECT_FALSE(Exists(dir / "elsewhere"));
    MakeDir(dir / "folder");
    EXPECT_THROW(TFileNuovo(dir / "folder"), EErroreFile);
    EXPECT_THROW(TFileNuovo(dir / "missing/file"), EErroreFile);
    // EXPECT_THROW above already shows this throws. The point here is that the message names the
    // path that was refused.
    try {
        TFileNuovo f(dir / "there");
    } catch (const EErroreFile& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "there"), std::string::npos) << e.what();
    }
}

TEST(TFileNuovo, ReplacingRemovesAFileOrALinkButNeverAFolder) {
    TempDir dir;
    WriteBytes(dir / "file", "old old old");
    WriteBytes(dir / "target", "not mine");
    fs::create_symlink(dir / "target", dir / "link");
    MakeDir(dir / "folder");
    for (const char* nome : {"file", "link"}) {
        SCOPED_TRACE(nome);
        TFileNuovo f(dir / nome, {.FSostituisci = true});
        f.Scrivi("new");
        f.Conferma();
        EXPECT_EQ(ReadBytes(dir / nome), "new");
        EXPECT_FALSE(fs::is_symlink(dir / nome));
    }
    EXPECT_EQ(ReadBytes(dir / "target"), "not mine");
    EXPECT_THROW(TFileNuovo(dir / "folder", {.FSostituisci = true}), EErroreFile);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(TFileNuovo, AFileNotConfirmedIsDeleted) {
    TempDir dir;
    {
        TFileNuovo f(dir / "a");
        f.Scrivi(Bytes(2 * MiB, 3));  // some of it reached the disk already
        EXPECT_TRUE(Exists(dir / "a"));
    }
    EXPECT_FALSE(Exists(dir / "a"));
    {
        TFileNuovo f(dir / "b");
        f.Scrivi("kept");
        f.Conferma();
    }
    EXPECT_EQ(ReadBytes(dir / "b"), "kept");
}

TEST(TFileNuovo, AFullDiskIsAFailureAndLeavesNoFile) {
    // Where the limit is met: in a large piece written straight, in the
    // buffer's flush when it fills, and only in Conferma.
    struct Caso {
        const char* nome;
        std::vector<std::size_t> pezzi;
    };
    const Caso casi[] = {
        {"large piece", {3 * MiB}},
        {"buffer fills", {200000, 100000, 100}},
        {"on confirm", {1000, 1000}},
    };
    TempDir dir;
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const std::string percorso = dir / c.nome;
        {
            // The limit stays below each case's total. "on confirm" writes only 2000 bytes, few
            // enough to be gathered, so the failure can first appear in Conferma. The limit ends
            // with the block, so the existence check runs without it.
            FileSizeLimit limite(500);
            EXPECT_THROW(
                {
                    TFileNuovo f(percorso);
                    for (std::size_t k : c.pezzi) f.Scrivi(Bytes(k, 1));
                    f.Conferma();
                },
                EErroreFile);
        }
        EXPECT_FALSE(Exists(percorso));
    }
}

TEST(TSincronizzazioneDisco, ConfirmsAFolderAndRefusesAMissingOne) {
    TempDir dir;
    TSincronizzazioneDisco disco(dir.path());
    {
        TFileNuovo f(dir / "x", {.FSincronizza = false});
        f.Scrivi("x");
        f.Conferma();
    }
    // The file was written without its own sync, so confirming the folder is a separate step that
    // must succeed on its own.
    EXPECT_NO_THROW(disco.Conferma());
    EXPECT_THROW(TSincronizzazioneDisco(dir / "missing"), EErroreFile);
}
