#include "os/file_io.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <thread>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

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

// What a path names: something, nothing, or an entry that cannot be
// examined, which EsisteVoce takes for existing (its reading then reports
// the error) and EsisteVoceVerificata reports itself.
TEST(EsisteVoceVerificata, NothingOnlyForAMissingEntryAndTheReasonForTheRest) {
    TempDir dir;
    WriteBytes(dir / "file", "x");
    MakeDir(dir / "folder");
    fs::create_symlink(dir / "file", dir / "tofile");
    fs::create_symlink(dir / "none", dir / "dangling");
    fs::create_symlink(dir / "loop", dir / "loop");
    struct Case {
        std::string path;
        std::optional<bool> exists;  // nothing: cannot be examined
        int error = 0;
    };
    const Case cases[] = {
        {dir / "file", true},
        {dir / "folder", true},
        {dir / "tofile", true},
        {dir / "missing", false},
        {dir / "dangling", false},
        {dir / "file/below", false},                  // ENOTDIR
        {dir / std::string(304, 'n'), std::nullopt, ENAMETOOLONG},
        {dir / "loop/archive.zip", std::nullopt, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(EsisteVoce(c.path), c.exists.value_or(true));
        if (c.exists) {
            EXPECT_EQ(EsisteVoceVerificata(c.path), *c.exists);
            continue;
        }
        try {
            EsisteVoceVerificata(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Operazione(), ofEsamina);
            EXPECT_EQ(e.Percorso(), c.path);
            EXPECT_EQ(e.Codice(), c.error);
        }
    }
}

TEST(ElencaVoci, EveryEntryButDotAndDotDot) {
    TempDir dir;
    MakeTree(dir);
    EXPECT_EQ(Sorted(ElencaVoci(dir / "d")),
              (V{"...", "..x", ".dotfile", ".hidden", "dangling", "file", "sub", "tofile", "tofolder"}));
    EXPECT_EQ(Sorted(ElencaVoci(dir / "d/")), Sorted(ElencaVoci(dir / "d")));
    EXPECT_EQ(ElencaVoci(dir / "d/sub"), V{});
    EXPECT_EQ(ElencaVoci(dir / "missing"), V{});
    EXPECT_EQ(ElencaVoci(dir / "d/file"), V{});
    EXPECT_EQ(ElencaVoci(dir / "d/dangling"), V{});
    EXPECT_EQ(ElencaVoci(""), V{});
}

TEST(ElencaSottocartelle, FoldersAndLinksToFoldersNotHidden) {
    TempDir dir;
    MakeTree(dir);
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
    for (int i = 0; i < 3000; ++i) WriteBytes(dir / ("f" + std::to_string(i)), "");
    EXPECT_EQ(ElencaVoci(dir.path()).size(), 3000u);
}

// The first free name is taken by one mkdir: whatever holds a name (a file,
// a folder, a dangling link) makes the next one tried, and a name the caller
// knows to be taken is skipped untried.
TEST(CreaCartellaLibera, TakesTheFirstNameOneMkdirCanMake) {
    TempDir dir;
    const std::string parent = dir.path() + "/";
    EXPECT_EQ(CreaCartellaLibera(parent, "b", 0700), "b");
    EXPECT_TRUE(fs::is_directory(parent + "b"));
    WriteBytes(parent + "b-2", "a file");
    fs::create_symlink(parent + "nowhere", parent + "b-3");
    EXPECT_EQ(CreaCartellaLibera(parent, "b", 0700), "b-4");
    std::vector<std::string> asked;
    const auto taken = [&](const std::string& path) {
        asked.push_back(path);
        return path == parent + "b-5";
    };
    EXPECT_EQ(CreaCartellaLibera(parent, "b", 0700, taken), "b-6");
    EXPECT_EQ(asked, (V{parent + "b", parent + "b-2", parent + "b-3", parent + "b-4", parent + "b-5", parent + "b-6"}));
    EXPECT_FALSE(Exists(parent + "b-5"));
    EXPECT_EQ(ReadBytes(parent + "b-2"), "a file");
    EXPECT_TRUE(fs::is_symlink(parent + "b-3"));
}

TEST(CreaCartellaLibera, FailuresNameThePathAndTheSearchHasABound) {
    TempDir dir;
    try {
        CreaCartellaLibera(dir / "missing/", "b", 0700);
        ADD_FAILURE() << "no error";
    } catch (const ENessunNomeLibero&) {
        ADD_FAILURE() << "a missing parent is no lack of names";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(e.Codice(), ENOENT);
        EXPECT_EQ(e.Percorso(), dir / "missing/b");
    }
    int tried = 0;
    EXPECT_THROW(CreaCartellaLibera(dir.path() + "/", "b", 0700, [&](const std::string&) { return ++tried > 0; }),
                 ENessunNomeLibero);
    EXPECT_EQ(tried, MassimoNomiLiberi);
    EXPECT_TRUE(ElencaVoci(dir.path()).empty());
}

// A folder takes the first name that nothing holds, by a rename that never
// replaces anything: not an empty folder (which rename(2) would replace), a
// file or a dangling link; also where the file system cannot rename so and
// the program looks first.
TEST(RinominaInNomeLibero, TakesTheFirstFreeNameAndNeverReplaces) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "renameat2 with RENAME_NOREPLACE" : "a file system without it");
        std::optional<FolderRename> without;
        if (!exclusive) without.emplace(EINVAL);
        TempDir dir;
        const std::string parent = dir.path() + "/";
        MakeDir(parent + "b");  // empty
        WriteBytes(parent + "b-2", "a file");
        fs::create_symlink(parent + "nowhere", parent + "b-3");
        MakeDir(parent + "b-4");
        WriteBytes(parent + "src/inside", "moved");
        const auto taken = [&](const std::string& path) { return path == parent + "b-5"; };
        EXPECT_EQ(RinominaInNomeLibero(parent + "src", parent, "b", taken), "b-6");
        EXPECT_EQ(ReadBytes(parent + "b-6/inside"), "moved");
        EXPECT_FALSE(Exists(parent + "src"));
        EXPECT_TRUE(fs::is_directory(parent + "b") && fs::is_empty(parent + "b"));
        EXPECT_TRUE(fs::is_directory(parent + "b-4") && fs::is_empty(parent + "b-4"));
        EXPECT_EQ(ReadBytes(parent + "b-2"), "a file");
        EXPECT_TRUE(fs::is_symlink(parent + "b-3"));
        EXPECT_FALSE(Exists(parent + "b-5"));
        // A missing source is no lack of names: the failure names the path.
        try {
            RinominaInNomeLibero(parent + "gone", parent, "c");
            ADD_FAILURE() << "no error";
        } catch (const ENessunNomeLibero&) {
            ADD_FAILURE() << "a missing source is no lack of names";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Codice(), ENOENT);
        }
    }
}

