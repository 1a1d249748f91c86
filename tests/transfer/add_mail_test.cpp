#include "checks/check_driver.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "support/file_state.h"
#include "support/language_words.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/progress_log.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <tuple>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

const std::string SecondLine = "\nI file già copiati restano validi: rilancia per completare.";
constexpr const char* LogFolder = "corvalent-backup/20240305-070809/";

struct Entry {
    std::string rel;
    int size;  // -1: a folder
};

std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> v;
    for (const auto& [rel, bytes] : FileBytes(folder))
        if (rel.find(".corvalent-tmp") != std::string::npos) v.push_back(rel);
    return v;
}

struct AddMail : ::testing::Test {
    FakeHome home;
    TempDir dir;
    std::string src = dir / "src/";
    std::string dst = dir / "dst/";
    FixedClock clock{{LocalTime(2024, 3, 5, 7, 8, 9)}};
    TProvaInUso notInUse = [](const std::string&) { return false; };

    void SetUp() override {
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
    }
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // Source files are made of 's', destination files of 'd'.
    void Make(const std::string& base, const std::vector<Entry>& entries, char fill) {
        for (const auto& e : entries) {
            if (e.size < 0)
                MakeDir(base + e.rel);
            else
                WriteBytes(base + e.rel, std::string(static_cast<std::size_t>(e.size), fill));
        }
    }
    bool Run(const TPianoTrasferimento& p, std::string& err, const TAvanzamento& cb = {}) {
        return EseguiCompletamento(p, cb, err, notInUse);
    }
    TPianoTrasferimento Plan() {
        TPianoTrasferimento p;
        PreparaCompletamento(src, dst, p);
        return p;
    }
    static std::vector<std::string> Items(const TPianoTrasferimento& p) {
        std::vector<std::string> v;
        for (const auto& i : p.FVoci) v.push_back(i.FRelativo == i.FRelativoDest ? i.FRelativo : i.FRelativo + ">" + i.FRelativoDest);
        return v;
    }
};

// No mail that was in the destination is lost: every file that had bytes
// keeps them, unless it is an IMAP cache (or an index) that a larger copy replaced.
void ExpectNoMailLost(const std::map<std::string, std::string>& before, const std::string& dst) {
    const auto after = FileBytes(dst);
    for (const auto& [rel, bytes] : before) {
        if (bytes.empty()) continue;
        auto it = after.find(rel);
        ASSERT_NE(it, after.end()) << rel << " vanished";
        if (it->second == bytes) continue;
        const bool index = rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".msf") == 0;
        EXPECT_TRUE(index || (rel.rfind("ImapMail/", 0) == 0 && it->second.size() > bytes.size()))
            << rel << " was replaced";
    }
}

}  // namespace

