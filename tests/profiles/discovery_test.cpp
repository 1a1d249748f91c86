/*
 * Tests how TrovaProfili finds mail profiles under a fake home folder, along with the home, folder
 * and destination helpers around it. Root writes a profiles.ini into one root folder and creates
 * the profile folders it names. Scan runs TrovaProfili into a fresh list, so each test builds only
 * the roots it needs. The checks cover the order and labels of the five roots, the choice of
 * default profile, how sections and paths are read, a failure part way through, and the fallbacks
 * for an empty HOME or a missing folder.
 */
#include "language/translate.h"
#include "profiles/discovery.h"
#include "os/file_io.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// home is read from fake when the fixture is built; this works because members are initialised in
// declaration order and fake comes first.
struct Discovery : ::testing::Test {
    FakeHome fake;
    std::string home = fake.home();
    // Tests that switch to English rely on this to leave Italian for the next test.
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // Writes root/profiles.ini and creates the listed relative profile folders.
    std::string Root(const std::string& rel, const std::string& ini,
                     std::initializer_list<const char*> folders = {}) {
        // rel and each folder are joined by plain concatenation, so rel must end with a slash;
        // home already ends with one.
        std::string root = home + rel;
        WriteBytes(root + "profiles.ini", ini);
        for (const char* f : folders) MakeProfileFolder(root + f);
        return root;
    }
    TListaProfili Scan() {
        TListaProfili list;
        TrovaProfili(list);
        return list;
    }
};

// Marking the default with a star lets one vector comparison check the names, their order and the
// default flag together.
std::vector<std::string> Names(const TListaProfili& l) {
    std::vector<std::string> v;
    for (const auto& p : l) v.push_back(p.FNome + (p.FPredefinito ? "*" : ""));
    return v;
}

}  // namespace

TEST_F(Discovery, NoRootGivesNothing) { EXPECT_TRUE(Scan().empty()); }

TEST_F(Discovery, FiveRootsInOrderWithTheirLabels) {
    // The folders as the mail programs make them, written out here: a slip
    // in the program's table must not pass for the truth.
    const char* const roots[] = {
        ".thunderbird/",
        "snap/thunderbird/common/.thunderbird/",
        ".var/app/org.mozilla.thunderbird/.thunderbird/",
        ".var/app/org.mozilla.Thunderbird/.thunderbird/",
        ".var/app/eu.betterbird.Betterbird/.thunderbird/",
    };
    // Every root gets the same profiles.ini and folder, so only the root can account for order,
    // label and path; the path gains a trailing slash that Path lacks.
    const char* ini = "[Profile0]\nName=p\nIsRelative=1\nPath=Profiles/p\n";
    for (const char* r : roots) Root(r, ini, {"Profiles/p"});
    auto list = Scan();
    ASSERT_EQ(list.size(), 5u);
    const char* labels[] = {"Thunderbird", "Snap", "Flatpak", "Flatpak", "Betterbird Flatpak"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list[i].FOrigine, labels[i]);
        EXPECT_EQ(list[i].FPercorso, home + roots[i] + "Profiles/p/");
    }
}

TEST_F(Discovery, DefaultRules) {
    struct Case {
        const char* what;
        const char* ini;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an Install section beats Default=1",
         "[Install1]\nDefault=Profiles/a\n[Profile0]\nName=a\nPath=Profiles/a\n"
         "[Profile1]\nName=b\nPath=Profiles/b\nDefault=1\n",
         {"a*", "b"}},
        {"an Install section without Default marks nothing",
         "[InstallX]\nLocked=1\n[Profile0]\nName=a\nPath=Profiles/a\nDefault=1\n", {"a"}},
        {"the Install default ignores letter case",
         "[Install1]\nDefault=profiles/A\n[Profile0]\nName=a\nPath=Profiles/a\n", {"a*"}},
        {"the Install default is compared as written",
         "[Install1]\nDefault=Profiles/a/\n[Profile0]\nName=a\nPath=Profiles/a\n", {"a"}},
        {"without Install sections Default=1 decides",
         "[General]\nStartWithLastProfile=1\n[Profile0]\nName=a\nPath=Profiles/a\nDefault=1\n"
         "[Profile1]\nName=b\nPath=Profiles/b\nDefault=true\n",
         {"a*", "b"}},
        {"a lower-case install section is not one",
         "[install1]\nDefault=Profiles/b\n[Profile0]\nName=a\nPath=Profiles/a\nDefault=1\n", {"a*"}},
    };
    // Every case writes over the same root's profiles.ini, so each scan sees only that case's
    // sections.
    for (const auto& c : cases) {
        Root(".thunderbird/", c.ini, {"Profiles/a", "Profiles/b"});
        EXPECT_EQ(Names(Scan()), c.expected) << c.what;
    }
}

