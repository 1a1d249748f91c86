/*
 * Exercises the credential check ControllaCredenziali and the size check ControllaDimensioni
 * against throwaway profile folders built with ProfileFixture, comparing the findings each one
 * appends to a TListaProblemi. Most tests reduce every finding to a short tag with Tag, so a whole
 * expected result fits in one vector of strings. The Texts and size tests instead compare full
 * rows that also carry severity, subject and a final flag. Credenziali writes the fixture's
 * prefs.js, loads it back and runs the check, so prefs must be set on the fixture before it is
 * called. Tag matches Italian message prefixes, so every switch to English with ImpostaLingua is
 * undone before the results are tagged or asserted.
 */
#include "checks/credential_checks.h"
#include "support/profile_fixture.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;
using Prefs = std::vector<std::pair<std::string, std::string>>;  // key, string value; "=raw" written raw

// Origins a saved token must have to count toward the K8 tally. The tests expect K8 only for these
// two providers. A token whose origin differs even by one trailing character, as in the
// byte-order-mark case, does not count.
const std::string Google = "oauth://accounts.google.com";
const std::string Microsoft = "oauth://login.microsoftonline.com";

// A finding as "K6 subject 1/2": a short tag from its Italian message, the
// subject and, for the counting findings, have/need.
std::string Tag(const TProblema& p) {
    // Each entry pairs the start of an Italian message with its tag. A description that matches no
    // entry falls through to the S4 or "?" forms below, so an unexpected message still shows in
    // full in a failing comparison instead of being lost.
    const std::pair<const char*, const char*> tags[] = {
        {"Esiste logins.json ma", "K1"},      {"Esiste key4.db ma", "K2"},
        {"Nessuna credenziale", "K3"},        {"File non valido: ", "K4"},
        {"Struttura inattesa", "K5"},         {"Password salvate: ", "K6"},
        {"Password salvate per un", "K7"},    {"Accessi OAuth2 salvati: ", "K8"},
        {"Account con accesso OAuth2", "K9"}, {"Database di ricerca globale molto", "S2"},
        {"Database di ricerca globale: ", "S3"}, {"Cartella molto grande", "S1"},
    };
    for (const auto& [start, tag] : tags) {
        // rfind with position 0 can only find the text at the very start, so this is a prefix test
        // on the description.
        if (p.FDescrizione.rfind(start, 0) != 0) continue;
        std::string t = std::string(tag) + " " + p.FDove;
        const std::string d = p.FDescrizione;
        // t[1] is the digit of the two-character tag. Only K6 and K8 carry counts, and no S tag in
        // the table has a 6 or an 8.
        if (t[1] == '6' || t[1] == '8') {
            // "...: <have>, ...: <need>..."
            auto a = d.find(": ") + 2;
            // Example: "Password salvate: 0, account che le usano: 1 (se ...)". Here a points just
            // past the first ": " and b just past the second. stoll reads digits up to the first
            // non-digit, which gives "0/1".
            auto b = d.find(": ", a) + 2;
            t += " " + std::to_string(std::stoll(d.substr(a))) + "/" + std::to_string(std::stoll(d.substr(b)));
        }
        if (t[1] == '9') t += " " + d.substr(d.rfind("): ") + 3);
        return t;
    }
    // The summary of the mail-folder walk has this subject, and its whole description becomes the
    // tag, e.g. "S4 0 cartelle, 0 KB in totale".
    if (p.FDove == "Archivio messaggi") return "S4 " + p.FDescrizione;
    return "? " + p.FDescrizione;
}
V Tags(const TListaProblemi& l) {
    V v;
    for (const auto& p : l) v.push_back(Tag(p));
    return v;
}

// A value starting with '=' is written raw without the '=', so "=3" becomes a number while "1"
// stays a quoted string. The case "a method written as a string counts as 0" relies on this split.
// The empty check keeps v[0] from being read on an empty value such as the empty userName.
void SetPrefs(ProfileFixture& f, const Prefs& prefs) {
    for (const auto& [k, v] : prefs) {
        if (!v.empty() && v[0] == '=')
            f.raw(k, v.substr(1));
        else
            f.str(k, v);
    }
}

// A logins.json whose saved logins have these origins, in the mail
// program's layout.
std::string Logins(const V& hostnames) {
    std::string s = "{\"nextId\":" + std::to_string(hostnames.size() + 1) + ",\"logins\":[";
    for (std::size_t i = 0; i < hostnames.size(); ++i) {
        if (i) s += ",";
        s += "{\"id\":" + std::to_string(i + 1) + ",\"hostname\":\"" + hostnames[i] +
             "\",\"httpRealm\":\"x\",\"encryptedUsername\":\"MDo=\",\"encryptedPassword\":\"MDo=\","
             "\"timeCreated\":1700000000123,\"timesUsed\":3}";
    }
    return s + "],\"potentiallyVulnerablePasswords\":[],\"dismissedBreachAlertsByLoginGUID\":{},\"version\":3}";
}

