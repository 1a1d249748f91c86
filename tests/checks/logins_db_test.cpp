// Saved logins kept in logins.db, as a current mail program keeps them: the
// checks read them as they read logins.json, through a private copy; the
// repair never writes the database and leaves its stale logins to the user.
#include "checks/check_driver.h"
#include "checks/credential_checks.h"
#include "checks/folder_repairs.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "checks/saved_logins.h"
#include "language/translate.h"
#include "profiles/sqlite_db.h"
#include "support/file_state.h"
#include "support/sqlite_fixture.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

const char* const K7 = "Password salvate per un server che non è più configurato in nessun account";
const char* const NoLibrary =
    "Le password salvate sono in logins.db, ma manca la libreria SQLite per leggerlo: non vengono controllate";
const char* const Unreadable = "Le password salvate sono in logins.db, che non si può leggere: non vengono controllate";

// A logins.json whose saved logins have these origins.
std::string Json(const V& origins) {
    std::string s = "{\"nextId\":" + std::to_string(origins.size() + 1) + ",\"logins\":[";
    for (std::size_t i = 0; i < origins.size(); ++i)
        s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) + ",\"hostname\":\"" + origins[i] +
             "\",\"encryptedUsername\":\"MDo=\",\"encryptedPassword\":\"MDo=\"}";
    return s + "],\"version\":3}";
}

std::vector<LoginRow> LoginRows(const V& origins) {
    std::vector<LoginRow> rows;
    for (const auto& o : origins) rows.push_back({o});
    return rows;
}

// The base profile with an OAuth2 account of each provider and a server
// whose user signs in with a password on a host that two accounts share.
void Accounts(ProfileFixture& f) {
    f.base();
    f.str("mail.accountmanager.accounts", "account1,account2,account3,account6,account7,account8");
    f.str("mail.account.account6.server", "server6");
    f.str("mail.server.server6.type", "imap").str("mail.server.server6.hostname", "imap.gmail.com");
    f.str("mail.server.server6.userName", "carol@gmail.com").raw("mail.server.server6.authMethod", "10");
    f.str("mail.account.account7.server", "server7");
    f.str("mail.server.server7.type", "imap").str("mail.server.server7.hostname", "outlook.office365.com");
    f.str("mail.server.server7.userName", "dan@outlook.com").raw("mail.server.server7.authMethod", "10");
    f.str("mail.account.account8.server", "server8");
    f.str("mail.server.server8.type", "imap").str("mail.server.server8.hostname", "imap.a.test");
    f.str("mail.server.server8.userName", "erin");
    f.writePrefs();
    f.file("key4.db", "key");
}

// The findings of the credential checks alone, as rows.
V Credentials(ProfileFixture& f, const V& servers) {
    TPrefs prefs;
    EXPECT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
    TListaProblemi list;
    ControllaCredenziali(prefs, f.slash(), list, servers);
    return test::Rows(list);
}

// Every test reads with the user's temporary folder pointed at a folder of
// its own, which must be empty again afterwards: no private copy is left.
class LoginsDb : public ::testing::Test {
protected:
    void TearDown() override {
        detail::ImpostaLibrerieSQLite(detail::LibrerieSQLite());
        ImpostaLingua(lnItaliano);
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a private copy was left behind";
    }
    ProfileFixture f;
    TempDir tmp;
    EnvGuard tmpdir{"TMPDIR", tmp.path()};
};

}  // namespace

TEST(LeggiOriginiLoginsDb, LoginsOfTheLocalTableOnly) {
    TempDir dir;
    const std::string db = dir / "logins.db";
    MakeLoginsDb(db, {{"imap://a.test"}, {"smtp://gone.test", true}, {"oauth://accounts.google.com"},
                      {"imap://a.test"}, {"https://web.test"}, {"imap://in.wal.test"}},
                 5);
    V origins = {"stale"};
    ASSERT_EQ(LeggiOriginiLoginsDb(db, origins), TLetturaLoginsDb::Letti);
    // Deleted rows and the sync mirror are no logins; the -wal file counts.
    EXPECT_EQ(origins, (V{"imap://a.test", "oauth://accounts.google.com", "imap://a.test", "https://web.test",
                          "imap://in.wal.test"}));
    ASSERT_TRUE(Exists(db + "-wal"));
}

