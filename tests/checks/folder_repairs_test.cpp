/*
 * Tests the repair planning that fills a TCorrezioni: CorreggiCartelle for mail folder paths,
 * CorreggiPercorsi for stale absolute twins of "-rel" prefs, and PreparaPuliziaPassword for saved
 * logins of servers that no kept account uses. The plan gathers human-readable change lines
 * (FModifiche), cases left to the user (FDaSistemareAMano), prefs to set (FDaImpostare) and to
 * delete (FDaTogliere), and login origins to drop (FPasswordDaTogliere). The last test runs
 * PreparaCorrezioni and ApplicaCorrezioni on a whole profile and compares the bytes written. The
 * fixture's TearDown restores Italian after every test, so English tests cannot leak into later
 * ones.
 */
#include "checks/folder_repairs.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

using V = std::vector<std::string>;
using Prefs = std::vector<std::pair<std::string, std::string>>;  // key, string value

// Every "<d>" of the text replaced by the profile folder (ending in "/").
std::string At(std::string text, const std::string& d) {
    // Each pass searches from the start again and replaces the first "<d>" left. Expected texts
    // use it wherever the profile path, which ends in "/", appears.
    for (std::size_t pos; (pos = text.find("<d>")) != std::string::npos;) text.replace(pos, 3, d);
    return text;
}
// Applies the same substitution to every line of a list, for comparing FDaSistemareAMano.
V At(V lines, const std::string& d) {
    for (auto& l : lines) l = At(l, d);
    return lines;
}

// Values are expanded with "<d>" before being stored, then prefs.js is written and read back. The
// returned store is what the repair functions see.
TPrefs Load(ProfileFixture& f, const Prefs& prefs) {
    for (const auto& [k, v] : prefs) f.str(k, At(v, f.slash()));
    f.writePrefs();
    TPrefs store;
    EXPECT_TRUE(store.LoadFromFile(f / "prefs.js"));
    return store;
}

