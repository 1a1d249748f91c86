/*
 * Tests the planning half of the profile repair. PreparaCorrezioni reads a profile folder and
 * fills a TCorrezioni plan without writing anything. The tests also cover the plan type itself and
 * the helpers UnisciElenco and CaricaJSON. Healthy builds a sound profile through ProfileFixture,
 * and each test then breaks or enlarges one part and checks the plan's lists: change lines, items
 * to fix by hand, keys to set or remove, saved-login hosts to drop and the search-database move.
 * Language switches through ImpostaLingua, and the fixture restores Italian afterwards. One test
 * also applies a plan with ApplicaCorrezioni.
 */
#include "checks/check_driver.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// The Italian change line for moving the search database, shared by two tests, so its wording must
// match the translation exactly.
const char* const LineaDb =
    "global-messages-db.sqlite: spostato nella cartella di backup (Thunderbird ricostruisce l'indice di ricerca)";

// A sound profile: one IMAP account with its identity and outgoing server,
// and the local folders.
void Healthy(ProfileFixture& p) {
    p.str("mail.accountmanager.accounts", "account1,account2");
    p.str("mail.accountmanager.defaultaccount", "account1");
    p.str("mail.account.account1.server", "server1");
    p.str("mail.account.account1.identities", "id1");
    p.str("mail.account.account2.server", "server2");
    p.str("mail.server.server1.type", "imap");
    p.str("mail.server.server1.hostname", "imap.a.test");
    p.str("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test");
    p.str("mail.server.server2.type", "none");
    p.str("mail.server.server2.hostname", "Local Folders");
    p.str("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
    p.str("mail.identity.id1.smtpServer", "smtp1");
    p.str("mail.smtpserver.smtp1.hostname", "smtp.a.test");
    p.str("mail.smtp.defaultserver", "smtp1");
    p.str("mail.smtpservers", "smtp1");
    p.writePrefs();
    p.file(".parentlock");
    p.file("ImapMail/imap.a.test/INBOX", "From a\n");
    p.file("ImapMail/imap.a.test/INBOX.msf");
    p.file("Mail/Local Folders/Inbox", "From b\n");
    p.file("key4.db", "k");
    // The saved login's host is server1's hostname with the imap scheme, so no password removal is
    // planned for it.
    p.file("logins.json", R"({"logins":[{"hostname":"imap://imap.a.test"}]})");
}

// Checks every list and the move flag, which makes it stricter than NienteDaFare: that one ignores
// change lines and hand items, as the TCorrezioni test below shows.
bool Empty(const TCorrezioni& c) {
    return c.FModifiche.empty() && c.FDaSistemareAMano.empty() && c.FDaImpostare.empty() &&
           c.FDaTogliere.empty() && c.FPasswordDaTogliere.empty() && !c.FSpostaDbRicerca;
}

class RepairPlan : public ::testing::Test {
protected:
    // Several tests switch to English, and putting Italian back keeps the tests that expect
    // Italian texts independent of run order.
    void TearDown() override { ImpostaLingua(lnItaliano); }
    ProfileFixture p;
};

}  // namespace

TEST_F(RepairPlan, HealthyProfileNeedsNothing) {
    Healthy(p);
    // 5000 bytes is far below the 1 GiB size at which the search database is moved.
    WriteSparse(p / "global-messages-db.sqlite", 5000);
    TCorrezioni plan;
    // Preset to a non-empty value to show that a successful plan clears the error.
    std::string error = "stale";
    EXPECT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(Empty(plan));
    EXPECT_TRUE(plan.NienteDaFare());
    // The check agrees: nothing repairable.
    TListaProblemi findings;
    ControllaProfilo(p.folder(), findings);
    // Cross-check against ControllaProfilo: a healthy profile must give no finding marked
    // repairable, matching the empty plan.
    for (const auto& f : findings) EXPECT_FALSE(f.FCorreggibile) << f.FDove << ": " << f.FDescrizione;
}

TEST_F(RepairPlan, SearchDatabaseFromOneGibibyte) {
    Healthy(p);
    // The sizes straddle 1073741824 (2^30). 1073741823 is one byte short and plans nothing, while
    // exactly 1073741824 and 3000000000 both plan the move.
    for (std::int64_t size : {1073741823LL, 1073741824LL, 3000000000LL}) {
        WriteSparse(p / "global-messages-db.sqlite", size);
        TCorrezioni plan;
        std::string error;
        // Passing the folder with a trailing slash must plan the same as passing it without one.
        ASSERT_TRUE(PreparaCorrezioni(p.slash(), plan, error));
        const bool moved = size >= 1073741824LL;
        EXPECT_EQ(plan.FSpostaDbRicerca, moved) << size;
        EXPECT_EQ(plan.FModifiche, moved ? V{LineaDb} : V{}) << size;
        EXPECT_EQ(plan.NienteDaFare(), !moved) << size;
    }
    // The same profile planned again after the switch gives the English line, so the text is
    // chosen when planning runs.
    ImpostaLingua(lnInglese);
    TCorrezioni plan;
    std::string error;
    ASSERT_TRUE(PreparaCorrezioni(p.slash(), plan, error));
    EXPECT_EQ(plan.FModifiche,
              V{"global-messages-db.sqlite: moved to the backup folder (Thunderbird rebuilds the search index)"});
}

TEST_F(RepairPlan, DatabaseReachedThroughALinkCounts) {
    Healthy(p);
    WriteSparse(p / "big.sqlite", 1073741824LL);
    // The database name is a symbolic link to a 1 GiB file, and the target's size is what decides
    // the move.
    p.symlink("global-messages-db.sqlite", "big.sqlite");
    TCorrezioni plan;
    std::string error;
    ASSERT_TRUE(PreparaCorrezioni(p.slash(), plan, error));
    EXPECT_TRUE(plan.FSpostaDbRicerca);
}

TEST_F(RepairPlan, PlanningWritesNothing) {
    Healthy(p);
    WriteSparse(p / "global-messages-db.sqlite", 1073741824LL);
    // A write-ahead file beside the database and a changed file mode widen what the snapshot
    // compares, and planning must leave both untouched.
    p.file("global-messages-db.sqlite-wal", "wal");
    ::chmod((p / "logins.json").c_str(), 0600);
    const auto before = TreeSnapshot(p.folder());
    TCorrezioni plan;
    std::string error;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_TRUE(plan.FSpostaDbRicerca);
    EXPECT_EQ(TreeSnapshot(p.folder()), before);
}

TEST_F(RepairPlan, MissingPrefsOrFolder) {
    WriteSparse(p / "global-messages-db.sqlite", 1073741824LL);
    // The folder without prefs.js, the same folder with a trailing slash, and a folder that does
    // not exist all fail with the same message. The plan stays empty even though a large search
    // database is present.
    for (const std::string& folder : {p.folder(), p.slash(), p / "nothing-here"}) {
        TCorrezioni plan;
        std::string error;
        EXPECT_FALSE(PreparaCorrezioni(folder, plan, error));
        EXPECT_EQ(error, "File prefs.js mancante o illeggibile");
        EXPECT_TRUE(Empty(plan));
    }
    ImpostaLingua(lnInglese);
    TCorrezioni plan;
    std::string error;
    EXPECT_FALSE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_EQ(error, "prefs.js file missing or unreadable");
}

TEST_F(RepairPlan, UnreadablePrefsRaises) {
    // An unreadable prefs.js throws EErroreFile instead of returning false, which keeps it apart
    // from a missing one.
    MakeUnreadable(p / "prefs.js");
    TCorrezioni plan;
    std::string error;
    EXPECT_THROW(PreparaCorrezioni(p.folder(), plan, error), EErroreFile);
    p.dir("other");
    // A directory named prefs.js counts as unreadable too and also throws.
    p.dir("other/prefs.js");
    EXPECT_THROW(PreparaCorrezioni(p / "other", plan, error), EErroreFile);
}

TEST(TCorrezioni, NothingToDoCountsOnlyWhatWouldBeWritten) {
    TCorrezioni hand;
    hand.FModifiche = {"a change line"};
    hand.FDaSistemareAMano = {"x", "y"};
    // Change lines and hand items alone write nothing, so the plan still counts as nothing to do.
    // Each of the four plans below carries exactly one kind of write.
    EXPECT_TRUE(hand.NienteDaFare());
    TCorrezioni a, b, c, d;
    a.Imposta("k", "1");
    b.FDaTogliere = {"k"};
    c.FPasswordDaTogliere = {"imap://x"};
    d.FSpostaDbRicerca = true;
    for (const TCorrezioni* t : {&a, &b, &c, &d}) EXPECT_FALSE(t->NienteDaFare());
}

TEST(TCorrezioni, SettingAKeyAgainReplacesItsValueInPlace) {
    TCorrezioni c;
    c.Imposta("mail.accountmanager.accounts", "\"a,b\"");
    c.Imposta("mail.identity.id1.smtpServer", "\"smtp1\"");
    // Keys are compared without regard to letter case. This call replaces the first entry's value
    // in place, keeping its position and its first spelling.
    c.Imposta("MAIL.accountmanager.Accounts", "\"a\"");
    const TImpostazioni expected = {{"mail.accountmanager.accounts", "\"a\""},
                                    {"mail.identity.id1.smtpServer", "\"smtp1\""}};
    EXPECT_EQ(c.FDaImpostare, expected);
    ASSERT_NE(c.ValoreImpostato("Mail.Identity.ID1.smtpserver"), nullptr);
    EXPECT_EQ(*c.ValoreImpostato("Mail.Identity.ID1.smtpserver"), "\"smtp1\"");
    // A key that was never set gives nullptr rather than an empty value.
    EXPECT_EQ(c.ValoreImpostato("mail.identity.id2.smtpServer"), nullptr);
}

TEST(UnisciElenco, JoinsWithCommasOnly) {
    EXPECT_EQ(UnisciElenco({}), "");
    EXPECT_EQ(UnisciElenco({"a"}), "a");
    EXPECT_EQ(UnisciElenco({"account1", "account2", "account3"}), "account1,account2,account3");
    // Items are neither trimmed nor skipped when empty: "" and " b" join to ", b".
    EXPECT_EQ(UnisciElenco({"", " b"}), ", b");
}

TEST(CaricaJSON, ReadsOrderedAndRaisesOnEveryFailure) {
    TempDir dir;
    // The leading byte order mark is dropped, key order stays as written ("z" before "a"), and an
    // integer too large for a signed 64-bit value survives. The escaped character comes back as
    // raw UTF-8 bytes in dump.
    WriteBytes(dir / "a.json", "\xEF\xBB\xBF{\"z\":1,\"a\":[1700000000123,12345678901234567890],\"m\":\"caf\\u00e9\"}");
    const auto doc = CaricaJSON(dir / "a.json");
    EXPECT_EQ(doc.dump(), "{\"z\":1,\"a\":[1700000000123,12345678901234567890],\"m\":\"caf\xC3\xA9\"}");

    // File-level failures (missing, a directory, unreadable) raise EErroreFile, while malformed
    // content raises the JSON library's exception.
    EXPECT_THROW(CaricaJSON(dir / "missing.json"), EErroreFile);
    MakeDir(dir / "folder.json");
    EXPECT_THROW(CaricaJSON(dir / "folder.json"), EErroreFile);
    MakeUnreadable(dir / "unreadable.json");
    EXPECT_THROW(CaricaJSON(dir / "unreadable.json"), EErroreFile);
    // Empty text, an unclosed object, a broken array, an unpaired surrogate escape and an invalid
    // byte must each throw.
    for (const char* bad : {"", "{", "{\"logins\":[}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\xff\"}"}) {
        WriteBytes(dir / "bad.json", bad);
        EXPECT_THROW(CaricaJSON(dir / "bad.json"), nlohmann::json::exception) << bad;
    }
}

TEST(CaricaJSON, RefusesNestingDeeperThanTheLimit) {
    TempDir dir;
    // Builds a value nested `levels` deep, alternating arrays and one-key objects. For example,
    // nested(3) gives [{"a":[1]}]. The compact dump reproduces the input exactly.
    auto nested = [](int levels) {
        std::string t;
        for (int i = 0; i < levels; ++i) t += i % 2 ? "{\"a\":" : "[";
        t += "1";
        for (int i = levels; i-- > 0;) t += i % 2 ? "}" : "]";
        return t;
    };
    WriteBytes(dir / "limit.json", nested(LimiteAnnidamentoJSON));
    EXPECT_EQ(CaricaJSON(dir / "limit.json").dump(), nested(LimiteAnnidamentoJSON));
    // One level over the limit, and an extreme 100000 levels, both raise EErroreFile rather than a
    // JSON exception.
    for (int levels : {LimiteAnnidamentoJSON + 1, 100000}) {
        WriteBytes(dir / "deep.json", nested(levels));
        EXPECT_THROW(CaricaJSON(dir / "deep.json"), EErroreFile) << levels;
    }
    // Only open arrays and objects count, not their number.
    std::string wide = "[";
    // 10000 two-level elements plus one {} give 10001 top-level items. The depth never passes 3,
    // however many siblings there are.
    for (int i = 0; i < 10000; ++i) wide += "[[]],";
    wide += "{}]";
    WriteBytes(dir / "wide.json", wide);
    EXPECT_EQ(CaricaJSON(dir / "wide.json").size(), 10001u);
}

// A logins.json that nests deeper than the limit is left alone as an
// unreadable one is: the repair plans nothing for it, applies the rest and
// never writes the file back.
TEST_F(RepairPlan, DeeplyNestedLoginsAreNeverWrittenBack) {
    Healthy(p);
    p.str("mail.accountmanager.defaultaccount", "gone");
    p.writePrefs();
    // 60000 nested brackets put the file over the depth limit. Read normally, its old.removed.test
    // login would be planned for removal.
    const std::string logins = R"({"logins":[{"hostname":"imap://old.removed.test","x":)" +
                               std::string(60000, '[') + std::string(60000, ']') + "}]}";
    p.file("logins.json", logins);
    TCorrezioni plan;
    std::string error, backup;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_EQ(plan.FPasswordDaTogliere, V{});
    // The broken default account is still planned and repaired even though logins.json is skipped.
    EXPECT_EQ(plan.FModifiche, V{"Account predefinito: da gone a account1 (server1)"});
    ASSERT_TRUE(ApplicaCorrezioni(p.folder(), plan, backup, error)) << error;
    // logins.json must come back byte for byte, while the backup folder, whose path already ends
    // in a separator, gets its modifiche.txt.
    EXPECT_EQ(ReadBytes(p / "logins.json"), logins);
    EXPECT_TRUE(Exists(backup + "modifiche.txt"));
}

// Every planning step over the realistic base profile: the change lines come
// out grouped by step, in Italian and in English, and planning writes nothing.
TEST_F(RepairPlan, WholePlanInItsOrder) {
    p.base();
    p.file("key4.db", "key");
    // Two spellings of old.removed.test are merged into one host, reported as 2 passwords and
    // listed in lower case.
    p.file("logins.json", R"({"logins":[{"hostname":"imap://old.removed.test"},{"hostname":"imap://imap.a.test"},)"
                          R"({"hostname":"imap://Old.Removed.test"},{"hostname":"smtp://smtp.a.test"}]})");
    // The snapshot is taken before the large database exists, so this first run checks only that
    // planning writes nothing.
    const auto before = TreeSnapshot(p.folder());
    TCorrezioni plan;
    std::string error;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_EQ(TreeSnapshot(p.folder()), before);

    WriteSparse(p / "global-messages-db.sqlite", 1073741824LL);
    for (TLingua language : {lnItaliano, lnInglese}) {
        ImpostaLingua(language);
        TCorrezioni plan;
        ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
        // The expected order is account list, default account, identity SMTP, server paths,
        // identity file paths, saved passwords and then the database, in both languages.
        const V italian = {
            "account4: tolto dall'elenco account (non ha un server)",
            "account5: tolto dall'elenco account (il server server5 non è definito)",
            "account1: tolto dall'elenco account (ripetuto)",
            "Account predefinito: da account9 a account1 (server1)",
            "Identità id2: SMTP da smtp9 (inesistente) a smtp1 (smtp.a.test)",
            "server1: tolto il percorso assoluto superato (resta [ProfD]ImapMail/imap.a.test)",
            "mail.identity.id1.sig_file: tolto il percorso del vecchio PC (resta [ProfD]sig/sig.txt)",
            "imap://old.removed.test: tolte 2 password salvate (server non più configurato)",
            LineaDb,
        };
        const V english = {
            "account4: removed from the account list (it has no server)",
            "account5: removed from the account list (server server5 is not defined)",
            "account1: removed from the account list (listed twice)",
            "Default account: from account9 to account1 (server1)",
            "Identity id2: SMTP from smtp9 (missing) to smtp1 (smtp.a.test)",
            "server1: removed the outdated absolute path ([ProfD]ImapMail/imap.a.test remains)",
            "mail.identity.id1.sig_file: removed the old PC's path ([ProfD]sig/sig.txt remains)",
            "imap://old.removed.test: removed 2 saved passwords (server no longer configured)",
            "global-messages-db.sqlite: moved to the backup folder (Thunderbird rebuilds the search index)",
        };
        EXPECT_EQ(plan.FModifiche, language == lnItaliano ? italian : english);
        // The hand item quotes the profile path with a trailing slash, taken from p.slash().
        EXPECT_EQ(plan.FDaSistemareAMano,
                  V{language == lnItaliano
                        ? "bob@pop.b.test: la cartella /nowhere/Mail/pop.b.test non esiste e nel profilo non c'è " +
                              p.slash() + "Mail/pop.b.test. Copia lì i messaggi oppure indica la cartella da Thunderbird."
                        : "bob@pop.b.test: the folder /nowhere/Mail/pop.b.test does not exist and the profile does not contain " +
                              p.slash() + "Mail/pop.b.test. Copy the messages there or select the folder in Thunderbird."});
        // Values are stored with their quotes, the way they are written into prefs.js.
        EXPECT_EQ(plan.FDaImpostare, (TImpostazioni{{"mail.accountmanager.accounts", "\"account1,account2,account3\""},
                                                    {"mail.accountmanager.defaultaccount", "\"account1\""},
                                                    {"mail.identity.id2.smtpServer", "\"smtp1\""}}));
        EXPECT_EQ(plan.FDaTogliere, (V{"mail.server.server1.directory", "mail.identity.id1.sig_file"}));
        EXPECT_EQ(plan.FPasswordDaTogliere, V{"imap://old.removed.test"});
        EXPECT_TRUE(plan.FSpostaDbRicerca);
    }
}

// A "hostname" that is not a text is passed over by the plan as by the
// check, and never ends the planning.
TEST_F(RepairPlan, OddSavedLoginsNeverStopThePlan) {
    Healthy(p);
    p.file("logins.json", R"({"logins":[{"hostname":null},{"hostname":{"a":1}},{"hostname":["imap://x"]},)"
                          R"({"hostname":7},{"hostname":"imap://gone.test"}]})");
    TCorrezioni plan;
    std::string error;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
    EXPECT_EQ(plan.FPasswordDaTogliere, V{"imap://gone.test"});
}