// The prefs must be written to disk before LoadFromFile reads them back. EXPECT_TRUE only records
// a load failure, so the check still runs and its findings are returned. servers names the
// incoming server ids the check treats as configured; ids absent from it are ignored even if their
// prefs exist.
TListaProblemi Credenziali(ProfileFixture& f, const V& servers) {
    f.writePrefs();
    TPrefs prefs;
    EXPECT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
    TListaProblemi list;
    ControllaCredenziali(prefs, f.slash(), list, servers);
    return list;
}

// One IMAP account of alice that needs a password, and one Gmail account
// that signs in with OAuth2.
const Prefs TwoAccounts = {
    {"mail.server.s1.type", "imap"},         {"mail.server.s1.hostname", "imap.a.test"},
    {"mail.server.s1.userName", "alice"},    {"mail.server.s1.authMethod", "=3"},
    {"mail.server.s2.type", "imap"},         {"mail.server.s2.hostname", "imap.gmail.com"},
    {"mail.server.s2.userName", "a@gmail.com"}, {"mail.server.s2.authMethod", "=10"},
};

}  // namespace

TEST(ControllaCredenziali, WhichFilesArePresent) {
    struct Case {
        const char* what;
        void (*make)(ProfileFixture&);
        V findings;
    };
    // Only real files count as present. A folder or a dangling link with the right name is treated
    // as missing, while links to real files are followed. The empty server list keeps the
    // need/have findings out, so only the presence findings K1, K2 and K3 remain.
    const std::vector<Case> cases = {
        {"neither", [](ProfileFixture&) {}, {"K3 logins.json"}},
        {"logins.json alone", [](ProfileFixture& f) { f.file("logins.json", Logins({})); }, {"K1 key4.db"}},
        {"key4.db alone", [](ProfileFixture& f) { f.file("key4.db"); }, {"K2 logins.json"}},
        {"both", [](ProfileFixture& f) { f.file("logins.json", Logins({})), f.file("key4.db"); }, {}},
        {"a folder named key4.db",
         [](ProfileFixture& f) { f.file("logins.json", Logins({})), f.dir("key4.db"); },
         {"K1 key4.db"}},
        {"a folder named logins.json", [](ProfileFixture& f) { f.dir("logins.json"), f.file("key4.db"); },
         {"K2 logins.json"}},
        {"a dangling link named logins.json",
         [](ProfileFixture& f) { f.symlink("logins.json", f / "gone.json"); },
         {"K3 logins.json"}},
        {"links to both files",
         [](ProfileFixture& f) {
             // The comma operator joins two calls into one expression statement; both run, left to
             // right.
             f.file("real/logins.json", Logins({})), f.file("real/key4.db");
             f.symlink("logins.json", f / "real/logins.json"), f.symlink("key4.db", f / "real/key4.db");
         },
         {}},
    };
    // A fresh fixture per case keeps files from one case out of the next.
    for (const auto& c : cases) {
        ProfileFixture f;
        c.make(f);
        EXPECT_EQ(Tags(Credenziali(f, {})), c.findings) << c.what;
    }
}