TEST_F(AddMail, DecisionTable) {
    struct Row {
        const char* what;
        std::vector<Entry> src, dst;
        std::vector<std::string> items;
        int added, updated, present;
        std::vector<std::string> renamed;
    };
    const std::string I = "ImapMail/imap.example.com/", L = "Mail/Local Folders/";
    const Row rows[] = {
        {"IMAP larger: mail file and index replaced",
         {{I + "INBOX", 10}, {I + "INBOX.msf", 3}}, {{I + "INBOX", 5}, {I + "INBOX.msf", 2}},
         {I + "INBOX", I + "INBOX.msf"}, 0, 1, 0, {}},
        {"IMAP equal", {{I + "INBOX", 10}, {I + "INBOX.msf", 3}}, {{I + "INBOX", 10}, {I + "INBOX.msf", 2}}, {}, 0, 0, 1, {}},
        {"IMAP smaller", {{I + "INBOX", 10}, {I + "INBOX.msf", 3}}, {{I + "INBOX", 20}}, {}, 0, 0, 1, {}},
        {"whole IMAP account missing (Junk has no index, it is a mailbox all the same)",
         {{"ImapMail/new/INBOX", 10}, {"ImapMail/new/INBOX.msf", 3}, {"ImapMail/new/Sent", 0}, {"ImapMail/new/Sent.msf", 1},
          {"ImapMail/new/Junk", 4}},
         {},
         {"ImapMail/new/INBOX", "ImapMail/new/INBOX.msf", "ImapMail/new/Sent", "ImapMail/new/Sent.msf", "ImapMail/new/Junk"},
         3, 0, 0, {}},
        {"local empty in the destination", {{L + "Inbox", 10}, {L + "Inbox.msf", 3}}, {{L + "Inbox", 0}, {L + "Inbox.msf", 1}},
         {L + "Inbox", L + "Inbox.msf"}, 0, 1, 0, {}},
        {"local equal", {{L + "Inbox", 10}, {L + "Inbox.msf", 3}}, {{L + "Inbox", 10}, {L + "Inbox.msf", 2}}, {}, 0, 0, 1, {}},
        {"local equal without its index: the index is added", {{L + "Inbox", 10}, {L + "Inbox.msf", 3}},
         {{L + "Inbox", 10}}, {L + "Inbox.msf"}, 0, 1, 0, {}},
        {"local source empty", {{L + "Inbox", 0}, {L + "Inbox.msf", 3}}, {{L + "Inbox", 7}}, {}, 0, 0, 1, {}},
        {"local different: copied beside without index",
         {{L + "Inbox", 10}, {L + "Inbox.msf", 3}}, {{L + "Inbox", 7}, {L + "Inbox.msf", 2}},
         {L + "Inbox>" + L + "Inbox (Thunderbird)"}, 0, 0, 0, {L + "Inbox (Thunderbird)"}},
        {"beside name taken by a file, an index, a folder",
         {{L + "Inbox", 10}, {L + "Inbox.msf", 3}},
         {{L + "Inbox", 7}, {L + "Inbox (Thunderbird)", 4}, {L + "Inbox (Thunderbird 2).msf", 1},
          {L + "Inbox (Thunderbird 3).sbd", -1}, {L + "Inbox (Thunderbird 4)", -1}},
         {L + "Inbox>" + L + "Inbox (Thunderbird 5)"}, 0, 0, 0, {L + "Inbox (Thunderbird 5)"}},
        {"beside copy already there", {{L + "Inbox", 10}, {L + "Inbox.msf", 3}},
         {{L + "Inbox", 7}, {L + "Inbox (Thunderbird)", 4}, {L + "Inbox (Thunderbird 2)", 10}}, {}, 0, 0, 1, {}},
        {"beside copy found past a stray index",
         {{L + "Inbox", 10}, {L + "Inbox.msf", 3}},
         {{L + "Inbox", 7}, {L + "Inbox (Thunderbird).msf", 1}, {L + "Inbox (Thunderbird 2)", 10}}, {}, 0, 0, 1, {}},
        {"two sources never share a beside name",
         {{L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Inbox (Thunderbird)", 6}, {L + "Inbox (Thunderbird).msf", 1}},
         {{L + "Inbox", 7}},
         {L + "Inbox>" + L + "Inbox (Thunderbird 2)", L + "Inbox (Thunderbird)", L + "Inbox (Thunderbird).msf"}, 1, 0, 0,
         {L + "Inbox (Thunderbird 2)"}},
        {"popstate.dat missing: copied, not counted", {{"Mail/pop.example.com/popstate.dat", 5}}, {},
         {"Mail/pop.example.com/popstate.dat"}, 0, 0, 0, {}},
        {"popstate.dat present: left alone", {{"Mail/pop.example.com/popstate.dat", 5}},
         {{"Mail/pop.example.com/popstate.dat", 2}}, {}, 0, 0, 0, {}},
        {"an extension and no index: copied when missing, not counted; left alone when present",
         {{L + "a.txt", 5}, {L + "b.txt", 5}, {I + "c.eml", 9}, {L + "Mr. Smith", 4}},
         {{L + "b.txt", 2}, {I + "c.eml", 1}}, {L + "a.txt", L + "Mr. Smith"}, 0, 0, 0, {}},
        {"never copied by themselves",
         {{L + "lone.msf", 3}, {L + "msgFilterRules.dat", 4}, {I + "INBOX.corvalent-tmp", 5}, {I + "X.CORVALENT-TMP", 5},
          {L + "Upper.MSF", 2}, {"prefs.js.extra", 3}},
         {}, {}, 0, 0, 0, {}},
        {"maildir messages copied when missing: their folder is updated",
         {{L + "Box/cur/1", 3}, {L + "Box/cur/2", 3}, {L + "Box.msf", 2}}, {{L + "Box/cur/1", 3}}, {L + "Box/cur/2"}, 0, 1, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
        Make(src, row.src, 's');
        Make(dst, row.dst, 'd');
        const auto before = FileBytes(dst);

        TPianoTrasferimento p = Plan();
        EXPECT_EQ(p.FModo, mtCompletaPosta);
        EXPECT_EQ(p.FSorgente, src);
        EXPECT_EQ(p.FDestinazione, dst);
        auto sortedItems = Items(p);
        auto expectedItems = row.items;
        std::sort(sortedItems.begin(), sortedItems.end());
        std::sort(expectedItems.begin(), expectedItems.end());
        EXPECT_EQ(sortedItems, expectedItems);
        EXPECT_EQ(p.FDaAggiungere, row.added);
        EXPECT_EQ(p.FDaAggiornare, row.updated);
        EXPECT_EQ(p.FGiaPresenti, row.present);
        EXPECT_EQ(p.FRinominate, row.renamed);
        std::int64_t total = 0;
        for (const auto& v : p.FVoci) total += v.FDimensione;
        EXPECT_EQ(p.FTotaleByte, total);

        std::string err;
        ASSERT_TRUE(Run(p, err)) << err;
        ExpectNoMailLost(before, dst);
        for (const auto& v : p.FVoci) EXPECT_EQ(ReadBytes(dst + v.FRelativoDest), ReadBytes(src + v.FRelativo)) << v.FRelativo;
        EXPECT_TRUE(Leftovers(dst).empty());

        // Planned again, everything counts as present.
        TPianoTrasferimento again = Plan();
        EXPECT_TRUE(again.FVoci.empty()) << again.FVoci.front().FRelativoDest;
        EXPECT_TRUE(again.FRinominate.empty());
    }
}

TEST_F(AddMail, ListingSkipsLinksAndKeepsOrder) {
    const std::string L = "Mail/Local Folders/";
    Make(src, {{L + "Inbox", 4}, {L + "Inbox.msf", 1}, {"ImapMail/x/INBOX", 3}}, 's');
    fs::create_symlink(src + L + "Inbox", src + L + "LinkToInbox");
    fs::create_symlink(src + "Mail", src + "ImapMail/x/loop");
    TElencoFile list;
    ElencaFilePosta(src, "ImapMail/", list);
    ElencaFilePosta(src, "Mail/", list);
    ElencaFilePosta(src, "Missing/", list);
    ASSERT_EQ(list.Conta(), 3);
    EXPECT_EQ(list.NomeVoce(0), "ImapMail/x/INBOX");
    EXPECT_EQ(list.DimensioneDi(L + "Inbox"), 4);
    EXPECT_FALSE(list.Contiene(L + "LinkToInbox"));

    // The planner takes any list, also without a source folder (an archive).
    TPianoTrasferimento p;
    PreparaCompletamentoDaElenco(list, "", dst, p);
    EXPECT_EQ(p.FSorgente, "");
    EXPECT_EQ(p.FDaAggiungere, 2);
    EXPECT_EQ(p.FVoci.size(), 3u);
}

// The source's mail is listed whole or the plan is not made: a mail folder
// that cannot be opened or listed names itself with the reason, as does a
// mail place whose link leads nowhere. What is not mail counts for nothing.
TEST_F(AddMail, AMailFolderThatCannotBeSeenStopsThePlan) {
    const std::string I = "ImapMail/imap.example.com/", L = "Mail/Local Folders/";
    Make(src, {{I + "INBOX", 4}, {I + "INBOX.msf", 1}, {L + "Inbox", 3}, {L + "Inbox.msf", 1}, {"extensions/a", 2}},
         's');
    struct Case {
        const char* what;
        std::optional<FailingFolder::Step> step;  // unset: no failing folder
        std::string folder;                       // the end of its path
        std::string message;                      // empty: the plan is made
    };
    const std::string denied = ": Permesso negato";
    const std::string io = ": Errore di lettura o scrittura sul disco";
    const Case cases[] = {
        {"a local account's folder cannot be opened", FailingFolder::Open, "/src/Mail/Local Folders",
         "Impossibile aprire " + src + L + denied},
        {"an IMAP account's folder cannot be listed", FailingFolder::List, "/src/ImapMail/imap.example.com",
         "Impossibile leggere " + src + I + io},
        {"the local mail place cannot be opened", FailingFolder::Open, "/src/Mail",
         "Impossibile aprire " + src + "Mail/" + denied},
        {"a folder that is not mail", FailingFolder::Open, "/src/extensions", ""},
        {"the local mail place is a link that leads nowhere", std::nullopt, "",
         "Impossibile aprire " + src + "Mail/: File o cartella inesistente"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FailingFolder> failing;
        if (c.step) failing.emplace(*c.step, c.folder, *c.step == FailingFolder::Open ? EACCES : EIO);
        if (!c.step) {
            fs::rename(src + "Mail", dir / "moved");
            fs::create_symlink(dir / "unplugged", src + "Mail");
        }
        TPianoTrasferimento p;
        try {
            PreparaCompletamento(src, dst, p);
            EXPECT_EQ(c.message, "");
            EXPECT_EQ(p.FDaAggiungere, 2);
        } catch (const EErroreFile& e) {
            EXPECT_EQ(MessaggioErrore(e), c.message);
        }
        if (!c.step) {
            fs::remove(src + "Mail");
            fs::rename(dir / "moved", src + "Mail");
        }
    }
}

// A mail file that the run would copy and that the user may not read stops
// the plan, naming it; one the plan leaves out (already in the destination)
// does not.
TEST_F(AddMail, AMailFileTheUserMayNotReadStopsThePlanOnlyWhenItIsToBeCopied) {
    const std::string L = "Mail/Local Folders/";
    Make(src, {{L + "Inbox", 3}, {L + "Inbox.msf", 1}, {L + "Trash", 2}, {L + "Trash.msf", 1}}, 's');
    // Root reads everything: the user is another one, who owns the file.
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(::chown((src + L + "Inbox").c_str(), OtherUser(), OtherUser()), 0);
    ASSERT_EQ(::chmod((src + L + "Inbox").c_str(), 0200), 0);
    const auto Planned = [&] {
        return AsUser([&] {
            try {
                TPianoTrasferimento p;
                PreparaCompletamento(src, dst, p);
                return "planned: " + std::to_string(p.FVoci.size());
            } catch (const EErroreFile& e) {
                return MessaggioErrore(e);
            }
        });
    };
    EXPECT_EQ(Planned(), "Impossibile aprire " + src + L + "Inbox: Permesso negato");
    Make(dst, {{L + "Inbox", 3}, {L + "Inbox.msf", 1}}, 'd');
    EXPECT_EQ(Planned(), "planned: 2");
}

TEST_F(AddMail, RerunAfterTheSourceGrewCopiesBesideWithTheNextNumber) {
    const std::string L = "Mail/Local Folders/";
    Make(src, {{L + "Inbox", 10}, {L + "Inbox.msf", 3}}, 's');
    Make(dst, {{L + "Inbox", 7}, {L + "Inbox.msf", 2}}, 'd');
    std::string err;
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(Plan().FGiaPresenti, 1);
    Make(src, {{L + "Inbox", 12}}, 's');
    TPianoTrasferimento p = Plan();
    EXPECT_EQ(p.FRinominate, std::vector<std::string>{L + "Inbox (Thunderbird 2)"});
    ASSERT_TRUE(Run(p, err)) << err;
    EXPECT_EQ(ReadBytes(dst + L + "Inbox (Thunderbird)").size(), 10u);
    EXPECT_EQ(ReadBytes(dst + L + "Inbox (Thunderbird 2)").size(), 12u);
    EXPECT_EQ(ReadBytes(dst + L + "Inbox"), std::string(7, 'd'));
}

TEST_F(AddMail, LogTextAndPlaces) {
    const std::string L = "Mail/Local Folders/", I = "ImapMail/i/";
    Make(src, {{L + "Inbox", 10}, {L + "Inbox.msf", 3}, {I + "INBOX", 9}, {I + "INBOX.msf", 1}, {I + "Sent", 5},
               {I + "Sent.msf", 1}, {I + "Old", 1}, {I + "Old.msf", 1}},
         's');
    Make(dst, {{L + "Inbox", 7}, {I + "Sent", 2}, {I + "Old", 4}}, 'd');
    SetMtime(src + I + "INBOX", 1234567890, 987654321);
    ::chmod((src + I + "INBOX").c_str(), 0600);
    std::string err;
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadBytes(dst + LogFolder + "modifiche.txt"),
              "Corvalent - posta aggiunta il 05-03-2024 07:08:09\n"
              "Da: " + src + "\n"
              "A:  " + dst + "\n"
              "Cartelle aggiunte: 1, aggiornate: 1, già presenti: 1, copiate con nome nuovo: 1\n"
              "\n"
              "Cartelle locali presenti in entrambi i profili, copiate accanto:\n" +
                  L + "Inbox (Thunderbird)\n");
    EXPECT_EQ(MtimeOf(dst + I + "INBOX").tv_nsec, 987654321);
    EXPECT_EQ(ModeOf(dst + I + "INBOX"), 0600u);

    // A second run within the same second: nothing to copy, a log of its own.
    ImpostaLingua(lnInglese);
    ASSERT_TRUE(Run(Plan(), err)) << err;
    const std::string second = ReadBytes(dst + "corvalent-backup/20240305-070809-2/modifiche.txt");
    EXPECT_EQ(second, "Corvalent - mail added on 05-03-2024 07:08:09\nFrom: " + src + "\nTo:   " + dst +
                          "\nFolders added: 0, updated: 0, already present: 4, copied under a new name: 0\n")
        << second;
    EXPECT_NE(ReadBytes(dst + LogFolder + "modifiche.txt"), second);

    // Without a log folder the run still succeeds.
    fs::remove_all(dst + "corvalent-backup");
    WriteBytes(dst + "corvalent-backup", "a file");
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(ReadBytes(dst + "corvalent-backup"), "a file");
}

TEST_F(AddMail, RefusedRuns) {
    Make(src, {{"ImapMail/i/INBOX", 5}}, 's');
    const auto before = FileBytes(dst);
    std::string err;
    TPianoTrasferimento p = Plan();

    // The destination in use: nothing is written.
    EXPECT_FALSE(EseguiCompletamento(p, {}, err, [&](const std::string& f) { return f == dst; }));
    EXPECT_EQ(err, "Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova.");
    EXPECT_EQ(FileBytes(dst), before);

    // The same profile, by its text or through a link.
    TPianoTrasferimento same;
    PreparaCompletamento(src, src, same);
    EXPECT_FALSE(Run(same, err));
    EXPECT_EQ(err, "Origine e destinazione sono lo stesso profilo.");
    fs::create_symlink(src, dir / "alias");
    PreparaCompletamento(src, dir / "alias", same);
    EXPECT_FALSE(Run(same, err));
    EXPECT_EQ(err, "Origine e destinazione sono lo stesso profilo.");

    // Plans of another kind are a fault of the caller.
    TPianoTrasferimento settings;
    PreparaPiano(src, mtCompleto, settings);
    settings.FDestinazione = dst;
    EXPECT_THROW(Run(settings, err), std::invalid_argument);
    EXPECT_THROW(EseguiCompletamento(p, {}, err, {}), std::invalid_argument);
    EXPECT_EQ(FileBytes(dst), before);
}

TEST_F(AddMail, ProfileOpenedDuringTheRun) {
    Make(src, {{"ImapMail/i/A", 5}, {"ImapMail/i/B", 5}}, 's');
    Make(dst, {}, 'd');
    int asked = 0;
    std::string err;
    // Free at the start, in use right before the first replacement.
    EXPECT_FALSE(EseguiCompletamento(Plan(), {}, err, [&](const std::string&) { return ++asked > 1; }));
    EXPECT_EQ(err, "Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova." + SecondLine);
    EXPECT_FALSE(Exists(dst + "ImapMail/i/A"));
    EXPECT_FALSE(Exists(dst + "ImapMail/i/B"));
    EXPECT_TRUE(Leftovers(dst).empty());
}

TEST_F(AddMail, CancelAfterThirdOfFive) {
    for (int i = 1; i <= 5; ++i) Make(src, {{"ImapMail/i/F" + std::to_string(i), 100 * i}}, 's');
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FVoci.size(), 5u);
    ProgressLog log;
    log.cancelAt = 6;  // a block and a file call per file: the third file's own call
    std::string err;
    EXPECT_FALSE(Run(p, err, log.Callback()));
    EXPECT_EQ(err, "Completamento interrotto." + SecondLine);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Exists(dst + p.FVoci[i].FRelativoDest), i < 3) << i;
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_FALSE(Exists(dst + "corvalent-backup"));

    // Cancelled during a block: the file being copied is not put in place.
    TPianoTrasferimento rest = Plan();
    ASSERT_EQ(rest.FVoci.size(), 2u);
    ProgressLog early;
    early.cancelAt = 1;
    EXPECT_FALSE(Run(rest, err, early.Callback()));
    EXPECT_FALSE(Exists(dst + rest.FVoci[0].FRelativoDest));
    EXPECT_TRUE(Leftovers(dst).empty());

    ASSERT_TRUE(Run(rest, err)) << err;
    EXPECT_TRUE(Plan().FVoci.empty());
}

TEST_F(AddMail, CancelNeverSplitsAMailFileFromItsIndex) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "INBOX", 10}, {I + "INBOX.msf", 3}, {I + "Sent", 8}, {I + "Sent.msf", 2}}, 's');
    Make(dst, {{I + "INBOX", 5}, {I + "INBOX.msf", 2}, {I + "Sent", 4}, {I + "Sent.msf", 1}}, 'd');
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FVoci.size(), 4u);
    // The call after the first mail file is in place asks to cancel.
    ProgressLog log;
    log.cancelAt = 2;
    std::string err;
    EXPECT_FALSE(Run(p, err, log.Callback()));
    EXPECT_EQ(err, "Completamento interrotto." + SecondLine);
    const std::string first = p.FVoci[0].FRelativoDest;
    EXPECT_EQ(ReadBytes(dst + first), ReadBytes(src + first));
    EXPECT_EQ(ReadBytes(dst + first + ".msf"), ReadBytes(src + first + ".msf"));
    const std::string second = p.FVoci[2].FRelativoDest;
    EXPECT_EQ(ReadBytes(dst + second)[0], 'd');
    EXPECT_EQ(ReadBytes(dst + second + ".msf")[0], 'd');
    EXPECT_TRUE(Leftovers(dst).empty());
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(ReadBytes(dst + second + ".msf"), ReadBytes(src + second + ".msf"));
}