// CreaCartelle tells which folders it made, parents first, and never one
// that was there; a name held by a file or a dangling link fails with what
// the system says of making a folder there (it exists; below it, a part of
// the path is not a folder), naming the folder asked for.
TEST(CreaCartelle, ReportsTheFoldersItMade) {
    TempDir dir;
    const std::string base = dir / "a";
    MakeDir(base);
    V made;
    CreaCartelle(base + "/b/c/d/", &made);
    EXPECT_TRUE(fs::is_directory(base + "/b/c/d"));
    EXPECT_EQ(made, (V{base + "/b", base + "/b/c", base + "/b/c/d"}));
    made.clear();
    CreaCartelle(base + "/b/c/e", &made);
    CreaCartelle(base + "/b/c/d", &made);
    EXPECT_EQ(made, (V{base + "/b/c/e"}));

    WriteBytes(base + "/file", "x");
    fs::create_symlink(dir / "nowhere", base + "/dangling");
    const std::pair<const char*, int> cases[] = {
        {"/file", EEXIST}, {"/file/sub/deeper", ENOTDIR}, {"/dangling", EEXIST}, {"/dangling/sub", ENOTDIR}};
    for (const auto& [rel, code] : cases) {
        SCOPED_TRACE(rel);
        made.clear();
        try {
            CreaCartelle(base + rel, &made);
            ADD_FAILURE() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Codice(), code);
            EXPECT_EQ(e.Percorso(), base + rel);
        }
        EXPECT_TRUE(made.empty());
    }
    EXPECT_EQ(ReadBytes(base + "/file"), "x");
    EXPECT_FALSE(Exists(dir / "nowhere"));
}

// The removal of a job's partial output: everything under the folder goes,
// nothing a link names, and vivo is called after every entry removed.
TEST(RimuoviCartella, RemovesTheTreeNeverWhatALinkNames) {
    TempDir t;
    const std::string fuori = t / "fuori";
    WriteBytes(fuori + "/tenuto", "resta");
    const std::string c = t / "parziale";
    WriteBytes(c + "/prefs.js", "x");
    WriteBytes(c + "/Mail/Local Folders/Inbox", "y");
    WriteBytes(c + "/Mail/Local Folders/Inbox.sbd/Sub", "z");
    MakeDir(c + "/Mail/vuota");
    fs::create_directory_symlink(fuori, c + "/Mail/collegata");
    fs::create_symlink(fuori + "/tenuto", c + "/collegato");
    fs::create_symlink(c + "/nessuno", c + "/rotto");
    ::mkfifo((c + "/fifo").c_str(), 0600);
    int entries = 0;
    for (auto it = fs::recursive_directory_iterator(c); it != fs::recursive_directory_iterator(); ++it) ++entries;
    ASSERT_EQ(entries, 11);

    int calls = 0;
    EXPECT_TRUE(RimuoviCartella(c + "/", [&] { ++calls; }));
    EXPECT_FALSE(Exists(c));
    EXPECT_EQ(calls, entries + 1);  // and the folder itself
    EXPECT_EQ(ReadBytes(fuori + "/tenuto"), "resta");

    // A link given as the folder goes itself; what it names stays.
    fs::create_directory_symlink(fuori, t / "link");
    EXPECT_TRUE(RimuoviCartella(t / "link/"));
    EXPECT_FALSE(Exists(t / "link"));
    EXPECT_EQ(ReadBytes(fuori + "/tenuto"), "resta");

    // Nothing there: nothing to do, and nothing left.
    calls = 0;
    EXPECT_TRUE(RimuoviCartella(t / "nessuna", [&] { ++calls; }));
    EXPECT_EQ(calls, 0);
}

