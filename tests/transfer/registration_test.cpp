/*
 * Tests RegistraProfilo, which adds a profile section to a root's profiles.ini, and
 * ElencaProfiliIn, which reads a root's profiles back, plus the two time formatters whose stamp
 * names the dated copies. Each registration case starts from a fresh root, writes the given
 * profiles.ini and installs.ini, registers the folder new.folder and compares the files byte for
 * byte, then checks the dated copies left beside them. The fixed clock makes every copy name end
 * in Stamp. Further tests cover a second call in the same second, failures, and two processes at
 * once; in each, the files end fully updated or exactly as before.
 */
#include "language/translate.h"
#include "os/file_io.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "profiles/ini_file.h"
#include "transfer/registration.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/progress_log.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

// The suffix of every dated copy, as TimbroTempo formats the fixture clock's moment: year, month
// and day, a dash, then hours, minutes and seconds, each field zero-padded.
constexpr const char* Stamp = "20240305-070809";

// FakeHome keeps the code under test out of the real home folder. root ends in a slash, so paths
// are built by plain concatenation, and SetUp creates it before each test.
struct Registration : ::testing::Test {
    FakeHome home;
    TempDir dir;
    std::string root = dir / "root/";
    FixedClock clock{{LocalTime(2024, 3, 5, 7, 8, 9)}};
    void SetUp() override { MakeDir(root); }
    // A test that switches language leaves it switched; setting Italian back keeps the Italian
    // expected texts of later tests valid.
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // Lists every name in the root, sorted, so a comparison sees all of its content, leftovers and
    // temporary files included, whatever order the directory yields.
    std::vector<std::string> Files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(root)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
};

}  // namespace

// The two moments differ in every field and the second has single-digit values, so a swapped or
// unpadded field would show in one of the four checks.
TEST(TimeStamps, FieldsInTheirPlaces) {
    const TMomento t = LocalTime(2024, 12, 31, 23, 59, 58);
    EXPECT_EQ(TimbroTempo(t), "20241231-235958");
    EXPECT_EQ(DataOraTesto(t), "31-12-2024 23:59:58");
    const TMomento u = LocalTime(2025, 1, 2, 3, 4, 5);
    EXPECT_EQ(TimbroTempo(u), "20250102-030405");
    EXPECT_EQ(DataOraTesto(u), "02-01-2025 03:04:05");
}