TEST_F(AddMail, TargetsThatChangedSincePlanningAreLeftAlone) {
    const std::string L = "Mail/pop.example.com/", I = "ImapMail/i/";
    Make(src, {{L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Trash", 10}, {L + "Trash.msf", 3},
               {L + "popstate.dat", 4}, {I + "INBOX", 50}, {I + "INBOX.msf", 3}, {L + "Drafts", 10},
               {L + "Drafts.msf", 3}, {I + "Sent", 9}, {I + "Sent.msf", 1}},
         's');
    Make(dst, {{L + "Trash", 0}, {I + "INBOX", 20}, {L + "Drafts", 7}, {I + "Sent", 2}, {I + "Sent.msf", 1}}, 'd');
    TPianoTrasferimento p = Plan();
    EXPECT_EQ(p.FDaAggiungere, 1);
    EXPECT_EQ(p.FDaAggiornare, 3);
    EXPECT_EQ(p.FRinominate.size(), 1u);

    // Meanwhile the mail program fetched mail and wrote into the profile.
    WriteBytes(dst + L + "Inbox", "fresh mail");                 // was missing
    WriteBytes(dst + L + "Trash", "deleted mail");               // was empty
    WriteBytes(dst + I + "INBOX", std::string(20, 'n'));         // same size, newer
    SetMtime(dst + I + "INBOX", 1000, 0);
    WriteBytes(dst + L + "popstate.dat", "state");               // was missing
    WriteBytes(dst + L + "Drafts (Thunderbird)", "new folder");  // the beside name was free
    WriteBytes(dst + I + "Sent.msf", "rebuilt index");            // only the index changed
    const auto before = FileBytes(dst);

    std::string err;
    ASSERT_TRUE(Run(p, err)) << err;
    for (const char* rel : {"Inbox", "Trash", "popstate.dat", "Drafts (Thunderbird)"})
        EXPECT_EQ(ReadBytes(dst + L + rel), before.at(L + rel)) << rel;
    EXPECT_EQ(ReadBytes(dst + I + "INBOX"), std::string(20, 'n'));
    EXPECT_EQ(ReadBytes(dst + I + "Sent"), ReadBytes(src + I + "Sent"));  // the mail file was as planned
    EXPECT_EQ(ReadBytes(dst + I + "Sent.msf"), "rebuilt index");
    EXPECT_FALSE(Exists(dst + L + "Inbox.msf"));
    EXPECT_FALSE(Exists(dst + L + "Trash.msf"));
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_NE(ReadBytes(dst + LogFolder + "modifiche.txt")
                  .find("Cartelle aggiunte: 0, aggiornate: 1, già presenti: 4, copiate con nome nuovo: 0\n"),
              std::string::npos);
}

// The last look before a replacement: a target that the mail program wrote
// while its new copy was being made keeps what the mail program wrote, and
// the finished copy is discarded.
TEST_F(AddMail, ATargetThatChangesDuringItsCopyIsLeftAlone) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "INBOX", 50}, {I + "INBOX.msf", 5}}, 's');
    Make(dst, {{I + "INBOX", 20}}, 'd');
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FDaAggiornare, 1);
    int asked = 0;
    std::string err;
    // Asked before the first write, then right before the replacement, when
    // the copy is whole under its temporary name.
    const bool ok = EseguiCompletamento(p, {}, err, [&](const std::string&) {
        if (++asked == 2) {
            const auto temporary = Leftovers(dst);
            EXPECT_EQ(temporary.size(), 1u);
            if (!temporary.empty()) {
                EXPECT_EQ(ReadBytes(dst + temporary[0]), ReadBytes(src + I + "INBOX"));
            }
            WriteBytes(dst + I + "INBOX", "fetched meanwhile");
        }
        return false;
    });
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ReadBytes(dst + I + "INBOX"), "fetched meanwhile");
    EXPECT_FALSE(Exists(dst + I + "INBOX.msf"));  // the index goes with its mail file
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_NE(ReadBytes(dst + LogFolder + "modifiche.txt")
                  .find("Cartelle aggiunte: 0, aggiornate: 0, già presenti: 1, copiate con nome nuovo: 0\n"),
              std::string::npos);
}

// A file that cannot take its target's name stops the run: the target stays
// as it was and the copy is deleted, for a file that replaces another as for
// a new one.
TEST_F(AddMail, AFailedRenameStopsTheRunAndLeavesTheTarget) {
    const std::string I = "ImapMail/i/";
    struct Row {
        const char* what;
        std::vector<Entry> dst;
    };
    const Row rows[] = {
        {"a replacement", {{I + "INBOX", 20}}},
        {"a new file", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
        Make(src, {{I + "INBOX", 50}}, 's');
        Make(dst, row.dst, 'd');
        const auto before = FileBytes(dst);
        const TPianoTrasferimento p = Plan();
        ASSERT_EQ(p.FVoci.size(), 1u);
        std::string err;
        {
            FailingRename failing;
            EXPECT_FALSE(Run(p, err));
        }
        EXPECT_EQ(err, "Impossibile rinominare " + dst + I + "INBOX: Origine e destinazione sono su dischi diversi" +
                           SecondLine);
        EXPECT_EQ(FileBytes(dst), before);
        EXPECT_TRUE(Leftovers(dst).empty());
        EXPECT_FALSE(Exists(dst + "corvalent-backup"));
    }
}

TEST_F(AddMail, TargetsThatAreNotFilesAreNeverTouched) {
    const std::string I = "ImapMail/i/", L = "Mail/Local Folders/";
    Make(src, {{I + "A", 3}, {I + "INBOX", 10000}, {I + "INBOX.msf", 3}, {I + "Sent", 10}, {I + "Sent.msf", 1},
               {L + "Box", 6}, {L + "Box.msf", 2}, {L + "Trash", 4}, {L + "Trash.msf", 2}},
         's');
    Make(dst, {{I + "A", -1}, {I + "INBOX", -1}, {I + "INBOX/msg", 5}, {"elsewhere", 4}, {L + "Box", -1},
               {L + "Box/msg", 3}, {L + "Trash.msf", -1}},
         'd');
    fs::create_symlink(dst + "elsewhere", dst + I + "Sent");
    const auto before = TreeSnapshot(dst);
    std::string err;

    // A folder or a link holds each IMAP name: those caches are left out. The
    // local mailbox goes beside the folder of its name; the index whose name
    // a folder holds is left out, its mailbox added without it.
    TPianoTrasferimento p = Plan();
    EXPECT_EQ(Items(p), (std::vector<std::string>{L + "Box>" + L + "Box (Thunderbird)", L + "Trash"}));
    EXPECT_EQ(p.FDaAggiornare, 0);
    EXPECT_EQ(p.FDaAggiungere, 1);
    EXPECT_EQ(p.FGiaPresenti, 3);
    EXPECT_EQ(p.FRinominate, (std::vector<std::string>{L + "Box (Thunderbird)"}));
    ASSERT_TRUE(Run(p, err)) << err;
    EXPECT_EQ(ReadBytes(dst + L + "Box (Thunderbird)"), "ssssss");
    EXPECT_EQ(ReadBytes(dst + L + "Trash"), "ssss");
    // Nothing that was there changed (but the folder that got two files).
    const auto after = TreeSnapshot(dst);
    for (const auto& [rel, state] : before) {
        SCOPED_TRACE(rel);
        if (rel == "Mail/Local Folders") continue;
        ASSERT_TRUE(after.count(rel));
        EXPECT_EQ(after.at(rel), state);
    }
    EXPECT_TRUE(fs::is_symlink(dst + I + "Sent"));
    EXPECT_EQ(ReadBytes(dst + "elsewhere"), "dddd");
    EXPECT_TRUE(Leftovers(dst).empty());

    // A target that became a folder after planning fails the run, untouched.
    fs::remove(dst + L + "Trash");
    p = Plan();
    ASSERT_EQ(Items(p), (std::vector<std::string>{L + "Trash"}));
    MakeDir(dst + L + "Trash");
    WriteBytes(dst + L + "Trash/msg", "dd");
    EXPECT_FALSE(Run(p, err));
    EXPECT_NE(err.find(dst + L + "Trash"), std::string::npos) << err;
    EXPECT_NE(err.find(SecondLine), std::string::npos);
    EXPECT_EQ(ReadBytes(dst + L + "Trash/msg"), "dd");
    EXPECT_TRUE(Leftovers(dst).empty());
}

TEST_F(AddMail, Failures) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "A", 3}, {"ImapMail/blocked/INBOX", 4}, {I + "B", 5}}, 's');
    Make(dst, {{"ImapMail/blocked", 2}}, 'd');  // a file where a folder is needed
    std::string err;
    TPianoTrasferimento p = Plan();
    EXPECT_FALSE(Run(p, err));
    EXPECT_EQ(err, "Impossibile creare " + dst + "ImapMail/blocked/: Esiste già" + SecondLine);
    EXPECT_EQ(ReadBytes(dst + "ImapMail/blocked"), "dd");

    // An unreadable source: the old target stays, no temporary file is left.
    fs::remove(dst + "ImapMail/blocked");
    Make(dst, {{I + "A", 1}}, 'd');
    Make(src, {{I + "A.msf", 1}}, 's');
    p = Plan();
    ASSERT_EQ(p.FDaAggiornare, 1);
    MakeUnreadable(src + I + "A");
    EXPECT_FALSE(Run(p, err));
    EXPECT_NE(err.find(src + I + "A"), std::string::npos) << err;
    EXPECT_NE(err.find(SecondLine), std::string::npos);
    EXPECT_EQ(ReadBytes(dst + I + "A"), "d");
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_FALSE(Exists(dst + "corvalent-backup"));

    // The log cannot be written: the run fails, the mail stays in place.
    fs::remove(src + I + "A");
    fs::remove(src + I + "A.msf");
    p = Plan();
    ASSERT_FALSE(p.FVoci.empty());
    // A file-size limit that the mail files stay under and the log does not.
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(Run(p, err));
    }
    EXPECT_EQ(err, "Impossibile scrivere " + dst + LogFolder + "modifiche.txt: File troppo grande" + SecondLine);
    for (const auto& v : p.FVoci) EXPECT_EQ(ReadBytes(dst + v.FRelativoDest), ReadBytes(src + v.FRelativo));
    EXPECT_FALSE(Exists(dst + LogFolder + "modifiche.txt"));
    EXPECT_TRUE(Leftovers(dst).empty());
}

