/*
 * Tests for the whole-profile check ControllaProfilo and the account check ControllaAccount, each
 * run over a profile folder that ProfileFixture builds on disk. Check runs the whole check into a
 * fresh list and flattens it with Rows into "severity|where|text|flag" strings, so one EXPECT_EQ
 * pins every finding and its order: errors, then warnings, then information. Tag reduces account
 * findings to short codes for the table test. The message language is global state set by
 * ImpostaLingua, so each test that switches to English switches back to Italian, which the other
 * tests expect.
 */
#include "checks/check_driver.h"
#include "checks/in_use.h"
#include "support/profile_fixture.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;


// Starts from an empty list each time, so the returned rows are only what this one run found.
V Check(const std::string& folder) {
    TListaProblemi list;
    ControllaProfilo(folder, list);
    return Rows(list);
}

// Short tags of the account findings, from their Italian messages.
std::string Tag(const TProblema& p) {
    // Matches by prefix of the Italian description (rfind at position 0 is a starts-with test), so
    // it only works while the language is Italian. The first matching prefix wins. For example,
    // "Il server server5 non è definito" at account5 becomes "A5 account5". FDove is copied as it
    // stands, so a location with a leading blank gives a tag with two spaces.
    const std::pair<const char*, const char*> tags[] = {
        {"Nessun account configurato", "A1"}, {"L'account predefinito", "A2"}, {"Account ripetuto", "A3"},
        {"Account senza server", "A4"},       {"Il server ", "A5"},           {"L'identità ", "A6"},
    };
    for (const auto& [start, tag] : tags)
        if (p.FDescrizione.rfind(start, 0) == 0) return std::string(tag) + " " + p.FDove;
    // An unknown description is kept whole after "? ", so a failing comparison shows the text that
    // did not match.
    return "? " + p.FDescrizione;
}

// Expected rows for f.base(), already in severity order. The last field is y where the finding can
// be repaired: the realistic test below shows the POP3 path row turning from n to y once its
// folder exists.
const V BaseFindings = {
    "E|bob@pop.b.test|L'identità id2 usa il server SMTP smtp9, che non esiste|y",
    "E|account4|Account senza server associato|y",
    "E|account5|Il server server5 non è definito|y",
    "W|account9|L'account predefinito non è presente nell'elenco degli account|y",
    "W|account1|Account ripetuto nell'elenco degli account|y",
    "W|server1|Percorso assoluto diverso da quello relativo (Thunderbird usa il relativo): "
    "/home/other/.thunderbird/x/ImapMail/imap.a.test|y",
    "W|bob@pop.b.test|Percorso assoluto che non esiste su questa macchina e nessun percorso relativo: "
    "/nowhere/Mail/pop.b.test|n",
    "W|mail.identity.id1.sig_file|Percorso di un altro PC o di un'altra cartella (si usa quello relativo): "
    "/old/pc/sig.txt|y",
    "W|mail.identity.id2.sig_file|La firma usa un file che su questo PC non c'è: /missing/sig2.txt. Copialo e "
    "indicalo di nuovo nelle impostazioni dell'account.|n",
    "I|Versione|Ultima versione di Thunderbird che ha usato il profilo: 115.0|n",
    "I|logins.json|Nessuna credenziale salvata nel profilo|n",
    "I|Archivio messaggi|1 cartelle, 0 KB in totale|n",
};

// What the credential and size checks say of a profile without saved logins,
// search database or mail folders.
const V NoLoginsNoMail = {
    "I|logins.json|Nessuna credenziale salvata nel profilo|n",
    "I|Archivio messaggi|0 cartelle, 0 KB in totale|n",
};

// Takes a by value so the caller's vector is untouched; used to append the NoLoginsNoMail tail to
// a test's own rows.
V Plus(V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ControllaProfilo, BaseProfileErrorsThenWarningsThenInformation) {
    ProfileFixture f;
    f.base();
    // The folder is given with a trailing slash and then without one; the same rows show that the
    // path form does not leak into any location.
    EXPECT_EQ(Check(f.slash()), BaseFindings);
    EXPECT_EQ(Check(f.folder()), BaseFindings);
    // Through a link to the folder, and with CRLF line ends.
    f.writePrefs("\r\n");
    fs::create_symlink(f.folder(), f / "../link");
    EXPECT_EQ(Check(f / "../link"), BaseFindings);
}

