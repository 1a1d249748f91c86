/*
 * Tests the prefs.js rewriters. ApplyPrefsChanges takes a set list of keys with raw values and a
 * delete list of keys, and rewrites only those keys' lines, leaving every other byte in place.
 * AggiornaPercorsiPrefs points path values that lie in old profile folders at a new one.
 * ChiaveInPiuGrafie names a key to change that the file spells in two letter cases. The table
 * tests write bytes, run one call, compare bytes and check that no temporary file is left. The
 * failure fixture checks, for each way a rewrite can fail, that prefs.js keeps its bytes, inode,
 * time and mode, and that the error text is right in both languages.
 */
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/prefs.h"
#include "profiles/prefs_rewrite.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// P writes raw exactly as given, so a string value must carry its own quotes; it puts one blank
// after the comma.
std::string P(const std::string& key, const std::string& raw) { return "user_pref(\"" + key + "\", " + raw + ");"; }

// before and after are whole file contents; set holds keys with raw values, and del holds keys to
// remove.
struct Case {
    const char* what;
    std::string before;
    TImpostazioni set;
    V del;
    std::string after;
};

}  // namespace

// Bytes in, bytes out: every line that is not rewritten stays byte for byte.
TEST(ApplyPrefsChanges, Table) {
    // The head, including a comment with bytes that are not UTF-8, holds no pref line and must
    // pass through untouched.
    const std::string head = "// Mozilla User Preferences\n\n/* \xff\xfe not UTF-8 */\n";
    // In the first case a stands on three lines. The lines holding 1 and 2 go, and the one holding
    // 3 takes the new value where it stood, after the comment, so b moves up only because an
    // earlier line went.
    const std::vector<Case> cases = {
        {"last of three lines of a set key is rewritten in place, earlier ones go",
         head + P("a", "1") + "\n" + P("b", "\"x\"") + "\n" + P("a", "2") + "\n// between\n" + P("a", "3") +
             "\n" + P("c", "true") + "\n",
         {{"a", "\"new\""}}, {},
         head + P("b", "\"x\"") + "\n// between\n" + P("a", "\"new\"") + "\n" + P("c", "true") + "\n"},
        {"a key in both lists: every line goes and one is appended",
         P("a", "1") + "\n" + P("b", "2") + "\n" + P("a", "3") + "\n", {{"a", "9"}}, {"a"},
         P("b", "2") + "\n" + P("a", "9") + "\n"},
        {"missing keys are appended in the set list's order",
         P("b", "2") + "\n", {{"z", "1"}, {"b", "5"}, {"m", "\"2\""}}, {},
         P("b", "5") + "\n" + P("z", "1") + "\n" + P("m", "\"2\"") + "\n"},
        {"a pref followed by a comment is no pref line: it stays and the key is appended",
         P("a", "1") + " // note\n" + P("b", "1") + " /* x */\n", {{"a", "2"}}, {"b"},
         P("a", "1") + " // note\n" + P("b", "1") + " /* x */\n" + P("a", "2") + "\n"},
        {"a rewritten indented line loses its indent, an untouched one keeps it",
         "  \t" + P("a", "1") + "  \n\t" + P("b", "1") + " \n", {{"a", "2"}}, {},
         P("a", "2") + "\n\t" + P("b", "1") + " \n"},
        {"two entries of a missing key are both appended",
         P("x", "0") + "\n", {{"k", "1"}, {"k", "2"}}, {}, P("x", "0") + "\n" + P("k", "1") + "\n" + P("k", "2") + "\n"},
        {"two entries of a present key: the first value is written in place, nothing appended",
         P("k", "0") + "\n", {{"k", "1"}, {"k", "2"}}, {}, P("k", "1") + "\n"},
        {"keys match ignoring letter case; the rewritten line keeps the file's spelling",
         P("Mail.Server.S1.Directory", "\"/x\"") + "\n" + P("FOO", "1") + "\n" + P("bar", "3") + "\n" + P("FOO", "2") + "\n",
         {{"mail.server.s1.directory", "\"/y\""}}, {"Foo"},
         P("Mail.Server.S1.Directory", "\"/y\"") + "\n" + P("bar", "3") + "\n"},
        {"deleting a key that is not there changes nothing but the line ends",
         P("a", "1") + "\r" + P("b", "2"), {}, {"zzz"}, P("a", "1") + "\n" + P("b", "2") + "\n"},
        {"the raw value after the separator is matched as the store reads it",
         "user_pref(\"a\",  \"two blanks\");\nuser_pref(\"a\",\"no blank\");\n", {{"a", "1"}}, {},
         P("a", "1") + "\nuser_pref(\"a\",\"no blank\");\n"},
        {"CR LF anywhere: every line, appended ones too, ends with CR LF",
         P("a", "1") + "\r\n" + P("b", "2") + "\n// c\r" + P("d", "4"), {{"b", "5"}, {"e", "6"}}, {"d"},
         P("a", "1") + "\r\n" + P("b", "5") + "\r\n// c\r\n" + P("e", "6") + "\r\n"},
        {"CR LF kept with empty lists", "x\r\n\r\ny\r\n", {}, {}, "x\r\n\r\ny\r\n"},
        {"a lone CR is a line end but not CR LF", "x\ry\n", {}, {}, "x\ny\n"},
        {"no final line break: one is added", P("a", "1"), {}, {}, P("a", "1") + "\n"},
        {"blank lines stay", "\n\n" + P("a", "1") + "\n\n", {}, {"a"}, "\n\n\n"},
        {"an empty file with empty lists stays empty", "", {}, {}, ""},
        {"an empty file gets the appended lines with LF", "", {{"k", "\"v\""}}, {"k"}, P("k", "\"v\"") + "\n"},
        {"NUL bytes and non-UTF-8 values pass through",
         std::string("a\0b\n", 4) + P("c", "\"\xe9\"") + "\n", {{"d", "1"}}, {},
         std::string("a\0b\n", 4) + P("c", "\"\xe9\"") + "\n" + P("d", "1") + "\n"},
    };
    // Each case gets its own folder, so the temporary files counted belong to that case alone.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "prefs.js";
        WriteBytes(path, c.before);
        ApplyPrefsChanges(path, c.set, c.del);
        EXPECT_EQ(ReadBytes(path), c.after) << c.what;
        EXPECT_EQ(TemporaryFiles(dir.path()), V{}) << c.what;
    }
}