TEST(ControllaCredenziali, BadDocuments) {
    // After K4 nothing else; after K5 the comparison goes on with no saved login.
    const V afterK5 = {"K5 logins.json", "K6 imap://imap.a.test 0/1", "K8 " + Google + " 0/1",
                       "K9 OAuth2 a@gmail.com"};
    // With s1's login and the Google token both saved, the only finding left is the K9 list of
    // OAuth2 users.
    const V sound = {"K9 OAuth2 a@gmail.com"};
    struct Case {
        const char* what;
        std::string text;
        V findings;
    };
    // In "byte-order mark" the leading mark is skipped and the document is read. The imap login
    // covers s1, but the token origin with a trailing "x" does not match, so Google stays at 0/1.
    // In "elements of other shapes" only the final object with a string "hostname" is read. The
    // other entries, including the one keyed "Hostname", are skipped, so s1 still has 0/1.
    const std::vector<Case> cases = {
        {"empty", "", {"K4 logins.json"}},
        {"blanks", " \n", {"K4 logins.json"}},
        {"cut short", Logins({"imap://imap.a.test"}).substr(0, 40), {"K4 logins.json"}},
        {"text after the document", Logins({}) + " x", {"K4 logins.json"}},
        {"invalid UTF-8", "{\"logins\":[{\"hostname\":\"imap://\xff\"}]}", {"K4 logins.json"}},
        {"lone surrogate", "{\"logins\":[{\"hostname\":\"\\ud800\"}]}", {"K4 logins.json"}},
        // Nesting deeper than the limit is refused like malformed text, also
        // inside a sound document; up to the limit it is read.
        {"deeply nested", std::string(200000, '[') + std::string(200000, ']'), {"K4 logins.json"}},
        {"deeply nested inside a login",
         "{\"logins\":[{\"hostname\":\"imap://imap.a.test\",\"x\":" + std::string(60000, '[') +
             std::string(60000, ']') + "}]}",
         {"K4 logins.json"}},
        {"nested one level too deep",
         std::string(LimiteAnnidamentoJSON + 1, '[') + std::string(LimiteAnnidamentoJSON + 1, ']'), {"K4 logins.json"}},
        {"nested as deep as allowed",
         std::string(LimiteAnnidamentoJSON, '[') + std::string(LimiteAnnidamentoJSON, ']'), afterK5},
        {"objects nested as deep as allowed",
         "{\"logins\":[{\"hostname\":\"imap://imap.a.test\",\"x\":" +
             [] {
                 // The outer object, the logins array and the login object take three levels. The
                 // loops from 3 to the limit add limit-3 more objects, so the deepest value sits
                 // exactly at the limit and the document is accepted.
                 std::string t;
                 for (int i = 3; i < LimiteAnnidamentoJSON; ++i) t += "{\"a\":";
                 t += "1";
                 for (int i = 3; i < LimiteAnnidamentoJSON; ++i) t += "}";
                 return t;
             }() +
             "},{\"hostname\":\"oauth://accounts.google.com\"}]}",
         sound},
        {"top level array", "[]", afterK5},
        {"top level null", "null", afterK5},
        {"no logins member", "{}", afterK5},
        {"member name in other case", "{\"Logins\":[]}", afterK5},
        {"logins not an array", "{\"logins\":{\"hostname\":\"imap://imap.a.test\"}}", afterK5},
        {"byte-order mark", "\xEF\xBB\xBF" + Logins({"imap://imap.a.test", Google + "x"}),
         {"K8 " + Google + " 0/1", "K9 OAuth2 a@gmail.com"}},  // a token counts by its exact origin
        {"elements of other shapes are passed over",
         "{\"logins\":[\"imap://imap.a.test\",7,null,[],{\"id\":8},{\"hostname\":5},{\"hostname\":null},"
         "{\"hostname\":true},{\"hostname\":[\"imap://imap.a.test\"]},{\"hostname\":{\"a\":1}},"
         "{\"Hostname\":\"imap://imap.a.test\"},{\"hostname\":\"oauth://accounts.google.com\"}]}",
         {"K6 imap://imap.a.test 0/1", "K9 OAuth2 a@gmail.com"}},
        {"a repeated member: the last value counts",
         "{\"logins\":[{\"hostname\":\"https://x\",\"hostname\":\"imap://imap.a.test\"},"
         "{\"hostname\":\"oauth://accounts.google.com\"}]}",
         sound},
    };
    // Every case shares the TwoAccounts prefs and an existing key4.db, so no presence finding
    // appears. Only the document text decides between K4, K5 and the comparison results.
    for (const auto& c : cases) {
        ProfileFixture f;
        SetPrefs(f, TwoAccounts);
        f.file("key4.db");
        f.file("logins.json", c.text);
        V tags = Tags(Credenziali(f, {"s1", "s2"}));
        // Within the credential findings the order is fixed: K6, K7, K8, K9.
        EXPECT_EQ(tags, c.findings) << c.what;
    }
}

// An unreadable logins.json yields a single K4 of error severity with some reason after the
// prefix. Like malformed text, it stops the comparison, so no K6 to K9 finding follows even though
// TwoAccounts needs a password and a token.
TEST(ControllaCredenziali, UnreadableFileGivesK4WithTheReason) {
    ProfileFixture f;
    SetPrefs(f, TwoAccounts);
    f.file("key4.db");
    MakeUnreadable(f / "logins.json");
    TListaProblemi list = Credenziali(f, {"s1", "s2"});
    // ASSERT_EQ ends the test on a size mismatch, so list[0] below is only read when exactly one
    // finding exists.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FGravita, gErrore);
    EXPECT_EQ(list[0].FDove, "logins.json");
    EXPECT_EQ(list[0].FDescrizione.rfind("File non valido: ", 0), 0u) << list[0].FDescrizione;
    EXPECT_GT(list[0].FDescrizione.size(), std::string("File non valido: ").size());
}

TEST(ControllaCredenziali, ParserMessageInBothLanguages) {
    ProfileFixture f;
    f.file("key4.db");
    // The text is cut off right after format directives, so the parser's message may quote them.
    // The check then shows whether that message passes through unchanged.
    f.file("logins.json", "{\"logins\":[%s%d");
    TListaProblemi it = Credenziali(f, {});
    ImpostaLingua(lnInglese);
    TListaProblemi en = Credenziali(f, {});
    // The language is restored before any ASSERT can return early, so a failure here cannot leave
    // later tests running in English, where Tag would match nothing.
    ImpostaLingua(lnItaliano);
    ASSERT_EQ(it.size(), 1u);
    ASSERT_EQ(en.size(), 1u);
    const std::string prefixIt = "File non valido: ", prefixEn = "Invalid file: ";
    ASSERT_EQ(it[0].FDescrizione.rfind(prefixIt, 0), 0u);
    ASSERT_EQ(en[0].FDescrizione.rfind(prefixEn, 0), 0u);
    // The parser's own words, the same in both languages and never read as a pattern.
    const std::string inner = it[0].FDescrizione.substr(prefixIt.size());
    EXPECT_EQ(en[0].FDescrizione.substr(prefixEn.size()), inner);
    // The inner text is the JSON parser's own message, identified by its "parse error" wording.
    EXPECT_NE(inner.find("parse error"), std::string::npos) << inner;
}