// Each failure reaches the user in Italian with the system's reason, naming
// the user's file or folder, never a temporary name.
TEST_F(AddMail, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    ImpostaLingua(lnItaliano);
    const std::string I = "ImapMail/i/";
    struct Case {
        const char* what;
        std::function<void(std::string& err)> run;
        std::string failed;  // what could not be done to the path
        std::string path;    // the user's file or folder named
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a folder this process may not write",
         [&](std::string& err) {
             const TPianoTrasferimento p = Plan();
             FailingRename readOnly(0, EACCES);
             EXPECT_FALSE(Run(p, err));
         },
         "Impossibile rinominare ", dst + I + "INBOX", "Permesso negato"},
        {"a source folder gone since planning",
         [&](std::string& err) {
             const TPianoTrasferimento p = Plan();
             fs::rename(src + "ImapMail", dir / "elsewhere");
             EXPECT_FALSE(Run(p, err));
             fs::rename(dir / "elsewhere", src + "ImapMail");
         },
         "Impossibile aprire ", src + I + "INBOX", "File o cartella inesistente"},
        {"a file where a folder is needed",
         [&](std::string& err) {
             const TPianoTrasferimento p = Plan();
             fs::rename(dst + "ImapMail", dir / "elsewhere");
             WriteBytes(dst + "ImapMail", "x");
             EXPECT_FALSE(Run(p, err));
             fs::remove(dst + "ImapMail");
             fs::rename(dir / "elsewhere", dst + "ImapMail");
         },
         "Impossibile creare ", dst + I, "Una parte del percorso non è una cartella"},
        {"a full disk",
         [&](std::string& err) {
             const TPianoTrasferimento p = Plan();
             FileSizeLimit full(100);
             EXPECT_FALSE(Run(p, err));
         },
         "Impossibile scrivere ", dst + I + "INBOX", "File troppo grande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A larger IMAP copy replaces the destination's.
        Make(src, {{I + "INBOX", 300}}, 's');
        Make(dst, {{I + "INBOX", 20}}, 'd');
        std::string err;
        c.run(err);
        EXPECT_EQ(err, c.failed + c.path + ": " + c.reason + SecondLine);
        EXPECT_EQ(err.find(".corvalent-tmp"), std::string::npos);
        EXPECT_EQ(ParoleDellAltraLingua(err, lnItaliano, {c.path}), std::vector<std::string>{}) << err;
        EXPECT_EQ(ReadBytes(dst + I + "INBOX"), std::string(20, 'd'));
        EXPECT_TRUE(Leftovers(dst).empty());
    }
}

TEST_F(AddMail, LeftoverTemporaryFilesAndEmptyPlans) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "A", 3}}, 's');
    Make(dst, {{"victim", 8}, {I + "B.corvalent-tmp", 2}}, 'd');
    fs::create_symlink(dst + "victim", dst + I + "A.corvalent-tmp");
    std::string err;
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(ReadBytes(dst + "victim"), std::string(8, 'd'));
    EXPECT_EQ(ReadBytes(dst + I + "A"), "sss");
    EXPECT_TRUE(fs::is_symlink(dst + I + "A.corvalent-tmp"));  // no file, nobody's leftover: left alone
    EXPECT_FALSE(Exists(dst + I + "B.corvalent-tmp"));  // an earlier run's leftover in a folder worked on

    // Nothing to copy: the log is written with the plan's counters.
    fs::remove_all(dst + "corvalent-backup");
    TPianoTrasferimento p = Plan();
    ASSERT_TRUE(p.FVoci.empty());
    ASSERT_TRUE(Run(p, err)) << err;
    EXPECT_NE(ReadBytes(dst + LogFolder + "modifiche.txt").find("Cartelle aggiunte: 0, aggiornate: 0, già presenti: 1"),
              std::string::npos);
}

TEST_F(AddMail, FullDiskKeepsTheOldTarget) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "A", 300}, {I + "A.msf", 1}}, 's');
    Make(dst, {{I + "A", 100}, {I + "A.msf", 1}}, 'd');
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FDaAggiornare, 1);
    std::string err;
    {
        FileSizeLimit limit(200);
        EXPECT_FALSE(Run(p, err));
    }
    EXPECT_EQ(err, "Impossibile scrivere " + dst + I + "A: File troppo grande" + SecondLine);
    EXPECT_EQ(ReadBytes(dst + I + "A"), std::string(100, 'd'));
    EXPECT_EQ(ReadBytes(dst + I + "A.msf"), "d");
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_FALSE(Exists(dst + "corvalent-backup"));
}

// A destination name that cannot be examined is an error naming it: before,
// it counted as taken, and the search for a free beside name never ended.
TEST_F(AddMail, NamesThatCannotBeExaminedAreErrors) {
    const std::string L = "Mail/Local Folders/";
    const std::string longName(242, 'x');  // + " (Thunderbird)" passes 255 bytes
    struct Row {
        const char* what;
        std::vector<Entry> src, dst;
        std::function<void()> prepare;
        std::string named;  // the path the error names
    };
    const Row rows[] = {
        {"a beside name too long", {{L + longName, 10}, {L + longName + ".msf", 3}}, {{L + longName, 7}}, {},
         dst + L + longName + " (Thunderbird)"},
        {"a loop of links on the way", {{L + "loop/Inbox", 10}, {L + "loop/Inbox.msf", 3}}, {{L, -1}},
         [&] { fs::create_symlink("loop", dst + L + "loop"); }, dst + L + "loop/Inbox"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
        Make(src, row.src, 's');
        Make(dst, row.dst, 'd');
        if (row.prepare) row.prepare();
        TPianoTrasferimento p;
        try {
            PreparaCompletamento(src, dst, p);
            ADD_FAILURE() << "no error";
        } catch (const EErroreFile& e) {
            EXPECT_NE(std::string(e.what()).find("\"" + row.named + "\""), std::string::npos) << e.what();
        }
    }
}

TEST_F(AddMail, EverySearchForAFreeNameHasABound) {
    const std::string folder = dst + "Mail/Local Folders/";
    MakeDir(folder);
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        const std::string name = n == 1 ? "Inbox (Thunderbird)" : "Inbox (Thunderbird " + std::to_string(n) + ")";
        WriteBytes(folder + name, "");
    }
    try {
        NomeAccantoLibero(folder, "Inbox");
        ADD_FAILURE() << "no error";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(MessaggioErrore(e), "Nessun nome libero per " + folder + "Inbox");
    }
    EXPECT_FALSE(CopiaAccantoPresente(folder, "Inbox", 5));
}