TEST_F(LoginsDb, WhichFilesArePresent) {
    struct Case {
        const char* what;
        V files;  // "logins.json", "logins.db", "key4.db"
        V rows;
    };
    const std::string k1 = "E|key4.db|Esiste logins.json ma manca key4.db: le password salvate non si possono leggere|n";
    const std::string k7 = std::string("I|imap://old.test|") + K7;
    const std::vector<Case> cases = {
        {"logins.db and key4.db", {"logins.db", "key4.db"}, {k7 + "|n"}},
        {"logins.db alone", {"logins.db"}, {k7 + "|n"}},
        // logins.json, when there is one, is what the mail program reads.
        {"both logins files", {"logins.json", "logins.db", "key4.db"}, {}},
        {"both logins files, no key4.db", {"logins.json", "logins.db"}, {k1}},
        {"key4.db alone", {"key4.db"}, {"I|logins.json|Esiste key4.db ma non logins.json: nessuna password salvata|n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProfileFixture p;
        p.writePrefs();
        for (const auto& name : c.files) {
            if (name == "logins.json") p.file(name, Json({}));
            if (name == "logins.db") MakeLoginsDb(p / name, LoginRows({"imap://old.test"}));
            if (name == "key4.db") p.file(name, "key");
        }
        EXPECT_EQ(Credentials(p, {}), c.rows);
    }
}

// The same saved logins give the same findings from logins.db as from
// logins.json, but for the repairable mark of the logins of servers no
// longer configured: the repair removes those from logins.json, and leaves
// those of logins.db to the user.
TEST_F(LoginsDb, SameFindingsAsTheSameLoginsInLoginsJson) {
    const std::vector<V> cases = {
        {"imap://imap.a.test", "smtp://smtp.a.test", "imap://old.removed.test", "imap://OLD.removed.test",
         "IMAP://old.removed.test", "https://www.example.org", "oauth://accounts.google.com"},
        {},
        {"oauth://accounts.google.com", "oauth://login.microsoftonline.com", "oauth://login.microsoftonline.com"},
        {"imap://imap.a.test", "mailbox://pop.b.test", "smtp://gone.test", "smtp://GONE.test"},
    };
    Accounts(f);
    for (const V& origins : cases) {
        SCOPED_TRACE(::testing::PrintToString(origins));
        fs::remove(f / "logins.db");
        f.file("logins.json", Json(origins));
        TListaProblemi list;
        ControllaProfilo(f.folder(), list);
        V fromJson = test::Rows(list);
        bool anyK7 = false;
        for (auto& row : fromJson)
            if (row.find(std::string("|") + K7 + "|y") != std::string::npos) {
                row.back() = 'n';
                anyK7 = true;
            }
        EXPECT_EQ(anyK7, origins.size() > 3);

        fs::remove(f / "logins.json");
        MakeLoginsDb(f / "logins.db", LoginRows(origins));
        ControllaProfilo(f.folder(), list);
        EXPECT_EQ(test::Rows(list), fromJson);
    }
}

// When logins.db cannot be read, one information says so, and no other
// credential finding is made: without the saved logins they would be wrong.
TEST_F(LoginsDb, UnreadableDatabaseGivesOneInformation) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool library;
        std::string row;
    };
    const std::vector<Case> cases = {
        {"not a database", [](const std::string& p) { WriteBytes(p, std::string(2048, 'x')); }, true,
         std::string("I|logins.db|") + Unreadable + "|n"},
        {"no loginsL table",
         [](const std::string& p) {
             SqliteFile db(p);
             db.Exec("CREATE TABLE logins (origin TEXT)");
         },
         true, std::string("I|logins.db|") + Unreadable + "|n"},
        {"no is_deleted column",
         [](const std::string& p) {
             SqliteFile db(p);
             db.Exec("CREATE TABLE loginsL (origin TEXT)");
         },
         true, std::string("I|logins.db|") + Unreadable + "|n"},
        {"no SQLite library", [](const std::string& p) { MakeLoginsDb(p, LoginRows({"imap://old.test"})); }, false,
         std::string("I|logins.db|") + NoLibrary + "|n"},
    };
    Accounts(f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(f / "logins.db");
        c.make(f / "logins.db");
        detail::ImpostaLibrerieSQLite(c.library ? detail::LibrerieSQLite() : V{"libcorvalent-none.so"});
        const V servers = {"server1", "server2", "server3", "server6", "server7", "server8"};
        EXPECT_EQ(Credentials(f, servers), V{c.row});
        // The check goes on after it.
        TListaProblemi list;
        ControllaProfilo(f.folder(), list);
        EXPECT_EQ(test::Rows(list).back().rfind("I|Archivio messaggi|", 0), 0u);
    }
    detail::ImpostaLibrerieSQLite({"libcorvalent-none.so"});
    ImpostaLingua(lnInglese);
    EXPECT_EQ(Credentials(f, {}),
              V{"I|logins.db|The saved passwords are in logins.db, but the SQLite library needed to read it is "
                "missing: they are not checked|n"});
    detail::ImpostaLibrerieSQLite(detail::LibrerieSQLite());
    fs::remove(f / "logins.db");
    WriteBytes(f / "logins.db", "not a database");
    EXPECT_EQ(Credentials(f, {}),
              V{"I|logins.db|The saved passwords are in logins.db, which cannot be read: they are not checked|n"});
}