TEST_F(Discovery, SectionNamesAndFolders) {
    std::string outside = home + "elsewhere/mail/p";
    MakeProfileFolder(outside);
    // File order decides list order. [Profile], [ProfileX] and [profile9] give no entry, while
    // [Profile3-old] does. Sections with no Path, an empty Path or a missing folder are dropped,
    // and the second [Profile0] loses to the first. A missing or empty Name takes the folder's
    // last part, as p and xyz.default show, and a quoted Path loses its quotes.
    Root(".thunderbird/",
         "[Profile]\nName=plain\nPath=x\n"
         "[ProfileX]\nName=letter\nPath=x\n"
         "[profile9]\nName=lower\nPath=x\n"
         "[Profile0]\nName=zero\nPath=x\n"
         "[Profile12]\nIsRelative=0\nPath=" + outside + "\n"
         "[Profile3-old]\nName=old\nIsRelative=junk\nPath=\"x\"\n"
         "[Profile4]\nName=nopath\n"
         "[Profile5]\nName=emptypath\nPath=\n"
         "[Profile6]\nName=gone\nPath=missing\n"
         "[Profile7]\nName=\nPath=Profiles/xyz.default/\n"
         "[Profile8]\nName=again\nIsRelative=0\nPath=" + home + ".thunderbird/x\n"
         "[Profile0]\nName=repeated section\nPath=x\n",
         {"x", "Profiles/xyz.default"});
    auto list = Scan();
    // again reaches the same folder as zero through an absolute path, and both entries are kept.
    ASSERT_EQ(Names(list), (std::vector<std::string>{"zero", "p", "old", "xyz.default", "again"}));
    EXPECT_EQ(list[0].FPercorso, home + ".thunderbird/x/");
    EXPECT_EQ(list[1].FPercorso, outside + "/");
    EXPECT_EQ(list[2].FPercorso, home + ".thunderbird/x/");  // IsRelative not a number: relative
    EXPECT_EQ(list[3].FPercorso, home + ".thunderbird/Profiles/xyz.default/");
    EXPECT_EQ(list[4].FPercorso, home + ".thunderbird/x/");  // the same folder listed twice
}

// TrovaProfili adds to list as it goes, so the first root's profile is already there when the
// second root's unreadable profiles.ini throws.
TEST_F(Discovery, ProfilesIniThatCannotBeReadRaisesAfterEarlierRoots) {
    Root(".thunderbird/", "[Profile0]\nName=first\nPath=a\n", {"a"});
    std::string snap = home + "snap/thunderbird/common/.thunderbird/";
    MakeDir(snap);
    MakeUnreadable(snap + "profiles.ini");
    TListaProfili list;
    EXPECT_THROW(TrovaProfili(list), EErroreFile);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"first"}));
}

// An empty HOME counts as unset: CartellaHome then takes TMPDIR, then TEMP once TMPDIR is unset,
// and adds a trailing slash to each.
TEST_F(Discovery, EmptyHomeUsesTheTemporaryFolder) {
    TempDir tmp;
    EnvGuard h("HOME", "");
    EnvGuard t("TMPDIR", tmp.path());
    EXPECT_EQ(CartellaHome(), tmp.path() + "/");
    EnvGuard t2("TMPDIR", std::nullopt);
    EnvGuard t3("TEMP", "/var/tmp");
    EXPECT_EQ(CartellaHome(), "/var/tmp/");
    EnvGuard h2("HOME", "/home/u");
    EXPECT_EQ(CartellaHome(), "/home/u/");
}

