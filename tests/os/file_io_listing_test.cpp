/*
 * Tests the folder listings ElencaVoci and ElencaSottocartelle on a tree holding hidden and
 * visible folders and files and links to a folder, to a file and to nothing.
 */
#include "os/file_io.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

V Sorted(V v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Folders, hidden and not, files, and links of every kind.
void MakeTree(const TempDir& dir) {
    MakeDir(dir / "d/sub");
    MakeDir(dir / "d/.hidden");
    // Names beginning with dots but other than . and .. must be listed as ordinary entries.
    MakeDir(dir / "d/..x");
    MakeDir(dir / "d/...");
    WriteBytes(dir / "d/file", "x");
    WriteBytes(dir / "d/.dotfile", "x");
    MakeDir(dir / "target");
    fs::create_symlink(dir / "target", dir / "d/tofolder");
    fs::create_symlink(dir / "d/file", dir / "d/tofile");
    fs::create_symlink(dir / "none", dir / "d/dangling");
}

}  // namespace

TEST(ElencaVoci, EveryEntryButDotAndDotDot) {
    TempDir dir;
    MakeTree(dir);
    EXPECT_EQ(Sorted(ElencaVoci(dir / "d")),
              (V{"...", "..x", ".dotfile", ".hidden", "dangling", "file", "sub", "tofile", "tofolder"}));
    EXPECT_EQ(Sorted(ElencaVoci(dir / "d/")), Sorted(ElencaVoci(dir / "d")));
    // An empty folder, a missing path, a file, a dangling link and an empty path all give an empty
    // list, not an error.
    EXPECT_EQ(ElencaVoci(dir / "d/sub"), V{});
    EXPECT_EQ(ElencaVoci(dir / "missing"), V{});
    EXPECT_EQ(ElencaVoci(dir / "d/file"), V{});
    EXPECT_EQ(ElencaVoci(dir / "d/dangling"), V{});
    EXPECT_EQ(ElencaVoci(""), V{});
}

TEST(ElencaSottocartelle, FoldersAndLinksToFoldersNotHidden) {
    TempDir dir;
    MakeTree(dir);
    // .hidden and the files are left out, but ..x and ... are kept; tofolder counts because it
    // leads to a folder, while tofile and dangling do not.
    EXPECT_EQ(Sorted(ElencaSottocartelle(dir / "d")), (V{"...", "..x", "sub", "tofolder"}));
    EXPECT_EQ(Sorted(ElencaSottocartelle(dir / "d/")), (V{"...", "..x", "sub", "tofolder"}));
    // Through a link to the folder itself.
    fs::create_symlink(dir / "d", dir / "linkd");
    EXPECT_EQ(Sorted(ElencaSottocartelle(dir / "linkd")), (V{"...", "..x", "sub", "tofolder"}));
    EXPECT_EQ(ElencaSottocartelle(dir / "missing"), V{});
    EXPECT_EQ(ElencaSottocartelle(dir / "d/file"), V{});
}

TEST(ElencaVoci, ManyEntries) {
    TempDir dir;
    // Only the count is checked, with 3000 empty files.
    for (int i = 0; i < 3000; ++i) WriteBytes(dir / ("f" + std::to_string(i)), "");
    EXPECT_EQ(ElencaVoci(dir.path()).size(), 3000u);
}