// Many files in one folder: vivo is called at least once per entry removed,
// all through the listing and the removal; and the removal of the folder
// itself, which frees the blocks of its whole listing at once, runs on a
// thread of its own while vivo keeps being called.
TEST(RimuoviCartella, CallsVivoAllThroughAFolderOfManyFiles) {
    TempDir t;
    const std::string c = t / "molti";
    for (int i = 0; i < 3000; ++i) WriteBytes(c + "/" + std::to_string(i) + ".eml", "m");
    const auto main = std::this_thread::get_id();
    int calls = 0, wrongThread = 0, duringTheFolder = 0;
    std::atomic<bool> inTheFolder = false;
    std::vector<std::pair<int, int>> checks;  // (calls, entries left)
    RemovalProbe slow([&](const std::string& name, bool folder) {
        if (!folder || name != c) return;
        inTheFolder = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        inTheFolder = false;
    });
    EXPECT_TRUE(RimuoviCartella(c, [&] {
        ++calls;
        if (std::this_thread::get_id() != main) ++wrongThread;
        if (inTheFolder) ++duringTheFolder;
        if (calls % 250 == 0 && fs::exists(c))
            checks.emplace_back(calls,
                                static_cast<int>(std::distance(fs::directory_iterator(c), fs::directory_iterator())));
    }));
    EXPECT_FALSE(Exists(c));
    EXPECT_GE(calls, 3001);
    EXPECT_EQ(wrongThread, 0);
    EXPECT_GE(duringTheFolder, 1);
    // Never more entries gone than calls made.
    ASSERT_GE(checks.size(), 10u);
    for (std::size_t i = 1; i < checks.size(); ++i)
        EXPECT_LE(checks[i - 1].second - checks[i].second, checks[i].first - checks[i - 1].first) << i;
    EXPECT_LE(checks.back().second, calls - checks.back().first);
}

// A large file, which frees all its blocks at once, is removed on a thread of
// its own too, while vivo keeps being called; a small one is not.
TEST(RimuoviCartella, ALargeFileGoesWhileVivoIsCalled) {
    TempDir t;
    const std::string c = t / "parziale";
    WriteSparse(c + "/Mail/Inbox", std::int64_t{1} << 30);
    WriteBytes(c + "/Mail/Inbox.msf", "m");
    const auto main = std::this_thread::get_id();
    std::atomic<bool> inTheFile = false;
    std::map<std::string, bool> onItsOwnThread;
    RemovalProbe slow([&](const std::string& name, bool) {
        onItsOwnThread[name] = std::this_thread::get_id() != main;
        if (name != "Inbox") return;
        inTheFile = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        inTheFile = false;
    });
    int duringTheFile = 0;
    EXPECT_TRUE(RimuoviCartella(c, [&] { duringTheFile += inTheFile ? 1 : 0; }));
    EXPECT_FALSE(Exists(c));
    EXPECT_GE(duringTheFile, 1);
    EXPECT_TRUE(onItsOwnThread["Inbox"]);
    EXPECT_FALSE(onItsOwnThread["Inbox.msf"]);
}

// A vivo that raises while a removal runs on its own thread: the raise
// reaches the caller once that thread has ended.
TEST(RimuoviCartella, AVivoThatRaisesWaitsForTheRemovalUnderWay) {
    TempDir t;
    const std::string c = t / "parziale";
    WriteSparse(c + "/Mail/Inbox", std::int64_t{1} << 30);
    std::atomic<bool> inTheFile = false;
    RemovalProbe slow([&](const std::string& name, bool) {
        if (name != "Inbox") return;
        inTheFile = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        inTheFile = false;
    });
    EXPECT_THROW(RimuoviCartella(c,
                                 [&] {
                                     if (inTheFile) throw std::runtime_error("stop");
                                 }),
                 std::runtime_error);
    EXPECT_FALSE(inTheFile);
    EXPECT_FALSE(Exists(c + "/Mail/Inbox"));
}
