/*
 * Tests the checks that inspect a profile's mail folders, file paths and duplicate accounts. Each
 * case builds a fresh profile with ProfileFixture, writes its prefs.js, loads it into TPrefs and
 * runs ControllaCartelle, ControllaPercorsi or ControllaDoppioni into a TListaProblemi. Tag
 * shrinks each finding to a short code, subject and repairable flag, so table rows stay one line,
 * while Row is used where the full level and text matter. Table cases run in a loop and stream
 * their name into each failure. A test that switches to English with ImpostaLingua sets Italian
 * back straight after the call, because Tag only knows the Italian message openings.
 */
#include "checks/folder_checks.h"
#include "checks/folder_repairs.h"
#include "checks/repair_plan.h"
#include "support/profile_fixture.h"
#include "language/translate.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;
using Prefs = std::vector<std::pair<std::string, std::string>>;  // key, string value

// A finding as "C2 subject y": a short tag from its Italian message, the
// subject and whether it is repairable.
std::string Tag(const TProblema& p) {
    // Each prefix is matched as a start-of-string test (rfind at position 0), and none of these
    // prefixes starts another, so their order does not matter. C1 is an absolute path differing
    // from the relative one, C2 a missing absolute path with no relative one, C3 a missing IMAP
    // message folder, C4 any other missing folder, C5 an unused folder, P1 a stale path twin, P2 a
    // missing signature file, and D1 a duplicate account. For example, "Percorso assoluto diverso
    // da …" with FDove "Alice", repairable, becomes "C1 Alice y".
    const std::pair<const char*, const char*> tags[] = {
        {"Percorso assoluto diverso", "C1"},
        {"Percorso assoluto che non esiste", "C2"},
        {"Cartella dei messaggi assente", "C3"},
        {"Cartella assente: ", "C4"},
        {"Cartella non usata", "C5"},
        {"Percorso di un altro PC", "P1"},
        {"La firma usa un file", "P2"},
        {"Account configurato più volte", "D1"},
    };
    for (const auto& [start, tag] : tags)
        if (p.FDescrizione.rfind(start, 0) == 0)
            return std::string(tag) + " " + p.FDove + " " + (p.FCorreggibile ? "y" : "n");
    // A message that matches no prefix keeps its whole text after "? ", so an unexpected finding
    // shows what it said in the failed comparison.
    return "? " + p.FDescrizione;
}
V Tags(const TListaProblemi& l) {
    V v;
    for (const auto& p : l) v.push_back(Tag(p));
    return v;
}

// The fixture's prefs are written to disk first, so the check reads exactly what the case set.
// EXPECT rather than ASSERT is used because the helper returns a value; a failed load is recorded
// and the case goes on with empty prefs.
TPrefs Load(ProfileFixture& f) {
    f.writePrefs();
    TPrefs prefs;
    EXPECT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
    return prefs;
}

// The servers argument lists the server keys that kept accounts use. The tests show that a server
// missing from it is neither checked nor allowed to mark a folder as used.
TListaProblemi Cartelle(ProfileFixture& f, const V& servers) {
    TPrefs prefs = Load(f);
    TListaProblemi list;
    ControllaCartelle(prefs, f.slash(), list, servers);
    return list;
}

// "{P}" in a case's values stands for the profile folder with its trailing "/".
std::string Expand(std::string v, const ProfileFixture& f) {
    // Each pass searches from the start again and replaces the first "{P}" that is left, so
    // "{P}Mail/p" becomes the profile folder followed by "Mail/p".
    for (std::size_t at; (at = v.find("{P}")) != std::string::npos;) v.replace(at, 3, f.slash());
    return v;
}

}  // namespace