// The mail program may hold the database open and locked while the check
// runs: the check reads its own copy and leaves the lock alone.
TEST_F(LoginsDb, DatabaseHeldByTheMailProgram) {
    f.writePrefs();
    MakeLoginsDb(f / "logins.db", LoginRows({"imap://old.test"}), 1);
    SqliteFile holder(f / "logins.db");
    holder.Exec("PRAGMA locking_mode=EXCLUSIVE");
    holder.Exec("BEGIN EXCLUSIVE");
    const auto before = TreeSnapshot(f.folder());
    EXPECT_EQ(Credentials(f, {}), V{std::string("I|imap://old.test|") + K7 + "|n"});
    EXPECT_EQ(TreeSnapshot(f.folder()), before);
    holder.Exec("INSERT INTO loginsL (guid, origin, timeCreated, timePasswordChanged, timesUsed) "
                "VALUES ('{z}', 'imap://z.test', 1, 1, 1)");
    holder.Exec("COMMIT");
}

TEST_F(LoginsDb, StaleLoginsAreItemsToFixByHand) {
    Accounts(f);
    MakeLoginsDb(f / "logins.db", LoginRows({"imap://imap.a.test", "imap://old.removed.test", "smtp://gone.test",
                                         "imap://OLD.removed.test", "oauth://accounts.google.com",
                                         "https://web.test"}));
    const V servers = {"server1", "server2", "server3", "server6", "server7", "server8"};
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(f / "prefs.js"));
    for (TLingua language : {lnItaliano, lnInglese}) {
        ImpostaLingua(language);
        TCorrezioni plan;
        PreparaPuliziaPassword(prefs, f.slash(), plan, servers);
        EXPECT_TRUE(plan.FPasswordDaTogliere.empty());
        EXPECT_TRUE(plan.FModifiche.empty());
        const V expected =
                  language == lnItaliano
                      ? V{"imap://old.removed.test: 2 password salvate in logins.db per un server non più configurato. "
                          "Toglile da Thunderbird (Impostazioni > Privacy e sicurezza > Password salvate).",
                          "smtp://gone.test: 1 password salvate in logins.db per un server non più configurato. "
                          "Toglile da Thunderbird (Impostazioni > Privacy e sicurezza > Password salvate)."}
                      : V{"imap://old.removed.test: 2 saved passwords in logins.db for a server that is no longer "
                          "configured. Remove them in Thunderbird (Settings > Privacy & Security > Saved Passwords).",
                          "smtp://gone.test: 1 saved passwords in logins.db for a server that is no longer "
                          "configured. Remove them in Thunderbird (Settings > Privacy & Security > Saved Passwords)."};
        EXPECT_EQ(plan.FDaSistemareAMano, expected);
    }
    // Nothing planned when the database cannot be read.
    detail::ImpostaLibrerieSQLite({"libcorvalent-none.so"});
    TCorrezioni plan;
    PreparaPuliziaPassword(prefs, f.slash(), plan, servers);
    EXPECT_TRUE(plan.FDaSistemareAMano.empty());
}

// Check, repair, check: nothing repairable is left, logins.db is the same
// file with the same bytes, and a second plan lists the same items for the
// user.
TEST_F(LoginsDb, RepairNeverWritesTheDatabase) {
    Accounts(f);
    MakeLoginsDb(f / "logins.db",
                 LoginRows({"imap://imap.a.test", "imap://old.removed.test", "smtp://smtp.a.test"}), 2);
    const auto db = TreeSnapshot(f.folder(), [&](const std::string& path) {
        return path.rfind(f / "logins.db", 0) != 0;
    });
    const struct stat dbBefore = StatOf(f / "logins.db");

    TCorrezioni plan, again;
    std::string error, backup;
    ASSERT_TRUE(PreparaCorrezioni(f.folder(), plan, error));
    ASSERT_FALSE(plan.NienteDaFare());
    EXPECT_TRUE(plan.FPasswordDaTogliere.empty());
    EXPECT_EQ(std::count_if(plan.FDaSistemareAMano.begin(), plan.FDaSistemareAMano.end(),
                            [](const std::string& l) { return l.rfind("imap://old.removed.test: 1 ", 0) == 0; }),
              1);
    ASSERT_TRUE(ApplicaCorrezioni(f.folder(), plan, backup, error)) << error;
    EXPECT_FALSE(Exists(backup + "logins.db"));
    EXPECT_NE(ReadBytes(backup + "modifiche.txt").find("imap://old.removed.test: 1 password salvate in logins.db"),
              std::string::npos);

    TListaProblemi list;
    ControllaProfilo(f.folder(), list);
    for (const auto& p : list) EXPECT_FALSE(p.FCorreggibile) << Row(p);
    const V rows = test::Rows(list);
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::string("I|imap://old.removed.test|") + K7 + "|n"), rows.end());
    ASSERT_TRUE(PreparaCorrezioni(f.folder(), again, error));
    EXPECT_TRUE(again.NienteDaFare());
    EXPECT_EQ(again.FDaSistemareAMano, plan.FDaSistemareAMano);

    EXPECT_EQ(TreeSnapshot(f.folder(), [&](const std::string& path) { return path.rfind(f / "logins.db", 0) != 0; }),
              db);
    EXPECT_EQ(StatOf(f / "logins.db").st_ino, dbBefore.st_ino);
}