// Indexes go missing (folders never opened since an import, .msf files
// deleted to have them rebuilt): a mail file whose name has no extension is
// a mailbox all the same. Before, the plan of such a profile was empty.
TEST_F(AddMail, MailboxesWithoutIndexes) {
    std::string mbox;
    for (int i = 0; i < 40; ++i)
        mbox += "From - Mon Jan  1 00:00:00 2024\nSubject: message " + std::to_string(i) + "\n\nbody\n\n";
    const std::string L = "Mail/Local Folders/", I = "ImapMail/imap.example.com/";
    struct Row {
        const char* what;
        std::vector<Entry> src, dst;
        std::vector<std::string> items;
        int added, updated, present;
        std::vector<std::string> renamed;
    };
    const Row rows[] = {
        {"missing in the destination", {{L + "Inbox", 90}, {L + ".hidden", 3}}, {}, {L + "Inbox", L + ".hidden"}, 2, 0, 0, {}},
        {"a local mailbox of another size goes beside", {{L + "Inbox", 90}}, {{L + "Inbox", 40}},
         {L + "Inbox>" + L + "Inbox (Thunderbird)"}, 0, 0, 0, {L + "Inbox (Thunderbird)"}},
        {"a local mailbox empty in the destination is updated", {{L + "Inbox", 90}}, {{L + "Inbox", 0}}, {L + "Inbox"}, 0, 1, 0, {}},
        {"a larger IMAP cache updates the smaller one", {{I + "INBOX", 90}}, {{I + "INBOX", 10}, {I + "INBOX.msf", 2}},
         {I + "INBOX"}, 0, 1, 0, {}},
        {"equal and smaller ones are present", {{I + "INBOX", 90}, {L + "Sent", 5}}, {{I + "INBOX", 90}, {L + "Sent", 5}}, {},
         0, 0, 2, {}},
        {"maildir messages stay files", {{L + "Box/cur/1", 4}, {L + "Box/new/2", 4}}, {{L + "Box/cur/1", 3}},
         {L + "Box/new/2"}, 0, 1, 0, {}},
        {"an account folder named like a maildir part", {{"ImapMail/new/INBOX", 9}, {"Mail/cur/Inbox", 9}},
         {{"ImapMail/new/INBOX", 3}}, {"ImapMail/new/INBOX", "Mail/cur/Inbox"}, 1, 1, 0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
        Make(src, row.src, 's');
        Make(dst, row.dst, 'd');
        const auto before = FileBytes(dst);
        TPianoTrasferimento p = Plan();
        auto items = Items(p), expected = row.items;
        std::sort(items.begin(), items.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(items, expected);
        EXPECT_EQ(p.FDaAggiungere, row.added);
        EXPECT_EQ(p.FDaAggiornare, row.updated);
        EXPECT_EQ(p.FGiaPresenti, row.present);
        EXPECT_EQ(p.FRinominate, row.renamed);
        std::string err;
        ASSERT_TRUE(Run(p, err)) << err;
        ExpectNoMailLost(before, dst);
        for (const auto& v : p.FVoci) EXPECT_EQ(ReadBytes(dst + v.FRelativoDest), ReadBytes(src + v.FRelativo));
        EXPECT_FALSE(Exists(dst + L + "Inbox.msf"));
        EXPECT_TRUE(Plan().FVoci.empty());
    }

    // The case as users meet it: 40 messages in a source Inbox without index,
    // a destination Inbox of its own: the mail is copied beside, not skipped.
    fs::remove_all(src);
    fs::remove_all(dst);
    MakeProfileFolder(src);
    MakeProfileFolder(dst);
    WriteBytes(src + L + "Inbox", mbox);
    WriteBytes(dst + L + "Inbox", "From - x\n\nown\n");
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FVoci.size(), 1u);
    std::string err;
    ASSERT_TRUE(Run(p, err)) << err;
    EXPECT_EQ(ReadBytes(dst + L + "Inbox (Thunderbird)"), mbox);
}

// A run killed between a mailbox and its index, and its temporary files: the
// next run gives the mailbox its index and removes what was left.
TEST_F(AddMail, ARunKilledBetweenAMailboxAndItsIndex) {
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "INBOX", 300}, {I + "INBOX.msf", 30}}, 's');
    Make(dst, {{I + "INBOX", 100}, {I + "INBOX.msf", 20}}, 'd');
    SetMtime(dst + I + "INBOX.msf", 1500000000, 0);  // written long before this run
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FVoci.size(), 2u);
    // Killed at the index's first block: the mailbox is in place, the index
    // only as a temporary file.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int calls = 0;
        std::string err;
        Run(p, err, [&](const std::string&, std::int64_t, std::int64_t, bool&) {
            if (++calls == 3) ::_exit(0);
        });
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(ReadBytes(dst + I + "INBOX"), ReadBytes(src + I + "INBOX"));
    ASSERT_EQ(ReadBytes(dst + I + "INBOX.msf"), std::string(20, 'd'));
    const auto killed = Leftovers(dst);
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_EQ(WithoutWriterMarks(killed[0]), I + "INBOX.msf.corvalent-tmp");

    // Leftovers of this program in the folder the run works in go; other
    // names, links, folders elsewhere and the file of a writer still at work
    // (this process) stay.
    WriteBytes(dst + I + "Old.corvalent-tmp", "left");
    const std::string live = I + "Live." + std::to_string(::getpid()) + "-999999.corvalent-tmp";
    WriteBytes(dst + live, "being written");
    WriteBytes(dst + I + "Other.CORVALENT-TMP", "not ours");
    WriteBytes(dst + "ImapMail/elsewhere/X.corvalent-tmp", "not worked on");
    WriteBytes(dst + "victim", "precious");
    fs::create_symlink(dst + "victim", dst + I + "Link.corvalent-tmp");

    TPianoTrasferimento again = Plan();
    EXPECT_EQ(Items(again), std::vector<std::string>{I + "INBOX.msf"});
    EXPECT_EQ(again.FDaAggiornare, 1);
    EXPECT_EQ(again.FGiaPresenti, 0);
    std::string err;
    ASSERT_TRUE(Run(again, err)) << err;
    EXPECT_EQ(ReadBytes(dst + I + "INBOX.msf"), ReadBytes(src + I + "INBOX.msf"));
    EXPECT_FALSE(Exists(dst + killed[0]));
    EXPECT_FALSE(Exists(dst + I + "Old.corvalent-tmp"));
    EXPECT_EQ(ReadBytes(dst + live), "being written");
    EXPECT_EQ(ReadBytes(dst + I + "Other.CORVALENT-TMP"), "not ours");
    EXPECT_EQ(ReadBytes(dst + "ImapMail/elsewhere/X.corvalent-tmp"), "not worked on");
    EXPECT_TRUE(fs::is_symlink(dst + I + "Link.corvalent-tmp"));
    EXPECT_EQ(ReadBytes(dst + "victim"), "precious");
    EXPECT_TRUE(Plan().FVoci.empty());

    // An index that the mail program wrote after the mailbox was put in
    // place is its own: left alone.
    WriteBytes(dst + I + "INBOX.msf", "rebuilt by the mail program");
    const TPianoTrasferimento later = Plan();
    EXPECT_TRUE(later.FVoci.empty());
    EXPECT_EQ(later.FGiaPresenti, 1);
}


// New files are not flushed one by one: they wait whole under their
// temporary names and take their names after one flush of the file system;
// a file that replaces another is in place at once.
TEST_F(AddMail, NewFilesTakeTheirNamesAfterOneFlush) {
    const std::string L = "Mail/Local Folders/", I = "ImapMail/i/";
    Make(src, {{I + "INBOX", 50}, {I + "INBOX.msf", 5}, {L + "Inbox", 10}, {L + "Inbox.msf", 3},
               {L + "Box/cur/1.eml", 4}, {L + "Box/cur/2.eml", 4}},
         's');
    Make(dst, {{I + "INBOX", 20}, {I + "INBOX.msf", 2}}, 'd');
    const std::vector<std::string> fresh = {L + "Inbox", L + "Inbox.msf", L + "Box/cur/1.eml", L + "Box/cur/2.eml"};
    std::vector<int> seen;
    {
        SyncProbe probe([&](int call) {
            seen.push_back(call);
            if (call != 1) return;
            for (const auto& rel : fresh) {
                EXPECT_FALSE(Exists(dst + rel)) << rel;
                std::vector<std::string> temporary;
                for (const auto& t : Leftovers(dst))
                    if (WithoutWriterMarks(t) == rel + ".corvalent-tmp") temporary.push_back(t);
                ASSERT_EQ(temporary.size(), 1u) << rel;
                EXPECT_EQ(ReadBytes(dst + temporary[0]), ReadBytes(src + rel)) << rel;
            }
            EXPECT_EQ(ReadBytes(dst + I + "INBOX"), ReadBytes(src + I + "INBOX"));
            EXPECT_EQ(ReadBytes(dst + I + "INBOX.msf"), ReadBytes(src + I + "INBOX.msf"));
        });
        std::string err;
        ASSERT_TRUE(Run(Plan(), err)) << err;
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));  // the data, then the names
    for (const auto& rel : fresh) EXPECT_EQ(ReadBytes(dst + rel), ReadBytes(src + rel)) << rel;
    EXPECT_TRUE(Leftovers(dst).empty());

    // A failed flush: the new files do not take their names, nothing is left.
    fs::remove_all(dst + "Mail");
    fs::remove_all(dst + "corvalent-backup");
    SyncProbe failing(nullptr, EIO);
    std::string err;
    EXPECT_FALSE(Run(Plan(), err));
    EXPECT_EQ(err, "Impossibile completare la scrittura sul disco di " + dst +
                       ": Errore di lettura o scrittura sul disco" + SecondLine);
    for (const auto& rel : fresh) EXPECT_FALSE(Exists(dst + rel)) << rel;
    EXPECT_TRUE(Leftovers(dst).empty());
    EXPECT_FALSE(Exists(dst + "corvalent-backup"));
}

