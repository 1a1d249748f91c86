#include "checks/check_driver.h"
#include "checks/findings.h"
#include "support/profile_fixture.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

const std::string Prefs =
    "// Mozilla User Preferences\r\n\r\n"
    "user_pref(\"mail.accountmanager.accounts\", \"account1,account1\");\r\n"
    "user_pref(\"mail.server.server1.type\", \"imap\");\r\n"
    "user_pref(\"mail.server.server1.directory\", \"/old/pc/ImapMail/h\");\r\n"
    "user_pref(\"mail.identity.id1.smtpServer\", \"smtp9\");\r\n";

// Saved logins as the mail program writes them, with members and values a
// careless rewrite would lose: 13-digit times, an integer beyond 2^63, a
// fraction, escapes, nested objects.
const std::string Logins =
    R"({"nextId":7,"logins":[)"
    R"({"id":1,"hostname":"imap://old.test","httpRealm":"imap://old.test","formSubmitURL":null,"encryptedUsername":"MDoEEPgAAAA=","timeCreated":1700000000123,"timePasswordChanged":1700000000999,"timesUsed":3},)"
    R"({"id":2,"hostname":"imap://kept.test","timeCreated":1711111111111},)"
    R"({"id":3,"hostname":"IMAP://OLD.test","encryptedPassword":"a\/b\u00e9\n"},)"
    R"({"id":4,"hostname":"oauth://accounts.google.com","httpRealm":"https://mail.google.com"},)"
    R"({"id":5,"hostname":"https://web.test","big":12345678901234567890,"ratio":0.25},)"
    R"({"id":6,"hostname":"imap://Old.test"},)"
    R"("not an object",{"hostname":42}],)"
    R"("potentiallyVulnerablePasswords":[],"dismissedBreachAlertsByLoginGUID":{"{a}":{"timeBreachAlertDismissed":1690000000000}},"version":3})";

// What must be left of Logins once "imap://old.test" goes: every other
// member and element with its value, in its order, on one line.
const std::string LoginsAfter =
    R"({"nextId":7,"logins":[)"
    R"({"id":2,"hostname":"imap://kept.test","timeCreated":1711111111111},)"
    "{\"id\":3,\"hostname\":\"IMAP://OLD.test\",\"encryptedPassword\":\"a/b\xC3\xA9\\n\"},"
    R"({"id":4,"hostname":"oauth://accounts.google.com","httpRealm":"https://mail.google.com"},)"
    R"({"id":5,"hostname":"https://web.test","big":12345678901234567890,"ratio":0.25},)"
    R"("not an object",{"hostname":42}],)"
    R"("potentiallyVulnerablePasswords":[],"dismissedBreachAlertsByLoginGUID":{"{a}":{"timeBreachAlertDismissed":1690000000000}},"version":3})"
    "\n";

const char* const LineaDb =
    "global-messages-db.sqlite: spostato nella cartella di backup (Thunderbird ricostruisce l'indice di ricerca)";

class RepairApply : public ::testing::Test {
protected:
    void SetUp() override {
        p.file(".parentlock");
        p.file("prefs.js", Prefs);
        p.file("logins.json", Logins);
        p.file("key4.db", "key");
        p.file("global-messages-db.sqlite", "the index");
        p.file("global-messages-db.sqlite-wal", "the wal");
        p.file("ImapMail/kept.test/INBOX", "From a\n");
        ::chmod((p / "prefs.js").c_str(), 0600);
        ::chmod((p / "logins.json").c_str(), 0600);
        SetMtime(p / "prefs.js", 1600000000);
        SetMtime(p / "logins.json", 1600000100);
    }
    void TearDown() override { ImpostaLingua(lnItaliano); }