TEST_F(Registration, GoldenFiles) {
    struct Case {
        const char* what;
        std::optional<std::string> profiles;
        std::optional<std::string> installs;
        const char* name;
        bool makeDefault;
        std::string profilesAfter;
        std::optional<std::string> installsAfter;  // nullopt: unchanged (or still missing)
    };
    // The block expected for the new profile: number n, the given name, the relative folder
    // new.folder, and Default=1 only when dflt. It ends in one newline, and so does every expected
    // file, since the new section is always written last.
    auto Section = [&](int n, bool dflt, const char* name = "Lavoro") {
        return "[Profile" + std::to_string(n) + "]\nName=" + name + "\nIsRelative=1\nPath=new.folder\n" +
               (dflt ? "Default=1\n" : "");
    };
    // The General section a registration writes when the file has none.
    const std::string general = "[General]\nStartWithLastProfile=1\nVersion=2\n";
    // Two profiles and two Install sections pointing at them; installsIni mirrors those Install
    // sections. Only a default registration may repoint either file.
    const std::string twoInstalls =
        "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
        "[Profile0]\nName=Uno\nIsRelative=1\nPath=uno\nDefault=1\n\n"
        "[Profile1]\nName=Due\nIsRelative=1\nPath=due\n\n"
        "[InstallAAAA]\nDefault=uno\nLocked=1\n\n"
        "[InstallBBBB]\nDefault=due\n";
    const std::string installsIni = "[AAAA]\nDefault=uno\nLocked=1\n\n[BBBB]\nDefault=due\n";

    // The expectations show these rules. The new section takes the highest number found plus one,
    // counting sections in any letter case: 0, 2, 3 give Profile4. Profile and ProfileX add no
    // number. With no ProfileN section spelled exactly so, the new one is made default even when
    // not asked. A default registration drops Default=1 elsewhere and repoints every Install
    // section. A name taken in any letter case gets the first free suffix, lavoro 2 and then
    // lavoro 3. CRLF is written back as LF, and a leading byte-order mark and comments are kept.
    const Case cases[] = {
        {"no profiles.ini", std::nullopt, std::nullopt, "Lavoro", false, general + "\n" + Section(0, true), std::nullopt},
        {"numbers with gaps", general + "\n[Profile0]\nName=a\nPath=a\n\n[Profile2]\nName=b\nPath=b\n\n[Profile3]\nName=c\nPath=c\n",
         std::nullopt, "Lavoro", false,
         general + "\n[Profile0]\nName=a\nPath=a\n\n[Profile2]\nName=b\nPath=b\n\n[Profile3]\nName=c\nPath=c\n\n" +
             Section(4, false),
         std::nullopt},
        {"only General and Install", general + "\n[Install1234]\nDefault=x\nLocked=1\n", std::nullopt, "Lavoro", false,
         general + "\n[Install1234]\nDefault=x\nLocked=1\n\n" + Section(0, true), std::nullopt},
        {"a lower-case section is never written into",
         general + "\n[profile0]\nName=Old\nIsRelative=1\nPath=old\n\n[PROFILE3]\nName=Older\nPath=older\n",
         std::nullopt, "Lavoro", false,
         general + "\n[profile0]\nName=Old\nIsRelative=1\nPath=old\n\n[PROFILE3]\nName=Older\nPath=older\n\n" +
             Section(4, true),
         std::nullopt},
        {"Profile alone and ProfileX take no part", general + "\n[Profile]\nName=p\n\n[ProfileX]\nName=q\n", std::nullopt,
         "p", false, general + "\n[Profile]\nName=p\n\n[ProfileX]\nName=q\n\n" + Section(0, true, "p"), std::nullopt},
        {"default with two Install sections and installs.ini", twoInstalls, installsIni, "Lavoro", true,
         general +
             "\n[Profile0]\nName=Uno\nIsRelative=1\nPath=uno\n\n"
             "[Profile1]\nName=Due\nIsRelative=1\nPath=due\n\n"
             "[InstallAAAA]\nDefault=new.folder\nLocked=1\n\n"
             "[InstallBBBB]\nDefault=new.folder\n\n" +
             Section(2, true),
         "[AAAA]\nDefault=new.folder\nLocked=1\n\n[BBBB]\nDefault=new.folder\n"},
        {"not default: nothing else changes", twoInstalls, installsIni, "Lavoro", false, twoInstalls + "\n" + Section(2, false),
         std::nullopt},
        {"default without installs.ini: none is created", "[Profile0]\nName=a\nPath=a\nDefault=1\n", std::nullopt, "Lavoro",
         true, "[Profile0]\nName=a\nPath=a\n\n" + general + "\n" + Section(1, true), std::nullopt},
        {"empty General is filled", "[General]\n\n[Profile0]\nName=a\nPath=a\n", std::nullopt, "Lavoro", false,
         general + "\n[Profile0]\nName=a\nPath=a\n\n" + Section(1, false), std::nullopt},
        {"StartWithLastProfile=0 is kept", "[General]\nStartWithLastProfile=0\n\n[Profile0]\nName=a\nPath=a\n",
         std::nullopt, "Lavoro", false,
         "[General]\nStartWithLastProfile=0\n\n[Profile0]\nName=a\nPath=a\n\n" + Section(1, false), std::nullopt},
        {"CRLF, byte-order mark, lower-case general, duplicate section, comment",
         "\xEF\xBB\xBF; written by hand\r\n[general]\r\nStartWithLastProfile=0\r\n\r\n[Profile0]\r\nName=A\r\n"
         "Path=a\r\nDefault=1\r\n[Profile0]\r\nName=Dup\r\n",
         std::nullopt, "Lavoro", true,
         "\xEF\xBB\xBF; written by hand\n[general]\nStartWithLastProfile=0\n\n[Profile0]\nName=A\nPath=a\n\n"
         "[Profile0]\nName=Dup\n\n" + Section(1, true),
         std::nullopt},
        {"name taken in another case", general + "\n[Profile0]\nName=Lavoro\nPath=a\n", std::nullopt, "lavoro", false,
         general + "\n[Profile0]\nName=Lavoro\nPath=a\n\n" + Section(1, false, "lavoro 2"), std::nullopt},
        {"two variants taken", general + "\n[Profile0]\nName=Lavoro\nPath=a\n\n[Profile1]\nName=LAVORO 2\nPath=b\n",
         std::nullopt, "lavoro", false,
         general + "\n[Profile0]\nName=Lavoro\nPath=a\n\n[Profile1]\nName=LAVORO 2\nPath=b\n\n" +
             Section(2, false, "lavoro 3"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty root, so files or copies from the case before can't
        // satisfy its checks by accident.
        fs::remove_all(root);
        MakeDir(root);
        if (c.profiles) {
            WriteBytes(root + "profiles.ini", *c.profiles);
            // A known mtime, nanoseconds included, lets the checks below prove that the dated copy
            // keeps the original's time and not only its bytes.
            SetMtime(root + "profiles.ini", 1400000000, 7);
        }
        if (c.installs) WriteBytes(root + "installs.ini", *c.installs);

        // new.folder is the folder relative to the root, the Path= value every expected new
        // section holds.
        RegistraProfilo(root, "new.folder", c.name, c.makeDefault);

        EXPECT_EQ(ReadBytes(root + "profiles.ini"), c.profilesAfter);
        // installs.ini is compared only when the case wrote one. A nullopt installsAfter means its
        // bytes must be unchanged; with no file to begin with, none may have been created.
        if (c.installs)
            EXPECT_EQ(ReadBytes(root + "installs.ini"), c.installsAfter.value_or(*c.installs));
        else
            EXPECT_FALSE(Exists(root + "installs.ini"));

        // The dated copies: profiles.ini whenever it existed, installs.ini
        // only when it exists and the new profile becomes the default.
        std::vector<std::string> expected = {"profiles.ini"};
        // The dated copy holds the old bytes and the old mtime, so the file's state from before
        // the registration can be restored from it.
        if (c.profiles) {
            expected.push_back(std::string("profiles.ini.corvalent-") + Stamp);
            EXPECT_EQ(ReadBytes(root + "profiles.ini.corvalent-" + Stamp), *c.profiles);
            EXPECT_EQ(MtimeOf(root + "profiles.ini.corvalent-" + Stamp).tv_sec, 1400000000);
            EXPECT_EQ(MtimeOf(root + "profiles.ini.corvalent-" + Stamp).tv_nsec, 7);
        }
        if (c.installs) expected.push_back("installs.ini");
        // A copy of installs.ini is made only when the file will change, which is only for a
        // default registration.
        if (c.installs && c.makeDefault) {
            expected.push_back(std::string("installs.ini.corvalent-") + Stamp);
            EXPECT_EQ(ReadBytes(root + "installs.ini.corvalent-" + Stamp), *c.installs);
        }
        // Files() returns sorted names, so the expected list is sorted too. Any extra or temporary
        // file left in the root makes the comparison fail.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(), expected);
    }
}

// Two registrations in one clock second both want the same dated copy name. The first copy,
// holding the untouched original, must survive, and the second registration numbers its section
// after the first's Profile1.
TEST_F(Registration, SameSecondTwiceKeepsTheFirstCopy) {
    const std::string original = "[Profile0]\nName=a\nIsRelative=1\nPath=a\n";
    WriteBytes(root + "profiles.ini", original);
    RegistraProfilo(root, "one", "One", false);
    RegistraProfilo(root, "two", "Two", false);
    EXPECT_EQ(ReadBytes(root + "profiles.ini.corvalent-" + Stamp), original);
    const std::string now = ReadBytes(root + "profiles.ini");
    EXPECT_NE(now.find("[Profile1]\nName=One\nIsRelative=1\nPath=one\n"), std::string::npos);
    EXPECT_NE(now.find("[Profile2]\nName=Two\nIsRelative=1\nPath=two\n"), std::string::npos);
    EXPECT_EQ(Files(), (std::vector<std::string>{"profiles.ini", std::string("profiles.ini.corvalent-") + Stamp}));
    EXPECT_EQ(clock.readings(), 2u);  // each copy reads the clock itself
}

// Every refused or failed call here must leave profiles.ini and installs.ini byte for byte as they
// were.
TEST_F(Registration, FailuresLeaveTheFilesAsTheyWere) {
    const std::string profiles = "[Profile0]\nName=a\nIsRelative=1\nPath=a\nDefault=1\n\n[InstallX]\nDefault=a\n";
    const std::string installs = "[X]\nDefault=a\n";
    WriteBytes(root + "profiles.ini", profiles);
    WriteBytes(root + "installs.ini", installs);

    // installs.ini cannot be written: profiles.ini gets its old bytes back.
    {
        // Only the rename that puts the new installs.ini in place fails, so profiles.ini has
        // already been replaced when the error comes; the checks below show its old bytes were put
        // back.
        FailingRenameOf failing("/installs.ini");
        EXPECT_THROW(RegistraProfilo(root, "new", "New", true), EErroreFile);
    }
    EXPECT_EQ(ReadBytes(root + "profiles.ini"), profiles);
    EXPECT_EQ(ReadBytes(root + "installs.ini"), installs);
    // An empty list: no half-written file was left in the root by the failed call.
    EXPECT_EQ(TemporaryFiles(root), std::vector<std::string>{});

    // A line break in the name would add lines of its own: nothing is written.
    EXPECT_ANY_THROW(RegistraProfilo(root, "new", "New\n[Profile9]", false));
    // The name is refused before anything is written, so profiles.ini keeps its bytes.
    EXPECT_EQ(ReadBytes(root + "profiles.ini"), profiles);

    // An unreadable profiles.ini raises.
    MakeUnreadable(root + "profiles.ini");
    // Unlike a missing profiles.ini, which is created as in the first golden case, an unreadable
    // one raises EErroreFile.
    EXPECT_THROW(RegistraProfilo(root, "new", "New", false), EErroreFile);
}

// Two registrations into one root at once, from two processes (as two
// restores, or a restore and a transfer, of two windows of the program):
// each takes the root in turn and reads profiles.ini afresh, so both are
// registered, each once, one default for every installation, and nothing
// else is left in the root.
TEST_F(Registration, TwoProcessesRegisteringAtOnceAreBothRegisteredOnce) {
    // One default profile, old, that both the Install section and installs.ini point at; Locked=1
    // must survive the rewrite.
    const std::string profiles = "[Profile0]\nName=Old\nIsRelative=1\nPath=old\nDefault=1\n\n[InstallX]\nDefault=old\n";
    const std::string installs = "[X]\nDefault=old\nLocked=1\n";
    // Twenty-five rounds give the two processes many chances to interleave; the loop stops at the
    // first round with a failure to keep the output short.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(root);
        MakeDir(root);
        WriteBytes(root + "profiles.ini", profiles);
        WriteBytes(root + "installs.ini", installs);
        // RunTogether calls the lambda with k as 0 and as 1 and yields one result per call; both
        // register as default, one the folder a, the other b.
        for (const bool ok : RunTogether([&](int k) {
                 RegistraProfilo(root, k == 0 ? "a" : "b", k == 0 ? "A" : "B", true);
                 return true;
             }))
            EXPECT_TRUE(ok) << "a registration failed";

        // The file is read back through TIniFile, so the check doesn't depend on which process
        // went last. Only sections whose name starts with Profile count.
        TIniFile ini(root + "profiles.ini");
        std::vector<std::string> sections, paths, defaults;
        ini.ReadSections(sections);
        for (const auto& sec : sections) {
            if (sec.rfind("Profile", 0) != 0) continue;
            paths.push_back(ini.ReadString(sec, "Path", ""));
            if (ini.ReadInteger(sec, "Default", 0) == 1) defaults.push_back(paths.back());
        }
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "old"}));
        ASSERT_EQ(defaults.size(), 1u);
        // The one default must be one of the two new folders, whichever registered last, and both
        // the Install section and installs.ini must name that same folder.
        EXPECT_NE(defaults[0], "old");
        EXPECT_EQ(ini.ReadString("InstallX", "Default", ""), defaults[0]);
        EXPECT_EQ(ReadBytes(root + "installs.ini"), "[X]\nDefault=" + defaults[0] + "\nLocked=1\n");
        // The first one's dated copies hold the files as they were; the
        // second one finds their names taken.
        EXPECT_EQ(Files(), (std::vector<std::string>{"installs.ini", std::string("installs.ini.corvalent-") + Stamp,
                                                     "profiles.ini", std::string("profiles.ini.corvalent-") + Stamp}));
        EXPECT_EQ(ReadBytes(root + "profiles.ini.corvalent-" + Stamp), profiles);
        EXPECT_EQ(ReadBytes(root + "installs.ini.corvalent-" + Stamp), installs);
        if (HasFailure()) break;
    }
}

