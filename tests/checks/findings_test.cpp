/*
 * Tests for the findings helpers: severity, fixable and count texts in both languages, sorting and
 * counting a finding list, comma-list splitting, size formatting, resolving "[ProfD]" path values,
 * file sizes, and several lookups that read a TPrefs store. Prefs-based tests write a prefs.js
 * into a TempDir and load it through TPrefs, so values go through the real prefs parser, escapes
 * included. The English guard switches the language for the rest of its scope, so a test can check
 * the default texts first and the English ones after.
 */
#include "checks/findings.h"
#include "language/translate.h"
#include "profiles/prefs.h"
#include "support/test_support.h"

#include <filesystem>
#include <optional>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// Scope guard for the text language: the constructor selects lnInglese and the destructor always
// selects lnItaliano, not the language that was active before, so later tests start from
// lnItaliano again.
struct English {
    English() { ImpostaLingua(lnInglese); }
    ~English() { ImpostaLingua(lnItaliano); }
};

// A store from "key=raw" lines, raw exactly as prefs.js writes it.
TPrefs Prefs(const TempDir& dir, std::initializer_list<std::pair<const char*, const char*>> prefs) {
    // Each raw value is pasted after the key unchanged, so callers supply the quotes themselves:
    // {"k", "\"h\""} becomes the line user_pref("k", "h");.
    std::string text;
    for (const auto& [k, v] : prefs) text += std::string("user_pref(\"") + k + "\", " + v + ");\n";
    WriteBytes(dir / "prefs.js", text);
    TPrefs p;
    // EXPECT rather than ASSERT, so a failed load is reported and the test still gets the store
    // and goes on.
    EXPECT_TRUE(p.LoadFromFile(dir / "prefs.js"));
    return p;
}

// Joins the FDove of each finding with single spaces; the separator is added only once s is
// non-empty, so there is no leading space.
std::string Ids(const TListaProblemi& l) {
    std::string s;
    for (const auto& p : l) s += (s.empty() ? "" : " ") + p.FDove;
    return s;
}

using V = std::vector<std::string>;

}  // namespace

// The texts before the guard are the default ones; "Info" and "no" are the same in both languages.
TEST(Findings, SeverityTexts) {
    EXPECT_EQ(TestoGravita(gErrore), "Errore");
    EXPECT_EQ(TestoGravita(gAvviso), "Avviso");
    EXPECT_EQ(TestoGravita(gInfo), "Info");
    EXPECT_EQ(TestoCorreggibile(true), "sì");
    EXPECT_EQ(TestoCorreggibile(false), "no");
    English en;
    EXPECT_EQ(TestoGravita(gErrore), "Error");
    EXPECT_EQ(TestoGravita(gAvviso), "Warning");
    EXPECT_EQ(TestoGravita(gInfo), "Info");
    EXPECT_EQ(TestoCorreggibile(true), "yes");
    EXPECT_EQ(TestoCorreggibile(false), "no");
}

// Sorting groups by severity and keeps insertion order inside each group: I1 E1 W1 E2 I2 W2 E1
// becomes E1 E2 E1, then W1 W2, then I1 I2. The fixable flags of the first two entries prove the
// first E1 stays ahead of E2, rather than entries being reordered within a group.
TEST(Findings, SortIsAStableRegroupBySeverity) {
    TListaProblemi l;
    OrdinaProblemi(l);
    EXPECT_TRUE(l.empty());
    AggiungiProblema(l, gInfo, "I1", "d", false);
    AggiungiProblema(l, gErrore, "E1", "d", true);
    AggiungiProblema(l, gAvviso, "W1", "d", false);
    AggiungiProblema(l, gErrore, "E2", "d", false);
    AggiungiProblema(l, gInfo, "I2", "d", false);
    AggiungiProblema(l, gAvviso, "W2", "d", true);
    AggiungiProblema(l, gErrore, "E1", "d", true);  // duplicates are kept
    OrdinaProblemi(l);
    EXPECT_EQ(Ids(l), "E1 E2 E1 W1 W2 I1 I2");
    EXPECT_TRUE(l[0].FCorreggibile);
    EXPECT_FALSE(l[1].FCorreggibile);
}

