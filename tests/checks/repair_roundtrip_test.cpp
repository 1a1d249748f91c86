// Check, repair, check again, over whole profiles: every finding that the
// check calls repairable is one the repair deals with, either by repairing it
// or by listing it for the user; nothing outside the profile and its backup
// folder changes.
#include "checks/check_driver.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace corvalent;
using namespace corvalent::test;

namespace {

using V = std::vector<std::string>;

struct Finding {
    std::string subject, message;
    bool operator==(const Finding&) const = default;
};

std::vector<Finding> Repairable(const std::string& folder) {
    TListaProblemi list;
    ControllaProfilo(folder, list);
    std::vector<Finding> v;
    for (const auto& f : list)
        if (f.FCorreggibile) v.push_back({f.FDove, f.FDescrizione});
    return v;
}

V Subjects(const std::vector<Finding>& findings) {
    V v;
    for (const auto& f : findings) v.push_back(f.subject);
    return v;
}

bool HandItemFor(const TCorrezioni& plan, const std::string& subject) {
    for (const auto& item : plan.FDaSistemareAMano)
        if (item.rfind(subject + ": ", 0) == 0) return true;
    return false;
}

// The files a repair may change or move inside the profile.
bool MayChange(const std::string& profile, const std::string& path) {
    const std::string rel = path.substr(profile.size() + 1);
    return rel == "prefs.js" || rel == "logins.json" || rel.rfind("global-messages-db.sqlite", 0) == 0 ||
           rel.rfind("corvalent-backup", 0) == 0;
}

struct Outcome {
    std::vector<Finding> before, after;
    TCorrezioni plan, again;
};

// Check, plan, apply, check and plan again, watching every file around.
Outcome RoundTrip(ProfileFixture& p) {
    const std::string profile = p.folder();
    const std::string around = CartellaDi(profile);
    auto inProfile = [&](const std::string& path) { return path.rfind(profile + "/", 0) == 0 || path == profile; };
    auto changeable = [&](const std::string& path) { return !inProfile(path) || MayChange(profile, path); };
    const auto aroundBefore = TreeSnapshot(around, inProfile);
    const auto insideBefore = TreeSnapshot(profile, changeable);

    Outcome o;
    o.before = Repairable(profile);
    std::string error, backup;
    EXPECT_TRUE(PreparaCorrezioni(profile, o.plan, error));
    EXPECT_TRUE(ApplicaCorrezioni(profile, o.plan, backup, error)) << error;
    o.after = Repairable(profile);
    EXPECT_TRUE(PreparaCorrezioni(profile, o.again, error));

    EXPECT_EQ(TreeSnapshot(around, inProfile), aroundBefore);
    EXPECT_EQ(TreeSnapshot(profile, changeable), insideBefore);
    return o;
}

// What must hold for every profile: each repairable finding is repaired or
// is the subject of an item to fix by hand; a second repair finds nothing
// more to do and the same items for the user.
void ExpectEveryRepairableFindingHandled(const Outcome& o) {
    for (const auto& f : o.before) {
        const bool left = std::find(o.after.begin(), o.after.end(), f) != o.after.end();
        EXPECT_TRUE(!left || HandItemFor(o.plan, f.subject)) << f.subject << ": " << f.message;
    }
    // Nothing the check calls repairable is left after the repair.
    for (const auto& f : o.after) ADD_FAILURE() << "still repairable: " << f.subject << ": " << f.message;
    EXPECT_TRUE(o.again.NienteDaFare());
    EXPECT_EQ(o.again.FDaSistemareAMano, o.plan.FDaSistemareAMano);
}

class RepairRoundTrip : public ::testing::Test {
protected:
    void TearDown() override { ImpostaLingua(lnItaliano); }
    ProfileFixture p;
    // A folder beside the profile, which stored paths may name.
    std::string Beside(const std::string& rel) const { return CartellaDi(p.folder()) + "/" + rel; }
};

}  // namespace