// The rewrite looks each line's key up in the lists: what it writes, for
// keys in several letter cases, listed twice or in great numbers, stays
// the lists' order and the file's places.
TEST(ApplyPrefsChanges, LookupsKeepTheListsOrderAndTheFilesPlaces) {
    std::vector<Case> cases = {
        {"a key listed twice in two letter cases that the file lacks: both appended, each as listed",
         P("x", "0") + "\n", {{"k", "1"}, {"K", "2"}}, {}, P("x", "0") + "\n" + P("k", "1") + "\n" + P("K", "2") + "\n"},
        {"a key listed twice in two letter cases that the file has: the first value in place",
         P("k", "0") + "\n" + P("x", "0") + "\n", {{"K", "1"}, {"k", "2"}}, {}, P("k", "1") + "\n" + P("x", "0") + "\n"},
        {"a key in both lists in two letter cases: its lines go, the set list's spelling is appended",
         P("a", "1") + "\n" + P("b", "2") + "\n", {{"A", "9"}}, {"a"}, P("b", "2") + "\n" + P("A", "9") + "\n"},
        {"a key to delete listed three times", P("b", "1") + "\n" + P("c", "1") + "\n" + P("b", "2") + "\n", {},
         {"b", "B", "b"}, P("c", "1") + "\n"},
        {"repeated lines of a key: the last is rewritten, the others go, the rest stays",
         P("k", "1") + "\n" + P("z", "1") + "\n" + P("k", "2") + "\n" + P("a", "1") + "\n" + P("k", "3") + "\n",
         {{"k", "4"}, {"z", "5"}}, {"a"}, P("z", "5") + "\n" + P("k", "4") + "\n"},
    };
    // Many keys: every third rewritten where it stands, every fifth deleted,
    // and the missing ones appended in the list's order, which follows
    // neither their names nor any hash.
    Case many{"many keys", "", {}, {}, ""};
    std::string appended;
    // For i = 15, a multiple of 5 and odd, the MaiuscoloAscii spelling of k15 joins the delete
    // list. For i = 9, a multiple of 3 but not of 5, that spelling of k9 is set to "v9", and the
    // file keeps its line as k9. For i = 7 the line stays as written. Every i also adds an m key
    // to the set list; no m key is in the file, so each entry is appended in list order.
    for (int i = 0; i < 2000; ++i) {
        const std::string k = "k" + std::to_string(i);
        many.before += P(k, std::to_string(i)) + "\n";
        if (i % 5 == 0) {
            many.del.push_back(i % 2 ? MaiuscoloAscii(k) : k);
        } else if (i % 3 == 0) {
            many.set.emplace_back(i % 2 ? MaiuscoloAscii(k) : k, "\"v" + std::to_string(i) + "\"");
            many.after += P(k, "\"v" + std::to_string(i) + "\"") + "\n";
        } else {
            many.after += P(k, std::to_string(i)) + "\n";
        }
        const std::string m = "m" + std::to_string((i * 7919) % 2000);
        many.set.emplace_back(m, "1");
        appended += P(m, "1") + "\n";
    }
    // The appended m lines come after all of the file's own lines.
    many.after += appended;
    cases.push_back(many);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "prefs.js";
        WriteBytes(path, c.before);
        ApplyPrefsChanges(path, c.set, c.del);
        // EXPECT_TRUE on == prints no diff of the two long texts on failure; SCOPED_TRACE names
        // the case.
        EXPECT_TRUE(ReadBytes(path) == c.after);
    }
}