// Nesting too deep is our own refusal, worded in the interface language.
TEST(ControllaCredenziali, TooDeepANestingIsNamedInBothLanguages) {
    ProfileFixture f;
    f.file("key4.db");
    // One level past the limit, which BadDocuments shows is refused while exactly the limit is
    // read.
    f.file("logins.json", std::string(LimiteAnnidamentoJSON + 1, '[') + std::string(LimiteAnnidamentoJSON + 1, ']'));
    TListaProblemi it = Credenziali(f, {});
    ImpostaLingua(lnInglese);
    TListaProblemi en = Credenziali(f, {});
    ImpostaLingua(lnItaliano);
    ASSERT_EQ(it.size(), 1u);
    ASSERT_EQ(en.size(), 1u);
    const std::string n = std::to_string(LimiteAnnidamentoJSON);
    // The limit value itself is written into the message, so these texts track
    // LimiteAnnidamentoJSON if it changes.
    EXPECT_EQ(it[0].FDescrizione, "File non valido: JSON annidato oltre " + n + " livelli");
    EXPECT_EQ(en[0].FDescrizione, "Invalid file: JSON nested more than " + n + " levels");
}

TEST(ControllaCredenziali, NeedAndHave) {
    struct Case {
        const char* what;
        Prefs prefs;
        V servers;
        V saved;
        V findings;
    };
    // One IMAP server with a user and no authMethod; the "not saved" case shows this needs one
    // saved password.
    const Prefs alice = {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.a.test"},
                         {"mail.server.s1.userName", "alice"}};
    // b's entries are written after a's. A key that appears in both, such as userName or
    // authMethod, is set again after the base value, and the expected findings show the later
    // value is the one read.
    auto with = [](Prefs a, const Prefs& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"saved", alice, {"s1"}, {"imap://imap.a.test"}, {}},
        {"saved in other letter case", alice, {"s1"}, {"IMAP://Imap.A.test"}, {}},
        {"not saved", alice, {"s1"}, {}, {"K6 imap://imap.a.test 0/1"}},
        {"two accounts on one host, one login",
         with(alice, {{"mail.server.s2.type", "imap"}, {"mail.server.s2.hostname", "IMAP.a.test"},
                      {"mail.server.s2.userName", "bob"}}),
         {"s1", "s2"}, {"imap://imap.a.test"}, {"K6 imap://imap.a.test 1/2"}},
        {"two accounts on one host, two logins",
         with(alice, {{"mail.server.s2.type", "imap"}, {"mail.server.s2.hostname", "imap.a.test"},
                      {"mail.server.s2.userName", "bob"}}),
         {"s1", "s2"}, {"imap://imap.a.test", "imap://imap.a.test"}, {}},
        {"POP3 uses mailbox://",
         {{"mail.server.s1.type", "pop3"}, {"mail.server.s1.hostname", "pop.b.test"},
          {"mail.server.s1.userName", "bob"}},
         {"s1"}, {"pop3://pop.b.test"}, {"K6 mailbox://pop.b.test 0/1"}},
        {"other types need nothing",
         {{"mail.server.s1.type", "nntp"}, {"mail.server.s1.hostname", "news.test"},
          {"mail.server.s1.userName", "bob"}, {"mail.server.s2.type", "none"},
          {"mail.server.s2.userName", "nobody"}},
         {"s1", "s2"}, {}, {}},
        {"only listed servers count", alice, {}, {}, {}},
        {"empty user needs nothing", with(alice, {{"mail.server.s1.userName", ""}}), {"s1"}, {}, {}},
        {"no authentication", with(alice, {{"mail.server.s1.authMethod", "=1"}}), {"s1"}, {}, {}},
        {"Kerberos", with(alice, {{"mail.server.s1.authMethod", "=5"}}), {"s1"}, {}, {}},
        {"TLS certificate", with(alice, {{"mail.server.s1.authMethod", "=7"}}), {"s1"}, {}, {}},
        {"a method written as a string counts as 0", with(alice, {{"mail.server.s1.authMethod", "1"}}), {"s1"},
         {}, {"K6 imap://imap.a.test 0/1"}},
        {"encrypted password", with(alice, {{"mail.server.s1.authMethod", "=4"}}), {"s1"}, {},
         {"K6 imap://imap.a.test 0/1"}},
        {"IMAP saved, SMTP not",
         with(alice, {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.username", "alice"},
                      {"mail.smtpserver.smtp1.authMethod", "=3"}}),
         {"s1"}, {"imap://imap.a.test"}, {"K6 smtp://smtp.a.test 0/1"}},
        {"SMTP without authMethod needs a password",
         {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.username", "alice"}}, {}, {},
         {"K6 smtp://smtp.a.test 0/1"}},
        {"SMTP reads username with a lower-case n",
         {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.userName", "alice"}}, {}, {},
         {}},
        {"SMTP saved", {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.username", "a"}},
         {}, {"smtp://smtp.a.test"}, {}},
        {"SMTP without authentication",
         {{"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.username", "a"},
          {"mail.smtpserver.smtp1.authMethod", "=1"}},
         {}, {}, {}},
        // Keys with no id between prefix and suffix name no outgoing server.
        {"a key that is prefix and suffix at once",
         {{"mail.smtpserver.hostname", "odd.test"}, {"mail.smtpserver..username", "a"}}, {}, {}, {}},
        {"a key with an empty id",
         {{"mail.smtpserver..hostname", "odd.test"}, {"mail.smtpserver..username", "a"}}, {}, {}, {}},
        {"needed in order of first appearance",
         with(alice, {{"mail.smtpserver.smtp2.hostname", "smtp.b.test"}, {"mail.smtpserver.smtp2.username", "b"},
                      {"mail.smtpserver.smtp1.hostname", "smtp.a.test"}, {"mail.smtpserver.smtp1.username", "a"}}),
         {"s1"}, {}, {"K6 imap://imap.a.test 0/1", "K6 smtp://smtp.a.test 0/1", "K6 smtp://smtp.b.test 0/1"}},
        // Saved logins of servers that no account uses.
        {"a removed account's login",
         alice, {"s1"}, {"imap://imap.a.test", "imap://old.removed.test", "imap://OLD.removed.test"},
         {"K7 imap://old.removed.test"}},
        {"scheme in capitals is never reported", alice, {"s1"}, {"imap://imap.a.test", "IMAP://old.removed.test"},
         {}},
        {"each mail scheme", {}, {},
         {"smtp://gone.test", "mailbox://gone.test", "https://www.example.org", "oauth://accounts.google.com",
          "imap://", "news://gone.test"},
         {"K7 smtp://gone.test", "K7 mailbox://gone.test", "K7 imap://"}},
        {"a server not listed is not configured", alice, {}, {"imap://imap.a.test"}, {"K7 imap://imap.a.test"}},
        {"an outgoing server of no identity is configured",
         {{"mail.smtpserver.smtp7.hostname", "smtp.a.test"}}, {}, {"smtp://SMTP.a.test"}, {}},
        {"K6 before K7", alice, {"s1"}, {"imap://gone.test"}, {"K6 imap://imap.a.test 0/1", "K7 imap://gone.test"}},
    };
    // key4.db always exists and logins.json holds exactly the case's saved origins, so only need
    // and have decide the findings.
    for (const auto& c : cases) {
        ProfileFixture f;
        SetPrefs(f, c.prefs);
        f.file("key4.db");
        f.file("logins.json", Logins(c.saved));
        EXPECT_EQ(Tags(Credenziali(f, c.servers)), c.findings) << c.what;
    }
}

TEST(ControllaCredenziali, OAuth2) {
    struct Case {
        const char* what;
        Prefs prefs;
        V servers;
        V saved;
        V findings;
    };
    // An authMethod of 10 marks OAuth2, and the provider is chosen from the host name. Gmail and
    // googlemail hosts map to Google, and office365 maps to Microsoft. In the third case Google
    // needs two tokens and has two, since origins match without regard to case, and Microsoft
    // needs and has one, so only K9 remains. An incoming and an outgoing server with the same
    // user, compared without case, count as one account. K8 lists Google before Microsoft, and K9
    // lists users in the order met.
    const std::vector<Case> cases = {
        {"one Gmail account with its token",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.gmail.com"},
          {"mail.server.s1.userName", "Ann@gmail.com"}, {"mail.server.s1.authMethod", "=10"}},
         {"s1"}, {Google}, {"K9 OAuth2 Ann@gmail.com"}},
        {"the same user for incoming and outgoing mail is one account",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.gmail.com"},
          {"mail.server.s1.userName", "Ann@gmail.com"}, {"mail.server.s1.authMethod", "=10"},
          {"mail.smtpserver.smtp1.hostname", "smtp.gmail.com"}, {"mail.smtpserver.smtp1.username", "ann@GMAIL.com"},
          {"mail.smtpserver.smtp1.authMethod", "=10"}},
         {"s1"}, {}, {"K8 " + Google + " 0/1", "K9 OAuth2 Ann@gmail.com"}},
        {"Google first, then Microsoft; users in order met",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "outlook.office365.com"},
          {"mail.server.s1.userName", "m@outlook.com"}, {"mail.server.s1.authMethod", "=10"},
          {"mail.server.s2.type", "pop3"}, {"mail.server.s2.hostname", "pop.gmail.com"},
          {"mail.server.s2.userName", "g1@gmail.com"}, {"mail.server.s2.authMethod", "=10"},
          {"mail.server.s3.type", "imap"}, {"mail.server.s3.hostname", "imap.googlemail.com"},
          {"mail.server.s3.userName", "g2@gmail.com"}, {"mail.server.s3.authMethod", "=10"}},
         {"s1", "s2", "s3"}, {Google, "OAUTH://accounts.google.com", Microsoft},
         {"K9 OAuth2 m@outlook.com, g1@gmail.com, g2@gmail.com"}},
        {"fewer tokens than accounts",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "imap.gmail.com"},
          {"mail.server.s1.userName", "g1"}, {"mail.server.s1.authMethod", "=10"},
          {"mail.server.s2.type", "imap"}, {"mail.server.s2.hostname", "imap.gmail.com"},
          {"mail.server.s2.userName", "g2"}, {"mail.server.s2.authMethod", "=10"},
          {"mail.server.s3.type", "imap"}, {"mail.server.s3.hostname", "outlook.office365.com"},
          {"mail.server.s3.userName", "m"}, {"mail.server.s3.authMethod", "=10"}},
         {"s1", "s2", "s3"}, {Google},
         {"K8 " + Google + " 1/2", "K8 " + Microsoft + " 0/1", "K9 OAuth2 g1, g2, m"}},
        {"OAuth2 needs no password, even with an empty user; other providers get no K8",
         {{"mail.server.s1.type", "imap"}, {"mail.server.s1.hostname", "mail.example.org"},
          {"mail.server.s1.userName", ""}, {"mail.server.s1.authMethod", "=10"}},
         {"s1"}, {}, {"K9 OAuth2 "}},
        {"a local folders server with OAuth2 is passed over",
         {{"mail.server.s1.type", "none"}, {"mail.server.s1.hostname", "imap.gmail.com"},
          {"mail.server.s1.userName", "x"}, {"mail.server.s1.authMethod", "=10"}},
         {"s1"}, {}, {}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        SetPrefs(f, c.prefs);
        f.file("key4.db");
        f.file("logins.json", Logins(c.saved));
        EXPECT_EQ(Tags(Credenziali(f, c.servers)), c.findings) << c.what;
    }
}