    bool Apply(const TCorrezioni& plan, const std::string& folder = "") {
        return ApplicaCorrezioni(folder.empty() ? p.folder() : folder, plan, backup, error);
    }
    std::string Backup() const { return p.slash() + "corvalent-backup/20260305-140709/"; }
    // The names in the backup folder, sorted.
    V BackupFiles() const {
        V v;
        for (const auto& e : fs::directory_iterator(Backup())) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }
    // A copy in the backup folder: the original's bytes, time and permission bits.
    void ExpectCopy(const std::string& name, const std::string& bytes, time_t mtime) {
        EXPECT_EQ(ReadBytes(Backup() + name), bytes) << name;
        EXPECT_EQ(StatOf(Backup() + name).st_mtim.tv_sec, mtime) << name;
        EXPECT_EQ(ModeOf(Backup() + name), 0600u) << name;
    }
    std::string Log(const V& changes, const V& byHand = {}) const {
        std::string s = "Corvalent - correzioni del 05-03-2026 14:07:10\nProfilo: " + p.slash() +
                        "\nPer tornare indietro: chiudi Thunderbird e ricopia nel profilo i file di questa cartella.\n\n";
        for (const auto& c : changes) s += c + "\n";
        if (!byHand.empty()) {
            s += "\nDa sistemare a mano:\n";
            for (const auto& c : byHand) s += c + "\n";
        }
        return s;
    }

    ProfileFixture p;
    // The backup folder is named at 14:07:09, the change log written a second later.
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9), LocalTime(2026, 3, 5, 14, 7, 10)}};
    std::string backup = "stale", error = "stale";
};

TCorrezioni LoginsPlan() {
    TCorrezioni plan;
    plan.FPasswordDaTogliere = {"imap://old.test"};
    plan.FModifiche = {"imap://old.test: tolte 3 password salvate (server non più configurato)"};
    return plan;
}

TCorrezioni PrefsPlan() {
    TCorrezioni plan;
    plan.Imposta("mail.accountmanager.accounts", "\"account1\"");
    plan.Imposta("mail.identity.id1.smtpServer", "\"smtp1\"");
    plan.Imposta("mail.server.server1.directory-rel", "\"[ProfD]ImapMail/h\"");
    plan.FDaTogliere = {"mail.server.server1.directory", "mail.server.server1.directory"};
    plan.FModifiche = {"account1: tolto dall'elenco account (ripetuto)", "another line"};
    return plan;
}

}  // namespace