// One server, keyed "s", per case. Where a case expects a finding, "s" is the subject unless the
// server has a "name", as in "C1 bob@pop y". IMAP folders missing give C3 (informational), while
// POP3 and "none" give C4.
TEST(ControllaCartelle, OneServerTable) {
    struct Case {
        const char* what;
        Prefs prefs;  // under "mail.server.s." unless the key holds a "."
        V dirs;       // folders created in the profile
        V findings;
    };
    // The last case shows that "[profd]" is not the marker: its value is taken as a literal path,
    // so the check reports C3 and also finds the real ImapMail/h unused.
    const std::vector<Case> cases = {
        {"both paths agree", {{"type", "imap"}, {"hostname", "h"}, {"directory-rel", "[ProfD]ImapMail/h"},
                              {"directory", "{P}ImapMail/h"}}, {"ImapMail/h"}, {}},
        {"both agree, abs with a trailing slash", {{"type", "imap"}, {"directory-rel", "[ProfD]ImapMail/h"},
                                                    {"directory", "{P}ImapMail/h/"}}, {"ImapMail/h"}, {}},
        {"both agree, rel with a trailing slash", {{"type", "imap"}, {"directory-rel", "[ProfD]ImapMail/h/"},
                                                    {"directory", "{P}ImapMail/h"}}, {"ImapMail/h"}, {}},
        {"copied from another user", {{"type", "imap"}, {"hostname", "h"}, {"directory-rel", "[ProfD]ImapMail/h"},
                                      {"directory", "/home/other/.thunderbird/x/ImapMail/h"}},
         {"ImapMail/h"}, {"C1 s y"}},
        {"copied, and the folder is gone too", {{"type", "imap"}, {"directory-rel", "[ProfD]ImapMail/h"},
                                                {"directory", "/home/other/ImapMail/h"}},
         {}, {"C1 s y", "C3 s n"}},
        {"display name as subject", {{"type", "pop3"}, {"name", "bob@pop"}, {"directory-rel", "[ProfD]Mail/p"},
                                     {"directory", "/old/Mail/p"}},
         {"Mail/p"}, {"C1 bob@pop y"}},
        {"abs only, existing", {{"type", "pop3"}, {"hostname", "p"}, {"directory", "{P}Mail/elsewhere"}},
         {"Mail/elsewhere"}, {}},
        {"rel only, existing", {{"type", "none"}, {"directory-rel", "[ProfD]Mail/Local Folders"}},
         {"Mail/Local Folders"}, {}},
        {"neither path", {{"type", "imap"}, {"hostname", "h"}}, {}, {}},
        // Only an absolute path that is not here: repairable when the
        // expected folder is known and (IMAP, or it is present). The repair
        // then points the server at that folder, so it counts as used.
        {"C2 imap, host, expected absent", {{"type", "imap"}, {"hostname", "h"}, {"directory", "/nowhere/h"}},
         {}, {"C2 s y"}},
        {"C2 imap, host, expected present", {{"type", "imap"}, {"hostname", "h"}, {"directory", "/nowhere/h"}},
         {"ImapMail/h"}, {"C2 s y"}},
        {"C2 imap, no host", {{"type", "imap"}, {"directory", "/nowhere/h"}}, {"ImapMail/h"},
         {"C2 s n", "C5 ImapMail/h n"}},
        {"C2 pop3, host, expected present", {{"type", "pop3"}, {"hostname", "p"}, {"directory", "/nowhere/p"}},
         {"Mail/p"}, {"C2 s y"}},
        {"C2 pop3, host, expected absent", {{"type", "pop3"}, {"hostname", "p"}, {"directory", "/nowhere/p"}},
         {}, {"C2 s n"}},
        {"C2 pop3, expected under ImapMail only", {{"type", "pop3"}, {"hostname", "p"},
                                                   {"directory", "/nowhere/p"}},
         {"ImapMail/p"}, {"C2 s n", "C5 ImapMail/p n"}},
        {"C2 pop3, no host", {{"type", "pop3"}, {"directory", "/nowhere/p"}}, {"Mail/p"},
         {"C2 s n", "C5 Mail/p n"}},
        {"C2 type IMAP in capitals is not imap", {{"type", "IMAP"}, {"hostname", "h"}, {"directory", "/nowhere/h"}},
         {}, {"C2 s n"}},
        {"C2 none with its folder", {{"type", "none"}, {"hostname", "Local Folders"}, {"directory", "/x/Local"}},
         {"Mail/Local Folders"}, {"C2 s y"}},
        {"C3 imap, rel set, folder missing", {{"type", "imap"}, {"directory-rel", "[ProfD]ImapMail/h"}}, {},
         {"C3 s n"}},
        {"C4 pop3, rel set, folder missing", {{"type", "pop3"}, {"directory-rel", "[ProfD]Mail/p"}}, {},
         {"C4 s n"}},
        {"C4 none", {{"type", "none"}, {"directory-rel", "[ProfD]Mail/Local Folders"}}, {}, {"C4 s n"}},
        {"a file in place of the folder", {{"type", "pop3"}, {"directory-rel", "[ProfD]Mail/p"}}, {"Mail"},
         {"C4 s n"}},
        {"rel not beginning with the marker is taken as it is",
         {{"type", "pop3"}, {"directory-rel", "{P}Mail/p"}}, {"Mail/p"}, {}},
        {"marker in other letter case", {{"type", "imap"}, {"directory-rel", "[profd]ImapMail/h"}},
         {"ImapMail/h"}, {"C3 s n", "C5 ImapMail/h n"}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        // Every key gets the "mail.server.s." prefix here, and every value goes through Expand.
        for (const auto& [k, v] : c.prefs) f.str("mail.server.s." + k, Expand(v, f));
        for (const auto& d : c.dirs) f.dir(d);
        // Only the case with this exact name gets a plain file at Mail/p inside the created Mail
        // folder, so that the expected folder is a file. Renaming that case drops the file and
        // changes its outcome.
        if (std::string(c.what) == "a file in place of the folder") f.file("Mail/p", "x");
        // Only "s" is passed as a used server, so any other folder in the store shows up as
        // unused.
        EXPECT_EQ(Tags(Cartelle(f, {"s"})), c.findings) << c.what;
    }
}

// One folder written in two ways is one folder: "." and ".." in a stored path
// neither make a path differ from its twin nor leave the folder unused.
TEST(ControllaCartelle, OneFolderWrittenTwoWays) {
    struct Case {
        const char* what;
        Prefs prefs;
        V dirs;
        V findings;
    };
    // The "through the parent folder" case expects no finding, so it relies on the fixture's
    // profile folder being named profile.default. The "other profile" case creates a folder beside
    // the profile, which gives C1 for the mismatch and C5 for the profile's own Mail/p that nobody
    // now uses.
    const std::vector<Case> cases = {
        {"rel with a dot", {{"type", "none"}, {"directory-rel", "[ProfD]Mail/./Local Folders"}},
         {"Mail/Local Folders"}, {}},
        {"rel through the parent folder, abs plain",
         {{"type", "pop3"}, {"directory-rel", "[ProfD]../profile.default/Mail/p"}, {"directory", "{P}Mail/p"}},
         {"Mail/p"}, {}},
        {"abs with a dot-dot, rel plain",
         {{"type", "pop3"}, {"directory-rel", "[ProfD]Mail/p"}, {"directory", "{P}Mail/x/../p/"}}, {"Mail/p"}, {}},
        {"abs only, with a dot-dot", {{"type", "pop3"}, {"directory", "{P}ImapMail/../Mail/p"}},
         {"Mail/p", "ImapMail"}, {}},
        // The folder is looked for where the system finds it: through a
        // folder that is not there, there is none.
        {"abs only, through a missing folder", {{"type", "pop3"}, {"directory", "{P}ImapMail/../Mail/p"}},
         {"Mail/p"}, {"C2 s n"}},
        {"rel into another profile is another folder",
         {{"type", "pop3"}, {"directory-rel", "[ProfD]../other.default/Mail/p"}, {"directory", "{P}Mail/p"}},
         {"Mail/p", "../other.default/Mail/p"}, {"C1 s y", "C5 Mail/p n"}},
    };
    // The loop has the same shape as the single-server table, but without the special file case.
    for (const auto& c : cases) {
        ProfileFixture f;
        for (const auto& [k, v] : c.prefs) f.str("mail.server.s." + k, Expand(v, f));
        for (const auto& d : c.dirs) f.dir(d);
        EXPECT_EQ(Tags(Cartelle(f, {"s"})), c.findings) << c.what;
    }
}

// A missing absolute path is repairable exactly when the repair points the
// server at its expected folder; when another account has that folder the
// repair leaves it to the user, and the check does not call it repairable.
TEST(ControllaCartelle, RepairableWhenTheRepairPointsTheServerThere) {
    // Two IMAP servers on one host with different old absolute paths. Both expect the same folder,
    // ImapMail/imap.a.test, so at most one of them can be given it.
    const Prefs two = {
        {"mail.server.s1.type", "imap"},    {"mail.server.s1.hostname", "imap.a.test"},
        {"mail.server.s1.directory", "/old/pc/ImapMail/imap.a.test"},
        {"mail.server.s2.type", "imap"},    {"mail.server.s2.hostname", "imap.a.test"},
        {"mail.server.s2.directory", "/old/pc/ImapMail/imap.a.test-1"},
    };
    // The entries of b are appended after those of a. Cases that set "mail.server.s1.directory" to
    // "" rely on the later value for a key being the one that ends up in prefs.js.
    auto with = [](Prefs a, const Prefs& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Prefs prefs;
        V dirs;
        V servers;
        V findings;
    };
    // The order of the servers list decides which one claims the folder first. Cases that want s1
    // to already own the folder therefore list s2 first. The "written another way" case shows that
    // a relative path with "./x/.." and other letter case still names the folder for s2, while s1
    // itself gets C3 because that spelling does not exist on disk.
    const std::vector<Case> cases = {
        {"two servers on one host: the first gets the folder", two, {}, {"s1", "s2"}, {"C2 s1 y", "C2 s2 n"}},
        {"the folder already holds the first one's mail", two, {"ImapMail/imap.a.test"}, {"s1", "s2"},
         {"C2 s1 y", "C2 s2 n"}},
        {"another account's relative path names it",
         with(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"}, {"mail.server.s1.directory", ""}}),
         {"ImapMail/imap.a.test"}, {"s2", "s1"}, {"C2 s2 n"}},
        {"... written another way",
         with(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/./x/../IMAP.a.test/"},
                    {"mail.server.s1.directory", ""}}),
         {}, {"s2", "s1"}, {"C2 s2 n", "C3 s1 n"}},
        {"another account's absolute path names it",
         with(two, {{"mail.server.s1.directory", "{P}ImapMail/imap.a.test"}}), {"ImapMail/imap.a.test"},
         {"s2", "s1"}, {"C2 s2 n"}},
        {"a server that no kept account uses does not count",
         with(two, {{"mail.server.s1.directory-rel", "[ProfD]ImapMail/imap.a.test"}, {"mail.server.s1.directory", ""}}),
         {}, {"s2"}, {"C2 s2 y"}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        for (const auto& d : c.dirs) f.dir(d);
        for (const auto& [k, v] : c.prefs) f.str(k, Expand(v, f));
        const TListaProblemi list = Cartelle(f, c.servers);
        EXPECT_EQ(Tags(list), c.findings) << c.what;

        // Load writes prefs.js again and reads it back, so the repair plan sees the same prefs as
        // the check did.
        TPrefs prefs = Load(f);
        TCorrezioni plan;
        CorreggiCartelle(prefs, f.slash(), plan, c.servers);
        // Only C2 findings are compared. A finding counts as repaired exactly when some change
        // line begins with its subject followed by ": percorso impostato su ". The check's
        // FCorreggibile must agree with that in both directions.
        for (const auto& p : list) {
            if (Tag(p).rfind("C2 ", 0) != 0) continue;
            const bool repaired = std::any_of(plan.FModifiche.begin(), plan.FModifiche.end(), [&](const auto& l) {
                return l.rfind(p.FDove + ": percorso impostato su ", 0) == 0;
            });
            EXPECT_EQ(p.FCorreggibile, repaired) << c.what << ": " << p.FDove;
        }
    }
}

// A profile seen from inside a sandbox, whose absolute path names the same folder as it appears
// outside. The expected empty list shows that the check takes the two as one folder, so it reports
// no C1.
TEST(ControllaCartelle, FlatpakAllowanceForTheRelativePath) {
    // The profile seen from inside the sandbox; the absolute path is the
    // same folder as the mail program outside the sandbox names it.
    TempDir home;
    const std::string folder = home / ".var/app/eu.betterbird.Betterbird/.thunderbird/x.default/";
    MakeDir(folder + "ImapMail/h");
    WriteBytes(folder + "prefs.js",
               "user_pref(\"mail.server.s.type\", \"imap\");\n"
               "user_pref(\"mail.server.s.directory-rel\", \"[ProfD]ImapMail/h\");\n"
               "user_pref(\"mail.server.s.directory\", \"" +
                   home / ".thunderbird/x.default/ImapMail/h" + "\");\n");
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(folder + "prefs.js"));
    TListaProblemi list;
    ControllaCartelle(prefs, folder, list, {"s"});
    EXPECT_EQ(Tags(list), V{});
}

// Server a's relative path and b's absolute path both reach a folder through a symlink to real/h,
// and neither is reported. Server c's path runs through Mail, a link to nothing, so its folder is
// missing and c gets C4. Neither real/h, which sits outside ImapMail and Mail, nor the dangling
// Mail yields an unused finding.
TEST(ControllaCartelle, ExistenceFollowsLinks) {
    ProfileFixture f;
    f.dir("real/h");
    f.dir("ImapMail");
    f.symlink("ImapMail/h", f / "real/h");
    f.symlink("Mail", f / "nowhere");  // dangling
    f.str("mail.server.a.type", "imap").str("mail.server.a.directory-rel", "[ProfD]ImapMail/h");
    f.str("mail.server.b.type", "pop3").str("mail.server.b.directory", f / "ImapMail/h");
    f.str("mail.server.c.type", "pop3").str("mail.server.c.directory-rel", "[ProfD]Mail/p");
    EXPECT_EQ(Tags(Cartelle(f, {"a", "b", "c"})), V{"C4 c n"});
}

// Folders stay unreported when a kept server names them: imap.a.test through a relative path in
// other letter case, Local Folders with a trailing slash, and pop.b.test through an absolute path
// with a trailing slash. Plain files, ".hidden" and the dangling link are not reported either.
// "..x", the linked folder, orphan.test (named only by e, which is not kept) and no.paths.test (d
// has a host but no path) are reported.
TEST(ControllaCartelle, UnusedFolders) {
    ProfileFixture f;
    f.dir("ImapMail/imap.a.test");
    f.dir("ImapMail/orphan.test");
    f.dir("ImapMail/.hidden");
    f.dir("ImapMail/..x");
    f.dir("ImapMail/no.paths.test");
    f.file("ImapMail/notes.txt", "x");
    f.file("ImapMail/.dotfile", "x");
    f.dir("Mail/Local Folders");
    f.dir("Mail/pop.b.test");
    f.dir("elsewhere");
    f.symlink("Mail/linked", f / "elsewhere");
    f.symlink("Mail/dangling", f / "none");
    f.file("Mail/Inbox", "x");
    // A relative path in other letter case still marks the folder used.
    f.str("mail.server.a.type", "imap").str("mail.server.a.directory-rel", "[ProfD]ImapMail/IMAP.A.TEST");
    f.str("mail.server.b.type", "none").str("mail.server.b.directory-rel", "[ProfD]Mail/Local Folders/");
    f.str("mail.server.c.type", "pop3").str("mail.server.c.directory", f / "Mail/pop.b.test/");
    f.str("mail.server.d.type", "imap").str("mail.server.d.hostname", "no.paths.test");
    // A server that no account uses marks nothing.
    f.str("mail.server.e.type", "imap").str("mail.server.e.directory-rel", "[ProfD]ImapMail/orphan.test");
    V tags = Tags(Cartelle(f, {"a", "b", "c", "d"}));
    ASSERT_FALSE(tags.empty());
    // Per-server findings come before the unused-folder ones. Server a's relative path does not
    // exist as written on a case-sensitive file system, so it is reported as C3 even though it
    // still marks the folder used.
    EXPECT_EQ(tags[0], "C3 a n");  // the case-sensitive file system has no IMAP.A.TEST
    tags.erase(tags.begin());
    // The listing order is the directory's: compare as sets, ImapMail first.
    auto mail = std::partition(tags.begin(), tags.end(), [](const auto& t) { return t.rfind("C5 ImapMail/", 0) == 0; });
    V imap(tags.begin(), mail), local(mail, tags.end());
    std::sort(imap.begin(), imap.end());
    std::sort(local.begin(), local.end());
    EXPECT_EQ(imap, (V{"C5 ImapMail/..x n", "C5 ImapMail/no.paths.test n", "C5 ImapMail/orphan.test n"}));
    EXPECT_EQ(local, (V{"C5 Mail/linked n"}));
}

// With ImapMail a plain file and no Mail at all, there is nothing to list and no server to check,
// so the result is empty rather than an error.
TEST(ControllaCartelle, NoStoreFoldersNoUnusedFindings) {
    ProfileFixture f;
    f.file("ImapMail", "not a folder");
    EXPECT_EQ(Tags(Cartelle(f, {})), V{});
}

// Row gives level, subject, text and repairable flag joined by "|". The "%s" and "%d" in the paths
// come back unchanged, so the message text is not used as a format. s2's absolute path loses its
// trailing slash in the message, while s1's keeps it. The rss server's missing folder is a warning
// that carries the full path.
TEST(ControllaCartelle, TextsAndOrderAcrossServers) {
    ProfileFixture f;
    f.dir("ImapMail/h");
    f.str("mail.server.s1.type", "imap")
        .str("mail.server.s1.name", "Alice")
        .str("mail.server.s1.directory-rel", "[ProfD]ImapMail/h")
        .str("mail.server.s1.directory", "/old/%s/ImapMail/h/");
    f.str("mail.server.s2.type", "pop3").str("mail.server.s2.hostname", "p").str("mail.server.s2.directory",
                                                                                 "/nowhere/%d/p/");
    f.str("mail.server.s3.type", "imap").str("mail.server.s3.directory-rel", "[ProfD]ImapMail/gone");
    f.str("mail.server.s4.type", "rss").str("mail.server.s4.directory-rel", "[ProfD]Mail/Feeds");
    TListaProblemi list = Cartelle(f, {"s1", "s2", "s3", "s4"});
    V rows;
    for (const auto& p : list) rows.push_back(Row(p));
    EXPECT_EQ(rows, (V{
                        "W|Alice|Percorso assoluto diverso da quello relativo (Thunderbird usa il relativo): "
                        "/old/%s/ImapMail/h/|y",
                        "W|s2|Percorso assoluto che non esiste su questa macchina e nessun percorso relativo: "
                        "/nowhere/%d/p|n",
                        "I|s3|Cartella dei messaggi assente: verrà ricreata e riscaricata dal server|n",
                        "W|s4|Cartella assente: " + f.slash() + "Mail/Feeds|n",
                    }));
    // Mail/unused is made only after the first run, so the unused finding appears only in the
    // English rows. Italian is restored before any expectation can fail.
    ImpostaLingua(lnInglese);
    f.dir("Mail/unused");
    list = Cartelle(f, {"s1", "s2", "s3", "s4"});
    ImpostaLingua(lnItaliano);
    rows.clear();
    for (const auto& p : list) rows.push_back(Row(p));
    EXPECT_EQ(rows, (V{
                        "W|Alice|Absolute path differs from the relative one (Thunderbird uses the relative one): "
                        "/old/%s/ImapMail/h/|y",
                        "W|s2|Absolute path that does not exist on this machine and no relative path: "
                        "/nowhere/%d/p|n",
                        "I|s3|Message folder missing: it will be recreated and downloaded again from the server|n",
                        "W|s4|Folder missing: " + f.slash() + "Mail/Feeds|n",
                        "I|Mail/unused|Folder not used by any account|n",
                    }));
}

// A value beginning with "=" is written raw (unquoted, as booleans are) through f.raw. Everything
// else is a quoted string with "{P}" expanded. A P1 subject is the absolute key, and P1 needs a
// "-rel" twin that starts with "[ProfD]". Server mail folders are left out of P1. P2 needs
// attach_signature to be boolean true or the string "true", no "-rel" twin, a non-empty path and
// no regular file at that path.
TEST(ControllaPercorsi, Table) {
    struct Case {
        const char* what;
        Prefs prefs;  // key, string value; a value "=raw" is written raw
        V files;      // files created in the profile
        V findings;
    };
    const std::string id = "mail.identity.id1.";
    const std::vector<Case> cases = {
        {"stale twin of a signature", {{id + "sig_file", "/old/pc/sig.txt"}, {id + "sig_file-rel", "[ProfD]sig.txt"}},
         {"sig.txt"}, {"P1 mail.identity.id1.sig_file y"}},
        {"twin that agrees", {{id + "sig_file", "{P}sig.txt"}, {id + "sig_file-rel", "[ProfD]sig.txt"}}, {"sig.txt"},
         {}},
        {"any other -rel pref", {{"mail.root.none", "/old/Mail"}, {"mail.root.none-rel", "[ProfD]Mail"}}, {},
         {"P1 mail.root.none y"}},
        {"the mail folder of a server is left to the folder check",
         {{"mail.server.s.directory", "/old/x"}, {"mail.server.s.directory-rel", "[ProfD]ImapMail/x"}}, {}, {}},
        {"relative value without the marker", {{"mail.root.none", "/old/Mail"}, {"mail.root.none-rel", "Mail"}}, {},
         {}},
        {"no twin", {{"mail.root.none-rel", "[ProfD]Mail"}}, {}, {}},
        // The signature attached but missing.
        {"P2 attached and missing", {{id + "sig_file", "/missing/sig2.txt"}, {id + "attach_signature", "=true"}},
         {}, {"P2 mail.identity.id1.sig_file n"}},
        {"P2 attach as a string", {{id + "sig_file", "/missing/sig2.txt"}, {id + "attach_signature", "true"}}, {},
         {"P2 mail.identity.id1.sig_file n"}},
        {"attach false", {{id + "sig_file", "/missing/sig2.txt"}, {id + "attach_signature", "=false"}}, {}, {}},
        {"attach TRUE", {{id + "sig_file", "/missing/sig2.txt"}, {id + "attach_signature", "=TRUE"}}, {}, {}},
        {"attach absent", {{id + "sig_file", "/missing/sig2.txt"}}, {}, {}},
        {"-rel set", {{id + "sig_file", "/missing/sig2.txt"}, {id + "sig_file-rel", "sig2.txt"},
                      {id + "attach_signature", "=true"}},
         {}, {}},
        {"file present", {{id + "sig_file", "{P}sig.txt"}, {id + "attach_signature", "=true"}}, {"sig.txt"}, {}},
        {"a folder is no signature file", {{id + "sig_file", "{P}sigdir"}, {id + "attach_signature", "=true"}},
         {"sigdir/x"}, {"P2 mail.identity.id1.sig_file n"}},
        {"empty path", {{id + "sig_file", ""}, {id + "attach_signature", "=true"}}, {}, {}},
        {"P1 and P2 on one identity",
         {{id + "sig_file", "/old/pc/sig.txt"}, {id + "sig_file-rel", "[ProfD]sig.txt"},
          {"mail.identity.id2.sig_file", "/missing/sig2.txt"}, {"mail.identity.id2.attach_signature", "=true"},
          {"mail.identity.id0.sig_file", "/missing/sig0.txt"}, {"mail.identity.id0.attach_signature", "=true"}},
         {}, {"P2 mail.identity.id0.sig_file n", "P1 mail.identity.id1.sig_file y", "P2 mail.identity.id2.sig_file n"}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        for (const auto& [k, v] : c.prefs) {
            if (!v.empty() && v[0] == '=')
                f.raw(k, v.substr(1));
            else
                f.str(k, Expand(v, f));
        }
        // Files get the content "x"; "sigdir/x" makes sigdir a folder, which the case expects to
        // count as a missing signature file.
        for (const auto& file : c.files) f.file(file, "x");
        TPrefs prefs = Load(f);
        TListaProblemi list;
        ControllaPercorsi(prefs, f.slash(), list);
        EXPECT_EQ(Tags(list), c.findings) << c.what;
    }
}

// The same loaded prefs are checked once per language. Italian is set back right after each check,
// before the rows are built and compared. id3's signature is a dangling link, and it is reported
// as a file that is not there. The "%s" and "%d" pass through the text unchanged.
TEST(ControllaPercorsi, Texts) {
    ProfileFixture f;
    f.str("mail.identity.id1.sig_file", "/old/%s/sig.txt").str("mail.identity.id1.sig_file-rel", "[ProfD]sig.txt");
    f.str("mail.identity.id2.sig_file", "/missing/%d.txt").raw("mail.identity.id2.attach_signature", "true");
    f.symlink("sig-link.txt", f / "none");  // dangling: no file there
    f.str("mail.identity.id3.sig_file", f / "sig-link.txt").raw("mail.identity.id3.attach_signature", "true");
    TPrefs prefs = Load(f);
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        ImpostaLingua(lingua);
        TListaProblemi list;
        ControllaPercorsi(prefs, f.slash(), list);
        ImpostaLingua(lnItaliano);
        V rows;
        for (const auto& p : list) rows.push_back(Row(p));
        if (lingua == lnItaliano)
            EXPECT_EQ(rows, (V{
                                "W|mail.identity.id1.sig_file|Percorso di un altro PC o di un'altra cartella (si usa "
                                "quello relativo): /old/%s/sig.txt|y",
                                "W|mail.identity.id2.sig_file|La firma usa un file che su questo PC non c'è: "
                                "/missing/%d.txt. Copialo e indicalo di nuovo nelle impostazioni dell'account.|n",
                                "W|mail.identity.id3.sig_file|La firma usa un file che su questo PC non c'è: " +
                                    f / "sig-link.txt" +
                                    ". Copialo e indicalo di nuovo nelle impostazioni dell'account.|n",
                            }));
        else
            EXPECT_EQ(rows, (V{
                                "W|mail.identity.id1.sig_file|Path from another PC or another folder (the relative "
                                "one is used): /old/%s/sig.txt|y",
                                "W|mail.identity.id2.sig_file|The signature uses a file that is not on this PC: "
                                "/missing/%d.txt. Copy it and select it again in the account settings.|n",
                                "W|mail.identity.id3.sig_file|The signature uses a file that is not on this PC: " +
                                    f / "sig-link.txt" + ". Copy it and select it again in the account settings.|n",
                            }));
    }
}

// Servers count as duplicates when type, user and host match regardless of letter case. The first
// one is kept and every later match is reported as D1, with its name as subject if it has one.
// Different types are not duplicates, "none" servers are skipped, and two rss servers with empty
// user and host still match.
TEST(ControllaDoppioni, Table) {
    struct Server {
        std::string key, type, user, host, name;
    };
    struct Case {
        const char* what;
        std::vector<Server> servers;
        V findings;
    };
    const std::vector<Case> cases = {
        {"same POP3 account in other letter case",
         {{"s1", "pop3", "bob", "pop.b.test", ""}, {"s2", "pop3", "BOB", "POP.B.test", "Bob again"}},
         {"D1 Bob again n"}},
        {"IMAP and POP3 of the same user and host",
         {{"s1", "imap", "bob", "b.test", ""}, {"s2", "pop3", "bob", "b.test", ""}}, {}},
        {"local folders are skipped",
         {{"s1", "none", "nobody", "Local Folders", ""}, {"s2", "none", "nobody", "Local Folders", ""}}, {}},
        {"every later one is reported",
         {{"s1", "imap", "a", "h", ""}, {"s2", "imap", "b", "h", ""}, {"s3", "imap", "a", "h", ""},
          {"s4", "imap", "A", "H", ""}},
         {"D1 s3 n", "D1 s4 n"}},
        {"no user, no host", {{"s1", "rss", "", "", ""}, {"s2", "rss", "", "", ""}}, {"D1 s2 n"}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        V keys;
        for (const auto& s : c.servers) {
            const std::string r = "mail.server." + s.key;
            f.str(r + ".type", s.type).str(r + ".userName", s.user).str(r + ".hostname", s.host);
            // The name is written only when given, so a server without one is reported under its
            // key.
            if (!s.name.empty()) f.str(r + ".name", s.name);
            keys.push_back(s.key);
        }
        TPrefs prefs = Load(f);
        TListaProblemi list;
        ControllaDoppioni(prefs, list, keys);
        EXPECT_EQ(Tags(list), c.findings) << c.what;
    }
}

TEST(ControllaDoppioni, Text) {
    ProfileFixture f;
    f.str("mail.server.s1.type", "pop3").str("mail.server.s1.userName", "Bob").str("mail.server.s1.hostname", "Pop.B");
    f.str("mail.server.s2.type", "pop3").str("mail.server.s2.userName", "bob").str("mail.server.s2.hostname", "pop.b");
    TPrefs prefs = Load(f);
    TListaProblemi list;
    // Both calls append to the same list, the second with English texts, so list[0] is Italian and
    // list[1] is English. Only s2 is reported, and the URL shows its own user and host.
    ControllaDoppioni(prefs, list, {"s1", "s2"});
    ImpostaLingua(lnInglese);
    ControllaDoppioni(prefs, list, {"s1", "s2"});
    ImpostaLingua(lnItaliano);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Row(list[0]), "W|s2|Account configurato più volte: pop3://bob@pop.b|n");
    EXPECT_EQ(Row(list[1]), "W|s2|Account configured more than once: pop3://bob@pop.b|n");
}