TEST(ControllaProfilo, InEnglish) {
    ProfileFixture f;
    f.base();
    ImpostaLingua(lnInglese);
    V rows = Check(f.folder());
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(rows, (V{
                        "E|bob@pop.b.test|Identity id2 uses SMTP server smtp9, which does not exist|y",
                        "E|account4|Account without a server|y",
                        "E|account5|Server server5 is not defined|y",
                        "W|account9|The default account is not in the account list|y",
                        "W|account1|Account listed twice in the account list|y",
                        "W|server1|Absolute path differs from the relative one (Thunderbird uses the relative "
                        "one): /home/other/.thunderbird/x/ImapMail/imap.a.test|y",
                        "W|bob@pop.b.test|Absolute path that does not exist on this machine and no relative path: "
                        "/nowhere/Mail/pop.b.test|n",
                        "W|mail.identity.id1.sig_file|Path from another PC or another folder (the relative one is "
                        "used): /old/pc/sig.txt|y",
                        "W|mail.identity.id2.sig_file|The signature uses a file that is not on this PC: "
                        "/missing/sig2.txt. Copy it and select it again in the account settings.|n",
                        "I|Version|Last Thunderbird version that used the profile: 115.0|n",
                        "I|logins.json|No credentials saved in the profile|n",
                        "I|Message store|1 folders, 0 KB in total|n",
                    }));
}

TEST(ControllaProfilo, OnlyReads) {
    ProfileFixture f;
    f.base();
    // The tree is snapshotted before any check, so a file written or touched by either run, with
    // or without the lock held, makes the final comparison fail.
    const auto before = TreeSnapshot(f.folder());
    Check(f.folder());
    {
        HeldLock lock(f / ".parentlock");
        Check(f.folder());
    }
    EXPECT_EQ(TreeSnapshot(f.folder()), before);
}

TEST(ControllaProfilo, InUseIsTheFirstError) {
    ProfileFixture f;
    f.base();
    // The lock stays held for the whole test, so the check sees the profile as open.
    HeldLock lock(f / ".parentlock");
    V rows = Check(f.folder());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], "E|Thunderbird|Il profilo è aperto in Thunderbird: chiudilo prima di correggere|n");
    // Exactly one row more than the base profile, and no lock-leftover row: the in-use error takes
    // the place of that information row.
    EXPECT_EQ(rows.size(), BaseFindings.size() + 1);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.rfind("I|lock", 0) == 0; }), 0);
}

TEST(ControllaProfilo, ClearsTheListFirst) {
    ProfileFixture f;
    f.base();
    TListaProblemi list;
    // A stale row is put in first; the check must clear it, and a second run over the same list
    // must not double the rows.
    AggiungiProblema(list, gErrore, "old", "old", true);
    ControllaProfilo(f.folder(), list);
    EXPECT_EQ(Rows(list), BaseFindings);
    ControllaProfilo(f.folder(), list);
    EXPECT_EQ(Rows(list), BaseFindings);
}

TEST(ControllaProfilo, NoFolderGivesF1Alone) {
    TempDir dir;
    WriteBytes(dir / "file", "x");
    fs::create_symlink(dir / "none", dir / "dangling");
    fs::create_symlink(dir / "file", dir / "tofile");
    // Covers a missing path, the same with a slash, a regular file, a dangling link and a link to
    // a file with a slash. Each gives only the folder-not-found row, with the path exactly as
    // passed.
    for (const std::string& folder : V{dir / "missing", dir / "missing/", dir / "file", dir / "file/",
                                     dir / "dangling", dir / "tofile/"}) {
        // The list starts with one default element to prove it is cleared.
        TListaProblemi list = {TProblema{}};
        ControllaProfilo(folder, list);
        EXPECT_EQ(Rows(list), V{"E|" + folder + "|Cartella del profilo non trovata|n"}) << folder;
    }
}