// Rows turn each finding into severity letter, subject, description and a final flag joined by
// '|'. The first case uses two accounts and one login for an unused host.
TEST(ControllaCredenziali, Texts) {
    ProfileFixture f;
    SetPrefs(f, TwoAccounts);
    f.file("key4.db");
    // The stray login's host contains "%s", and both languages must show it verbatim in the K7
    // subject.
    f.file("logins.json", Logins({"imap://gone%s.test"}));
    const V it = {
        "W|imap://imap.a.test|Password salvate: 0, account che le usano: 1 (se non hai scelto di ricordare la "
        "password è normale)|n",
        "I|imap://gone%s.test|Password salvate per un server che non è più configurato in nessun account|y",
        "W|" + Google +
            "|Accessi OAuth2 salvati: 0, account che li usano: 1. Gli account senza token chiederanno un nuovo "
            "accesso dal browser|n",
        "I|OAuth2|Account con accesso OAuth2 (se il token non è valido serve un nuovo accesso): a@gmail.com|n",
    };
    const V en = {
        "W|imap://imap.a.test|Saved passwords: 0, accounts using them: 1 (this is normal if you did not choose to "
        "remember the password)|n",
        "I|imap://gone%s.test|Saved passwords for a server that is no longer configured in any account|y",
        "W|" + Google +
            "|Saved OAuth2 logins: 0, accounts using them: 1. Accounts without a token will ask you to sign in "
            "again in the browser|n",
        "I|OAuth2|Accounts with OAuth2 sign-in (if the token is no longer valid you need to sign in again): "
        "a@gmail.com|n",
    };
    EXPECT_EQ(Rows(Credenziali(f, {"s1", "s2"})), it);
    ImpostaLingua(lnInglese);
    V rows = Rows(Credenziali(f, {"s1", "s2"}));
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(rows, en);

    // The presence and shape findings.
    ProfileFixture g;
    // The same fixture moves through three states: empty (K3), then key4.db alone (K2), then
    // logins.json "[]" with key4.db removed. The last state gives K1 for the missing key file and
    // K5 for the top-level array.
    V presence = Rows(Credenziali(g, {}));
    g.file("key4.db");
    for (const auto& r : Rows(Credenziali(g, {}))) presence.push_back(r);
    fs::remove(g / "key4.db");
    g.file("logins.json", "[]");
    for (const auto& r : Rows(Credenziali(g, {}))) presence.push_back(r);
    EXPECT_EQ(presence, (V{
                            "I|logins.json|Nessuna credenziale salvata nel profilo|n",
                            "I|logins.json|Esiste key4.db ma non logins.json: nessuna password salvata|n",
                            "E|key4.db|Esiste logins.json ma manca key4.db: le password salvate non si possono "
                            "leggere|n",
                            "E|logins.json|Struttura inattesa: manca l'elenco \"logins\"|n",
                        }));
    // English starts from the last state above (K1 and K5). Removing logins.json leaves nothing
    // (K3), and adding key4.db gives K2, so all four texts are checked in the opposite order.
    ImpostaLingua(lnInglese);
    presence = Rows(Credenziali(g, {}));
    fs::remove(g / "logins.json");
    for (const auto& r : Rows(Credenziali(g, {}))) presence.push_back(r);
    g.file("key4.db");
    for (const auto& r : Rows(Credenziali(g, {}))) presence.push_back(r);
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(presence, (V{
                            "E|key4.db|logins.json exists but key4.db is missing: the saved passwords cannot be read|n",
                            "E|logins.json|Unexpected structure: the \"logins\" list is missing|n",
                            "I|logins.json|No credentials saved in the profile|n",
                            "I|logins.json|key4.db exists but logins.json does not: no saved passwords|n",
                        }));
}