// The realistic base profile, with saved logins and a large search database.
TEST_F(RepairRoundTrip, BaseProfile) {
    p.base();
    p.file("key4.db", "key");
    p.file("logins.json", R"({"logins":[{"hostname":"imap://imap.a.test"},{"hostname":"imap://old.removed.test"},)"
                          R"({"hostname":"oauth://accounts.google.com"},{"hostname":"imap://OLD.removed.test"},)"
                          R"({"hostname":"smtp://smtp.a.test"}],"version":3})");
    WriteSparse(p / "global-messages-db.sqlite", 1073741824LL);
    const Outcome o = RoundTrip(p);
    EXPECT_EQ(Subjects(o.before), (V{"bob@pop.b.test", "account4", "account5", "account9", "account1", "server1",
                                     "mail.identity.id1.sig_file", "global-messages-db.sqlite",
                                     "imap://old.removed.test"}));
    EXPECT_EQ(Subjects(o.after), V{});
    ExpectEveryRepairableFindingHandled(o);
    EXPECT_EQ(o.plan.FDaSistemareAMano.size(), 1u);
    EXPECT_EQ(ReadBytes(p / "logins.json"),
              R"({"logins":[{"hostname":"imap://imap.a.test"},{"hostname":"oauth://accounts.google.com"},)"
              R"({"hostname":"smtp://smtp.a.test"}],"version":3})"
              "\n");
}

// A profile copied from another computer: only absolute paths, two accounts
// on one IMAP host, a POP3 folder that is here and one that is not, no
// outgoing server left, and paths that name folders beside the profile.
TEST_F(RepairRoundTrip, ProfileFromAnotherComputer) {
    MakeDir(Beside("outside/Mail/pop.here.test"));
    WriteBytes(Beside("outside/sig.txt"), "-- \nfrom outside\n");
    p.str("mail.accountmanager.accounts", "account1,account2,account3,account4,account5");
    p.str("mail.accountmanager.defaultaccount", "account2");
    const std::vector<std::array<std::string, 4>> servers = {
        // account, type, host, absolute path
        {"account1", "imap", "imap.a.test", "/home/ann/.thunderbird/x/ImapMail/imap.a.test"},
        {"account2", "imap", "imap.a.test", "/home/ann/.thunderbird/x/ImapMail/imap.a.test-1"},
        {"account3", "pop3", "pop.b.test", "/home/ann/.thunderbird/x/Mail/pop.b.test"},
        {"account4", "pop3", "pop.c.test", "/home/ann/.thunderbird/x/Mail/pop.c.test"},
        {"account5", "pop3", "pop.here.test", Beside("outside/Mail/pop.here.test")},
    };
    int n = 0;
    for (const auto& [account, type, host, dir] : servers) {
        const std::string s = "server" + std::to_string(++n);
        p.str("mail.account." + account + ".server", s);
        p.str("mail.account." + account + ".identities", "id" + std::to_string(n));
        p.str("mail.identity.id" + std::to_string(n) + ".smtpServer", "smtp1");
        p.str("mail.server." + s + ".type", type);
        p.str("mail.server." + s + ".hostname", host);
        p.str("mail.server." + s + ".userName", "user" + std::to_string(n));
        p.str("mail.server." + s + ".directory", dir);
    }
    p.str("mail.identity.id1.sig_file", Beside("outside/sig.txt"));
    p.str("mail.identity.id1.sig_file-rel", "[ProfD]sig.txt");
    p.str("mail.smtpserver.hostname", "not.a.server.test");
    p.writePrefs();
    p.file("Mail/pop.b.test/Inbox", "From x\n");
    p.file("sig.txt", "-- \nhere\n");
    p.file("key4.db", "key");
    p.file("logins.json", R"({"logins":[{"hostname":"imap://imap.a.test"},{"hostname":"smtp://smtp.old.test"}]})");

    const Outcome o = RoundTrip(p);
    // The second IMAP account may not share the first one's folder and the
    // POP3 account without its folder needs the user: neither is repairable.
    EXPECT_EQ(Subjects(o.before), (V{"server1", "server2", "server3", "server4", "server5", "server1", "server3",
                                     "mail.identity.id1.sig_file", "smtp://smtp.old.test"}));
    EXPECT_EQ(Subjects(o.after), V{});
    ExpectEveryRepairableFindingHandled(o);
    EXPECT_EQ(o.plan.FDaSistemareAMano.size(), 2u);
    EXPECT_TRUE(HandItemFor(o.plan, "server4"));
}

// Every account broken: the list empties, the default account goes, and the
// saved logins of their servers with them.
TEST_F(RepairRoundTrip, EveryAccountBroken) {
    p.str("mail.accountmanager.accounts", "account1, account2 ,ACCOUNT1");
    p.str("mail.accountmanager.defaultaccount", "account1");
    p.str("mail.account.account1.server", "server1");
    p.str("mail.account.account2.server", "");
    p.str("mail.server.server1.hostname", "imap.a.test");
    p.str("mail.server.server9.type", "imap");
    p.str("mail.server.server9.hostname", "imap.orphan.test");
    p.writePrefs();
    p.file("key4.db", "key");
    p.file("logins.json", R"({"logins":[{"hostname":"imap://imap.orphan.test"},{"hostname":"imap://imap.a.test"}]})");
    const Outcome o = RoundTrip(p);
    EXPECT_EQ(Subjects(o.before), (V{"account1", "account2", "ACCOUNT1", "imap://imap.orphan.test",
                                     "imap://imap.a.test"}));
    EXPECT_EQ(Subjects(o.after), V{});
    ExpectEveryRepairableFindingHandled(o);
    EXPECT_EQ(ReadBytes(p / "logins.json"), "{\"logins\":[]}\n");
}

// A sound profile with a stray default account and a listed twice account:
// the smallest repairs, and nothing else written.
TEST_F(RepairRoundTrip, SmallRepairs) {
    p.str("mail.accountmanager.accounts", "account2,account1,account2");
    p.str("mail.accountmanager.defaultaccount", "gone");
    p.str("mail.account.account1.server", "server1");
    p.str("mail.account.account1.identities", "id1");
    p.str("mail.account.account2.server", "server2");
    p.str("mail.server.server1.type", "imap");
    p.str("mail.server.server1.hostname", "imap.a.test");
    p.str("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test");
    p.str("mail.server.server2.type", "none");
    p.str("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
    p.str("mail.identity.id1.smtpServer", "smtp2");
    p.str("mail.smtpserver.smtp1.hostname", "smtp.a.test");
    p.writePrefs();
    p.dir("ImapMail/imap.a.test");
    p.dir("Mail/Local Folders");
    p.file("key4.db", "key");
    p.file("logins.json", R"({"logins":[{"hostname":"imap://imap.a.test"}]})");
    const std::string logins = ReadBytes(p / "logins.json");
    const Outcome o = RoundTrip(p);
    EXPECT_EQ(Subjects(o.before), (V{"server1", "gone", "account2"}));
    EXPECT_EQ(Subjects(o.after), V{});
    ExpectEveryRepairableFindingHandled(o);
    EXPECT_TRUE(o.plan.FDaSistemareAMano.empty());
    EXPECT_EQ(o.plan.FModifiche, (V{"account2: tolto dall'elenco account (ripetuto)",
                                    "Account predefinito: da gone a account1 (server1)",
                                    "Identità id1: SMTP da smtp2 (inesistente) a smtp1 (smtp.a.test)"}));
    EXPECT_EQ(ReadBytes(p / "logins.json"), logins);
}

// The account list written twice, in two letter cases (an extension or a
// hand edit): the mail program reads only the exact spelling, so the repair
// refuses to touch the key and writes nothing at all; the check is the same.
TEST_F(RepairRoundTrip, KeyInTwoLetterCasesIsNeverRewritten) {
    p.str("mail.accountmanager.accounts", "account1,account2,account2");
    p.str("mail.accountmanager.defaultaccount", "account1");
    p.str("mail.account.account1.server", "server1");
    p.str("mail.account.account2.server", "server2");
    p.str("mail.server.server1.type", "imap");
    p.str("mail.server.server1.hostname", "imap.a.test");
    p.str("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test");
    p.str("mail.server.server2.type", "none");
    p.str("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
    p.str("Mail.AccountManager.Accounts", "account1");
    p.writePrefs();
    p.dir("ImapMail/imap.a.test");
    p.dir("Mail/Local Folders");
    const auto before = TreeSnapshot(p.folder());
    EXPECT_EQ(Subjects(Repairable(p.folder())), V{"account2"});

    for (TLingua language : {lnItaliano, lnInglese}) {
        ImpostaLingua(language);
        TCorrezioni plan;
        std::string error, backup = "stale";
        ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, error));
        ASSERT_FALSE(plan.NienteDaFare());
        EXPECT_FALSE(ApplicaCorrezioni(p.folder(), plan, backup, error));
        EXPECT_EQ(error, language == lnItaliano
                             ? "In prefs.js la chiave mail.accountmanager.accounts è scritta in più modi (maiuscole e "
                               "minuscole diverse) e Thunderbird le legge come chiavi distinte: nessuna modifica fatta. "
                               "Sistemala a mano."
                             : "In prefs.js the key mail.accountmanager.accounts is written in more than one way "
                               "(different letter case) and Thunderbird reads them as separate keys: nothing was "
                               "changed. Fix it by hand.");
        EXPECT_EQ(backup, "");
        EXPECT_EQ(TreeSnapshot(p.folder()), before);
    }
}