// Run as root, mail added to a user's profile belongs to that user; a file
// it replaces keeps its own owner.
TEST_F(AddMail, AsRootTheAddedMailBelongsToTheProfilesOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    constexpr uid_t User = 54321, Other = 54323;
    constexpr gid_t Group = 54322;
    const std::string L = "Mail/Local Folders/", I = "ImapMail/i/";
    Make(src,
         {{I + "INBOX", 50}, {I + "INBOX.msf", 5}, {L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Sub.sbd/A", 4},
          {L + "Empty.sbd", -1}},
         's');
    Make(dst, {{I + "INBOX", 20}, {I + "INBOX.msf", 2}}, 'd');
    for (const auto& e : fs::recursive_directory_iterator(dst)) ASSERT_EQ(::lchown(e.path().c_str(), User, Group), 0);
    ASSERT_EQ(::chown(dst.c_str(), User, Group), 0);
    ASSERT_EQ(::chown((dst + I + "INBOX").c_str(), Other, Group), 0);
    std::string err;
    ASSERT_TRUE(Run(Plan(), err)) << err;
    EXPECT_EQ(ReadBytes(dst + I + "INBOX"), ReadBytes(src + I + "INBOX"));
    EXPECT_EQ(OtherOwners(dst, User, Group),
              (std::map<std::string, std::string>{{I + "INBOX", std::to_string(Other) + ":" + std::to_string(Group)}}));
    EXPECT_TRUE(fs::is_directory(dst + L + "Empty.sbd"));
    EXPECT_TRUE(Exists(dst + LogFolder + "modifiche.txt"));
}

// Run as root, a file created in a folder with the set-group-ID bit gets
// that folder's group from the system: where that is not the profile's, the
// added mail is given the profile's owner and group all the same, in a folder
// that was there and in one the run makes inside it; where it is, nothing
// changes it.
TEST_F(AddMail, AsRootAFolderThatGivesItsGroupDoesNotDecideTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another group";
    constexpr gid_t Group = 54322, Other = 54324;
    const std::string I = "ImapMail/i/";
    Make(src, {{I + "INBOX", 50}, {I + "INBOX.msf", 5}, {I + "Sub/New", 7}, {I + "Sub/New.msf", 2}}, 's');
    MakeDir(dst + I);
    for (const std::string& profile : {std::string("0:0"), "0:" + std::to_string(Other)}) {
        SCOPED_TRACE(profile);
        fs::remove_all(dst + I);
        MakeDir(dst + I);
        const gid_t profileGroup = profile == "0:0" ? 0 : Other;
        ASSERT_EQ(::chown(dst.c_str(), 0, profileGroup), 0);
        ASSERT_EQ(::chown((dst + I).c_str(), 0, Group), 0);
        ASSERT_EQ(::chmod((dst + I).c_str(), 02755), 0);
        std::string err;
        ASSERT_TRUE(Run(Plan(), err)) << err;
        for (const std::string& rel : {I + "INBOX", I + "INBOX.msf", I + "Sub/New", I + "Sub/New.msf"}) {
            const struct stat st = StatOf(dst + rel);
            EXPECT_EQ(std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid), profile) << rel;
        }
    }
}

// Adding mail makes the source's mail folders that the destination lacks,
// empty ones included (a maildir folder's "new" and "tmp", an empty ".sbd"),
// with their source's bits and times; folders the destination has keep theirs.
TEST_F(AddMail, EmptyMailFoldersAreKept) {
    const std::string M = "Mail/pop.example.com/", L = "Mail/Local Folders/";
    Make(src, {{M + "Inbox/cur/1.eml", 30}, {M + "Inbox/new", -1}, {M + "Inbox/tmp", -1}, {M + "Inbox.msf", 4},
               {L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Inbox.sbd", -1}, {L + "Old.sbd", -1}},
         's');
    Make(dst, {{L + "Old.sbd", -1}}, 'd');
    ::chmod((src + M + "Inbox/new").c_str(), 0750);
    SetMtime(src + M + "Inbox/new", 1500000001, 3);
    ::chmod((src + L + "Inbox.sbd").c_str(), 0711);
    SetMtime(src + L + "Inbox.sbd", 1500000002, 4);
    ::chmod((dst + L + "Old.sbd").c_str(), 0700);
    SetMtime(dst + L + "Old.sbd", 1400000000);

    const TPianoTrasferimento plan = Plan();
    std::vector<std::string> folders;
    for (const auto& c : plan.FCartelle) folders.push_back(c.FRelativo);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"Mail", "Mail/Local Folders", L + "Inbox.sbd", L + "Old.sbd",
                                                 "Mail/pop.example.com", M + "Inbox", M + "Inbox/cur",
                                                 M + "Inbox/new", M + "Inbox/tmp"}));
    std::string err;
    ASSERT_TRUE(Run(plan, err)) << err;
    for (const auto& [rel, mode, sec, nsec] : {std::tuple<std::string, unsigned, std::int64_t, long>{
                                                   M + "Inbox/new", 0750, 1500000001, 3},
                                               {L + "Inbox.sbd", 0711, 1500000002, 4},
                                               {L + "Old.sbd", 0700, 1400000000, 0}}) {
        SCOPED_TRACE(rel);
        ASSERT_TRUE(fs::is_directory(dst + rel));
        EXPECT_EQ(ModeOf(dst + rel), mode);
        EXPECT_EQ(MtimeOf(dst + rel).tv_sec, sec);
        EXPECT_EQ(MtimeOf(dst + rel).tv_nsec, nsec);
    }
    EXPECT_TRUE(fs::is_directory(dst + M + "Inbox/tmp"));
    EXPECT_EQ(ReadBytes(dst + M + "Inbox/cur/1.eml"), std::string(30, 's'));

    // A run with nothing to copy makes nothing either.
    EXPECT_EQ(Items(Plan()), std::vector<std::string>{});
}

// The folders that adding mail makes for its files, not only the empty ones,
// take their source's bits and times once the files are in, also when the
// run stops; a folder that was there keeps its bits, and its time too when
// the run writes nothing into it.
TEST_F(AddMail, FoldersMadeForFilesKeepTheirBitsAndTimes) {
    const std::string L = "Mail/Local Folders/", M = "Mail/pop.example.com/", I = "ImapMail/imap.example.com/";
    Make(src,
         {{L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Inbox.sbd/Sub", 7}, {L + "Inbox.sbd/Work.sbd/Deep", 9},
          {L + "Kept.sbd/Same", 5}, {M + "Inbox/cur/1.eml", 30}, {M + "Inbox.msf", 4}, {I + "INBOX", 20}},
         's');
    Make(dst, {{L + "Inbox", 10}, {L + "Inbox.msf", 3}, {L + "Kept.sbd/Same", 5}}, 'd');
    struct Folder {
        std::string rel;
        unsigned mode;
        std::int64_t sec;
    };
    // The source's folders; the destination has "Mail", "Local Folders"
    // and "Kept.sbd" already, with other bits and times.
    const std::vector<Folder> folders = {
        {"Mail", 0700, 1300000001},
        {"Mail/Local Folders", 0700, 1300000002},
        {L + "Inbox.sbd", 0750, 1300000003},
        {L + "Inbox.sbd/Work.sbd", 0700, 1300000004},
        {L + "Kept.sbd", 0700, 1300000005},
        {"Mail/pop.example.com", 0750, 1300000006},
        {M + "Inbox", 0700, 1300000007},
        {M + "Inbox/cur", 0750, 1300000008},
        {"ImapMail", 0700, 1300000009},
        {"ImapMail/imap.example.com", 0750, 1300000010},
    };
    for (std::size_t i = 0; i < folders.size(); ++i) {
        ::chmod((src + folders[i].rel).c_str(), folders[i].mode);
        SetMtime(src + folders[i].rel, folders[i].sec, static_cast<long>(i + 1));
    }
    for (const std::string& rel : {std::string("Mail"), std::string("Mail/Local Folders"), L + "Kept.sbd"}) {
        ::chmod((dst + rel).c_str(), 0755);
        SetMtime(dst + rel, 1400000000, 5);
    }
    const auto before = FileBytes(dst);

    std::string err;
    ASSERT_TRUE(Run(Plan(), err)) << err;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const Folder& f = folders[i];
        SCOPED_TRACE(f.rel);
        const bool there = f.rel == "Mail" || f.rel == "Mail/Local Folders" || f.rel == L + "Kept.sbd";
        ASSERT_TRUE(fs::is_directory(dst + f.rel));
        EXPECT_EQ(ModeOf(dst + f.rel), there ? 0755u : f.mode);
        if (f.rel == L + "Kept.sbd" || !there) {
            EXPECT_EQ(MtimeOf(dst + f.rel).tv_sec, there ? 1400000000 : f.sec);
            EXPECT_EQ(MtimeOf(dst + f.rel).tv_nsec, there ? 5 : static_cast<long>(i + 1));
        } else {
            EXPECT_NE(MtimeOf(dst + f.rel).tv_sec, f.sec);  // changed by what the run made in it
        }
    }
    for (const std::string& rel : {L + "Inbox.sbd/Sub", L + "Inbox.sbd/Work.sbd/Deep", M + "Inbox/cur/1.eml", I + "INBOX"})
        EXPECT_EQ(ReadBytes(dst + rel), ReadBytes(src + rel)) << rel;
    ExpectNoMailLost(before, dst);

    // A run that stops after its first file: the folders it made for it
    // have their source's bits and times all the same.
    fs::remove_all(dst + "ImapMail");
    Make(src, {{I + "More", 20}}, 's');
    SetMtime(src + I.substr(0, I.size() - 1), 1300000010, 10);
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(Items(p), (std::vector<std::string>{I + "INBOX", I + "More"}));
    ProgressLog log;
    log.cancelAt = 2;  // the first file's own call
    EXPECT_FALSE(Run(p, err, log.Callback()));
    EXPECT_EQ(err, "Completamento interrotto." + SecondLine);
    EXPECT_EQ(ReadBytes(dst + I + "INBOX"), ReadBytes(src + I + "INBOX"));
    EXPECT_FALSE(Exists(dst + I + "More"));
    for (std::size_t i : {std::size_t{8}, std::size_t{9}}) {
        SCOPED_TRACE(folders[i].rel);
        EXPECT_EQ(ModeOf(dst + folders[i].rel), folders[i].mode);
        EXPECT_EQ(MtimeOf(dst + folders[i].rel).tv_sec, folders[i].sec);
        EXPECT_EQ(MtimeOf(dst + folders[i].rel).tv_nsec, static_cast<long>(i + 1));
    }
}

namespace {

std::string Pref(const std::string& key, const std::string& value) {
    return "user_pref(\"" + key + "\", \"" + value + "\");\n";
}

// A target that was given the settings of only some of the source's
// accounts: an IMAP account and the local folders, each with the folder
// that it reads.
std::string TargetAccounts() {
    return Pref("mail.accountmanager.accounts", "account1,account2") + Pref("mail.account.account1.server", "server1") +
           Pref("mail.account.account2.server", "server2") + Pref("mail.server.server1.type", "imap") +
           Pref("mail.server.server1.hostname", "imap.a.test") +
           Pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test") +
           Pref("mail.server.server2.type", "none") + Pref("mail.server.server2.hostname", "Local Folders") +
           Pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders");
}

}  // namespace