TEST_F(RepairApply, SavedLoginsOnly) {
    const auto prefsBefore = StatOf(p / "prefs.js");
    ASSERT_TRUE(Apply(LoginsPlan())) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(backup, Backup());
    EXPECT_EQ(BackupFiles(), (V{"logins.json", "modifiche.txt", "prefs.js"}));
    ExpectCopy("prefs.js", Prefs, 1600000000);
    ExpectCopy("logins.json", Logins, 1600000100);

    // prefs.js is the very same file; logins.json lost the three logins of
    // the origin in any letter case, nothing else, and stays owner-only.
    EXPECT_EQ(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_EQ(StatOf(p / "prefs.js").st_ino, prefsBefore.st_ino);
    EXPECT_EQ(StatOf(p / "prefs.js").st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(ReadBytes(p / "logins.json"), LoginsAfter);
    EXPECT_EQ(ModeOf(p / "logins.json"), 0600u);
    EXPECT_EQ(TemporaryFiles(p.slash()), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite"), "the index");
    EXPECT_EQ(ReadBytes(Backup() + "modifiche.txt"),
              Log({"imap://old.test: tolte 3 password salvate (server non più configurato)"}));
}

TEST_F(RepairApply, SearchDatabaseOnly) {
    TCorrezioni plan;
    plan.FSpostaDbRicerca = true;
    plan.FModifiche = {LineaDb};
    ASSERT_TRUE(Apply(plan)) << error;
    EXPECT_EQ(BackupFiles(),
              (V{"global-messages-db.sqlite", "global-messages-db.sqlite-wal", "modifiche.txt", "prefs.js"}));
    EXPECT_EQ(ReadBytes(Backup() + "global-messages-db.sqlite"), "the index");
    EXPECT_EQ(ReadBytes(Backup() + "global-messages-db.sqlite-wal"), "the wal");
    for (const char* name : FileDbRicerca) EXPECT_FALSE(Exists(p / name)) << name;
    ExpectCopy("prefs.js", Prefs, 1600000000);
    EXPECT_EQ(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_EQ(ReadBytes(p / "logins.json"), Logins);
    EXPECT_EQ(ReadBytes(Backup() + "modifiche.txt"), Log({LineaDb}));

    // A missing file of the database is passed over, not the end of the list:
    // the database with its journal and no write-ahead log.
    fs::remove_all(p / "corvalent-backup");
    clock.Restart();
    p.file("global-messages-db.sqlite", "the index");
    p.file("global-messages-db.sqlite-journal", "the journal");
    ASSERT_TRUE(Apply(plan)) << error;
    EXPECT_EQ(BackupFiles(),
              (V{"global-messages-db.sqlite", "global-messages-db.sqlite-journal", "modifiche.txt", "prefs.js"}));
    EXPECT_EQ(ReadBytes(Backup() + "global-messages-db.sqlite-journal"), "the journal");
    for (const char* name : FileDbRicerca) EXPECT_FALSE(Exists(p / name)) << name;
}

TEST_F(RepairApply, PrefsChanges) {
    ASSERT_TRUE(Apply(PrefsPlan(), p.slash())) << error;
    EXPECT_EQ(backup, Backup());
    EXPECT_EQ(BackupFiles(), (V{"modifiche.txt", "prefs.js"}));
    ExpectCopy("prefs.js", Prefs, 1600000000);
    EXPECT_EQ(ReadBytes(p / "prefs.js"),
              "// Mozilla User Preferences\r\n\r\n"
              "user_pref(\"mail.accountmanager.accounts\", \"account1\");\r\n"
              "user_pref(\"mail.server.server1.type\", \"imap\");\r\n"
              "user_pref(\"mail.identity.id1.smtpServer\", \"smtp1\");\r\n"
              "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/h\");\r\n");
    EXPECT_EQ(ModeOf(p / "prefs.js"), 0600u);
    EXPECT_EQ(ReadBytes(p / "logins.json"), Logins);
    EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite"), "the index");
}

TEST_F(RepairApply, ChangeLogText) {
    struct Case {
        TLingua language;
        V byHand;
        std::string head, tail;
    };
    const std::string it = "Corvalent - correzioni del 05-03-2026 14:07:10\nProfilo: " + p.slash() +
                           "\nPer tornare indietro: chiudi Thunderbird e ricopia nel profilo i file di questa "
                           "cartella.\n\n";
    const std::string en = "Corvalent - fixes of 05-03-2026 14:07:10\nProfile: " + p.slash() +
                           "\nTo undo: close Thunderbird and copy the files of this folder back into the profile.\n\n";
    const std::vector<Case> cases = {
        {lnItaliano, {}, it, ""},
        {lnItaliano, {"x: a mano", "y"}, it, "\nDa sistemare a mano:\nx: a mano\ny\n"},
        {lnInglese, {}, en, ""},
        {lnInglese, {"x"}, en, "\nTo fix by hand:\nx\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(p / "corvalent-backup");
        clock.Restart();
        ImpostaLingua(c.language);
        TCorrezioni plan = LoginsPlan();
        plan.FModifiche = {"first change", "second 100% change"};
        plan.FDaSistemareAMano = c.byHand;
        ASSERT_TRUE(Apply(plan)) << error;
        EXPECT_EQ(ReadBytes(Backup() + "modifiche.txt"), c.head + "first change\nsecond 100% change\n" + c.tail);
        // The folder's stamp was taken at the start, the log's when it was written.
        EXPECT_EQ(clock.readings(), 2u);
    }
}

TEST_F(RepairApply, NothingToDoWritesNothing) {
    const auto before = TreeSnapshot(p.folder());
    TCorrezioni plan;
    plan.FModifiche = {"x"};
    plan.FDaSistemareAMano = {"do this yourself"};
    EXPECT_TRUE(Apply(plan));
    EXPECT_EQ(backup, "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(TreeSnapshot(p.folder()), before);
}

TEST_F(RepairApply, ProfileInUseIsRefused) {
    const auto before = TreeSnapshot(p.folder());
    HeldLock lock(p / ".parentlock");
    TCorrezioni plan = PrefsPlan();
    plan.FSpostaDbRicerca = true;
    plan.FPasswordDaTogliere = {"imap://old.test"};
    EXPECT_FALSE(Apply(plan));
    EXPECT_EQ(error, "Il profilo è aperto in Thunderbird: chiudilo e riprova.");
    EXPECT_EQ(backup, "");
    EXPECT_FALSE(Exists(p / "corvalent-backup"));
    EXPECT_EQ(TreeSnapshot(p.folder()), before);
    EXPECT_EQ(clock.readings(), 0u);
}

// logins.json changed after planning: prefs.js is already rewritten, the
// rewrite of logins.json fails without touching it, and no log is written.
TEST_F(RepairApply, LoginsChangedAfterPlanning) {
    p.file("logins.json", "[]");
    TCorrezioni plan = PrefsPlan();
    plan.FPasswordDaTogliere = {"imap://old.test"};
    EXPECT_FALSE(Apply(plan));
    EXPECT_EQ(backup, Backup());
    const std::string tail = "\nGli originali sono in " + Backup();
    ASSERT_GT(error.size(), tail.size());
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
    EXPECT_NE(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_EQ(ReadBytes(p / "logins.json"), "[]");
    EXPECT_EQ(BackupFiles(), (V{"logins.json", "prefs.js"}));
    EXPECT_EQ(ReadBytes(Backup() + "prefs.js"), Prefs);
    EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite"), "the index");

    for (const char* bad : {"{\"logins\":", "", "{\"logins\":{}}"}) {
        fs::remove_all(p / "corvalent-backup");
        p.file("logins.json", bad);
        EXPECT_FALSE(Apply(LoginsPlan())) << bad;
        EXPECT_EQ(ReadBytes(p / "logins.json"), bad);
        EXPECT_EQ(TemporaryFiles(p.slash()), std::vector<std::string>{});
    }
}

// Each run gets a backup folder of its own: the first free name of the
// stamp, then "-2", "-3"..., whatever holds the name taken.
TEST_F(RepairApply, RunsWithinOneSecondEachGetTheirOwnFolder) {
    ASSERT_TRUE(Apply(PrefsPlan())) << error;
    EXPECT_EQ(backup, Backup());
    const auto first = TreeSnapshot(Backup());
    WriteBytes(p.slash() + "corvalent-backup/20260305-140709-3", "a file in the way");
    fs::create_symlink("nowhere", p.slash() + "corvalent-backup/20260305-140709-4");
    const std::vector<std::string> names = {"20260305-140709-2", "20260305-140709-5"};
    for (const std::string& name : names) {
        clock.Restart();
        TCorrezioni again = LoginsPlan();
        again.FSpostaDbRicerca = true;
        ASSERT_TRUE(Apply(again)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(backup, p.slash() + "corvalent-backup/" + name + "/");
        EXPECT_TRUE(Exists(backup + "prefs.js"));
        EXPECT_TRUE(Exists(backup + "modifiche.txt"));
    }
    EXPECT_EQ(TreeSnapshot(Backup()), first);
    EXPECT_EQ(ReadBytes(p.slash() + "corvalent-backup/20260305-140709-3"), "a file in the way");
}

// Nothing was copied: the originals are where they were, the message gives
// the system's reason and says nothing of a backup, and no empty backup
// folder is left.
TEST_F(RepairApply, NoCopyMadeNoBackupNamed) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a file in place of the backup folder", [&] { p.file("corvalent-backup", "a file in the way"); },
         "Impossibile creare la cartella di backup " + Backup() + ": Una parte del percorso non è una cartella"},
        {"prefs.js is a folder", [&] { fs::remove(p / "prefs.js"), p.dir("prefs.js"); },
         "Impossibile copiare " + p.slash() + "prefs.js nel backup: È una cartella"},
        {"prefs.js is a folder, the backup folder was there",
         [&] { fs::remove(p / "prefs.js"), p.dir("prefs.js"), p.dir("corvalent-backup"); },
         "Impossibile copiare " + p.slash() + "prefs.js nel backup: È una cartella"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(p / "prefs.js");
        fs::remove_all(p / "corvalent-backup");
        p.file("prefs.js", Prefs);
        c.make();
        // A backup folder that was there keeps only its time of change.
        const std::string root = p / "corvalent-backup";
        auto skip = [&](const std::string& path) { return path == root && fs::is_directory(path); };
        const auto before = TreeSnapshot(p.folder(), skip);
        const bool hadRoot = Exists(root);
        clock.Restart();
        EXPECT_FALSE(Apply(LoginsPlan()));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(backup, "");
        EXPECT_EQ(TreeSnapshot(p.folder(), skip), before);
        EXPECT_EQ(Exists(root), hadRoot);
    }
    ImpostaLingua(lnInglese);
    clock.Restart();
    EXPECT_FALSE(Apply(LoginsPlan()));
    EXPECT_EQ(error, "Cannot copy " + p.slash() + "prefs.js to the backup: It is a folder");
}

// A full disk while copying: the reason is the system's, and since no copy
// is there the message names no backup folder.
TEST_F(RepairApply, DiskFullWhileCopying) {
    p.file("prefs.js", Prefs + std::string(4096, '/') + "\n");
    const auto before = TreeSnapshot(p.folder());
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(Apply(PrefsPlan()));
    }
    EXPECT_EQ(error, "Impossibile copiare " + p.slash() + "prefs.js nel backup: File troppo grande");
    EXPECT_EQ(backup, "");
    EXPECT_EQ(TreeSnapshot(p.folder()), before);
}

TEST_F(RepairApply, CopyFailsBeforeAnyChange) {
    fs::remove(p / "logins.json");
    p.dir("logins.json");
    const auto before = TreeSnapshot(p.folder());
    TCorrezioni plan = LoginsPlan();
    plan.Imposta("a", "1");
    EXPECT_FALSE(Apply(plan));
    EXPECT_EQ(error, "Impossibile copiare " + p.slash() + "logins.json nel backup: È una cartella" +
                         "\nGli originali sono in " + Backup());
    EXPECT_EQ(backup, Backup());
    EXPECT_EQ(BackupFiles(), V{"prefs.js"});
    fs::remove_all(p / "corvalent-backup");
    EXPECT_EQ(TreeSnapshot(p.folder()), before);
}

TEST_F(RepairApply, FailedRenameLeavesBothFilesInPlace) {
    {
        FailingRename failing;
        EXPECT_FALSE(Apply(PrefsPlan()));
    }
    // prefs.js is named, never the temporary file.
    EXPECT_EQ(error, "Impossibile rinominare " + p.slash() +
                         "prefs.js: Origine e destinazione sono su dischi diversi\nGli originali sono in " + Backup());
    EXPECT_EQ(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_EQ(BackupFiles(), V{"prefs.js"});

    // The logins rewrite fails the same way, after prefs.js was replaced.
    fs::remove_all(p / "corvalent-backup");
    clock.Restart();
    TCorrezioni plan = PrefsPlan();
    plan.FPasswordDaTogliere = {"imap://old.test"};
    {
        FailingRename failing(1);
        EXPECT_FALSE(Apply(plan));
    }
    EXPECT_EQ(error,
              "Impossibile rinominare " + p.slash() +
                  "logins.json: Origine e destinazione sono su dischi diversi\nGli originali sono in " + Backup());
    EXPECT_NE(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_EQ(ReadBytes(p / "logins.json"), Logins);
    EXPECT_EQ(BackupFiles(), (V{"logins.json", "prefs.js"}));
}

// The database files move together or not at all: when one cannot be moved,
// those moved before it come back, so that the mail program never finds a
// stale file beside the database it rebuilds.
TEST_F(RepairApply, MovingTheDatabaseFailsHalfway) {
    p.file("global-messages-db.sqlite-journal", "the journal");
    for (const char* failing : {"global-messages-db.sqlite-wal", "global-messages-db.sqlite-journal"}) {
        SCOPED_TRACE(failing);
        fs::remove_all(p / "corvalent-backup");
        p.file("prefs.js", Prefs);
        clock.Restart();
        TCorrezioni plan = PrefsPlan();
        plan.FSpostaDbRicerca = true;
        {
            FailingRenameOf fail(failing);
            EXPECT_FALSE(Apply(plan));
        }
        EXPECT_EQ(error, std::string("Impossibile spostare ") + failing +
                             ": Origine e destinazione sono su dischi diversi\nGli originali sono in " + Backup());
        EXPECT_NE(ReadBytes(p / "prefs.js"), Prefs);
        EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite"), "the index");
        EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite-wal"), "the wal");
        EXPECT_EQ(ReadBytes(p / "global-messages-db.sqlite-journal"), "the journal");
        EXPECT_EQ(BackupFiles(), V{"prefs.js"});
    }
}

TEST_F(RepairApply, ChangeLogCannotBeWritten) {
    TCorrezioni plan = PrefsPlan();
    plan.FSpostaDbRicerca = true;
    {
        // prefs.js and the two database files go through; the log does not.
        FailingRename failing(3);
        EXPECT_FALSE(Apply(plan));
    }
    EXPECT_EQ(backup, Backup());
    const std::string tail = "\nGli originali sono in " + Backup();
    ASSERT_GT(error.size(), tail.size());
    EXPECT_EQ(error.substr(error.size() - tail.size()), tail);
    EXPECT_NE(ReadBytes(p / "prefs.js"), Prefs);
    EXPECT_FALSE(Exists(p / "global-messages-db.sqlite"));
    EXPECT_EQ(BackupFiles(), (V{"global-messages-db.sqlite", "global-messages-db.sqlite-wal", "prefs.js"}));
}

// A repair killed at any moment leaves no cut copy under an original's name:
// a file in a backup folder is the whole original or is not there. The next
// repair removes the temporary files the killed one left, in the profile and
// in its backup folder, and nothing else: not a temporary file of a writer
// still running, not a link of such a name nor what it names, not a name
// that only looks like one.
TEST_F(RepairApply, WhatAKilledRepairLeftTheNextOneRemoves) {
    const std::string bigPrefs = Prefs + "// " + std::string(5 * 1048576, 'x') + "\n";
    struct Case {
        const char* what;
        ExitAt::Call call;
        std::string part;  // in a path of that call
        bool after;        // the call made first
        bool large;        // prefs.js takes more than one step of the copy
    };
    const Case cases[] = {
        {"copying prefs.js into the backup", ExitAt::CopyRange, "prefs.js", false, false},
        {"prefs.js half copied into the backup", ExitAt::CopyRange, "prefs.js", true, true},
        {"copying logins.json into the backup", ExitAt::CopyRange, "logins.json", false, false},
        {"prefs.js rewritten, before it takes its name", ExitAt::Rename, "/prefs.js", false, false},
        {"the change log written, before it takes its name", ExitAt::Rename, "modifiche.txt", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(p / "corvalent-backup");
        const std::string prefs = c.large ? bigPrefs : Prefs;
        p.file("prefs.js", prefs);
        p.file("logins.json", Logins);
        TCorrezioni plan = PrefsPlan();
        plan.FPasswordDaTogliere = {"imap://old.test"};
        clock.Restart();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ExitAt exitAt(c.call, c.part, c.after);
            Apply(plan);
            ::_exit(1);  // the moment never came
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the repair was not stopped there";
        for (const auto& [name, original] : {std::pair{"prefs.js", prefs}, std::pair{"logins.json", Logins}})
            if (Exists(Backup() + name)) {
                EXPECT_TRUE(ReadBytes(Backup() + name) == original) << name << " is cut";
            }
        EXPECT_FALSE(TemporaryFiles(p.folder()).empty()) << "the kill left nothing to remove";

        // What must stay: a writer still running (this process), a link
        // and a folder of a leftover's name, a name that is not one, and a
        // leftover that a link in the backup folders leads to.
        const std::string ended = std::to_string(child), alive = std::to_string(::getpid());
        const std::string elsewhere = p.folder() + ".elsewhere", outside = p.folder() + ".outside/";
        WriteBytes(elsewhere, "must stay");
        WriteBytes(outside + "prefs.js." + ended + "-5.corvalent-tmp", "not in the profile");
        const std::vector<std::string> kept = {
            "prefs.js." + alive + "-999999.corvalent-tmp",
            "corvalent-backup/20260305-140709/prefs.js." + alive + "-999998.corvalent-tmp",
            "logins.json." + ended + "-999999.corvalent-tmp",
            "key4.db." + ended + "-999999.corvalent-tmp",
        };
        WriteBytes(p / kept[0], "a repair still running");
        WriteBytes(p / kept[1], "a backup still being copied");
        fs::create_symlink(elsewhere, p / kept[2]);
        p.dir(kept[3]);
        p.file("prefs.js.corvalent-tmp.bak", "not ours");
        fs::create_symlink(outside, p / "corvalent-backup/20260101-000000");

        const std::string prefsBefore = ReadBytes(p / "prefs.js"), loginsBefore = ReadBytes(p / "logins.json");
        clock.Restart();
        ASSERT_TRUE(Apply(plan)) << error;
        std::vector<std::string> expected = kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(TemporaryFiles(p.folder()), expected);
        EXPECT_EQ(ReadBytes(p / kept[0]), "a repair still running");
        EXPECT_EQ(ReadBytes(p / kept[1]), "a backup still being copied");
        EXPECT_TRUE(fs::is_symlink(p / kept[2]));
        EXPECT_EQ(ReadBytes(elsewhere), "must stay");
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(p / kept[3])));
        EXPECT_EQ(ReadBytes(p / "prefs.js.corvalent-tmp.bak"), "not ours");
        EXPECT_EQ(ReadBytes(outside + "prefs.js." + ended + "-5.corvalent-tmp"), "not in the profile");
        // The second repair's own copies are whole.
        EXPECT_EQ(backup, p.slash() + "corvalent-backup/20260305-140709-2/");
        EXPECT_TRUE(ReadBytes(backup + "prefs.js") == prefsBefore);
        EXPECT_EQ(ReadBytes(backup + "logins.json"), loginsBefore);
        for (const std::string& k : kept) fs::remove_all(p / k);
        fs::remove(p / "prefs.js.corvalent-tmp.bak");
        fs::remove_all(outside);
        fs::remove(elsewhere);
    }
}

// The repairable findings of a check of the folder, by subject.
V Repairable(const std::string& folder) {
    TListaProblemi list;
    ControllaProfilo(folder, list);
    V v;
    for (const auto& f : list)
        if (f.FCorreggibile) v.push_back(f.FDove);
    return v;
}

// Check, plan, apply, then check and plan again: the finding is gone and
// nothing is left to do.
TEST_F(RepairApply, PlanApplyPlanAgain) {
    fs::remove(p / "global-messages-db.sqlite");
    WriteSparse(p / "global-messages-db.sqlite", 1073741824LL);
    p.file("prefs.js", "user_pref(\"mail.accountmanager.accounts\", \"\");\n");
    p.file("logins.json", "{\"logins\":[]}");
    ASSERT_EQ(Repairable(p.folder()), V{"global-messages-db.sqlite"});
    TCorrezioni plan;
    std::string planError;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, planError));
    ASSERT_FALSE(plan.NienteDaFare());
    ASSERT_TRUE(ApplicaCorrezioni(p.folder(), plan, backup, error)) << error;
    EXPECT_EQ(backup.rfind(p.slash() + "corvalent-backup/", 0), 0u);
    EXPECT_EQ(backup.size(), p.slash().size() + std::string("corvalent-backup/yyyymmdd-hhnnss/").size());
    EXPECT_EQ(DimensioneFile(backup + "global-messages-db.sqlite"), 1073741824LL);
    EXPECT_TRUE(Exists(backup + "modifiche.txt"));
    TCorrezioni after;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), after, planError));
    EXPECT_TRUE(after.NienteDaFare());
    EXPECT_EQ(Repairable(p.folder()), V{});
}

// The change lines carry values of prefs.js, whose strings may hold any
// character: in the change log and in the question before it, each stays
// one line, its control characters shown as messages show names.
TEST_F(RepairApply, AValueOfPrefsNeverMakesALineOfItsOwn) {
    p.file("prefs.js",
           "user_pref(\"mail.accountmanager.accounts\", \"acc\\nTUTTO OK,account1\\r\\u001b[2J,account1\");\n"
           "user_pref(\"mail.account.account1.server\", \"server1\");\n"
           "user_pref(\"mail.server.server1.type\", \"none\");\n");
    TCorrezioni plan;
    std::string planError;
    ASSERT_TRUE(PreparaCorrezioni(p.folder(), plan, planError)) << planError;
    ASSERT_TRUE(Apply(plan)) << error;
    const std::string log = ReadBytes(Backup() + "modifiche.txt");
    EXPECT_NE(log.find("\nacc\\x0ATUTTO OK: tolto dall'elenco account (non ha un server)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\naccount1\\x0D\\x1B[2J: tolto dall'elenco account (non ha un server)\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nTUTTO OK"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}