// The check must leave both files byte for byte as they were, including the leading mark and
// trailing newline, and must leave no temporary file in the profile.
TEST(ControllaCredenziali, OnlyReadsLoginsJson) {
    ProfileFixture f;
    SetPrefs(f, TwoAccounts);
    f.file("key4.db", "key");
    const std::string text = "\xEF\xBB\xBF" + Logins({"imap://gone.test", "imap://imap.a.test"}) + "\n";
    f.file("logins.json", text);
    Credenziali(f, {"s1", "s2"});
    EXPECT_EQ(ReadBytes(f / "logins.json"), text);
    EXPECT_EQ(ReadBytes(f / "key4.db"), "key");
    EXPECT_EQ(TemporaryFiles(f.slash()), std::vector<std::string>{});
}

namespace {

TListaProblemi Dimensioni(const ProfileFixture& f) {
    TListaProblemi list;
    ControllaDimensioni(f.slash(), list);
    return list;
}

}  // namespace

// The size threshold is 1073741824 bytes: that size and above give S2, and one byte less gives S3.
// A missing database gives no finding, and the folder summary always comes last.
TEST(ControllaDimensioni, SearchDatabase) {
    struct Case {
        std::int64_t size;  // -1: no file
        V findings;
    };
    const std::vector<Case> cases = {
        {-1, {}},
        {0, {"S3 global-messages-db.sqlite"}},
        {1073741823, {"S3 global-messages-db.sqlite"}},
        {1073741824, {"S2 global-messages-db.sqlite"}},
        {5368709120, {"S2 global-messages-db.sqlite"}},
    };
    for (const auto& c : cases) {
        ProfileFixture f;
        if (c.size >= 0) WriteSparse(f / "global-messages-db.sqlite", c.size);
        V tags = Tags(Dimensioni(f));
        ASSERT_FALSE(tags.empty());
        // With no mail stores the summary still appears, with zero folders and zero size.
        EXPECT_EQ(tags.back(), "S4 0 cartelle, 0 KB in totale") << c.size;
        tags.pop_back();
        EXPECT_EQ(tags, c.findings) << c.size;
    }
    ProfileFixture f;
    WriteSparse(f / "global-messages-db.sqlite", 1073741823);
    // 1073741823 bytes shows as "1024 MB" in this message, while at 517 1048575 bytes shows as
    // "1023 KB".
    EXPECT_EQ(Row(Dimensioni(f).at(0)), "I|global-messages-db.sqlite|Database di ricerca globale: 1024 MB|n");
    WriteSparse(f / "global-messages-db.sqlite", 1073741824);
    EXPECT_EQ(Row(Dimensioni(f).at(0)),
              "W|global-messages-db.sqlite|Database di ricerca globale molto grande (1.0 GB): con molti messaggi "
              "può rallentare Thunderbird|y");
    ImpostaLingua(lnInglese);
    // list is taken now, at 1073741824 bytes in English, and compared only at 519 after the file
    // has been resized twice.
    TListaProblemi list = Dimensioni(f);
    // 1610612735 bytes is just under 1.5 GiB, and the message shows it with one decimal as "1.5
    // GB".
    WriteSparse(f / "global-messages-db.sqlite", 1610612735);
    TListaProblemi small = Dimensioni(f);  // rounded to one decimal
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(Row(small.at(0)), "W|global-messages-db.sqlite|Very large global search database (1.5 GB): with many "
                                "messages it can slow Thunderbird down|y");
    WriteSparse(f / "global-messages-db.sqlite", 1048575);
    ImpostaLingua(lnInglese);
    small = Dimensioni(f);
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(Row(small.at(0)), "I|global-messages-db.sqlite|Global search database: 1023 KB|n");
    // The size is restored to the threshold so the link checks below expect S2.
    WriteSparse(f / "global-messages-db.sqlite", 1073741824);
    EXPECT_EQ(Rows(list), (V{"W|global-messages-db.sqlite|Very large global search database (1.0 GB): with many "
                             "messages it can slow Thunderbird down|y",
                             "I|Message store|0 folders, 0 KB in total|n"}));
    // A link to the database is followed.
    fs::rename(f / "global-messages-db.sqlite", f / "db");
    f.symlink("global-messages-db.sqlite", f / "db");
    EXPECT_EQ(Tags(Dimensioni(f)).at(0), "S2 global-messages-db.sqlite");
    // With its target gone, the link is dangling and the database counts as missing, leaving only
    // the summary.
    fs::remove(f / "db");
    EXPECT_EQ(Tags(Dimensioni(f)), V{"S4 0 cartelle, 0 KB in totale"});
}