// The mail of accounts that the target lacks goes into folders that none of
// its accounts reads: the estimate names exactly the folders that the check
// calls unused once the mail is there.
TEST_F(AddMail, FoldersThatNoAccountOfTheTargetReads) {
    Make(src, {{"ImapMail/imap.a.test/INBOX", 10}, {"ImapMail/imap.a.test/INBOX.msf", 2},
               {"Mail/127.0.0.1/Inbox", 10}, {"Mail/127.0.0.1/Inbox.msf", 2},
               {"Mail/127.0.0.1/Inbox.sbd/Sub", 5}, {"Mail/Local Folders/Trash", 7},
               {"Mail/server4.invalid/Inbox/cur/1.host:2,S", 4}, {"Mail/stray", 3}},
         's');
    WriteBytes(dst + "prefs.js", TargetAccounts());
    TPianoTrasferimento plan = Plan();
    EXPECT_EQ(CartelleSenzaAccount(plan), (std::vector<std::string>{"Mail/127.0.0.1", "Mail/server4.invalid"}));

    // Once there, the check calls the same folders unused, and no other.
    std::string err;
    ASSERT_TRUE(Run(plan, err)) << err;
    TListaProblemi findings;
    ControllaProfilo(dst, findings);
    std::vector<std::string> unused;
    for (const TProblema& p : findings)
        if (p.FDescrizione == "Cartella non usata da nessun account") unused.push_back(p.FDove);
    std::sort(unused.begin(), unused.end());
    EXPECT_EQ(unused, (std::vector<std::string>{"Mail/127.0.0.1", "Mail/server4.invalid"}));

    // What a run copies again into such a folder is named again; a plan
    // with nothing to copy names nothing.
    WriteBytes(src + "Mail/127.0.0.1/Sent", "s");
    plan = Plan();
    EXPECT_EQ(CartelleSenzaAccount(plan), std::vector<std::string>{"Mail/127.0.0.1"});
    fs::remove(src + "Mail/127.0.0.1/Sent");
    plan = Plan();
    ASSERT_TRUE(plan.FVoci.empty());
    EXPECT_EQ(CartelleSenzaAccount(plan), std::vector<std::string>{});
}

TEST_F(AddMail, WhichAccountReadsAFolderComesFromTheTargetsPrefs) {
    Make(src, {{"ImapMail/imap.a.test/INBOX", 10}, {"ImapMail/imap.a.test/INBOX.msf", 2},
               {"Mail/pop.b.test/Inbox", 10}, {"Mail/pop.b.test/Inbox.msf", 2}},
         's');
    const std::string imap = TargetAccounts();
    const std::string pop = Pref("mail.accountmanager.accounts", "account1,account2,account3") +
                            Pref("mail.account.account3.server", "server3") + Pref("mail.server.server3.type", "pop3") +
                            Pref("mail.server.server3.hostname", "pop.b.test");
    struct Case {
        const char* what;
        std::optional<std::string> prefs;  // nullopt: no prefs.js
        std::vector<std::string> unused;
    };
    const Case cases[] = {
        {"no account at all", "", {"ImapMail/imap.a.test", "Mail/pop.b.test"}},
        {"the POP account missing", imap, {"Mail/pop.b.test"}},
        {"the POP account with its relative path, in other letter case",
         imap + pop + Pref("mail.server.server3.directory-rel", "[ProfD]Mail/POP.B.test/"), {}},
        {"the POP account with an absolute path alone", imap + pop + Pref("mail.server.server3.directory", dst + "Mail/pop.b.test"),
         {}},
        // The repair points an IMAP account whose absolute path is of
        // another computer at the folder of its host: the check counts it
        // as used, and so does the estimate.
        {"an IMAP account with the path of another computer",
         Pref("mail.accountmanager.accounts", "account1") + Pref("mail.account.account1.server", "server1") +
             Pref("mail.server.server1.type", "imap") + Pref("mail.server.server1.hostname", "imap.a.test") +
             Pref("mail.server.server1.directory", "/old/pc/ImapMail/imap.a.test"),
         {"Mail/pop.b.test"}},
        // A server that no listed account names reads nothing.
        {"a server of no account", Pref("mail.server.server3.type", "pop3") +
                                       Pref("mail.server.server3.directory-rel", "[ProfD]Mail/pop.b.test"),
         {"ImapMail/imap.a.test", "Mail/pop.b.test"}},
        // Nothing is known of the accounts of a profile without prefs.js.
        {"no prefs.js", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dst + "prefs.js");
        if (c.prefs) WriteBytes(dst + "prefs.js", *c.prefs);
        EXPECT_EQ(CartelleSenzaAccount(Plan()), c.unused);
    }
    // One that cannot be read is no reason to stop the estimate.
    MakeUnreadable(dst + "prefs.js");
    EXPECT_EQ(CartelleSenzaAccount(Plan()), std::vector<std::string>{});
}

TEST(CartelleSenzaAccountInTesto, OneLineKeepsItsLengthAndTheListItsBound) {
    using V = std::vector<std::string>;
    const std::string lunga = "ImapMail/" + std::string(60, 'h');
    struct Case {
        V cartelle;
        std::string riga;
    };
    const Case cases[] = {
        {{}, ""},
        {{"Mail/a.test"}, "Mail/a.test"},
        {{lunga, "Mail/b"}, lunga + " … e altre 1"},  // the first one whatever its length
        {{"Mail/a", "Mail/b", "Mail/c", "Mail/d"}, "Mail/a, Mail/b, Mail/c, Mail/d"},  // 30 bytes
        {{"Mail/aa", "Mail/bb", "Mail/cc", "Mail/dd", "Mail/e"}, "Mail/aa, Mail/bb, Mail/cc … e altre 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(CartelleInRiga(c.cartelle), c.riga);
    EXPECT_EQ(CartelleInElenco({"Mail/a", "Mail/b"}), "• Mail/a\n• Mail/b");
    V molte;
    std::string attese;
    for (int i = 0; i < 27; ++i) {
        molte.push_back("Mail/" + std::to_string(i));
        if (i < 25) attese += (i > 0 ? "\n• " : "• ") + molte.back();
    }
    EXPECT_EQ(CartelleInElenco(molte), attese + "\n… e altre 2");
    ImpostaLingua(lnInglese);
    EXPECT_EQ(CartelleInElenco(molte), attese + "\n… and 2 more");
    EXPECT_EQ(CartelleInRiga({lunga, "x"}), lunga + " … and 1 more");
    ImpostaLingua(lnItaliano);
}

// A maildir folder of the target that gets messages: the mail program goes
// on trusting the folder's index, which counts only the messages it had, and
// never shows the ones added. The index goes into the change log's folder
// (the mail program rebuilds it from the files), and each maildir folder
// counts as one mail folder.
TEST_F(AddMail, AMaildirFolderThatGetsMessagesHasItsIndexSetAside) {
    const std::string L = "Mail/Local Folders/";
    const auto message = [](int i) { return "17000000" + std::to_string(i) + ".M1P2.host:2,S"; };
    // The target: an Inbox of six messages with its index, a Sent that has
    // what the source has, a Drafts without index.
    for (int i = 1; i <= 6; ++i) WriteBytes(dst + L + "Inbox/cur/" + message(i), "target's message " + std::to_string(i));
    MakeDir(dst + L + "Inbox/new");
    MakeDir(dst + L + "Inbox/tmp");
    WriteBytes(dst + L + "Inbox.msf", "index of six messages");
    SetMtime(dst + L + "Inbox.msf", 1600000000, 7);
    WriteBytes(dst + L + "Sent/cur/s1", "sent");
    WriteBytes(dst + L + "Sent.msf", "index of Sent");
    MakeDir(dst + L + "Drafts/cur");
    // The source: the same six and four more, the same Sent, a draft, and a
    // folder the target lacks.
    for (int i = 1; i <= 10; ++i) WriteBytes(src + L + "Inbox/cur/" + message(i), "source's message " + std::to_string(i));
    WriteBytes(src + L + "Inbox.msf", "index of ten messages");
    WriteBytes(src + L + "Sent/cur/s1", "sent");
    WriteBytes(src + L + "Sent.msf", "source's index of Sent");
    WriteBytes(src + L + "Drafts/cur/d1", "draft");
    for (const char* a : {"a1", "a2", "a3"}) WriteBytes(src + L + "Archive/cur/" + a, std::string("archived ") + a);
    const auto before = FileBytes(dst);

    TPianoTrasferimento p = Plan();
    auto items = Items(p);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{L + "Archive/cur/a1", L + "Archive/cur/a2", L + "Archive/cur/a3",
                                               L + "Drafts/cur/d1", L + "Inbox/cur/" + message(10),
                                               L + "Inbox/cur/" + message(7), L + "Inbox/cur/" + message(8),
                                               L + "Inbox/cur/" + message(9)}));
    EXPECT_EQ(p.FDaAggiungere, 1);  // Archive
    EXPECT_EQ(p.FDaAggiornare, 2);  // Inbox, Drafts
    EXPECT_EQ(p.FGiaPresenti, 1);   // Sent
    EXPECT_EQ(p.FIndiciDaParte, std::vector<std::string>{L + "Inbox.msf"});

    std::string err;
    ASSERT_TRUE(Run(p, err)) << err;
    // Every message the target had is as it was, byte for byte; the new ones
    // are the source's; no other file of the target changed.
    const auto after = FileBytes(dst);
    for (const auto& [rel, bytes] : before) {
        SCOPED_TRACE(rel);
        if (rel == L + "Inbox.msf") continue;
        ASSERT_TRUE(after.count(rel));
        EXPECT_EQ(after.at(rel), bytes);
    }
    for (const auto& v : p.FVoci) EXPECT_EQ(ReadBytes(dst + v.FRelativoDest), ReadBytes(src + v.FRelativo)) << v.FRelativo;
    EXPECT_EQ(std::distance(fs::directory_iterator(dst + L + "Inbox/cur"), fs::directory_iterator()), 10);
    // The index has left the mail folder for the change log's folder, whole,
    // with its time; the others stay, and the source's never comes.
    EXPECT_FALSE(Exists(dst + L + "Inbox.msf"));
    EXPECT_EQ(ReadBytes(dst + LogFolder + L + "Inbox.msf"), "index of six messages");
    EXPECT_EQ(MtimeOf(dst + LogFolder + L + "Inbox.msf").tv_sec, 1600000000);
    EXPECT_EQ(MtimeOf(dst + LogFolder + L + "Inbox.msf").tv_nsec, 7);
    EXPECT_EQ(ReadBytes(dst + L + "Sent.msf"), "index of Sent");
    EXPECT_FALSE(Exists(dst + L + "Archive.msf"));
    EXPECT_EQ(ReadBytes(dst + LogFolder + "modifiche.txt"),
              "Corvalent - posta aggiunta il 05-03-2024 07:08:09\n"
              "Da: " + src + "\n"
              "A:  " + dst + "\n"
              "Cartelle aggiunte: 1, aggiornate: 2, già presenti: 1, copiate con nome nuovo: 0\n"
              "\n"
              "Indici messi da parte in questa cartella (il programma di posta li ricostruisce con i messaggi "
              "aggiunti): 1\n" +
                  L + "Inbox.msf\n");
    EXPECT_TRUE(Leftovers(dst).empty());

    // Planned again, every folder is present and nothing is set aside.
    const TPianoTrasferimento again = Plan();
    EXPECT_TRUE(again.FVoci.empty());
    EXPECT_EQ(again.FDaAggiungere, 0);
    EXPECT_EQ(again.FDaAggiornare, 0);
    EXPECT_EQ(again.FGiaPresenti, 4);
    EXPECT_TRUE(again.FIndiciDaParte.empty());
}