// An IMAP server with a host but no paths; each case adds the paths it needs.
const Prefs Imap = {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.a.test"}};
const Prefs Pop = {{"mail.server.s1.type", "pop3"}, {"mail.server.s1.hostname", "pop.b.test"},
                   {"mail.server.s1.name", "bob@pop.b.test"}};

Prefs With(Prefs a, const Prefs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This line is expected when an IMAP server is pointed at a folder that is not in the profile: the
// wording says the folder is recreated and the mail downloaded again.
const char* const LineImap =
    "s1: percorso impostato su [ProfD]ImapMail/imap.a.test (IMAP: Thunderbird ricrea la cartella e riscarica i "
    "messaggi)";
// This line is expected when the target folder already exists in the profile.
const char* const LinePresent = "s1: percorso impostato su [ProfD]ImapMail/imap.a.test (cartella presente nel profilo)";

class FolderRepairs : public ::testing::Test {
protected:
    void TearDown() override { ImpostaLingua(lnItaliano); }
};

}  // namespace

// changes is FModifiche, byHand is FDaSistemareAMano, set is FDaImpostare (each value is the
// quoted pref text, as in "\"[ProfD]…\"") and deleted is FDaTogliere. A missing absolute path is
// repaired for IMAP with a host whatever is on disk, and for POP3 only when Mail/<host> exists.
// Otherwise it is left to the user. A host such as "../../etc" gets the same treatment as having
// no host. An absolute path that differs from an existing relative one is only deleted, while one
// that differs just by a trailing slash is kept.
TEST_F(FolderRepairs, MailFolderPaths) {
    struct Case {
        const char* what;
        Prefs prefs;
        V dirs;  // folders made in the profile
        V changes, byHand;
        TImpostazioni set;
        V deleted;
    };
    const std::vector<Case> cases = {
        {"IMAP from another computer, folder missing",
         With(Imap, {{"mail.server.s1.directory", "/old/pc/ImapMail/imap.a.test"}}), {}, {LineImap}, {},
         {{"mail.server.s1.directory-rel", "\"[ProfD]ImapMail/imap.a.test\""}}, {"mail.server.s1.directory"}},
        {"IMAP from another computer, folder present",
         With(Imap, {{"mail.server.s1.directory", "/old/pc/ImapMail/imap.a.test"}}), {"ImapMail/imap.a.test"},
         {LinePresent}, {},
         {{"mail.server.s1.directory-rel", "\"[ProfD]ImapMail/imap.a.test\""}}, {"mail.server.s1.directory"}},
        {"an absolute path that is a file counts as missing",
         With(Imap, {{"mail.server.s1.directory", "<d>prefs.js"}}), {}, {LineImap}, {},
         {{"mail.server.s1.directory-rel", "\"[ProfD]ImapMail/imap.a.test\""}}, {"mail.server.s1.directory"}},
        {"POP3 with its folder present",
         With(Pop, {{"mail.server.s1.directory", "/old/pc/Mail/pop.b.test"}}), {"Mail/pop.b.test"},
         {"bob@pop.b.test: percorso impostato su [ProfD]Mail/pop.b.test (cartella presente nel profilo)"}, {},
         {{"mail.server.s1.directory-rel", "\"[ProfD]Mail/pop.b.test\""}}, {"mail.server.s1.directory"}},
        {"POP3 without its folder: by hand, naming the folder",
         With(Pop, {{"mail.server.s1.directory", "/old/pc/Mail/pop.b.test"}}), {"ImapMail/pop.b.test"}, {},
         {"bob@pop.b.test: la cartella /old/pc/Mail/pop.b.test non esiste e nel profilo non c'è <d>Mail/pop.b.test. "
          "Copia lì i messaggi oppure indica la cartella da Thunderbird."},
         {}, {}},
        {"local folders without a host name",
         {{"mail.server.s1.type", "none"}, {"mail.server.s1.directory", "/old/pc/Mail/Local Folders"}}, {"Mail"}, {},
         {"s1: la cartella /old/pc/Mail/Local Folders non esiste e nel profilo non c'è una cartella corrispondente. "
          "Copia lì i messaggi oppure indica la cartella da Thunderbird."},
         {}, {}},
        {"IMAP without a host name",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.directory", "/old/pc/ImapMail/x"}}, {}, {},
         {"s1: la cartella /old/pc/ImapMail/x non esiste e nel profilo non c'è una cartella corrispondente. Copia lì "
          "i messaggi oppure indica la cartella da Thunderbird."},
         {}, {}},
        {"a host name that is no folder name never leads out of the mail store",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "../../etc"},
          {"mail.server.s1.directory", "/old/pc/ImapMail/x"}},
         {}, {},
         {"s1: la cartella /old/pc/ImapMail/x non esiste e nel profilo non c'è una cartella corrispondente. Copia lì "
          "i messaggi oppure indica la cartella da Thunderbird."},
         {}, {}},
        {"an absolute path that exists is left alone",
         With(Pop, {{"mail.server.s1.directory", "<d>elsewhere/pop"}}), {"elsewhere/pop"}, {}, {}, {}, {}},
        {"both paths, naming different places",
         With(Imap, {{"mail.server.s1.directory", "/home/other/ImapMail/imap.a.test"},
                     {"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"}}),
         {}, {"s1: tolto il percorso assoluto superato (resta [ProfD]ImapMail/imap.a.test)"}, {}, {},
         {"mail.server.s1.directory"}},
        {"both paths, one with a trailing slash",
         With(Imap, {{"mail.server.s1.directory", "<d>ImapMail/imap.a.test/"},
                     {"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"}}),
         {}, {}, {}, {}, {}},
        {"a relative path alone, even to a missing folder",
         With(Imap, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/gone"}}), {}, {}, {}, {}, {}},
        {"neither path", Imap, {}, {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        for (const auto& dir : c.dirs) f.dir(dir);
        const TPrefs store = Load(f, c.prefs);
        TCorrezioni plan;
        CorreggiCartelle(store, f.slash(), plan, {"s1"});
        EXPECT_EQ(plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(plan.FDaSistemareAMano, At(c.byHand, f.slash())) << c.what;
        EXPECT_EQ(plan.FDaImpostare, c.set) << c.what;
        EXPECT_EQ(plan.FDaTogliere, c.deleted) << c.what;

        // Servers outside the plan's list are never touched.
        TCorrezioni other;
        CorreggiCartelle(store, f.slash(), other, {"s2"});
        EXPECT_TRUE(other.FModifiche.empty() && other.FDaSistemareAMano.empty() && other.FDaTogliere.empty())
            << c.what;
    }
}

// A profile inside the Betterbird Flatpak sandbox keeps the path that the
// native program wrote: both name the same folder.
TEST_F(FolderRepairs, SandboxedProfileKeepsItsAbsolutePath) {
    // The profile sits inside the sandbox folder, while the absolute path names the folder as the
    // native program sees it. Nothing is changed or deleted, since both name the same place.
    TempDir home;
    const std::string d = home / ".var/app/eu.betterbird.Betterbird/.thunderbird/x.default/";
    MakeProfileFolder(d, "user_pref(\"mail.server.s1.type\", \"imap\");\n"
                         "user_pref(\"mail.server.s1.hostname\", \"imap.a.test\");\n"
                         "user_pref(\"mail.server.s1.directory-rel\", \"[ProfD]ImapMail/imap.a.test\");\n"
                         "user_pref(\"mail.server.s1.directory\", \"" +
                             home.path() + "/.thunderbird/x.default/ImapMail/imap.a.test\");\n");
    TPrefs store;
    ASSERT_TRUE(store.LoadFromFile(d + "prefs.js"));
    TCorrezioni plan;
    CorreggiCartelle(store, d, plan, {"s1"});
    EXPECT_TRUE(plan.FModifiche.empty());
    EXPECT_TRUE(plan.FDaTogliere.empty());
}

// No account is ever pointed at a mail folder that another account uses, or
// that the plan has just given to another one: they would mix their mail.
TEST_F(FolderRepairs, NeverTwoAccountsInOneFolder) {
    // s1 and s2 share a host, so both would be given ImapMail/imap.a.test. ByHand is the line the
    // second one gets once the folder is taken.
    const Prefs two = {
        {"mail.server.s1.type", "imap"},         {"mail.server.s1.hostname", "imap.a.test"},
        {"mail.server.s1.userName", "ann"},      {"mail.server.s1.directory", "/old/pc/ImapMail/imap.a.test"},
        {"mail.server.s2.type", "imap"},         {"mail.server.s2.hostname", "imap.a.test"},
        {"mail.server.s2.userName", "bob"},      {"mail.server.s2.directory", "/old/pc/ImapMail/imap.a.test-1"},
    };
    const std::string ByHand = "s2: la cartella /old/pc/ImapMail/imap.a.test-1 non esiste e <d>ImapMail/imap.a.test "
                               "è già la cartella di un altro account. Indica la cartella da Thunderbird.";
    struct Case {
        const char* what;
        Prefs prefs;
        V dirs;
        V servers;
        V changes, byHand;
    };
    // Whoever comes first in the servers list, or already names the folder through its own
    // relative or absolute path, keeps it. The other server is left by hand. In the fourth case
    // s1's relative path in other letter case and with a trailing slash still counts as naming the
    // folder. In the last case s1 is not kept, so s2 gets the folder.
    const std::vector<Case> cases = {
        {"two servers on one host: the first gets the folder", two, {}, {"s1", "s2"}, {LineImap}, {ByHand}},
        {"the folder already holds the first one's mail", two, {"ImapMail/imap.a.test"}, {"s1", "s2"},
         {LinePresent}, {ByHand}},
        {"another account's relative path names it",
         With(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"},
                    {"mail.server.s1.directory", ""}}),
         {"ImapMail/imap.a.test"}, {"s2", "s1"}, {}, {ByHand}},
        {"... in other letter case",
         With(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/IMAP.a.test/"},
                    {"mail.server.s1.directory", ""}}),
         {}, {"s2", "s1"}, {}, {ByHand}},
        {"another account's absolute path names it",
         With(two, {{"mail.server.s1.directory", "<d>ImapMail/imap.a.test"}}), {"ImapMail/imap.a.test"},
         {"s2", "s1"}, {}, {ByHand}},
        {"a server that no kept account uses does not count",
         With(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"},
                    {"mail.server.s1.directory", ""}}),
         {}, {"s2"},
         {"s2: percorso impostato su [ProfD]ImapMail/imap.a.test (IMAP: Thunderbird ricrea la cartella e riscarica "
          "i messaggi)"},
         {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        for (const auto& dir : c.dirs) f.dir(dir);
        const TPrefs store = Load(f, c.prefs);
        TCorrezioni plan;
        CorreggiCartelle(store, f.slash(), plan, c.servers);
        EXPECT_EQ(plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(plan.FDaSistemareAMano, At(c.byHand, f.slash())) << c.what;
        // Only a server that got its folder loses its absolute path.
        EXPECT_EQ(plan.FDaTogliere.size(), c.changes.size()) << c.what;
        EXPECT_EQ(plan.FDaImpostare.size(), c.changes.size()) << c.what;
    }
}

// The twin is the key without "-rel". It is deleted when the "-rel" value starts with "[ProfD]"
// (letter case counts), when the twin is not empty and when it names another place. Lines follow
// the store's key order: a.path comes before z.path even though z was written first. A twin
// already in FDaTogliere in any letter case is neither added again nor reported.
TEST_F(FolderRepairs, StaleAbsoluteTwins) {
    struct Case {
        const char* what;
        Prefs prefs;
        V alreadyDeleted;
        V changes, deleted;
    };
    const std::vector<Case> cases = {
        {"a signature file from the old computer",
         {{"mail.identity.id1.sig_file-rel", "[ProfD]sig.txt"}, {"mail.identity.id1.sig_file", "/old/pc/sig.txt"}},
         {},
         {"mail.identity.id1.sig_file: tolto il percorso del vecchio PC (resta [ProfD]sig.txt)"},
         {"mail.identity.id1.sig_file"}},
        {"in the store's key order",
         {{"z.path-rel", "[ProfD]z"}, {"z.path", "/old/z"}, {"a.path-rel", "[ProfD]a"}, {"a.path", "/old/a"}},
         {},
         {"a.path: tolto il percorso del vecchio PC (resta [ProfD]a)",
          "z.path: tolto il percorso del vecchio PC (resta [ProfD]z)"},
         {"a.path", "z.path"}},
        {"a twin already to be deleted, in other letter case",
         {{"a.path-rel", "[ProfD]a"}, {"a.path", "/old/a"}}, {"A.PATH"}, {}, {"A.PATH"}},
        {"two relative prefs with one twin",
         {{"a.path-rel", "[ProfD]a"}, {"A.path-rel", "[ProfD]b"}, {"a.path", "/old/a"}, {"A.path", "/old/A"}},
         {},
         {"A.path: tolto il percorso del vecchio PC (resta [ProfD]b)"},
         {"A.path"}},
        {"the same place", {{"a.path-rel", "[ProfD]a"}, {"a.path", "<d>a/"}}, {}, {}, {}},
        {"no twin", {{"a.path-rel", "[ProfD]a"}}, {}, {}, {}},
        {"an empty twin", {{"a.path-rel", "[ProfD]a"}, {"a.path", ""}}, {}, {}, {}},
        {"a relative value without the marker", {{"a.path-rel", "[profd]a"}, {"a.path", "/old/a"}}, {}, {}, {}},
        {"mail folders are the folder step's",
         {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/h"}, {"mail.server.s1.directory", "/old/ImapMail/h"}},
         {}, {}, {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        const TPrefs store = Load(f, c.prefs);
        TCorrezioni plan;
        // The plan starts with deletions from earlier steps, as the real sequence of steps would
        // leave it.
        plan.FDaTogliere = c.alreadyDeleted;
        CorreggiPercorsi(store, f.slash(), plan);
        EXPECT_EQ(plan.FModifiche, c.changes) << c.what;
        EXPECT_EQ(plan.FDaTogliere, c.deleted) << c.what;
    }
}

// Only s1 and s2 are kept: s3 is configured but passed in no list, so its logins count as those of
// a removed server. The smtp server's login is kept.
TEST_F(FolderRepairs, SavedLogins) {
    const Prefs servers = {
        {"mail.server.s1.type", "imap"},         {"mail.server.s1.hostname", "imap.a.test"},
        {"mail.server.s2.type", "pop3"},         {"mail.server.s2.hostname", "pop.b.test"},
        {"mail.server.s3.type", "imap"},         {"mail.server.s3.hostname", "imap.dropped.test"},
        {"mail.smtpserver.smtp1.hostname", "smtp.a.test"},
    };
    // Builds a logins.json whose hostname values are inserted as raw JSON text, so cases can give
    // strings (with their quotes), numbers, null or arrays.
    auto logins = [](const V& hosts) {
        std::string s = "{\"nextId\":1,\"logins\":[";
        for (std::size_t i = 0; i < hosts.size(); ++i)
            s += (i ? "," : "") + std::string("{\"hostname\":") + hosts[i] + ",\"encryptedPassword\":\"x\"}";
        return s + "],\"version\":3}";
    };
    struct Case {
        const char* what;
        std::string file;  // logins.json; "" for none
        V origins, changes;
    };
    const std::vector<Case> cases = {
        {"no logins.json", "", {}, {}},
        {"every login of a configured server",
         logins({"\"imap://imap.a.test\"", "\"mailbox://POP.b.test\"", "\"smtp://smtp.a.test\""}), {}, {}},
        {"three logins of a removed server",
         logins({"\"imap://imap.dropped.test\"", "\"imap://imap.a.test\"", "\"imap://imap.dropped.test\"",
                 "\"imap://imap.dropped.test\""}),
         {"imap://imap.dropped.test"},
         {"imap://imap.dropped.test: tolte 3 password salvate (server non più configurato)"}},
        {"letter-case variants share the first form's count, in order of first appearance",
         logins({"\"smtp://gone.test\"", "\"imap://Old.test\"", "\"imap://old.TEST\"", "\"mailbox://pop.b.test:110\""}),
         {"smtp://gone.test", "imap://Old.test", "mailbox://pop.b.test:110"},
         {"smtp://gone.test: tolte 1 password salvate (server non più configurato)",
          "imap://Old.test: tolte 2 password salvate (server non più configurato)",
          "mailbox://pop.b.test:110: tolte 1 password salvate (server non più configurato)"}},
        {"OAuth2, web sites, other schemes and other shapes are never counted",
         logins({"\"oauth://accounts.google.com\"", "\"oauth://login.microsoftonline.com\"", "\"https://web.test\"",
                 "\"IMAP://old.test\"", "\"news://old.test\"", "42", "null", "[\"imap://old.test\"]"}),
         {}, {}},
        {"invalid JSON", "{\"logins\":[{\"hostname\":\"imap://old.test\"}", {}, {}},
        {"an empty file", " ", {}, {}},
        {"invalid UTF-8", "{\"logins\":[{\"hostname\":\"imap://old\xff.test\"}]}", {}, {}},
        {"not an object", "[{\"hostname\":\"imap://old.test\"}]", {}, {}},
        {"no logins array", "{\"logins\":{\"hostname\":\"imap://old.test\"}}", {}, {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        const TPrefs store = Load(f, servers);
        // A case with an empty file text gets no logins.json at all. The "empty file" case uses a
        // single space so that the file does exist.
        if (!c.file.empty()) f.file("logins.json", c.file);
        TCorrezioni plan;
        EXPECT_NO_THROW(PreparaPuliziaPassword(store, f.slash(), plan, {"s1", "s2"})) << c.what;
        EXPECT_EQ(plan.FPasswordDaTogliere, c.origins) << c.what;
        EXPECT_EQ(plan.FModifiche, c.changes) << c.what;
    }

    // A logins.json that cannot be read, or a folder in its place: nothing, silently.
    ProfileFixture f;
    const TPrefs store = Load(f, servers);
    MakeUnreadable(f / "logins.json");
    TCorrezioni plan;
    EXPECT_NO_THROW(PreparaPuliziaPassword(store, f.slash(), plan, {}));
    EXPECT_TRUE(plan.FModifiche.empty());
    ProfileFixture g;
    g.dir("logins.json");
    EXPECT_NO_THROW(PreparaPuliziaPassword(store, g.slash(), plan, {}));
    EXPECT_TRUE(plan.FPasswordDaTogliere.empty());
}

// The change lines come out by step: folder lines in server order, then the stale twin, then the
// logins. s1 gets its existing folder and s2 a new IMAP one. s3, a POP3 server with no host, and
// s5, which shares s1's host after s1 has taken the folder, are left by hand. s4 only loses its
// absolute path.
TEST_F(FolderRepairs, LinesInEnglish) {
    ImpostaLingua(lnInglese);
    ProfileFixture f;
    f.dir("ImapMail/imap.a.test");
    const TPrefs store = Load(
        f, {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.a.test"},
            {"mail.server.s1.directory", "/old/ImapMail/imap.a.test"}, {"mail.server.s2.type", "imap"},
            {"mail.server.s2.hostname", "imap.b.test"}, {"mail.server.s2.directory", "/old/ImapMail/imap.b.test"},
            {"mail.server.s3.type", "pop3"}, {"mail.server.s3.directory", "/old/Mail/x"},
            {"mail.server.s4.type", "pop3"}, {"mail.server.s4.hostname", "pop.test"},
            {"mail.server.s4.directory", "/old/Mail/pop.test"}, {"mail.server.s4.directory-rel", "[ProfD]Mail/pop.test"},
            {"mail.identity.id1.sig_file-rel", "[ProfD]sig.txt"}, {"mail.identity.id1.sig_file", "/old/sig.txt"},
            {"mail.server.s5.type", "imap"}, {"mail.server.s5.hostname", "imap.a.test"},
            {"mail.server.s5.directory", "/old/ImapMail/imap.a.test-1"}});
    f.file("logins.json", "{\"logins\":[{\"hostname\":\"smtp://gone.test\"}]}");
    TCorrezioni plan;
    const V servers = {"s1", "s2", "s3", "s4", "s5"};
    CorreggiCartelle(store, f.slash(), plan, servers);
    CorreggiPercorsi(store, f.slash(), plan);
    PreparaPuliziaPassword(store, f.slash(), plan, servers);
    EXPECT_EQ(plan.FModifiche,
              (V{"s1: path set to [ProfD]ImapMail/imap.a.test (folder present in the profile)",
                 "s2: path set to [ProfD]ImapMail/imap.b.test (IMAP: Thunderbird recreates the folder and downloads "
                 "the messages again)",
                 "s4: removed the outdated absolute path ([ProfD]Mail/pop.test remains)",
                 "mail.identity.id1.sig_file: removed the old PC's path ([ProfD]sig.txt remains)",
                 "smtp://gone.test: removed 1 saved passwords (server no longer configured)"}));
    EXPECT_EQ(plan.FDaSistemareAMano,
              (V{"s3: the folder /old/Mail/x does not exist and the profile does not contain a matching folder. Copy the "
                 "messages there or select the folder in Thunderbird.",
                 "s5: the folder /old/ImapMail/imap.a.test-1 does not exist and " + f.slash() +
                     "ImapMail/imap.a.test is already another account's folder. Select the folder in Thunderbird."}));
}

// The folder, path and saved-login repairs down to the bytes of prefs.js and
// logins.json.
TEST_F(FolderRepairs, RewrittenFiles) {
    ProfileFixture f;
    const std::string before =
        "// Mozilla User Preferences\n\n"
        "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
        "user_pref(\"mail.account.account1.server\", \"server1\");\n"
        "user_pref(\"mail.account.account2.server\", \"server2\");\n"
        "user_pref(\"mail.server.server1.type\", \"imap\");\n"
        "user_pref(\"mail.server.server1.hostname\", \"imap.a.test\");\n"
        "user_pref(\"mail.server.server1.directory\", \"C:\\\\Users\\\\ann\\\\ImapMail\\\\imap.a.test\");\n"
        "user_pref(\"mail.server.server2.type\", \"none\");\n"
        "user_pref(\"mail.server.server2.directory\", \"/old/Mail/Local Folders\");\n"
        "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
        "user_pref(\"mail.server.server3.type\", \"imap\");\n"
        "user_pref(\"mail.server.server3.hostname\", \"imap.old.test\");\n"
        "user_pref(\"mail.server.server3.directory\", \"/old/ImapMail/imap.old.test\");\n"
        "user_pref(\"mail.identity.id1.sig_file\", \"/old/sig.txt\");\n"
        "user_pref(\"mail.identity.id1.sig_file-rel\", \"[ProfD]sig.txt\");\n"
        "user_pref(\"mail.identity.id1.attach_signature\", true);\n";
    const std::string after =
        "// Mozilla User Preferences\n\n"
        "user_pref(\"mail.accountmanager.accounts\", \"account1,account2\");\n"
        "user_pref(\"mail.account.account1.server\", \"server1\");\n"
        "user_pref(\"mail.account.account2.server\", \"server2\");\n"
        "user_pref(\"mail.server.server1.type\", \"imap\");\n"
        "user_pref(\"mail.server.server1.hostname\", \"imap.a.test\");\n"
        "user_pref(\"mail.server.server2.type\", \"none\");\n"
        "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
        "user_pref(\"mail.server.server3.type\", \"imap\");\n"
        "user_pref(\"mail.server.server3.hostname\", \"imap.old.test\");\n"
        "user_pref(\"mail.server.server3.directory\", \"/old/ImapMail/imap.old.test\");\n"
        "user_pref(\"mail.identity.id1.sig_file-rel\", \"[ProfD]sig.txt\");\n"
        "user_pref(\"mail.identity.id1.attach_signature\", true);\n"
        "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/imap.a.test\");\n";
    // prefs.js is written byte for byte, not through writePrefs, so the comparison after the
    // repair covers the header, blank line, escaping and line order.
    f.file("prefs.js", before);
    f.file("logins.json", "{\"logins\":[{\"hostname\":\"imap://imap.old.test\",\"timeCreated\":1700000000123},"
                          "{\"hostname\":\"imap://imap.a.test\",\"timeCreated\":1700000000124}],\"version\":3}");
    f.dir("Mail/Local Folders");
    TCorrezioni plan;
    std::string error, backup;
    // PreparaCorrezioni builds the whole plan from the profile folder. server3 is not reached from
    // any account in mail.accountmanager.accounts, so its folder is left as it is and its saved
    // login is dropped.
    ASSERT_TRUE(PreparaCorrezioni(f.folder(), plan, error));
    EXPECT_EQ(plan.FModifiche,
              (V{"server1: percorso impostato su [ProfD]ImapMail/imap.a.test (IMAP: Thunderbird ricrea la cartella e "
                 "riscarica i messaggi)",
                 "server2: tolto il percorso assoluto superato (resta [ProfD]Mail/Local Folders)",
                 "mail.identity.id1.sig_file: tolto il percorso del vecchio PC (resta [ProfD]sig.txt)",
                 "imap://imap.old.test: tolte 1 password salvate (server non più configurato)"}));
    // backup receives a folder path that ends in a separator, because the check reads the old
    // prefs.js by appending "prefs.js" to it.
    ASSERT_TRUE(ApplicaCorrezioni(f.folder(), plan, backup, error)) << error;
    // Deleted prefs vanish from their place, all other lines keep their order and text, and the
    // new directory-rel line is added at the end.
    EXPECT_EQ(ReadBytes(f / "prefs.js"), after);
    // Only the login of imap.old.test is removed. The other entry keeps its fields, and the
    // rewritten file ends with a newline.
    EXPECT_EQ(ReadBytes(f / "logins.json"),
              "{\"logins\":[{\"hostname\":\"imap://imap.a.test\",\"timeCreated\":1700000000124}],\"version\":3}\n");
    EXPECT_EQ(ReadBytes(backup + "prefs.js"), before);
}