// A file is counted only when it has no extension and a regular file, or a link to one, named with
// ".msf" added sits beside it. The counted files are INBOX 3000, .Hidden 1000, Inbox 1000, Sub
// 1240, Drafts 1000 and .hidden/Inbox 1000. That makes 6 folders and 8240 bytes, shown as 8 KB.
TEST(ControllaDimensioni, MailFolders) {
    ProfileFixture f;
    f.file("ImapMail/imap.a.test/INBOX", std::string(3000, 'x'));  // counted
    f.file("ImapMail/imap.a.test/INBOX.msf");
    f.file("ImapMail/imap.a.test/Sent", std::string(2000, 'x'));  // no .msf: not counted
    f.file("ImapMail/imap.a.test/.Hidden", std::string(1000, 'x'));  // counted: the dot leads
    f.file("ImapMail/imap.a.test/.Hidden.msf");
    f.file("ImapMail/imap.a.test/..x", std::string(100000, 'x'));  // has an extension
    f.file("ImapMail/imap.a.test/..x.msf");
    f.file("Mail/Local Folders/Inbox", std::string(1000, 'x'));  // counted
    f.file("Mail/Local Folders/Inbox.msf");
    f.file("Mail/Local Folders/Archive.mbox", std::string(100000, 'x'));  // has an extension
    f.file("Mail/Local Folders/Archive.mbox.msf");
    f.file("Mail/Local Folders/Inbox.sbd/Sub", std::string(1240, 'x'));  // counted, one level down
    f.file("Mail/Local Folders/Inbox.sbd/Sub.msf");
    f.file("Mail/Local Folders/Trash", std::string(100000, 'x'));  // a folder named Trash.msf does not count
    f.dir("Mail/Local Folders/Trash.msf");
    f.file("Mail/Local Folders/Drafts", std::string(1000, 'x'));  // a link to a .msf file counts
    f.symlink("Mail/Local Folders/Drafts.msf", f / "Mail/Local Folders/Inbox.msf");
    f.file("Mail/.hidden/Inbox", std::string(1000, 'x'));  // hidden folders are walked
    f.file("Mail/.hidden/Inbox.msf");
    // Links are neither entered nor counted.
    f.file("elsewhere/Big", std::string(100000, 'x'));
    f.file("elsewhere/Big.msf");
    f.symlink("Mail/linked", f / "elsewhere");
    f.symlink("Mail/Big", f / "elsewhere/Big");
    f.file("Mail/Big.msf");
    // Outside the two stores nothing counts.
    f.file("News/Inbox", std::string(100000, 'x'));
    f.file("News/Inbox.msf");
    EXPECT_EQ(Tags(Dimensioni(f)), V{"S4 6 cartelle, 8 KB in totale"});

    // The counters start at zero because MisuraCartellePosta adds to the values it is given and
    // does not reset them.
    std::int32_t count = 0;
    std::int64_t total = 0;
    TListaProblemi list;
    // Only Local Folders is walked, including the Inbox.sbd subfolder: Inbox, Sub and Drafts.
    MisuraCartellePosta(f / "Mail/Local Folders/", list, count, total);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(total, 1000 + 1240 + 1000);
    // The walk adds to what it is given; a missing folder adds nothing.
    MisuraCartellePosta(f / "Mail/none/", list, count, total);
    // A path that names a file, not a folder, adds nothing, like the missing folder before it, and
    // neither call appends a finding.
    MisuraCartellePosta(f / "ImapMail/imap.a.test/INBOX/", list, count, total);
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(list.empty());
}