TEST(ControllaProfilo, NoPrefsStopsAfterTheLockFindingUnsorted) {
    ProfileFixture f;
    // Without prefs.js the check stops after that error, so none of the account, credential or
    // size rows appear.
    EXPECT_EQ(Check(f.folder()), V{"E|prefs.js|File prefs.js mancante o illeggibile|n"});
    f.symlink("lock", "127.0.0.1:+4242");
    // Here the information row comes before the error: rows are not sorted by severity when the
    // check stops early.
    EXPECT_EQ(Check(f.folder()),
              (V{"I|lock|File \"lock\" residuo di una chiusura non regolare: Thunderbird lo sostituisce da solo|n",
                 "E|prefs.js|File prefs.js mancante o illeggibile|n"}));
    f.file(".parentlock");
    HeldLock lock(f / ".parentlock");
    // While .parentlock is held, the in-use error replaces the lock-leftover row, and both errors
    // keep the order they were found in.
    EXPECT_EQ(Check(f.folder()),
              (V{"E|Thunderbird|Il profilo è aperto in Thunderbird: chiudilo prima di correggere|n",
                 "E|prefs.js|File prefs.js mancante o illeggibile|n"}));
    // A dangling link named prefs.js is no file either.
    f.symlink("prefs.js", "elsewhere.js");
    // Still two rows: the in-use error and the missing prefs.js.
    EXPECT_EQ(Check(f.folder()).size(), 2u);
}

TEST(ControllaProfilo, UnreadablePrefsEndsTheCheckAsAMissingOneWithTheReason) {
    const std::string lockRow =
        "I|lock|File \"lock\" residuo di una chiusura non regolare: Thunderbird lo sostituisce da solo|n";
    struct Case {
        const char* name;
        std::function<void(ProfileFixture&)> make;
        std::string italian;  // the reason after the finding's own text, @ standing for the path
        std::string english;
    };
    // Replaces the first @ with the path. Every pattern below holds one @, since find returning
    // npos would make replace throw.
    const auto fill = [](std::string pattern, const std::string& path) {
        return pattern.replace(pattern.find('@'), 1, path);
    };
    const std::vector<Case> cases = {
        // Root opens every file: its stand-in fails as it is read.
        ::geteuid() == 0
            ? Case{"a file that cannot be read", [](ProfileFixture& f) { MakeUnreadable(f / "prefs.js"); },
                   "Impossibile leggere @: Errore di lettura o scrittura sul disco",
                   "Cannot read @: Read or write error on the disk"}
            : Case{"a file that cannot be read", [](ProfileFixture& f) { MakeUnreadable(f / "prefs.js"); },
                   "Impossibile aprire @: Permesso negato", "Cannot open @: Permission denied"},
        {"a folder of that name", [](ProfileFixture& f) { f.dir("prefs.js"); },
         "Impossibile leggere @: È una cartella", "Cannot read @: It is a folder"},
        {"a FIFO of that name", [](ProfileFixture& f) { ASSERT_EQ(::mkfifo((f / "prefs.js").c_str(), 0600), 0); },
         "Impossibile leggere @: Tipo di file o nome non valido per questa operazione",
         "Cannot read @: File type or name not valid for this operation"},
    };
    for (const Case& c : cases) {
        // Labels any failure in this loop with the case name.
        SCOPED_TRACE(c.name);
        ProfileFixture f;
        f.symlink("lock", "127.0.0.1:+4242");
        c.make(f);
        const std::string prefs = f.folder() + "/prefs.js";
        TListaProblemi list = {TProblema{}};
        // The unreadable file must become a finding, never an exception.
        ASSERT_NO_THROW(ControllaProfilo(f.folder(), list));
        // The lock finding first, unsorted, and no other check ran.
        EXPECT_EQ(Rows(list), (V{lockRow, "E|prefs.js|File prefs.js mancante o illeggibile: " +
                                              fill(c.italian, prefs) + "|n"}));

        ImpostaLingua(lnInglese);
        const V english = Check(f.folder());
        ImpostaLingua(lnItaliano);
        // Two rows in English too: the lock row and the prefs.js error, whose text is checked.
        ASSERT_EQ(english.size(), 2u);
        EXPECT_EQ(english[1], "E|prefs.js|prefs.js file missing or unreadable: " +
                                  fill(c.english, prefs) + "|n");
    }
}

