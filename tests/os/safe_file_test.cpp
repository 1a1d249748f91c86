#include "os/file_io.h"
#include "os/safe_file.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
            EXPECT_EQ(file.Temporaneo().rfind(target + ".", 0), 0u) << file.Temporaneo();
            EXPECT_TRUE(file.Temporaneo().ends_with(".corvalent-tmp")) << file.Temporaneo();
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
        EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
    }
}

TEST(TFileSicuro, ANameTooLongForTheSuffixGetsAShortenedTemporaryName) {
    TempDir dir;
    const std::string sfx = ".corvalent-tmp";
    struct Case {
        const char* what;
        std::string name;
        bool cut;
    };
    const Case cases[] = {
        {"room for the writer's mark and the suffix", std::string(200, 'a'), false},
        {"one byte too long for the suffix alone", std::string(242, 'a'), true},
        {"the longest name", std::string(255, 'b'), true},
        {"a two-byte letter at the cut", "", true},
        {"a longer name than any can be", std::string(256, 'd'), false},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string nome = c.name;
        if (nome.empty()) {
            // A two-byte letter across the place of the cut, which the size of
            // the next name's mark (".<pid>-<n>") decides.
            const std::string probe = NomeTemporaneo(dir / "x");
            const std::size_t plain = (dir / "x").size();
            const std::string probeMark = probe.substr(plain, probe.size() - plain - sfx.size());
            const std::size_t dash = probeMark.rfind('-');
            const std::size_t markSize = dash + 1 + std::to_string(std::stoull(probeMark.substr(dash + 1)) + 1).size();
            const std::size_t cut = 255 - sfx.size() - markSize - 17;
            nome = std::string(cut - 1, 'c') + "\xc3\xa9" + std::string(250 - cut, 'c');
        }
        const std::string target = dir / nome;
        const std::string temp = NomeTemporaneo(target);
        ASSERT_TRUE(temp.ends_with(sfx));
        EXPECT_TRUE(seen.insert(temp).second);
        const std::string name = temp.substr(temp.rfind('/') + 1);
        EXPECT_TRUE(NomeFileTemporaneo(name));
        // The writer's mark: the process and a number, between "." and the suffix.
        const std::size_t mark = name.rfind('.', name.size() - sfx.size() - 1);
        ASSERT_NE(mark, std::string::npos);
        const std::string pidAndNumber = name.substr(mark + 1, name.size() - sfx.size() - mark - 1);
        EXPECT_EQ(pidAndNumber.rfind(std::to_string(::getpid()) + "-", 0), 0u) << pidAndNumber;
        if (!c.cut) {
            EXPECT_EQ(temp, target + "." + pidAndNumber + sfx);
            continue;
        }
        EXPECT_LE(name.size(), 255u);
        EXPECT_GE(name.size(), 254u);  // only what must go is cut (a letter may need one more)
        // The kept part is whole text: the cut never splits a character.
        const std::string kept = name.substr(0, mark - 17);
        EXPECT_EQ(name[mark - 17], '-');
        EXPECT_EQ(nome.rfind(kept, 0), 0u);
        EXPECT_NE(static_cast<unsigned char>(nome[kept.size()]) & 0xC0, 0x80u);
        if (c.name.empty()) {
            EXPECT_EQ(static_cast<unsigned char>(nome[kept.size()]), 0xc3);
        }
        // The file lands, and no temporary file stays.
        {
            TFileSicuro file(target);
            EXPECT_NE(file.Temporaneo(), temp);
            file.Scrivi("whole");
            file.Conferma();
        }
        EXPECT_EQ(ReadBytes(target), "whole");
        EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
    }
    // Two long names alike up to the cut get different temporary names, and
    // so do two writers of one name.
    EXPECT_NE(NomeTemporaneo(dir / (std::string(250, 'x') + "1")), NomeTemporaneo(dir / (std::string(250, 'x') + "2")));
    EXPECT_NE(NomeTemporaneo(dir / "a"), NomeTemporaneo(dir / "a"));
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
            // The user's file, never the temporary name, with the reason.
            EXPECT_EQ(e.Operazione(), ofScrivi);
            EXPECT_EQ(e.Percorso(), target);
            EXPECT_EQ(e.Codice(), EFBIG);
            EXPECT_EQ(std::string(e.what()).find(".corvalent-tmp"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
    {
        SCOPED_TRACE("the close reports a failed write");
        FailingClose failing(EIO);
        TFileSicuro file(target);
        file.Scrivi("new");
        try {
            file.Conferma();
            FAIL() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Operazione(), ofScrivi);
            EXPECT_EQ(e.Percorso(), target);
            EXPECT_EQ(e.Codice(), EIO);
        }
    }
    EXPECT_EQ(TreeSnapshot(dir.path()), before);
    {
        SCOPED_TRACE("the flush to the disk fails");
        FailingFlush failing(EIO);
        TFileSicuro file(target);
        file.Scrivi("new");
        try {
            file.Conferma();
            FAIL() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_EQ(e.Operazione(), ofScrivi);
            EXPECT_EQ(e.Percorso(), target);
            EXPECT_EQ(e.Codice(), EIO);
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

// A flush of the folder that the disk fails is a failure too: the new file
// is in place by then, but its name may not survive a crash, and no job may
// report done what a crash can undo. A file system that cannot flush a
// folder at all has nothing to report.
TEST(TFileSicuro, AFolderFlushTheDiskFailsIsAFailure) {
    TempDir dir;
    const std::string target = dir / "prefs.js";
    struct Case {
        const char* what;
        int error;
        bool fails;
    };
    const Case cases[] = {
        {"an input/output error", EIO, true},
        {"a full disk", ENOSPC, true},
        {"a file system that cannot flush a folder", EINVAL, false},
        {"a folder that does not take a flush", EROFS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(target, "old");
        FailingFlush failing(c.error, true);
        TFileSicuro file(target);
        file.Scrivi("new");
        if (c.fails) {
            try {
                file.Conferma();
                FAIL() << "no error";
            } catch (const EErroreFile& e) {
                EXPECT_EQ(e.Operazione(), ofScrivi);
                EXPECT_EQ(e.Percorso(), target);
                EXPECT_EQ(e.Codice(), c.error);
            }
        } else {
            EXPECT_NO_THROW(file.Conferma());
        }
        EXPECT_EQ(ReadBytes(target), "new");
        EXPECT_EQ(TemporaryFiles(dir.path()), std::vector<std::string>{});
    }
    FailingFlush failing(EIO, true);
    EXPECT_THROW(ScriviFileSostituendo(target, "x"), EErroreFile);
}

// A replacement is whole on the disk before it takes the target's name, and
// the name itself is made durable after: the flush of the file, the rename,
// the flush of the folder, whichever writer replaces the file.
TEST(TFileSicuro, FlushesTheFileThenRenamesThenFlushesTheFolder) {
    TempDir dir;
    const std::string folder = fs::canonical(dir.path()).string();
    const std::string target = folder + "/prefs.js", tmp = target + ".TMP";
    const std::vector<std::string> placed = {"fsync " + tmp, "rename " + tmp + " " + target, "fsync " + folder};
    // Each file has a temporary name of its own: the log shows it as ".TMP".
    auto Calls = [&](const PlacementLog& log) {
        std::vector<std::string> calls;
        const std::regex name(R"(prefs\.js\.[0-9]+-[0-9]+\.corvalent-tmp)");
        for (const std::string& c : log.calls()) calls.push_back(std::regex_replace(c, name, "prefs.js.TMP"));
        return calls;
    };
    struct Case {
        const char* what;
        std::function<void()> write;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"the safe replacement", [&] { ScriviFileSostituendo(target, "x"); }, placed},
        {"a file written in pieces",
         [&] {
             TFileSicuro f(target);
             f.Scrivi("a");
             f.Scrivi(Pattern(1048576));
             f.Conferma();
         },
         placed},
        {"completed, then put in place",
         [&] {
             TFileSicuro f(target);
             f.Scrivi("a");
             f.Completa();
             f.Posa();
         },
         placed},
        {"a new file: flushed, no rename",
         [&] {
             fs::remove(folder + "/new");
             TFileSicuro f(folder + "/new", {.FModo = mfNuovo});
             f.Scrivi("a");
             f.Conferma();
         },
         {"fsync " + folder + "/new"}},
        {"a file whose job flushes the whole file system",
         [&] {
             TFileSicuro f(target, {.FSincronizza = false});
             f.Scrivi("a");
             f.Conferma();
         },
         {"rename " + tmp + " " + target}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlacementLog log;
        c.write();
        EXPECT_EQ(Calls(log), c.calls);
    }
}

// Completa and Posa are the two halves of Conferma: a job that puts many
// files in place at once completes each, flushes once, then puts each in
// place or discards it.
TEST(TFileSicuro, ACompletedFileWaitsUnderItsTemporaryNameUntilPutInPlace) {
    TempDir dir;
    const std::string target = dir / "Inbox";
    std::string tmp;
    WriteBytes(target, "old");
    {
        TFileSicuro f(target);
        tmp = f.Temporaneo();
        f.Scrivi("new");
        f.Completa();
        EXPECT_EQ(ReadBytes(tmp), "new");
        EXPECT_EQ(ReadBytes(target), "old");
        EXPECT_THROW(f.Scrivi("late"), EErroreFile);
        f.Posa();
        EXPECT_EQ(ReadBytes(target), "new");
        EXPECT_FALSE(Exists(tmp));
    }
    EXPECT_EQ(ReadBytes(target), "new");
    {
        SCOPED_TRACE("discarded: the target changed meanwhile");
        TFileSicuro f(target);
        tmp = f.Temporaneo();
        f.Scrivi("newer");
        f.Completa();
        f.Scarta();
        EXPECT_FALSE(Exists(tmp));
        EXPECT_THROW(f.Posa(), EErroreFile);
    }
    {
        SCOPED_TRACE("completed and dropped");
        TFileSicuro f(target);
        tmp = f.Temporaneo();
        f.Scrivi("newest");
        f.Completa();
    }
    EXPECT_FALSE(Exists(tmp));
    EXPECT_EQ(ReadBytes(target), "new");
}

// A copy is readable by its owner only until it is whole; the writer gives
// it its bits at the end. A private replacement does not take the old bits.
TEST(TFileSicuro, APrivateFileIsTheOwnersOnlyWhileWritten) {
    TempDir dir;
    WriteBytes(dir / "old", "x");
    ::chmod((dir / "old").c_str(), 0644);
    for (const TOpzioniFile& opzioni : {TOpzioniFile{.FPrivato = true}, TOpzioniFile{.FModo = mfNuovo, .FPrivato = true}}) {
        const std::string target = dir / (opzioni.FModo == mfNuovo ? "new" : "old");
        TFileSicuro f(target, opzioni);
        EXPECT_EQ(ModeOf(f.Temporaneo()), 0600u) << target;
        f.Scrivi("y");
        f.Conferma();
        EXPECT_EQ(ModeOf(target), 0600u) << target;
    }
}

// The bits a writer gives the file at the end: set where the file has other
// bits (those it was made with under the umask, or set since); the umask as
// the system tells it.
TEST(TFileSicuro, PermissionBitsAreSetWhereTheyDiffer) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(posix::MascheraCreazione().has_value());
    EXPECT_EQ(*posix::MascheraCreazione(), mask);
    TempDir dir;
    struct Case {
        TOpzioniFile opzioni;
        mode_t bits;
    };
    const Case cases[] = {
        {{.FPrivato = true}, 0600},
        {{.FPrivato = true}, 0644},
        {{.FPrivato = true}, 0400},
        {{}, 0666 & ~mask},
        {{}, 0640},
        {{.FModo = mfNuovo, .FPrivato = true}, 0755},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = dir / ("f" + std::to_string(n++));
        SCOPED_TRACE(target);
        TFileSicuro f(target, c.opzioni);
        f.Scrivi("x");
        f.Permessi(c.bits);
        f.Permessi(c.bits);
        f.Conferma();
        EXPECT_EQ(ModeOf(target), static_cast<unsigned>(c.bits));
    }
}

// In a folder with a default ACL the umask does not decide a new file's
// bits: the writer sets the bits asked for all the same.
TEST(TFileSicuro, InAFolderWithADefaultAclTheBitsAskedAreSet) {
    TempDir dir;
    const std::string plain = dir / "plain/";
    const std::string acl = dir / "acl/";
    MakeDir(plain);
    MakeDir(acl);
    if (!SetOpenDefaultAcl(acl)) GTEST_SKIP() << "no ACLs on this file system";
    for (const std::string& folder : {plain, acl}) {
        SCOPED_TRACE(folder);
        const posix::Descrittore fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool soloMaschera = posix::BitsDaMaschera(fd.get());
        EXPECT_EQ(soloMaschera, folder == plain);
        for (const mode_t bits : {0644u, 0600u, 0755u}) {
            const std::string target = folder + "f" + std::to_string(bits);
            TFileSicuro f(target, {.FModo = mfNuovo, .FBitsDaMaschera = soloMaschera, .FCartella = fd.get()});
            f.Scrivi("x");
            f.Permessi(bits);
            f.Conferma();
            EXPECT_EQ(ModeOf(target), static_cast<unsigned>(bits)) << std::oct << bits;
        }
    }
}

// A temporary name that something holds may be another writer's file: it
// is left as it is, never followed, and the writer takes another name.
TEST(TFileSicuro, ATakenTemporaryNameIsLeftAloneAndAnotherTaken) {
    TempDir dir;
    const std::string target = dir / "archive.zip";
    WriteBytes(dir / "elsewhere", "must stay");
    struct Case {
        const char* what;
        std::function<void(const std::vector<std::string>& names)> plant;  // the writer's next names
        std::string kept;  // what the first of them still holds
    };
    const Case cases[] = {
        {"a link", [&](const auto& n) { fs::create_symlink(dir / "elsewhere", n[0]); }, "must stay"},
        {"another writer's file", [&](const auto& n) { WriteBytes(n[0], "half written"); }, "half written"},
        {"two names in a row",
         [&](const auto& n) {
             WriteBytes(n[0], "first");
             WriteBytes(n[1], "second");
         },
         "first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto names = NextTemporaryNames(target, 2);
        const std::string& taken = names[0];
        c.plant(names);
        const auto before = TreeSnapshot(dir.path(), [&](const std::string& p) { return p == target; });
        {
            TFileSicuro file(target);
            EXPECT_NE(file.Temporaneo(), taken);
            file.Scrivi(c.what);
            file.Conferma();
        }
        EXPECT_EQ(ReadBytes(target), c.what);
        EXPECT_EQ(ReadBytes(taken), c.kept);
        EXPECT_EQ(TreeSnapshot(dir.path(), [&](const std::string& p) { return p == target; }), before);
        for (const std::string& t : TemporaryFiles(dir.path())) fs::remove(dir / t);
    }
    EXPECT_EQ(ReadBytes(dir / "elsewhere"), "must stay");
}

// Two writers of one target at once, in one process (threads of a job) or
// in two (two jobs): each has its own temporary file, and each puts whole
// what it wrote in place.
TEST(TFileSicuro, TwoWritersOfOneTargetNeverMeet) {
    TempDir dir;
    const std::string target = dir / "profiles.ini";
    WriteBytes(target, "old");
    {
        TFileSicuro first(target), second(target);
        EXPECT_NE(first.Temporaneo(), second.Temporaneo());
        first.Scrivi("first writer");
        second.Scrivi("second writer, longer");
        first.Conferma();
        EXPECT_EQ(ReadBytes(target), "first writer");
        second.Conferma();
        EXPECT_EQ(ReadBytes(target), "second writer, longer");
    }
    // Another process writes the same target while this one does.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c;
        try {
            TFileSicuro other(target);
            other.Scrivi("the other process");
            if (::write(ready[1], "r", 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(2);
            other.Conferma();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        TFileSicuro mine(target);
        mine.Scrivi("this process");
        mine.Conferma();
    }
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadBytes(target), "the other process");
    EXPECT_EQ(ElencaVoci(dir.path()), std::vector<std::string>{"profiles.ini"});
}

// A file written beside a name it must not replace (a dated copy) takes that
// name whole or not at all: under its temporary name until it is whole, and
// never over anything that holds the name meanwhile; also where the file
// system cannot rename without replacing.
TEST(TFileSicuro, ANewFileBesideItsNameNeverReplacesAnything) {
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "renameat2 with RENAME_NOREPLACE" : "a file system without it");
        std::optional<FolderRename> without;
        if (!exclusive) without.emplace(EINVAL);
        TempDir dir;
        const std::string target = dir / "profiles.ini.corvalent-20240305-070809";
        {
            TFileSicuro file(target, {.FModo = mfAccantoNuovo});
            EXPECT_NE(file.Temporaneo(), target);
            file.Scrivi("copy");
            file.Completa();
            EXPECT_FALSE(Exists(target));
            file.Posa();
        }
        EXPECT_EQ(ReadBytes(target), "copy");
        {
            TFileSicuro file(target, {.FModo = mfAccantoNuovo});
            file.Scrivi("second copy");
            try {
                file.Conferma();
                ADD_FAILURE() << "no error";
            } catch (const ERinominaFallita& e) {
                EXPECT_EQ(e.Codice(), EEXIST);
            }
        }
        EXPECT_EQ(ReadBytes(target), "copy");
        EXPECT_EQ(ElencaVoci(dir.path()), std::vector<std::string>{fs::path(target).filename().string()});
    }
}

// Only a writer's own temporary files are leftovers to remove: this
// program's names (and the plain form of earlier versions) whose process has
// ended, never one of a process still running, nor any other name.
// A temporary name tells the target it was made for, whatever the writer's
// mark, in the earlier versions' form too, and also where the target's name
// was cut to make room for the ending; a name that only looks like one
// tells none.
TEST(TemporaneoDi, ATemporaryNameTellsItsTarget) {
    struct Case {
        std::string name;
        std::optional<std::string> target;  // DestinazioneDelTemporaneo
        bool ofProfileZip;                  // TemporaneoDi(name, "profile.zip")
    };
    const Case cases[] = {
        {"profile.zip.4711-3.corvalent-tmp", "profile.zip", true},
        {"profile.zip.corvalent-tmp", "profile.zip", true},
        {"profile.zip.1-999999.corvalent-tmp", "profile.zip", true},
        {"profile.zip.draft.corvalent-tmp", "profile.zip.draft", false},
        {"profile.zip.4711-x.corvalent-tmp", "profile.zip.4711-x", false},
        {"profile.zip.-3.corvalent-tmp", "profile.zip.-3", false},
        {"profile.zip.4711-.corvalent-tmp", "profile.zip.4711-", false},
        {"profile.4711-3.corvalent-tmp", "profile", false},
        {"other.profile.zip.4711-3.corvalent-tmp", "other.profile.zip", false},
        {".4711-3.corvalent-tmp", ".4711-3", false},
        {"profile.zip.4711-3.corvalent-tmp.bak", std::nullopt, false},
        {"profile.zip.4711-3.CORVALENT-TMP", std::nullopt, false},
        {"profile.zip", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = DestinazioneDelTemporaneo(c.name);
        EXPECT_EQ(target ? std::optional<std::string>(*target) : std::nullopt, c.target);
        EXPECT_EQ(TemporaneoDi(c.name, "profile.zip"), c.ofProfileZip);
    }
    // A name cut to fit: only its own target, and a name of the other form
    // that an earlier version gave, are told.
    TempDir dir;
    const std::string longName = std::string(240, 'a') + "\xC3\xA8.zip";
    const std::string other = std::string(240, 'a') + "\xC3\xA9.zip";
    const std::string made = NomeTemporaneo(dir / longName);
    const std::string name = made.substr(made.rfind('/') + 1);
    ASSERT_EQ(name.size(), 255u);
    EXPECT_TRUE(TemporaneoDi(name, longName));
    EXPECT_FALSE(TemporaneoDi(name, other));
    EXPECT_NE(DestinazioneDelTemporaneo(name), std::optional<std::string_view>(longName));
}

TEST(TemporaneoAbbandonato, OnlyTheNamesOfWritersThatEnded) {
    // A process that has ended: a child, waited for.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child), alive = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool ours, leftover;
    };
    const Case cases[] = {
        {"Inbox." + ended + "-3.corvalent-tmp", true, true},
        {"prefs.js." + ended + "-12.corvalent-tmp", true, true},
        {"Inbox.corvalent-tmp", true, true},  // an earlier version's form
        {"Inbox." + alive + "-3.corvalent-tmp", true, false},
        {"Inbox.1-3.corvalent-tmp", true, false},  // init never ends
        {std::string(200, 'x') + "-0123456789abcdef." + ended + "-5.corvalent-tmp", true, true},
        {"Inbox." + ended + "-3.CORVALENT-TMP", false, false},
        {".corvalent-tmp", false, false},
        {"Inbox.corvalent-tmp.bak", false, false},
        {"Inbox", false, false},
        {"corvalent-tmp", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NomeFileTemporaneo(c.name), c.ours);
        EXPECT_EQ(TemporaneoAbbandonato(c.name), c.leftover);
    }
    // Every name the writer makes is one of its own, and not a leftover while
    // it runs.
    TempDir dir;
    const std::string made = NomeTemporaneo(dir / "Inbox");
    EXPECT_TRUE(NomeFileTemporaneo(made.substr(made.rfind('/') + 1)));
    EXPECT_FALSE(TemporaneoAbbandonato(made.substr(made.rfind('/') + 1)));
}

namespace {

// A new file under its own name, as the export writes its outputs.
const TOpzioniFile Nuovo{.FModo = mfNuovo};

std::string Bytes(std::size_t n, unsigned seme) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seme) ^ (i >> 9));
    return s;
}

constexpr std::size_t MiB = 1048576;

}  // namespace

TEST(TFileSicuroNewFile, WritesEveryPieceInOrderWhateverItsSize) {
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
            TFileSicuro file(percorso, {.FModo = mfNuovo, .FSincronizza = (n % 2) == 0});
            const TUscitaByte uscita = file.Uscita();
            unsigned seme = 1;
            for (std::size_t k : pezzi) {
                const std::string b = Bytes(k, seme++);
                uscita.Scrivi(b);
                atteso += b;
            }
            EXPECT_EQ(file.Scritti(), atteso.size());
            file.Conferma();
            file.Conferma();  // a second call does nothing
        }
        EXPECT_EQ(ReadBytes(percorso), atteso);
    }
}