// 2147483648 bytes (2 GiB) is flagged as a very large folder and 2147483647 is not, though it is
// still counted. The sizes are written sparse, so the total of about 7 GiB needs the 64-bit total
// and not real disk space.
TEST(ControllaDimensioni, VeryLargeMailFolders) {
    ProfileFixture f;
    WriteSparse(f / "global-messages-db.sqlite", 1000);
    WriteSparse(f / "ImapMail/h/INBOX", 2147483648);
    f.file("ImapMail/h/INBOX.msf");
    WriteSparse(f / "Mail/Local Folders/Almost", 2147483647);
    f.file("Mail/Local Folders/Almost.msf");
    WriteSparse(f / "Mail/big/Huge", 3221225472);
    f.file("Mail/big/Huge.msf");
    TListaProblemi list = Dimensioni(f);
    ASSERT_EQ(list.size(), 4u);
    // 1000 bytes rounds down to "0 KB", and the database finding comes before the folder findings.
    EXPECT_EQ(Row(list[0]), "I|global-messages-db.sqlite|Database di ricerca globale: 0 KB|n");
    EXPECT_EQ(Row(list[1]), "W|" + f / "ImapMail/h/INBOX" +
                                "|Cartella molto grande (2.0 GB): conviene archiviare o compattare|n");
    // Flagged folders appear in walk order, ImapMail before Mail, each with its full path as
    // subject.
    EXPECT_EQ(Row(list[2]), "W|" + f / "Mail/big/Huge" +
                                "|Cartella molto grande (3.0 GB): conviene archiviare o compattare|n");
    // 2 GiB + (2 GiB - 1) + 3 GiB.
    EXPECT_EQ(Row(list[3]), "I|Archivio messaggi|3 cartelle, 7.0 GB in totale|n");
    ImpostaLingua(lnInglese);
    list = Dimensioni(f);
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(list[1].FDescrizione, "Very large folder (2.0 GB): consider archiving or compacting it");
    EXPECT_EQ(Row(list[3]), "I|Message store|3 folders, 7.0 GB in total|n");
}