// A copied or restored profile's paths name the new folder in place of the
// old ones; a value is in an old folder only once "." and ".." are resolved
// by their text, so one that climbs out stays as it is. Values the mail
// program writes keep their text after the folder, byte for byte.
TEST(AggiornaPercorsiPrefs, OnlyValuesThatLeadIntoAnOldFolderNameTheNewOne) {
    // usual holds two old folders, one with a trailing slash and one without. When old folders
    // nest, the first one in the list that holds the value is replaced, so with /a/b/ before /a/,
    // the value /a/b/c becomes /r/new/c.
    const V usual = {"/p/old.default/", "/real/old.default"};
    const std::string N = "/r/new";
    // S writes the value as a string quoted by QuoteJs and ends the line.
    auto S = [](const std::string& key, const std::string& value) { return P(key, QuoteJs(value)) + "\n"; };
    struct Row {
        const char* what;
        std::string before, after;
        V old;
    };
    // A twin is the key with -rel added, whose [ProfD] value never climbs above the profile
    // folder; when a twin exists, the absolute value is removed rather than moved. Old folders are
    // compared after . and .. are resolved by text, and the root, a relative path and the empty
    // string never count as one.
    const std::vector<Row> rows = {
        {"a value with its twin goes, the twin stays",
         S("a", "/p/old.default/Mail/x") + S("a-rel", "[ProfD]Mail/x"), S("a-rel", "[ProfD]Mail/x"), usual},
        {"a value without a twin keeps its text after the folder",
         S("a", "/p/old.default//Mail/x/") + S("b", "/p/old.default") + S("c", "/p/old.default/"),
         S("a", N + "//Mail/x/") + S("b", N) + S("c", N + "/"), usual},
        {"the second folder of the list", S("a", "/real/old.default/Mail"), S("a", N + "/Mail"), usual},
        {"a value that climbs out of the folder stays",
         S("a", "/p/old.default/../other.default/ImapMail") + S("b", "/p/old.default/../../../../etc") +
             S("c", "/p/old.default/Mail/../../other.default"),
         S("a", "/p/old.default/../other.default/ImapMail") + S("b", "/p/old.default/../../../../etc") +
             S("c", "/p/old.default/Mail/../../other.default"),
         usual},
        {"a value that leads into the folder through dots names the new one",
         S("a", "/p/old.default/../old.default/Mail") + S("b", "/p/x/../old.default/./Mail//y/") +
             S("c", "/p/old.default/.."),
         S("a", N + "/Mail") + S("b", N + "/Mail/y/") + S("c", "/p/old.default/.."), usual},
        {"a twin that climbs out of the profile is no twin: the value is moved",
         S("a", "/p/old.default/Mail/x") + S("a-rel", "[ProfD]../../x") + S("b", "/p/old.default/Mail/y") +
             S("b-rel", "[ProfD]../old.default/Mail/y"),
         S("a", N + "/Mail/x") + S("a-rel", "[ProfD]../../x") + S("b", N + "/Mail/y") +
             S("b-rel", "[ProfD]../old.default/Mail/y"),
         usual},
        {"a folder that only begins like the old one",
         S("a", "/p/old.default-2/Mail") + S("b", "/p/old.defaultMail"),
         S("a", "/p/old.default-2/Mail") + S("b", "/p/old.defaultMail"), usual},
        {"an old folder given with dots", S("a", "/p/old.default/Mail"), S("a", N + "/Mail"),
         {"/p/./x/../old.default//"}},
        {"nested old folders: the first of the list decides", S("a", "/a/b/c"), S("a", N + "/c"), {"/a/b/", "/a/"}},
        {"the other way round", S("a", "/a/b/c"), S("a", N + "/b/c"), {"/a/", "/a/b"}},
        {"the root and a relative folder are no old folders", S("a", "/x") + S("b", "/rel/x"),
         S("a", "/x") + S("b", "/rel/x"), {"/", "//", "/..", "rel", ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::string path = dir / "prefs.js";
        // Every file starts with a comment and ends with an unrelated pref, and both must come out
        // unchanged.
        WriteBytes(path, "// head\n" + r.before + P("n", "1") + "\n");
        // The value keeps its own remainder after the folder: /p/old.default becomes /r/new,
        // /p/old.default/ becomes /r/new/, and /p/old.default//Mail/x/ keeps its double slash. A
        // value written with dots gets the resolved remainder instead, so
        // /p/x/../old.default/./Mail//y/ becomes /r/new/Mail/y/. /p/old.default/.. resolves to /p,
        // which lies outside the folder, so it stays.
        AggiornaPercorsiPrefs(path, r.old, N + "/");
        EXPECT_EQ(ReadBytes(path), "// head\n" + r.after + P("n", "1") + "\n");
    }
}

// The value holds a backslash, quotes and a tab, and TPrefs must read back the same text. A count
// of two shows one line of a, the appended n, and no b.
TEST(ApplyPrefsChanges, ResultReadsBackAsPlanned) {
    TempDir dir;
    const std::string path = dir / "prefs.js";
    WriteBytes(path, P("a", "1") + "\n" + P("b", "\"x\"") + "\n" + P("a", "2") + "\n");
    ApplyPrefsChanges(path, {{"a", QuoteJs("C:\\dir \"q\"\tz")}, {"n", "7"}}, {"b"});
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(path));
    EXPECT_EQ(prefs.GetString("a", ""), "C:\\dir \"q\"\tz");
    EXPECT_EQ(prefs.GetInt("n", 0), 7);
    EXPECT_FALSE(prefs.Has("b"));
    EXPECT_EQ(prefs.Count(), 2u);
}

TEST(ApplyPrefsChanges, KeepsPermissionBits) {
    // Even the read-only 0444 file is rewritten and keeps its mode.
    for (unsigned mode : {0600u, 0640u, 0444u}) {
        TempDir dir;
        const std::string path = dir / "prefs.js";
        WriteBytes(path, P("a", "1") + "\n");
        ::chmod(path.c_str(), mode);
        ApplyPrefsChanges(path, {{"a", "2"}}, {});
        EXPECT_EQ(ReadBytes(path), P("a", "2") + "\n");
        EXPECT_EQ(ModeOf(path), mode);
    }
}

class ApplyPrefsChangesFailure : public ::testing::Test {
protected:
    // SetUp fixes the mode at 0600 and records the stat that ExpectUntouched compares against.
    void SetUp() override {
        WriteBytes(path, original);
        ::chmod(path.c_str(), 0600);
        before = StatOf(path);
    }
    void TearDown() override { ImpostaLingua(lnItaliano); }
    // prefs.js is the very same file, unchanged.
    void ExpectUntouched() {
        EXPECT_EQ(ReadBytes(path), original);
        const struct stat now = StatOf(path);
        EXPECT_EQ(now.st_ino, before.st_ino);
        EXPECT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(ModeOf(path), 0600u);
    }
    // Message runs a change that also deletes b and returns the translated error text, or "no
    // error"; any exception other than EErroreFile escapes and fails the test.
    std::string Message(const TImpostazioni& set) {
        try {
            ApplyPrefsChanges(path, set, {"b"});
        } catch (const EErroreFile& e) {
            return MessaggioErrore(e);
        }
        return "no error";
    }

    TempDir dir;
    const std::string path = dir / "prefs.js";
    const std::string tmp = path + ".corvalent-tmp";  // the name the rename failure names
    const std::string original = "// prefs\n" + P("a", "1") + "\n" + P("b", "\"" + std::string(200, 'x') + "\"") + "\n";
    struct stat before {};
};

// A missing prefs.js throws and creates neither the file nor a temporary one.
TEST_F(ApplyPrefsChangesFailure, MissingFileWritesNothing) {
    fs::remove(path);
    EXPECT_THROW(ApplyPrefsChanges(path, {{"a", "2"}}, {}), EErroreFile);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(TemporaryFiles(dir.path()), V{});
}

TEST_F(ApplyPrefsChangesFailure, UnreadableFileWritesNothing) {
    MakeUnreadable(path);
    // The snapshot of the whole folder shows that the failed call left nothing behind.
    const auto tree = TreeSnapshot(dir.path());
    EXPECT_THROW(ApplyPrefsChanges(path, {{"a", "2"}}, {}), EErroreFile);
    EXPECT_EQ(TreeSnapshot(dir.path()), tree);
}

TEST_F(ApplyPrefsChangesFailure, TemporaryFileCannotBeCreated) {
    // Every name the writer may try is taken (by folders here).
    const auto names = NextTemporaryNames(path, MassimoNomiTemporanei);
    for (const std::string& n : names) MakeDir(n);
    WriteBytes(names[0] + "/inside", "x");
    EXPECT_NE(Message({{"a", "2"}}), "no error");
    ExpectUntouched();
    EXPECT_EQ(ReadBytes(names[0] + "/inside"), "x");
    EXPECT_EQ(TemporaryFiles(dir.path()).size(), names.size());  // the folders, left as they were
}

TEST_F(ApplyPrefsChangesFailure, DiskFullLeavesTheOldFileWhole) {
    std::string message;
    {
        FileSizeLimit limit(64);
        // A 64-byte limit makes writing the longer content fail; the limit is lifted when the
        // block ends, before the checks.
        message = Message({{"a", "2"}, {"c", "\"" + std::string(300, 'y') + "\""}});
    }
    EXPECT_NE(message, "no error");
    ExpectUntouched();
    EXPECT_EQ(TemporaryFiles(dir.path()), V{});
}

TEST_F(ApplyPrefsChangesFailure, FailedRenameLeavesTheOldFileInPlace) {
    {
        // FailingRename makes the final rename fail, and both languages are tried before it goes
        // out of scope.
        FailingRename failing;
        // prefs.js is named, never the temporary file, with the reason.
        EXPECT_EQ(Message({{"a", "2"}}),
                  "Impossibile rinominare " + path + ": Origine e destinazione sono su dischi diversi");
        ImpostaLingua(lnInglese);
        EXPECT_EQ(Message({{"a", "2"}}), "Cannot rename " + path + ": Source and destination are on different disks");
    }
    ExpectUntouched();
    EXPECT_EQ(TemporaryFiles(dir.path()), V{});
}

// The mail program reads keys with their exact case: a key to change that
// the file writes in two letter cases is refused, whichever list holds it.
TEST_F(ApplyPrefsChangesFailure, KeyWrittenInTwoLetterCasesIsRefused) {
    // The same key is spelt two ways here. ChiaveInPiuGrafie on the text must name it whichever
    // list holds it, in any spelling, and ApplyPrefsChanges must then throw with that name and
    // leave the file and folder unchanged.
    const std::string twice = "// prefs\n" + P("mail.accountmanager.accounts", "\"account1,account2\"") + "\n" +
                              P("a", "1") + "\n" + P("Mail.AccountManager.Accounts", "\"account1\"") + "\n";
    struct Case {
        const char* what;
        TImpostazioni set;
        V del;
        std::string key;  // the key named, "" when the change goes ahead
    };
    const std::vector<Case> cases = {
        {"set", {{"mail.accountmanager.accounts", "\"account1\""}}, {}, "mail.accountmanager.accounts"},
        {"set, spelt as neither line", {{"MAIL.accountmanager.ACCOUNTS", "\"x\""}}, {},
         "mail.accountmanager.accounts"},
        {"deleted", {{"a", "2"}}, {"mail.AccountManager.accounts"}, "mail.accountmanager.accounts"},
        {"another key changes", {{"a", "2"}}, {"b"}, ""},
    };
    for (const Case& c : cases) {
        WriteBytes(path, twice);
        EXPECT_EQ(ChiaveInPiuGrafie(twice, c.set, c.del), c.key) << c.what;
        std::string message = "no error";
        try {
            ApplyPrefsChanges(path, c.set, c.del);
        } catch (const EErroreFile& e) {
            // The raw e.what() text is compared, in Italian.
            message = e.what();
        }
        if (c.key.empty()) {
            EXPECT_EQ(message, "no error") << c.what;
            continue;
        }
        EXPECT_EQ(message, "In prefs.js la chiave " + c.key +
                               " è scritta in più modi (maiuscole e minuscole diverse) e Thunderbird le legge come "
                               "chiavi distinte: nessuna modifica fatta. Sistemala a mano.")
            << c.what;
        EXPECT_EQ(ReadBytes(path), twice) << c.what;
        EXPECT_EQ(TemporaryFiles(dir.path()), V{}) << c.what;
    }
    // The same spelling on two lines is one key: its last line wins as always.
    EXPECT_EQ(ChiaveInPiuGrafie(P("k", "1") + "\n" + P("k", "2") + "\n", {{"K", "3"}}, {}), "");
    // A line that is no preference line does not count.
    EXPECT_EQ(ChiaveInPiuGrafie(P("k", "1") + "\n" + P("K", "2") + " // note\n", {{"k", "3"}}, {}), "");
}

TEST_F(ApplyPrefsChangesFailure, LineEndInsideAKeyOrValueIsRefused) {
    // The message names the key. A CR inside a key is refused as well, and after all three
    // attempts the file is untouched.
    EXPECT_EQ(Message({{"a", "\"x\ny\""}}), "Valore non scrivibile in prefs.js: a");
    EXPECT_NE(Message({{"mail.identity.i\rd.smtpServer", "\"s\""}}), "no error");
    ImpostaLingua(lnInglese);
    EXPECT_EQ(Message({{"a", "\"x\ny\""}}), "Value that cannot be written to prefs.js: a");
    ExpectUntouched();
    EXPECT_EQ(TemporaryFiles(dir.path()), V{});
}

// A temporary name that something holds is left to it, and a link planted
// under it is never followed out of the profile: the writer takes another.
TEST_F(ApplyPrefsChangesFailure, ATakenTemporaryNameIsLeftAloneNeverFollowed) {
    const std::string outside = dir / "outside.txt";
    WriteBytes(outside, "keep me");
    // A link to a file outside the profile holds the first candidate name, so the rewrite must
    // pick another name, write nothing through the link and leave the link in place.
    const std::string link = NextTemporaryNames(path)[0];
    fs::create_symlink(outside, link);
    ApplyPrefsChanges(path, {{"a", "2"}}, {});
    EXPECT_EQ(ReadBytes(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(ReadBytes(path), "// prefs\n" + P("a", "2") + "\n" + P("b", "\"" + std::string(200, 'x') + "\"") + "\n");
    EXPECT_TRUE(fs::is_symlink(link));

    const std::string half = NextTemporaryNames(path)[0];
    // A regular file at the next candidate name, such as another writer might leave, must stay as
    // it is while the rewrite goes ahead under another name.
    WriteBytes(half, "half a file of another writer");
    ApplyPrefsChanges(path, {}, {"b"});
    EXPECT_EQ(ReadBytes(path), "// prefs\n" + P("a", "2") + "\n");
    EXPECT_EQ(ReadBytes(half), "half a file of another writer");
}