TEST(ControllaProfilo, HealthyProfileHasOnlyTheVersion) {
    ProfileFixture f;
    f.str("extensions.lastAppVersion", "128.3.1esr")
        .str("mail.accountmanager.accounts", "account1,account2")
        .str("mail.accountmanager.defaultaccount", "account1")
        .str("mail.account.account1.server", "server1")
        .str("mail.account.account1.identities", "id1")
        .str("mail.account.account2.server", "server2")
        .str("mail.server.server1.type", "imap")
        .str("mail.server.server1.hostname", "imap.a.test")
        .str("mail.server.server2.type", "none")
        .str("mail.identity.id1.smtpServer", "smtp1")
        .str("mail.smtpserver.smtp1.hostname", "smtp.a.test")
        .writePrefs();
    // An unlocked .parentlock file alone gives neither the in-use error nor the lock-leftover row.
    f.file(".parentlock");
    EXPECT_EQ(Check(f.folder()),
              Plus({"I|Versione|Ultima versione di Thunderbird che ha usato il profilo: 128.3.1esr|n"}, NoLoginsNoMail));
    // An empty last version drops the version row entirely, rather than showing an empty version.
    f.drop("extensions.lastAppVersion").str("extensions.lastAppVersion", "").writePrefs();
    EXPECT_EQ(Check(f.folder()), NoLoginsNoMail);
}

TEST(ControllaProfilo, ValuesAreNeverReadAsPatterns) {
    ProfileFixture f;
    f.str("extensions.lastAppVersion", "%s%d%")
        .str("mail.accountmanager.accounts", "a%s")
        .str("mail.account.a%s.server", "s%d")
        .writePrefs();
    // Values containing printf-style sequences appear verbatim in both the location and the text,
    // so they are never used as format strings.
    EXPECT_EQ(Check(f.folder()), Plus({"E|a%s|Il server s%d non è definito|y",
                                       "I|Versione|Ultima versione di Thunderbird che ha usato il profilo: %s%d%|n"},
                                      NoLoginsNoMail));
}

TEST(ControllaProfilo, BadPrefsFilesGiveFindingsNotCrashes) {
    ProfileFixture f;
    // Empty input, raw bytes with NULs (the length of 17 keeps the NULs in the string), an
    // unterminated string, a trailing backslash and a lone surrogate escape. Each must read as an
    // empty account list.
    const std::vector<std::string> contents = {
        "",
        std::string("\x00\x01\xff\xfe user_pref(\"x\r\n\x1b", 17),
        "user_pref(\"mail.accountmanager.accounts\", \"account1",
        "user_pref(\"mail.accountmanager.accounts\", \"\\",
        "user_pref(\"mail.accountmanager.accounts\", \"\\ud800\");",
    };
    for (const auto& c : contents) {
        // One fixture is reused; WriteBytes overwrites prefs.js for each content.
        WriteBytes(f / "prefs.js", c);
        EXPECT_EQ(Check(f.folder()),
                  Plus({"E|prefs.js|Nessun account configurato (mail.accountmanager.accounts è vuoto)|n"},
                       NoLoginsNoMail))
            << c;
    }
}