TEST(TFileSicuroNewFile, NeverTakesAnExistingName) {
    TempDir dir;
    WriteBytes(dir / "there", "old");
    EXPECT_THROW(TFileSicuro(dir / "there", Nuovo), EErroreFile);
    EXPECT_EQ(ReadBytes(dir / "there"), "old");
    // A link, even a dangling one, is not followed to create its target.
    fs::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_THROW(TFileSicuro(dir / "dangling", Nuovo), EErroreFile);
    EXPECT_FALSE(Exists(dir / "elsewhere"));
    MakeDir(dir / "folder");
    EXPECT_THROW(TFileSicuro(dir / "folder", Nuovo), EErroreFile);
    EXPECT_THROW(TFileSicuro(dir / "missing/file", Nuovo), EErroreFile);
    try {
        TFileSicuro f(dir / "there", Nuovo);
    } catch (const EErroreFile& e) {
        EXPECT_NE(std::string(e.what()).find(dir / "there"), std::string::npos) << e.what();
    }
}

TEST(TFileSicuroNewFile, ReplacingRemovesAFileOrALinkButNeverAFolder) {
    TempDir dir;
    WriteBytes(dir / "file", "old old old");
    WriteBytes(dir / "target", "not mine");
    fs::create_symlink(dir / "target", dir / "link");
    MakeDir(dir / "folder");
    for (const char* nome : {"file", "link"}) {
        SCOPED_TRACE(nome);
        TFileSicuro f(dir / nome, {.FModo = mfNuovo, .FSostituisci = true});
        f.Scrivi("new");
        f.Conferma();
        EXPECT_EQ(ReadBytes(dir / nome), "new");
        EXPECT_FALSE(fs::is_symlink(dir / nome));
    }
    EXPECT_EQ(ReadBytes(dir / "target"), "not mine");
    EXPECT_THROW(TFileSicuro(dir / "folder", {.FModo = mfNuovo, .FSostituisci = true}), EErroreFile);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST(TFileSicuroNewFile, AFileNotConfirmedIsDeleted) {
    TempDir dir;
    {
        TFileSicuro f(dir / "a", Nuovo);
        f.Scrivi(Bytes(2 * MiB, 3));  // some of it reached the disk already
        EXPECT_TRUE(Exists(dir / "a"));
    }
    EXPECT_FALSE(Exists(dir / "a"));
    {
        TFileSicuro f(dir / "b", Nuovo);
        f.Scrivi("kept");
        f.Conferma();
    }
    EXPECT_EQ(ReadBytes(dir / "b"), "kept");
}

TEST(TFileSicuroNewFile, AFullDiskIsAFailureAndLeavesNoFile) {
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
            FileSizeLimit limite(500);
            EXPECT_THROW(
                {
                    TFileSicuro f(percorso, Nuovo);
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
    posix::TSincronizzazioneDisco disco(dir.path());
    {
        TFileSicuro f(dir / "x", {.FModo = mfNuovo, .FSincronizza = false});
        f.Scrivi("x");
        f.Conferma();
    }
    EXPECT_NO_THROW(disco.Conferma());
    EXPECT_THROW(posix::TSincronizzazioneDisco(dir / "missing"), EErroreFile);
}