// The index is set aside before any message lands, so that a run that stops
// never leaves one that hides what was added; a log folder that cannot be
// made stops the run before it writes anything.
TEST_F(AddMail, AnIndexIsSetAsideBeforeTheMessagesOrTheRunWritesNothing) {
    const std::string L = "Mail/Local Folders/";
    WriteBytes(dst + L + "Inbox/cur/1", "one");
    WriteBytes(dst + L + "Inbox.msf", "index");
    WriteBytes(src + L + "Inbox/cur/1", "one");
    WriteBytes(src + L + "Inbox/cur/2", "two");
    WriteBytes(src + L + "Inbox/cur/3", "three");

    // A "corvalent-backup" that is a file: no log folder, nothing written.
    WriteBytes(dst + "corvalent-backup", "a file");
    const auto before = TreeSnapshot(dst);
    std::string err;
    EXPECT_FALSE(Run(Plan(), err));
    EXPECT_EQ(err.rfind("Impossibile creare " + dst + "corvalent-backup/", 0), 0u) << err;
    EXPECT_EQ(TreeSnapshot(dst), before);
    fs::remove(dst + "corvalent-backup");

    // Cancelled at the first message: the index is already aside.
    ProgressLog log;
    log.cancelAt = 1;
    EXPECT_FALSE(Run(Plan(), err, log.Callback()));
    EXPECT_FALSE(Exists(dst + L + "Inbox.msf"));
    EXPECT_EQ(ReadBytes(dst + LogFolder + L + "Inbox.msf"), "index");
    EXPECT_EQ(ReadBytes(dst + L + "Inbox/cur/1"), "one");
    EXPECT_TRUE(Leftovers(dst).empty());
    // The next run adds what is missing, with no index left to set aside.
    const TPianoTrasferimento p = Plan();
    EXPECT_TRUE(p.FIndiciDaParte.empty());
    ASSERT_TRUE(Run(p, err)) << err;
    for (const char* m : {"2", "3"}) EXPECT_EQ(ReadBytes(dst + L + "Inbox/cur/" + m), ReadBytes(src + L + "Inbox/cur/" + m));
}

// A folder that one profile keeps as a maildir folder (a folder of message
// files) and the other as a mailbox file of the same name: the mail of one
// cannot go into the other, and the estimate says so before anything
// starts, naming the folder.
TEST_F(AddMail, AFolderKeptInAnotherFormIsRefusedBeforeAnythingStarts) {
    const std::string L = "Mail/Local Folders/", I = "ImapMail/imap.a.test/";
    const std::string intoMbox =
        " è un file di posta (mbox) nel profilo di destinazione e una cartella di messaggi (maildir) nella posta da "
        "aggiungere: i due profili tengono la posta in forme diverse, e la posta non si può aggiungere.";
    const std::string intoMaildir =
        " è una cartella di messaggi (maildir) nel profilo di destinazione e un file di posta (mbox) nella posta da "
        "aggiungere: i due profili tengono la posta in forme diverse, e la posta non si può aggiungere.";
    struct Case {
        const char* what;
        std::vector<Entry> src, dst;
        std::string folder, why;
    };
    const Case cases[] = {
        {"maildir into mbox",
         {{L + "Inbox/cur/1", 5}, {L + "Inbox/new", -1}, {L + "Archivio.sbd/2024/cur/1", 5},
          {L + "Archivio.sbd/2024/new", -1}, {L + "Archivio.sbd/2024/tmp", -1}},
         {{L + "Archivio", 3}, {L + "Archivio.msf", 1}, {L + "Archivio.sbd/2024", 4}, {L + "Archivio.sbd/2024.msf", 1}},
         L + "Archivio.sbd/2024", intoMbox},
        {"mbox into maildir", {{L + "Trash", 4}, {L + "Inbox", 9}, {L + "Inbox.msf", 2}},
         {{L + "Inbox/cur/1", 3}, {L + "Inbox/new", -1}, {L + "Inbox/tmp", -1}, {L + "Inbox.msf", 1}}, L + "Inbox",
         intoMaildir},
        {"an IMAP cache, maildir into mbox", {{I + "INBOX/cur/1", 5}}, {{I + "INBOX", 3}, {I + "INBOX.msf", 1}},
         I + "INBOX", intoMbox},
        {"an IMAP cache, mbox into maildir", {{I + "INBOX", 9}, {I + "INBOX.msf", 2}}, {{I + "INBOX/cur/1", 3}},
         I + "INBOX", intoMaildir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src);
        fs::remove_all(dst);
        MakeProfileFolder(src);
        MakeProfileFolder(dst);
        Make(src, c.src, 's');
        Make(dst, c.dst, 'd');
        const auto before = TreeSnapshot(dst);
        // From a profile, and from a list of files as an archive gives it.
        TElencoFile list;
        ElencaFilePosta(src, "ImapMail/", list);
        ElencaFilePosta(src, "Mail/", list);
        const std::vector<std::function<void(TPianoTrasferimento&)>> plans = {
            [&](TPianoTrasferimento& p) { PreparaCompletamento(src, dst, p); },
            [&](TPianoTrasferimento& p) { PreparaCompletamentoDaElenco(list, "", dst, p); }};
        for (const auto& plan : plans) {
            TPianoTrasferimento p;
            try {
                plan(p);
                ADD_FAILURE() << "planned " << p.FVoci.size() << " items";
            } catch (const EErroreFile& e) {
                EXPECT_EQ(MessaggioErrore(e), "La cartella " + dst + c.folder + c.why);
            }
        }
        EXPECT_EQ(TreeSnapshot(dst), before);
    }

    // In English.
    ImpostaLingua(lnInglese);
    TPianoTrasferimento p;
    try {
        PreparaCompletamento(src, dst, p);
        ADD_FAILURE() << "planned";
    } catch (const EErroreFile& e) {
        EXPECT_EQ(MessaggioErrore(e), "The folder " + dst + I +
                                          "INBOX is a folder of message files (maildir) in the target profile and a "
                                          "mailbox file (mbox) in the mail to add: the two profiles keep their mail "
                                          "in different forms, and the mail cannot be added.");
    }
}

// Names come from the source profile or the archive, and may hold any byte
// but "/": the change list and the warnings show them as messages show names,
// so that none forges a line of its own, while the files keep their names.
TEST_F(AddMail, NamesInTheChangeListNeverMakeLinesOfTheirOwn) {
    const std::string L = "Mail/Local Folders/";
    const struct {
        std::string name, shown;
    } cases[] = {
        {"Inbox\nTUTTO OK", "Inbox\\x0ATUTTO OK"},
        {"Ritorno\rcarrello", "Ritorno\\x0Dcarrello"},
        {"Colori\x1b[31m", "Colori\\x1B[31m"},
        {"Canc\x7f", "Canc\\x7F"},
    };
    std::string expected;
    for (const auto& c : cases) {
        WriteBytes(src + L + c.name, "From a\n\nthe source's\n");
        WriteBytes(src + L + c.name + ".msf", "i");
        WriteBytes(dst + L + c.name, "From b\n\nthe target's own\n");
    }
    TPianoTrasferimento p = Plan();
    ASSERT_EQ(p.FRinominate.size(), 4u);
    for (const std::string& r : p.FRinominate)
        for (const auto& c : cases)
            if (r == L + c.name + " (Thunderbird)") expected += L + c.shown + " (Thunderbird)\n";
    std::string err;
    ASSERT_TRUE(Run(p, err)) << err;
    EXPECT_EQ(ReadBytes(dst + LogFolder + "modifiche.txt"),
              "Corvalent - posta aggiunta il 05-03-2024 07:08:09\n"
              "Da: " + src + "\n"
              "A:  " + dst + "\n"
              "Cartelle aggiunte: 0, aggiornate: 0, già presenti: 0, copiate con nome nuovo: 4\n"
              "\n"
              "Cartelle locali presenti in entrambi i profili, copiate accanto:\n" +
                  expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(ReadBytes(dst + L + c.name + " (Thunderbird)"), "From a\n\nthe source's\n");
        EXPECT_EQ(ReadBytes(dst + L + c.name), "From b\n\nthe target's own\n");
    }

    // The folders that no account reads, on one line and as a list.
    EXPECT_EQ(CartelleInRiga({"Mail/a\nb"}), "Mail/a\\x0Ab");
    EXPECT_EQ(CartelleInElenco({"Mail/a\nTUTTO OK", "Mail/c\x1b"}), "• Mail/a\\x0ATUTTO OK\n• Mail/c\\x1B");
}