// Fixable findings are counted across all severities, so only "a" counts here. The count text does
// not inflect for one ("1 avvisi", "1 warnings").
TEST(Findings, CountsAndStatusLine) {
    TListaProblemi l;
    EXPECT_EQ(TestoConteggio(ContaProblemi(l)), "0 errori, 0 avvisi, 0 informazioni, 0 correggibili");
    AggiungiProblema(l, gErrore, "a", "", true);
    AggiungiProblema(l, gErrore, "b", "", false);
    AggiungiProblema(l, gAvviso, "c", "", false);
    for (int i = 0; i < 3; ++i) AggiungiProblema(l, gInfo, "d", "", false);
    TConteggioProblemi c = ContaProblemi(l);
    EXPECT_EQ(c.Errori, 2);
    EXPECT_EQ(c.Avvisi, 1);
    EXPECT_EQ(c.Informazioni, 3);
    EXPECT_EQ(c.Correggibili, 1);
    EXPECT_EQ(TestoConteggio(c), "2 errori, 1 avvisi, 3 informazioni, 1 correggibili");
    English en;
    EXPECT_EQ(TestoConteggio(c), "2 errors, 1 warnings, 3 info, 1 fixable");
}

// Only commas split; spaces, semicolons and quotes are not special and nothing is trimmed. An
// empty value gives no items, while n commas give n+1 items, even if all are empty.
TEST(Findings, DividiElencoTable) {
    struct Case {
        std::string value;
        V items;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a,b", {"a", "b"}},
        {"a, b", {"a", " b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {",,", {"", "", ""}},
        {" ", {" "}},
        {"\"a,b\"", {"\"a", "b\""}},
        {"a;b c", {"a;b c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(DividiElenco(c.value), c.items) << "[" << c.value << "]";
}

// Below 1 MiB the size is whole KB, truncated (2047 gives 1 KB). Up to just under 1 GiB it is
// whole MB, rounded: 1572863 bytes is just under 1.5 MiB and gives 1, and 1073741823 gives 1024 MB
// because the unit is chosen before rounding. From 1 GiB it is GB with one decimal: 1342177280 /
// 1073741824 = 1.25 gives 1.2, and 5000000000000 gives 4656.6. A negative size shows as 0 KB.
TEST(Findings, TestoDimensioneTable) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "0 KB"},
        {1023, "0 KB"},
        {1024, "1 KB"},
        {2047, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1 MB"},
        {1572863, "1 MB"},
        {1572865, "2 MB"},
        // Exact halves round to even, as printf does.
        {2621440, "2 MB"},
        {3670016, "4 MB"},
        {1342177280, "1.2 GB"},
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {1610612736, "1.5 GB"},
        {1181116006, "1.1 GB"},
        {5000000000000LL, "4656.6 GB"},
        {-1, "0 KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(TestoDimensione(c.bytes), c.text) << c.bytes;
}

// Only a literal, case-sensitive "[ProfD]" at position 0 is replaced by the folder. The folder
// ends in "/", so "[ProfD]ImapMail/x" joins straight into folder + "ImapMail/x". Every other value
// comes back unchanged.
TEST(Findings, RisolviPercorsoOnlyReplacesTheExactMarker) {
    const std::string folder = "/home/u/.thunderbird/x.default/";
    EXPECT_EQ(RisolviPercorso(folder, "[ProfD]ImapMail/imap.a.test"), folder + "ImapMail/imap.a.test");
    EXPECT_EQ(RisolviPercorso(folder, "[ProfD]"), folder);
    EXPECT_EQ(RisolviPercorso(folder, "/abs/Mail/x"), "/abs/Mail/x");
    EXPECT_EQ(RisolviPercorso(folder, "[profd]Mail/x"), "[profd]Mail/x");
    EXPECT_EQ(RisolviPercorso(folder, " [ProfD]Mail/x"), " [ProfD]Mail/x");
    EXPECT_EQ(RisolviPercorso(folder, "[ProfD"), "[ProfD");
    EXPECT_EQ(RisolviPercorso(folder, ""), "");
}

// One folder written two ways resolves to one path: "." and ".." go by the
// text alone, in relative and absolute values alike.
TEST(Findings, RisolviPercorsoResolvesDotsByTheText) {
    // Trace: "[ProfD]../../x" becomes /home/u/.thunderbird/x.default/../../x, and each ".." drops
    // one segment, giving /home/u/x. Surplus ".." stops at "/", doubled slashes collapse and a
    // trailing slash is kept. "..." and "..p" are ordinary names.
    const std::string folder = "/home/u/.thunderbird/x.default/";
    const struct {
        const char* value;
        std::string path;
    } cases[] = {
        {"[ProfD]../../x", "/home/u/x"},
        {"[ProfD]../y.default/Mail/Local Folders", "/home/u/.thunderbird/y.default/Mail/Local Folders"},
        {"[ProfD]./Mail/./p", folder + "Mail/p"},
        {"[ProfD]Mail/../Mail/p/", folder + "Mail/p/"},
        {"[ProfD]Mail//p", folder + "Mail/p"},
        {"[ProfD]../../../../../../x", "/x"},
        {"[ProfD]..", "/home/u/.thunderbird"},
        {"[ProfD]...", folder + "..."},
        {"[ProfD]Mail/..p/q..", folder + "Mail/..p/q.."},
        {"/abs/Mail/../ImapMail/h", "/abs/ImapMail/h"},
        {"/abs/./x/", "/abs/x/"},
        {"/..", "/"},
        {"/", "/"},
        // Values that are no absolute path stay as they are.
        {"Mail/../x", "Mail/../x"},
        {"../x", "../x"},
        {"[profd]../x", "[profd]../x"},
    };
    for (const auto& c : cases) EXPECT_EQ(RisolviPercorso(folder, c.value), c.path) << c.value;
}

// -1 means no size: a dangling link, a missing file and a path below a regular file all give it,
// while an empty file gives a real 0. A link reports the size of its target.
TEST(Findings, DimensioneFileFollowsLinks) {
    TempDir dir;
    WriteBytes(dir / "five", "12345");
    WriteBytes(dir / "empty", "");
    std::filesystem::create_symlink(dir / "five", dir / "link");
    std::filesystem::create_symlink(dir / "none", dir / "dangling");
    EXPECT_EQ(DimensioneFile(dir / "five"), 5);
    EXPECT_EQ(DimensioneFile(dir / "empty"), 0);
    EXPECT_EQ(DimensioneFile(dir / "link"), 5);
    EXPECT_EQ(DimensioneFile(dir / "dangling"), -1);
    EXPECT_EQ(DimensioneFile(dir / "missing"), -1);
    EXPECT_EQ(DimensioneFile(dir / "five/below"), -1);
}

TEST(Findings, NomeServer) {
    TempDir dir;
    TPrefs p = Prefs(dir, {{"mail.server.server1.name", "\"Alice \\u00e9\""},
                           {"mail.server.server2.name", "\"\""},
                           {"mail.server.server3.hostname", "\"h\""}});
    EXPECT_EQ(NomeServer(p, "server1"), "Alice \xC3\xA9");
    EXPECT_EQ(NomeServer(p, "server2"), "server2");
    EXPECT_EQ(NomeServer(p, "server3"), "server3");
}

// Only the exact type "imap" maps to ImapMail; "IMAP", "rss", "none" and a missing type all map to
// Mail. A missing or empty host gives no folder. Host names that only start with dots are
// accepted.
TEST(Findings, CartellaAttesaTable) {
    TempDir dir;
    struct Case {
        const char* type;  // nullptr: no pref
        const char* host;
        std::string relative;
    };
    const std::vector<Case> cases = {
        {"imap", "imap.a.test", "[ProfD]ImapMail/imap.a.test"},
        {"pop3", "pop.b.test", "[ProfD]Mail/pop.b.test"},
        {"none", "Local Folders", "[ProfD]Mail/Local Folders"},
        {"IMAP", "imap.a.test", "[ProfD]Mail/imap.a.test"},
        {nullptr, "x.test", "[ProfD]Mail/x.test"},
        {"rss", "Feeds", "[ProfD]Mail/Feeds"},
        {"imap", "..x", "[ProfD]ImapMail/..x"},
        {"imap", ".hidden", "[ProfD]ImapMail/.hidden"},
        {"imap", "", ""},
        {"imap", nullptr, ""},
        // Host names that would lead out of the mail store have no folder.
        {"imap", "..", ""},
        {"imap", ".", ""},
        {"imap", "../../etc", ""},
        {"pop3", "a/b", ""},
        {"imap", "/abs", ""},
    };
    std::string text;
    // Server s<i> gets a pref only for each field that is not nullptr; QuoteJs turns the text into
    // a quoted value.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string k = "mail.server.s" + std::to_string(i);
        if (cases[i].type) text += "user_pref(\"" + k + ".type\", " + QuoteJs(cases[i].type) + ");\n";
        if (cases[i].host) text += "user_pref(\"" + k + ".hostname\", " + QuoteJs(cases[i].host) + ");\n";
    }
    // A NUL byte written as an escape would cut the path short.
    text += "user_pref(\"mail.server.nul.type\", \"imap\");\n";
    text += "user_pref(\"mail.server.nul.hostname\", \"..\\u0000x\");\n";
    WriteBytes(dir / "prefs.js", text);
    TPrefs p;
    ASSERT_TRUE(p.LoadFromFile(dir / "prefs.js"));
    // Both folder spellings are run, with and without the trailing slash. The expected path is
    // always "/p/x.default/" plus rel minus its 7-character "[ProfD]" prefix, so the join must
    // yield exactly one slash either way. rel starts as "stale" to prove it is overwritten, and
    // cleared on failure.
    for (const std::string folder : {"/p/x.default/", "/p/x.default"}) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            std::string rel = "stale";
            std::string path = CartellaAttesa(p, folder, "s" + std::to_string(i), rel);
            EXPECT_EQ(rel, cases[i].relative) << i;
            EXPECT_EQ(path, rel.empty() ? "" : "/p/x.default/" + rel.substr(7)) << i;
        }
        std::string rel = "stale";
        EXPECT_EQ(CartellaAttesa(p, folder, "nul", rel), "");
        EXPECT_EQ(rel, "");
    }
}

// A single trailing slash is ignored, a doubled one is not, and case matters; "/" equals "". The
// sandbox allowance is one-way: the second path may be the first with ".var/app/<id>/" inserted
// after the home part, as in "/h/y" against "/h/.var/app/id/y". The reverse order is not accepted,
// and neither is a tail that is empty or names another entry.
TEST(Findings, StessoPercorsoTable) {
    struct Case {
        const char *a, *b;
        bool same;
    };
    const std::vector<Case> cases = {
        {"/p/x/", "/p/x", true},
        {"/p/x", "/p/x/", true},
        {"/p/x//", "/p/x", false},
        {"/p/x", "/p/X", false},
        {"", "", true},
        {"/", "", true},
        {"/home/u/.thunderbird/x.default", "/home/u/.var/app/eu.betterbird.Betterbird/.thunderbird/x.default", true},
        {"/home/u/.thunderbird/x.default/", "/home/u/.var/app/eu.betterbird.Betterbird/.thunderbird/x.default/",
         true},
        {"/home/u/.var/app/eu.betterbird.Betterbird/.thunderbird/x.default", "/home/u/.thunderbird/x.default", false},
        {"/h/.var/app/id/y", "/h/y", false},
        {"/h/y", "/h/.var/app/id/y", true},
        {"/h/y", "/h/.var/app/id", false},
        {"/h/y", "/h/.var/app/id/", false},
        {"/h/y", "/h/.var/app/id/z", false},
        {"/h/", "/h/.var/app/id/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(StessoPercorso(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// The twin is the "-rel" key without that suffix. It is superseded when its absolute value points
// somewhere other than the resolved relative value: id1's /old/pc/sig.txt differs from the folder
// + sig/sig.txt. id2 matches, so it is not superseded, and id3 has no twin pref; both still report
// the twin name. A relative value without "[ProfD]", a key without "-rel", an absent key and the
// directory key all give false and an empty twin.
TEST(Findings, PercorsoAssolutoSuperatoTable) {
    TempDir dir;
    const std::string folder = "/home/u/.thunderbird/x.default/";
    TPrefs p = Prefs(dir, {
                              {"mail.identity.id1.sig_file", "\"/old/pc/sig.txt\""},
                              {"mail.identity.id1.sig_file-rel", "\"[ProfD]sig/sig.txt\""},
                              {"mail.identity.id2.sig_file", "\"/home/u/.thunderbird/x.default/sig/b.txt\""},
                              {"mail.identity.id2.sig_file-rel", "\"[ProfD]sig/b.txt\""},
                              {"mail.identity.id3.sig_file-rel", "\"[ProfD]sig/c.txt\""},
                              {"mail.identity.id4.sig_file", "\"/x\""},
                              {"mail.identity.id4.sig_file-rel", "\"sig/d.txt\""},
                              {"mail.server.server1.directory", "\"/old/ImapMail/h\""},
                              {"mail.server.server1.directory-rel", "\"[ProfD]ImapMail/h\""},
                              {"mail.server.server1.newsrc.file", "\"/old/news.rc\""},
                              {"mail.server.server1.newsrc.file-rel", "\"[ProfD]News/news.rc\""},
                              {"mail.root.imap", "\"/old/ImapMail\""},
                              {"mail.root.imap-rel", "\"[ProfD]ImapMail\""},
                              {"mail.root.none", "\"/home/u/.var/app/org.mozilla.thunderbird/.thunderbird/x.default/Mail\""},
                              {"mail.root.none-rel", "\"[ProfD]Mail\""},
                              {"mail.identity.id5.sig_file", "\"/old\""},
                          });
    struct Case {
        const char* key;
        bool superseded;
        const char* twin;
    };
    const std::vector<Case> cases = {
        {"mail.identity.id1.sig_file-rel", true, "mail.identity.id1.sig_file"},
        {"mail.identity.id2.sig_file-rel", false, "mail.identity.id2.sig_file"},
        {"mail.identity.id3.sig_file-rel", false, "mail.identity.id3.sig_file"},
        {"mail.identity.id4.sig_file-rel", false, ""},
        {"mail.server.server1.directory-rel", false, ""},
        {"mail.server.server1.newsrc.file-rel", true, "mail.server.server1.newsrc.file"},
        {"mail.root.imap-rel", true, "mail.root.imap"},
        // The Flatpak allowance is for the profile's own path only: an absolute
        // path inside a sandbox does not match a profile outside it.
        {"mail.root.none-rel", true, "mail.root.none"},
        {"mail.identity.id5.sig_file", false, ""},
        {"mail.identity.id9.sig_file-rel", false, ""},
        {"-rel", false, ""},
    };
    for (const auto& c : cases) {
        std::string twin = "stale";
        EXPECT_EQ(PercorsoAssolutoSuperato(p, folder, c.key, twin), c.superseded) << c.key;
        EXPECT_EQ(twin, c.twin) << c.key;
        // The verdict must not depend on the folder's trailing slash.
        EXPECT_EQ(PercorsoAssolutoSuperato(p, "/home/u/.thunderbird/x.default", c.key, twin), c.superseded) << c.key;
    }
    // The same profile seen from inside the Betterbird sandbox.
    const std::string sandboxed = "/home/u/.var/app/eu.betterbird.Betterbird/.thunderbird/x.default/";
    std::string twin;
    // id2's absolute value lies outside the sandbox, yet it still matches the sandboxed resolved
    // path, by the one-way allowance.
    EXPECT_FALSE(PercorsoAssolutoSuperato(p, sandboxed, "mail.identity.id2.sig_file-rel", twin));
    EXPECT_TRUE(PercorsoAssolutoSuperato(p, sandboxed, "mail.identity.id1.sig_file-rel", twin));
}

TEST(Findings, IndirizziServer) {
    TempDir dir;
    TPrefs p = Prefs(dir, {
                              {"mail.server.server1.type", "\"imap\""},
                              {"mail.server.server1.hostname", "\"imap.a.test\""},
                              {"mail.server.server2.type", "\"imap\""},
                              {"mail.server.server2.hostname", "\"IMAP.A.test\""},
                              {"mail.server.server3.type", "\"pop3\""},
                              {"mail.server.server3.hostname", "\"pop.b.test\""},
                              {"mail.server.server4.type", "\"none\""},
                              {"mail.server.server4.hostname", "\"Local Folders\""},
                              {"mail.server.server5.type", "\"imap\""},
                              {"mail.smtpserver.smtp2.hostname", "\"smtp.b.test\""},
                              {"mail.smtpserver.smtp10.hostname", "\"smtp.c.test\""},
                              {"mail.smtpserver.smtp1.hostname", "\"SMTP.b.test\""},
                              {"mail.smtpserver.smtp1.username", "\"alice\""},
                          });
    V list = {"stale"};
    IndirizziServer(p, {"server3", "server1", "server2", "server4", "server5", "missing"}, list);
    EXPECT_EQ(list, (V{"mailbox://pop.b.test", "imap://imap.a.test", "imap://", "smtp://SMTP.b.test",
                       "smtp://smtp.c.test"}));
}

// Host matching ignores case. A host that fits both families, outlook.google.example, gets origin
// 0. Unknown or empty hosts get "".
TEST(Findings, OAuthOrigins) {
    EXPECT_EQ(OrigineOAuth("imap.GMAIL.com"), OriginiOAuth[0]);
    EXPECT_EQ(OrigineOAuth("smtp.googlemail.com"), OriginiOAuth[0]);
    EXPECT_EQ(OrigineOAuth("smtp.office365.com"), OriginiOAuth[1]);
    EXPECT_EQ(OrigineOAuth("outlook.office365.com"), OriginiOAuth[1]);
    EXPECT_EQ(OrigineOAuth("pop3.HotMail.com"), OriginiOAuth[1]);
    EXPECT_EQ(OrigineOAuth("outlook.google.example"), OriginiOAuth[0]);
    EXPECT_EQ(OrigineOAuth("mail.example.org"), "");
    EXPECT_EQ(OrigineOAuth(""), "");
    EXPECT_EQ(std::string(OriginiOAuth[0]).rfind("oauth://", 0), 0u);
    EXPECT_EQ(std::string(OriginiOAuth[1]).rfind("oauth://", 0), 0u);

    // A key is the origin, "|" and the user in lower case. Keys are unique, so the second login of
    // the first family is dropped and the first user spelling is kept in users, which runs
    // parallel to keys. The same user on the other family is a new key, and a host with no origin
    // gives "|bob".
    V keys, users;
    AggiungiAccessoOAuth("imap.gmail.com", "Alice@Gmail.com", keys, users);
    AggiungiAccessoOAuth("smtp.gmail.com", "alice@gmail.com", keys, users);
    AggiungiAccessoOAuth("outlook.office365.com", "alice@gmail.com", keys, users);
    AggiungiAccessoOAuth("mail.example.org", "Bob", keys, users);
    EXPECT_EQ(keys, (V{std::string(OriginiOAuth[0]) + "|alice@gmail.com",
                       std::string(OriginiOAuth[1]) + "|alice@gmail.com", "|bob"}));
    EXPECT_EQ(users, (V{"Alice@Gmail.com", "alice@gmail.com", "Bob"}));
}

// The key must be exactly "mail.smtpserver.", a non-empty id and ".hostname", with case
// significant; the id may contain dots, as in "a.b". On failure the id is cleared to "".
TEST(Findings, IdServerSmtpNeedsAnId) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"mail.smtpserver.smtp1.hostname", "smtp1"},
        {"mail.smtpserver.a.b.hostname", "a.b"},
        {"mail.smtpserver.x.hostname", "x"},
        {"mail.smtpserver..hostname", std::nullopt},
        {"mail.smtpserver.hostname", std::nullopt},
        {"mail.smtpserver.smtp1.username", std::nullopt},
        {"mail.smtpserver.smtp1.Hostname", std::nullopt},
        {"Mail.smtpserver.smtp1.hostname", std::nullopt},
        {"mail.smtpservers", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        std::string id = "stale";
        const bool found = IdServerSmtp(key, id);
        // The id is compared only when found; otherwise the result must be nullopt.
        EXPECT_EQ(found ? std::optional<std::string>(id) : std::nullopt, expected) << key;
        if (!found) {
            EXPECT_EQ(id, "") << key;
        }
    }
}