// Checks the account step alone. It gives the tagged findings and the list of server keys of the
// accepted accounts, in list order.
TEST(ControllaAccount, Table) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> prefs;  // key, string value
        V findings;
        V servers;
    };
    // Two sound accounts that the cases below refer to.
    const std::vector<std::pair<std::string, std::string>> sound = {
        {"mail.account.account1.server", "server1"}, {"mail.server.server1.type", "imap"},
        {"mail.account.account2.server", "server2"}, {"mail.server.server2.type", "pop3"},
        {"mail.account.account3.server", "Server1"}, {"mail.server.Server1.type", "imap"},
    };
    // A lone blank trims to an empty list and gives A1, but a lone comma gives no finding and no
    // servers. List entries are trimmed, yet the default account is compared untrimmed, so "
    // account2" gives A2. A repeat is reported after its first occurrence, once per extra
    // occurrence. A broken entry gives its own finding and then A3. Servers differing only in case
    // appear once, in the first spelling seen.
    const std::vector<Case> cases = {
        {"absent", {}, {"A1 prefs.js"}, {}},
        {"empty", {{"mail.accountmanager.accounts", ""}}, {"A1 prefs.js"}, {}},
        {"one blank", {{"mail.accountmanager.accounts", " "}}, {"A1 prefs.js"}, {}},
        {"one comma", {{"mail.accountmanager.accounts", ","}}, {}, {}},
        {"blanks and commas", {{"mail.accountmanager.accounts", " , ,"}}, {}, {}},
        {"repeat",
         {{"mail.accountmanager.accounts", "account1,account2,account1,account1"}},
         {"A3 account1", "A3 account1"},
         {"server1", "server2"}},
        {"repeat in other case", {{"mail.accountmanager.accounts", "account1, ACCOUNT1"}}, {"A3 ACCOUNT1"}, {"server1"}},
        {"blanks and empty items",
         {{"mail.accountmanager.accounts", " account2 ,,account1,"}},
         {},
         {"server2", "server1"}},
        {"one server key twice, other case",
         {{"mail.accountmanager.accounts", "account1,account3"}},
         {},
         {"server1"}},
        {"default in other case",
         {{"mail.accountmanager.accounts", "account1,account2"}, {"mail.accountmanager.defaultaccount", "ACCOUNT2"}},
         {},
         {"server1", "server2"}},
        {"default after a blank",
         {{"mail.accountmanager.accounts", "account1, account2"}, {"mail.accountmanager.defaultaccount", "account2"}},
         {},
         {"server1", "server2"}},
        {"default with a blank",
         {{"mail.accountmanager.accounts", "account1,account2"}, {"mail.accountmanager.defaultaccount", " account2"}},
         {"A2  account2"},
         {"server1", "server2"}},
        {"default missing",
         {{"mail.accountmanager.accounts", "account1"}, {"mail.accountmanager.defaultaccount", "account9"}},
         {"A2 account9"},
         {"server1"}},
        {"default without accounts",
         {{"mail.accountmanager.defaultaccount", "account1"}},
         {"A1 prefs.js", "A2 account1"},
         {}},
        {"no server",
         {{"mail.accountmanager.accounts", "account7,account1"}, {"mail.account.account7.server", ""}},
         {"A4 account7"},
         {"server1"}},
        {"server without type",
         {{"mail.accountmanager.accounts", "account7"}, {"mail.account.account7.server", "server7"},
          {"mail.server.server7.hostname", "h"}},
         {"A5 account7"},
         {}},
        {"type of any value",
         {{"mail.accountmanager.accounts", "account7,account8"}, {"mail.account.account7.server", "server7"},
          {"mail.server.server7.type", ""}, {"mail.account.account8.server", "server8"},
          {"mail.server.server8.type", "none"}},
         {},
         {"server7", "server8"}},
        {"a repeat is not examined again",
         {{"mail.accountmanager.accounts", "account7,account7"}},
         {"A4 account7", "A3 account7"},
         {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        // The sound accounts are written before each case's own prefs.
        for (const auto& [k, v] : sound) f.str(k, v);
        for (const auto& [k, v] : c.prefs) f.str(k, v);
        f.writePrefs();
        TPrefs prefs;
        ASSERT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
        TListaProblemi list;
        V servers;
        ControllaAccount(prefs, list, servers);
        V tags;
        for (const auto& p : list) tags.push_back(Tag(p));
        EXPECT_EQ(tags, c.findings) << c.what;
        EXPECT_EQ(servers, c.servers) << c.what;
    }
}

TEST(ControllaAccount, Identities) {
    ProfileFixture f;
    f.str("mail.accountmanager.accounts", "account1,account2,account3")
        .str("mail.account.account1.server", "server1")
        .str("mail.account.account1.identities", " id1 , ,id2,id3,id4,")
        .str("mail.account.account2.server", "server2")
        .str("mail.account.account2.identities", "id2")
        .str("mail.account.account3.server", "server3")
        .str("mail.account.account3.identities", "id5")
        .str("mail.server.server1.type", "imap")
        .str("mail.server.server1.name", "Alice")
        .str("mail.server.server2.type", "pop3")
        .raw("mail.server.server3.type", "\"imap\"")
        .str("mail.identity.id1.smtpServer", "smtp1")  // exists, with an empty host name
        .str("mail.identity.id2.smtpServer", "smtp9")  // gone
        .str("mail.identity.id3.smtpServer", "")       // none
        .str("mail.identity.id5.smtpServer", "SMTP1")  // letter case counts
        .str("mail.smtpserver.smtp1.hostname", "")
        .writePrefs();
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
    TListaProblemi list;
    V servers;
    ControllaAccount(prefs, list, servers);
    // The location is the server's name when it has one (Alice), else its key. Id3 has an empty
    // smtpServer and id4 has none, so neither is reported. SMTP1 does not match smtp1 because the
    // lookup keeps letter case, and an existing server with an empty host name counts as defined.
    EXPECT_EQ(Rows(list), (V{
                              "E|Alice|L'identità id2 usa il server SMTP smtp9, che non esiste|y",
                              "E|server2|L'identità id2 usa il server SMTP smtp9, che non esiste|y",
                              "E|server3|L'identità id5 usa il server SMTP SMTP1, che non esiste|y",
                          }));
    EXPECT_EQ(servers, (V{"server1", "server2", "server3"}));
}

namespace {

// The base profile as a copy from another computer looks after some use:
// saved logins (one of a removed account, one OAuth2 token, elements of
// other shapes), a large search database, an unused and a very large mail
// folder, the same POP3 account set up twice and an OAuth2 account.
void Realistic(ProfileFixture& f) {
    f.base();
    f.str("mail.accountmanager.accounts",
          "account1,account2,account3,account4,account5,account1,account6,account7");
    f.str("mail.account.account6.server", "server6");
    f.str("mail.server.server6.type", "pop3").str("mail.server.server6.hostname", "pop.b.test");
    f.str("mail.server.server6.userName", "BOB");
    f.str("mail.account.account7.server", "server7");
    f.str("mail.server.server7.type", "imap").str("mail.server.server7.hostname", "imap.gmail.com");
    f.str("mail.server.server7.userName", "carol@gmail.com").raw("mail.server.server7.authMethod", "10");
    f.str("mail.server.server7.directory-rel", "[ProfD]ImapMail/imap.gmail.com");
    f.writePrefs();
    const std::string rest =
        "\"httpRealm\":\"x\",\"encryptedUsername\":\"MDo=\",\"encryptedPassword\":\"MDo=\","
        "\"timeCreated\":1700000000123,\"timesUsed\":3}";
    f.file("logins.json",
           "{\"nextId\":9,\"logins\":["
           "{\"id\":1,\"hostname\":\"imap://imap.a.test\"," + rest + ","
           "{\"id\":2,\"hostname\":\"smtp://smtp.a.test\"," + rest + ","
           "{\"id\":3,\"hostname\":\"imap://old.removed.test\"," + rest + ","
           "{\"id\":4,\"hostname\":\"imap://OLD.removed.test\"," + rest + ","
           "{\"id\":5,\"hostname\":\"IMAP://old.removed.test\"," + rest + ","
           "{\"id\":6,\"hostname\":\"https://www.example.org\"," + rest + ","
           "{\"id\":7,\"hostname\":\"oauth://accounts.google.com\"," + rest + ","
           "\"not-an-object\",{\"id\":8}"
           "],\"potentiallyVulnerablePasswords\":[],\"dismissedBreachAlertsByLoginGUID\":{},\"version\":3}");
    f.file("key4.db");
    // 1073741824 bytes is 2^30, shown as "1.0 GB". The 2147483648 bytes below is 2^31, shown as
    // "2.0 GB".
    WriteSparse(f / "global-messages-db.sqlite", 1073741824);
    f.file("global-messages-db.sqlite-wal", "wal");
    // Imap.gmail.com is account7's relative directory, so it is used; orphan.test is reported
    // unused. The hidden folder and the plain notes.txt get no row.
    f.dir("ImapMail/imap.gmail.com");
    f.dir("ImapMail/orphan.test");
    f.dir("ImapMail/.hidden");
    f.file("ImapMail/notes.txt", "notes");
    f.file("Mail/Local Folders/Inbox.msf");
    f.file("Mail/Local Folders/Archive.mbox", "From c\n");
    f.file("Mail/Local Folders/Archive.mbox.msf");
    WriteSparse(f / "Mail/big/Huge", 2147483648);
    f.file("Mail/big/Huge.msf");
}

}  // namespace

TEST(ControllaProfilo, WholeCheckOfARealisticProfile) {
    ProfileFixture f;
    Realistic(f);
    EXPECT_EQ(Check(f.folder()),
              (V{
                  "E|bob@pop.b.test|L'identità id2 usa il server SMTP smtp9, che non esiste|y",
                  "E|account4|Account senza server associato|y",
                  "E|account5|Il server server5 non è definito|y",
                  "W|account9|L'account predefinito non è presente nell'elenco degli account|y",
                  "W|account1|Account ripetuto nell'elenco degli account|y",
                  "W|server1|Percorso assoluto diverso da quello relativo (Thunderbird usa il relativo): "
                  "/home/other/.thunderbird/x/ImapMail/imap.a.test|y",
                  "W|bob@pop.b.test|Percorso assoluto che non esiste su questa macchina e nessun percorso relativo: "
                  "/nowhere/Mail/pop.b.test|n",
                  "W|mail.identity.id1.sig_file|Percorso di un altro PC o di un'altra cartella (si usa quello "
                  "relativo): /old/pc/sig.txt|y",
                  "W|mail.identity.id2.sig_file|La firma usa un file che su questo PC non c'è: /missing/sig2.txt. "
                  "Copialo e indicalo di nuovo nelle impostazioni dell'account.|n",
                  "W|server6|Account configurato più volte: pop3://bob@pop.b.test|n",
                  "W|mailbox://pop.b.test|Password salvate: 0, account che le usano: 2 (se non hai scelto di "
                  "ricordare la password è normale)|n",
                  "W|global-messages-db.sqlite|Database di ricerca globale molto grande (1.0 GB): con molti "
                  "messaggi può rallentare Thunderbird|y",
                  "W|" + f.slash() + "Mail/big/Huge|Cartella molto grande (2.0 GB): conviene archiviare o "
                  "compattare|n",
                  "I|Versione|Ultima versione di Thunderbird che ha usato il profilo: 115.0|n",
                  "I|ImapMail/orphan.test|Cartella non usata da nessun account|n",
                  "I|Mail/big|Cartella non usata da nessun account|n",
                  "I|imap://old.removed.test|Password salvate per un server che non è più configurato in nessun "
                  "account|y",
                  "I|OAuth2|Account con accesso OAuth2 (se il token non è valido serve un nuovo accesso): "
                  "carol@gmail.com|n",
                  "I|Archivio messaggi|3 cartelle, 2.0 GB in totale|n",
              }));

    // With the POP3 account's folder in the profile, its missing absolute
    // path becomes repairable, and the folder that the repair points it at
    // is not reported as unused.
    f.dir("Mail/pop.b.test");
    const V rows = Check(f.folder());
    EXPECT_NE(std::find(rows.begin(), rows.end(),
                        "W|bob@pop.b.test|Percorso assoluto che non esiste su questa macchina e nessun percorso "
                        "relativo: /nowhere/Mail/pop.b.test|y"),
              rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "I|Mail/pop.b.test|Cartella non usata da nessun account|n"),
              rows.end());
}

TEST(ControllaProfilo, BrokenLoginsEndOnlyTheCredentialCheck) {
    ProfileFixture f;
    Realistic(f);
    // A truncated logins.json that cannot be parsed.
    f.file("logins.json", "{\"logins\":[{\"hostname\":");
    V rows = Check(f.folder());
    V tail;
    // Keeps the credential and store-size rows, each cut at the second bar. For example,
    // "E|logins.json|..." becomes "E|logins.json"; searching from index 2 skips the bar after the
    // severity.
    for (const auto& r : rows)
        if (r.find("logins.json") != std::string::npos || r.find("Password") != std::string::npos ||
            r.find("OAuth2") != std::string::npos || r.find("Archivio messaggi") != std::string::npos)
            tail.push_back(r.substr(0, r.find('|', 2)));
    // K4 stands alone among the credential findings; the size check still runs.
    EXPECT_EQ(tail, (V{"E|logins.json", "I|Archivio messaggi"}));
}