// ElencaProfiliIn fills a list of name and folder entries. Each call starts with a stale entry,
// which must be gone afterwards: the call replaces the list, it does not append.
TEST_F(Registration, ProfilesOfARootDefaultFirst) {
    struct Case {
        const char* what;
        std::string ini;
        std::vector<std::string> expected;  // name=folder relative to the root
    };
    // Case one: the folder named by the Install section's Default leads, matched ignoring letter
    // case. A missing folder and a section without Path are dropped, and a section without Name is
    // shown by its folder. Case two: with no Install section, each Default=1 profile moves to the
    // top in turn, so the later C ends above B. The lower-case profile4 is ignored, and link, a
    // link to one, is kept as an entry of its own.
    const Case cases[] = {
        {"Install default first, matched ignoring case; Default=1 plays no part",
         "[Profile0]\nName=Uno\nIsRelative=1\nPath=one\nDefault=1\n\n"
         "[Profile1]\nName=Abc\nIsRelative=1\nPath=ABC.default\n\n"
         "[Profile2]\nName=Gone\nIsRelative=1\nPath=missing\n\n"
         "[Profile3]\nIsRelative=1\nPath=three\n\n"
         "[Profile4]\nName=NoPath\n\n"
         "[InstallFFFF]\nDefault=abc.default\n",
         {"Abc=ABC.default/", "Uno=one/", "three=three/"}},
        {"without Install: Default=1 first, top insertions reversed",
         "[Profile0]\nName=A\nPath=one\n\n[Profile1]\nName=B\nPath=three\nDefault=1\n\n"
         "[Profile2]\nName=C\nPath=ABC.default\nDefault=1\n\n[Profile3]\nName=D\nPath=link\n\n"
         "[profile4]\nName=E\nPath=one\nDefault=1\n",
         {"C=ABC.default/", "B=three/", "A=one/", "D=link/"}},
        {"absolute paths and odd IsRelative",
         "[Profile0]\nName=Abs\nIsRelative=0\nPath=@ROOT@one\n\n[Profile1]\nName=Odd\nIsRelative=yes\nPath=three\n\n"
         "[Profile2]\nName=AbsRel\nIsRelative=1\nPath=/nonexistent/x\n",
         {"Abs=one/", "Odd=three/"}},
        {"only profile folders: no prefs.js, the whole disk, a folder above the root",
         "[Profile0]\nName=Empty\nIsRelative=1\nPath=empty\n\n[Profile1]\nName=Disk\nIsRelative=0\nPath=/\n\n"
         "[Profile2]\nName=Up\nIsRelative=1\nPath=../../\n\n[Profile3]\nName=Uno\nIsRelative=1\nPath=one\n",
         {"Uno=one/"}},
    };
    // Three folders that count as profiles. empty is a bare folder, the case the last entry
    // describes as having no prefs.js.
    for (const char* f : {"one", "ABC.default", "three"}) MakeProfileFolder(root + f);
    MakeDir(root + "empty");
    // link points at one, so a profile reached through a link is listed by its own path, apart
    // from one's.
    fs::create_symlink(root + "one", root + "link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ini = c.ini;
        // The absolute case needs the real root, known only at run time, so the marker is replaced
        // before the file is written.
        if (auto at = ini.find("@ROOT@"); at != std::string::npos) ini.replace(at, 6, root);
        WriteBytes(root + "profiles.ini", ini);
        std::vector<TVoceElenco> list{{"stale", "stale"}};
        // The root is passed without its trailing slash, yet the folders come back under root with
        // one, as the prefix removal below expects.
        ElencaProfiliIn(dir / "root", list);
        std::vector<std::string> got;
        for (const auto& v : list) {
            std::string folder = v.FCartella;
            // Folders under the root are shown relative to it, so the expectations don't depend on
            // the temporary directory.
            if (folder.rfind(root, 0) == 0) folder = folder.substr(root.size());
            got.push_back(v.FNome + "=" + folder);
        }
        EXPECT_EQ(got, c.expected);
    }
    // With no profiles.ini the list comes back empty, the stale entry cleared; an unreadable file
    // raises EErroreFile instead.
    fs::remove(root + "profiles.ini");
    std::vector<TVoceElenco> list{{"stale", "stale"}};
    ElencaProfiliIn(root, list);
    EXPECT_TRUE(list.empty());
    MakeUnreadable(root + "profiles.ini");
    EXPECT_THROW(ElencaProfiliIn(root, list), EErroreFile);
}