// A folder is valid when its prefs.js leads to a regular file, through a link if need be, and the
// trailing slash is optional; a dangling link, a folder named prefs.js and an absent folder all
// fail.
TEST_F(Discovery, ValidProfileFolder) {
    std::string real = MakeProfileFolder(home + "real");
    EXPECT_TRUE(CartellaProfiloValida(real));
    EXPECT_TRUE(CartellaProfiloValida(real.substr(0, real.size() - 1)));
    MakeDir(home + "linked");
    std::filesystem::create_symlink(real + "prefs.js", home + "linked/prefs.js");
    EXPECT_TRUE(CartellaProfiloValida(home + "linked"));
    MakeDir(home + "dangling");
    std::filesystem::create_symlink(home + "nothing.js", home + "dangling/prefs.js");
    EXPECT_FALSE(CartellaProfiloValida(home + "dangling/"));
    MakeDir(home + "dir/prefs.js");
    EXPECT_FALSE(CartellaProfiloValida(home + "dir/"));
    EXPECT_FALSE(CartellaProfiloValida(home + "absent/"));
}

// Name, bracketed origin and path are set apart by two spaces; the default flag adds a translated
// note.
TEST_F(Discovery, Description) {
    TProfilo p{"default", "/h/.thunderbird/x/", "Thunderbird", false};
    EXPECT_EQ(p.Descrizione(), "default  [Thunderbird]  /h/.thunderbird/x/");
    p.FPredefinito = true;
    EXPECT_EQ(p.Descrizione(), "default  [Thunderbird]  /h/.thunderbird/x/  (predefinito)");
    ImpostaLingua(lnInglese);
    EXPECT_EQ(p.Descrizione(), "default  [Thunderbird]  /h/.thunderbird/x/  " + Traduci("(predefinito)"));
    // Without this check, a missing translation would let the English expectation pass on the
    // Italian text.
    EXPECT_NE(Traduci("(predefinito)"), "(predefinito)");
}

// With no root present, the home folder is returned. A later root is used only while the earlier
// ones are absent, and a file in a root's place does not count as that root.
TEST_F(Discovery, FolderChoosersStartInTheFirstRootThatExists) {
    EXPECT_EQ(CartellaInizialeProfili(), home);
    MakeDir(home + ".var/app/eu.betterbird.Betterbird/.thunderbird");
    EXPECT_EQ(CartellaInizialeProfili(), home + ".var/app/eu.betterbird.Betterbird/.thunderbird/");
    MakeDir(home + "snap/thunderbird/common/.thunderbird");
    EXPECT_EQ(CartellaInizialeProfili(), home + "snap/thunderbird/common/.thunderbird/");
    WriteBytes(home + ".thunderbird", "a file, not a folder");
    EXPECT_EQ(CartellaInizialeProfili(), home + "snap/thunderbird/common/.thunderbird/");
}

// CartellaEsistentePiuVicina climbs to the nearest existing folder and returns it with one
// trailing slash. A file on the way is passed over, a path whose only existing part is the root
// gives /, and an empty or relative path gives home.
TEST_F(Discovery, NearestExistingFolder) {
    MakeDir(home + ".var/app/eu.betterbird.Betterbird");
    WriteBytes(home + "file", "x");
    struct Case {
        std::string folder, expected;
    };
    const Case cases[] = {
        {home + ".var/app/eu.betterbird.Betterbird/.thunderbird/", home + ".var/app/eu.betterbird.Betterbird/"},
        {home + ".var/app/eu.betterbird.Betterbird", home + ".var/app/eu.betterbird.Betterbird/"},
        {home + "a/b/c//", home},
        {home + "file/below/", home},
        {"/no-such-folder-here/x/", "/"},
        {"", home},
        {"relative/path/", home},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(CartellaEsistentePiuVicina(c.folder), c.expected);
    }
}

TEST_F(Discovery, FourDestinationsInOrder) {
    std::vector<TVoceElenco> list{{"stale", "stale"}};
    ImpostaLingua(lnInglese);
    // The stale entry shows that ElencaDestinazioni replaces the list's content rather than adding
    // to it.
    ElencaDestinazioni(list);
    const std::string& h = home;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Betterbird Flatpak", h + ".var/app/eu.betterbird.Betterbird/.thunderbird/"},
        {"Thunderbird Flatpak", h + ".var/app/org.mozilla.thunderbird/.thunderbird/"},
        {"Thunderbird / Betterbird (package)", h + ".thunderbird/"},
        {"Thunderbird Snap", h + "snap/thunderbird/common/.thunderbird/"},
    };
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].FNome, expected[i].first);
        EXPECT_EQ(list[i].FCartella, expected[i].second);
    }
    ImpostaLingua(lnItaliano);
    ElencaDestinazioni(list);
    EXPECT_EQ(list[2].FNome, "Thunderbird / Betterbird (pacchetto)");
}
