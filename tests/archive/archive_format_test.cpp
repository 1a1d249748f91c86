/*
 * Tests the archive export: the manifest text, default archive names, the byte count that
 * TEsportatore reports as progress, and EsportaArchivio, which writes a zip into a temporary file
 * beside the destination and renames it into place. The ArchiveExport fixture builds a profile
 * folder with mail, a name with a non-ASCII letter, an empty file and things a plan leaves out,
 * prepares a full plan once, and makes an empty output folder. Each test exports, then reads the
 * zip back with the project's reader, unzip and Python's zipfile. Other tests check that failures,
 * cancels and killed exports leave the output folder as it was, apart from the leftovers they must
 * clean. A FixedClock pins the current moment, and tests that switch to English switch back, since
 * the language is global state.
 */
#include "archive/archive_format.h"
#include "archive/zip_reader.h"
#include "archive/zip_test_helpers.h"
#include "archive/zip_time.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/language_words.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "support/zip_support.h"
#include "transfer/plan.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/progress_log.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

// The fixed moment behind every date checked here: the manifest's Data line keeps it to the
// minute, default names keep its day as eight digits, and the manifest entry's zip date is its
// whole seconds.
const TMomento Adesso = LocalTime(2026, 12, 10, 23, 5, 42);

// Builds a plan by hand, without touching the disk: each item becomes a TVoceFile holding the
// relative path twice and the size, and sizes add up into FTotaleByte. For example, 1200 + 34 + 0
// gives the Byte=1234 the manifest test expects.
TPianoTrasferimento PlanOf(const std::string& source, std::vector<std::pair<std::string, std::int64_t>> items,
                           TModoTrasferimento mode = mtCompleto) {
    TPianoTrasferimento p;
    p.FSorgente = source;
    p.FModo = mode;
    for (auto& [rel, size] : items) {
        p.FVoci.push_back(TVoceFile{rel, rel, size});
        p.FTotaleByte += size;
    }
    return p;
}

// Reproducible for a given seed; each byte is the low byte of one 64-bit draw. Random data barely
// compresses, so 300000 such bytes keep the archive above the 65536-byte limit that the failure
// tests impose.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// A profile folder with mail, settings and things a plan leaves out, and a
// destination folder beside it.
class ArchiveExport : public ::testing::Test {
protected:
    // The first test expects six planned files: the five added below and prefs.js. The lock file,
    // the earlier corvalent-backup folder and the symlink must stay out of the plan. prefs.js gets
    // a sub-second mtime, so its archived date must drop the fraction.
    void SetUp() override {
        profile = MakeProfileFolder(dir / "Profiles/abcd.default-release", "user_pref(\"mail.a\", 1);\n");
        Add("Mail/Local Folders/Inbox", MailLikeText(5 * 1048576 + 99, 11), 1700000001);
        Add("Mail/Local Folders/Inbox.msf", MailLikeText(40000, 12), 1700000003);
        Add("ImapMail/imap.example.com/INBOX", MailLikeText(70000, 13), 1690000000);
        Add("Mail/Local Folders/Posta è", "From x\n", 1600000000);
        Add("empty.txt", "", 1500000000);
        WriteBytes(profile + "lock", "");
        WriteBytes(profile + "corvalent-backup/20260101-000000/prefs.js", "old");
        fs::create_symlink("/etc/hostname", profile + "link");
        SetMtime(profile + "prefs.js", 1710000000, 5);
        PreparaPiano(profile, mtCompleto, plan);
        MakeDir(dir / "out");
    }
    // Tests switch the global language to English, so the next test would otherwise start in
    // English.
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // The 999 nanoseconds make sure the archive keeps only whole seconds: each entry's date is
    // compared with tv_sec alone.
    void Add(const std::string& rel, const std::string& content, std::int64_t mtime) {
        WriteBytes(profile + rel, content);
        SetMtime(profile + rel, mtime, 999);
    }

    // Exports the fixture's plan under the profile name "Posta Casa" and version "0.4". Without a
    // log, an empty TAvanzamento is passed, so no progress is reported. The reason for a failure
    // lands in `error`.
    bool Export(const std::string& dest, ProgressLog* log = nullptr, TOpzioniEsportazione options = {}) {
        return EsportaArchivio(plan, "Posta Casa", "0.4", dest, log ? log->Callback() : TAvanzamento{}, error,
                               options);
    }

    // What must not change when an export fails: the destination folder.
    std::map<std::string, std::string> Destination() { return TreeSnapshot(dir / "out"); }

    // A fresh temporary folder holding both the profile and the output folder "out".
    TempDir dir;
    // Lives as long as the fixture, so every export in a test sees Adesso as the current moment.
    FixedClock clock{{Adesso}};
    std::string profile;
    TPianoTrasferimento plan;
    std::string error;
};

}  // namespace

// Fixed lines in a fixed order. Cartella is the profile folder's last component without the
// trailing slash, File counts the plan's entries and Byte is FTotaleByte.
TEST(TestoManifesto, TenLinesExactly) {
    TPianoTrasferimento plan =
        PlanOf("/home/anna/.thunderbird/abcd.default-release/", {{"prefs.js", 1200}, {"Mail/x", 34}, {"b", 0}});
    EXPECT_EQ(TestoManifesto(plan, "Posta Casa/è", "0.4", Adesso),
              "[Corvalent]\n"
              "Formato=1\n"
              "Programma=Corvalent 0.4\n"
              "Data=2026-12-10 23:05\n"
              "Sistema=Linux\n"
              "Profilo=Posta Casa/è\n"
              "Cartella=abcd.default-release\n"
              "Modo=completo\n"
              "File=3\n"
              "Byte=1234\n");
    // A settings-only empty plan gives Modo=impostazioni and zero counts. An empty profile name
    // still gets its line, and "/p/" gives Cartella=p.
    TPianoTrasferimento empty = PlanOf("/p/", {}, mtSoloImpostazioni);
    EXPECT_EQ(TestoManifesto(empty, "", "0.4", LocalTime(2027, 1, 2, 3, 4, 5)),
              "[Corvalent]\nFormato=1\nProgramma=Corvalent 0.4\nData=2027-01-02 03:04\nSistema=Linux\nProfilo=\n"
              "Cartella=p\nModo=impostazioni\nFile=0\nByte=0\n");
    // The manifest stays Italian whatever the interface language. This plain TEST has no TearDown,
    // so Italian is set back by hand.
    ImpostaLingua(lnInglese);
    EXPECT_EQ(TestoManifesto(empty, "", "0.4", Adesso).substr(0, 12), "[Corvalent]\n") << "never translated";
    ImpostaLingua(lnItaliano);
}

// Every byte that is not a letter, digit, '.', '_' or '-' becomes '-'. For example, "Posta Casa/è"
// turns its space and slash into one dash each and the two UTF-8 bytes of è into two, and the
// separator before the mode adds a fourth: "Posta-Casa----completo". An empty name leaves two
// dashes in a row.
TEST(NomeArchivioPredefinito, ReplacesEveryOtherByteAndAddsModeAndDate) {
    FixedClock clock({Adesso});
    struct Case {
        const char* name;
        TModoTrasferimento mode;
        const char* expected;
    };
    const Case cases[] = {
        {"Posta Casa/è", mtCompleto, "Corvalent-Posta-Casa----completo-20261210.zip"},
        {"", mtSoloImpostazioni, "Corvalent--impostazioni-20261210.zip"},
        {"default-release_2.old", mtSoloImpostazioni, "Corvalent-default-release_2.old-impostazioni-20261210.zip"},
        {"a:b\\c*?", mtCompleto, "Corvalent-a-b-c---completo-20261210.zip"},
        {"x", mtCompletaPosta, "Corvalent-x-completo-20261210.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NomeArchivioPredefinito(c.name, c.mode), c.expected);
    }
    // The mail-only mode shares the name of the full mode. Archive paths equal profile paths,
    // spaces included.
    EXPECT_EQ(NomeModo(mtCompletaPosta), "completo");
    EXPECT_EQ(NomeSistema(), "Linux");
    EXPECT_EQ(PercorsoInArchivio("Mail/Local Folders/Inbox"), "Mail/Local Folders/Inbox");
    EXPECT_EQ(PercorsoDaArchivio("Mail/Local Folders/Inbox"), "Mail/Local Folders/Inbox");
}

// Only the file name follows the interface language. The mode word inside the manifest stays
// Italian, so an archive made in English reads the same.
TEST(NomeArchivioPredefinito, NamesTheModeInTheInterfaceLanguageAndTheManifestNever) {
    FixedClock clock({Adesso, Adesso, Adesso});
    ImpostaLingua(lnInglese);
    EXPECT_EQ(NomeArchivioPredefinito("Posta", mtSoloImpostazioni), "Corvalent-Posta-settings-20261210.zip");
    EXPECT_EQ(NomeArchivioPredefinito("Posta", mtCompleto), "Corvalent-Posta-complete-20261210.zip");
    const TPianoTrasferimento plan = PlanOf("/p/", {}, mtSoloImpostazioni);
    EXPECT_NE(TestoManifesto(plan, "", "0.4", Adesso).find("\nModo=impostazioni\n"), std::string::npos);
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(NomeArchivioPredefinito("Posta", mtSoloImpostazioni), "Corvalent-Posta-impostazioni-20261210.zip");
}

// FDimensioni lists entry sizes in the order InizioFile is called, the manifest first. Each start
// reports the bytes of the entries already finished. Progress adds a percentage of the current
// entry's size, rounded half to even. The log cancels on its sixth call.
TEST(TEsportatore, ProgressCountsFinishedEntriesAndRoundsHalfToEven) {
    TScrittoreZip zip(TUscitaByte{[](std::string_view) {}});
    ProgressLog log;
    log.cancelAt = 6;
    TEsportatore e;
    e.FZipper = &zip;
    e.FDimensioni = {0, 5, 7, 100};
    e.FByteTotali = 112;
    e.FOnAvanzamento = log.Callback();
    e.InizioFile("corvalent.ini");  // the manifest adds nothing
    e.InizioFile("a");              // +0
    e.Progresso(50);                // 2.5 -> 2
    e.InizioFile("b");              // +5
    e.Progresso(50);                // 3.5 -> 4
    // Before the cancel, the writer is still open.
    EXPECT_FALSE(zip.Terminato());
    e.Progresso(150);               // a file that grew: 10.5 -> 10, past its size
    // The sixth report is 5 + 10 = 15; the cancel set there reaches FAnnulla and terminates the
    // zip writer.
    EXPECT_EQ(log.Done(), (std::vector<std::int64_t>{0, 0, 2, 5, 9, 15}));
    for (const auto& c : log.calls) {
        EXPECT_EQ(c.file, "");
        EXPECT_EQ(c.total, 112);
    }
    EXPECT_TRUE(e.FAnnulla);
    EXPECT_TRUE(zip.Terminato()) << "a cancel terminates the writer";
}

// Checks the whole archive: entry order, contents, dates, the UTF-8 name flag, acceptance by two
// outside readers, and the progress reports.
TEST_F(ArchiveExport, TheArchiveHoldsTheManifestThenThePlanInOrder) {
    ASSERT_EQ(plan.FVoci.size(), 6u);
    const std::string dest = dir / "out/profile.zip";
    ProgressLog log;
    ASSERT_TRUE(Export(dest, &log)) << error;
    EXPECT_EQ(error, "");
    // A successful export leaves no temporary file behind.
    EXPECT_EQ(TemporaryFiles(dir / "out"), std::vector<std::string>{});

    TLettoreZip reader(dest);
    const ReadBack back = ReadAllEntries(reader);
    ASSERT_EQ(back.entries.size(), plan.FVoci.size() + 1);
    EXPECT_EQ(back.entries[0].Nome, "corvalent.ini");
    EXPECT_EQ(back.contents[0], TestoManifesto(plan, "Posta Casa", "0.4", Adesso));
    // The manifest entry is dated by the clock, not by any file.
    EXPECT_EQ(back.entries[0].Data, SecondiDaMomento(Adesso));
    for (std::size_t i = 0; i < plan.FVoci.size(); ++i) {
        const std::string& rel = plan.FVoci[i].FRelativo;
        SCOPED_TRACE(rel);
        EXPECT_EQ(back.entries[i + 1].Nome, rel);
        // Compared with == inside EXPECT_TRUE, so a failure does not print the whole 5 MiB
        // mailbox.
        EXPECT_TRUE(back.contents[i + 1] == ReadBytes(profile + rel));
        EXPECT_EQ(back.entries[i + 1].Data, MtimeOf(profile + rel).tv_sec);
        EXPECT_FALSE(back.entries[i + 1].Cartella);
    }
    // Bit 0x0800 of the general-purpose flags marks UTF-8 names. It is read from the raw headers,
    // and below again as Python reports it, so the non-ASCII name is read correctly everywhere.
    for (const RawEntry& e : ReadRaw(ReadBytes(dest)).entries) EXPECT_EQ(e.flags & 0x0800, 0x0800) << e.name;

    std::string why;
    EXPECT_TRUE(UnzipAccepts(dest, &why)) << why;
    int status = 0;
    // The helper prints "ok", then one line per entry that begins with the name and the flags,
    // separated by '|'.
    const std::string py = PythonZipfile(dest, status);
    ASSERT_EQ(status, 0) << py;
    std::istringstream lines(py);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "ok");
    std::size_t n = 0;
    while (std::getline(lines, line)) {
        const auto bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
        const int flags = std::stoi(line.substr(bar1 + 1, bar2 - bar1 - 1));
        EXPECT_EQ(flags & 0x800, 0x800) << line;
        EXPECT_EQ(line.substr(0, bar1), n == 0 ? "corvalent.ini" : plan.FVoci[n - 1].FRelativo);
        ++n;
    }
    EXPECT_EQ(n, plan.FVoci.size() + 1);

    // Progress: bytes of the whole plan, never going back, no file name.
    ASSERT_GE(log.calls.size(), plan.FVoci.size() + 1);
    std::int64_t last = 0;
    for (const auto& c : log.calls) {
        EXPECT_EQ(c.file, "");
        EXPECT_EQ(c.total, plan.FTotaleByte);
        EXPECT_GE(c.done, last);
        EXPECT_LE(c.done, plan.FTotaleByte);
        last = c.done;
    }
    EXPECT_EQ(log.calls.back().done, plan.FTotaleByte) << "the bar reaches its end";
}

// A plan prepared from a missing folder is empty. The archive then holds the manifest alone, with
// zero counts, and is still a zip that unzip accepts.
TEST_F(ArchiveExport, AnEmptyPlanGivesTheManifestAlone) {
    TPianoTrasferimento empty;
    PreparaPiano(dir / "no-such-profile", mtSoloImpostazioni, empty);
    const std::string dest = dir / "out/empty.zip";
    ASSERT_TRUE(EsportaArchivio(empty, "p", "0.4", dest, {}, error)) << error;
    const ReadBack back = ReadAllEntries(ReadBytes(dest));
    ASSERT_EQ(back.entries.size(), 1u);
    EXPECT_NE(back.contents[0].find("\nFile=0\nByte=0\n"), std::string::npos) << back.contents[0];
    EXPECT_TRUE(UnzipAccepts(dest));
}

// A cancel at any point must fail with the translated message and leave the earlier archive, and
// its 0640 bits, exactly as before.
TEST_F(ArchiveExport, ACancelLeavesNoTemporaryFileAndTheEarlierArchiveUntouched) {
    const std::string dest = dir / "out/profile.zip";
    WriteBytes(dest, "an earlier archive");
    ::chmod(dest.c_str(), 0640);
    const auto before = Destination();
    struct Case {
        const char* what;
        int cancelAt;
    };
    // Call 1 is the start of the manifest, call 2 the start of the first
    // file; later calls fall at the start of a file or inside the large
    // mailbox, whichever the folder's order brings first.
    const Case cases[] = {{"in the manifest", 1}, {"in the second entry", 2}, {"in a later entry", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgressLog log;
        log.cancelAt = c.cancelAt;
        EXPECT_FALSE(Export(dest, &log));
        EXPECT_EQ(error, "Esportazione annullata.");
        // Nothing new after the cancel: the call comes again while the
        // unfinished archive is deleted.
        EXPECT_TRUE(log.OnlyRepeatsAfter(static_cast<std::size_t>(c.cancelAt)));
        // The snapshot compares the whole output folder, so a leftover temporary file would also
        // fail here.
        EXPECT_EQ(Destination(), before);
    }
    // The same cancel in English gives the English message.
    ImpostaLingua(lnInglese);
    ProgressLog log;
    log.cancelAt = 3;
    EXPECT_FALSE(Export(dest, &log));
    EXPECT_EQ(error, "Export cancelled.");
    EXPECT_EQ(Destination(), before);
}

// Cancels at the first report that falls inside an entry and checks that the export stops there
// without reporting further progress.
TEST_F(ArchiveExport, ACancelInsideALargeEntryStopsThere) {
    const std::string dest = dir / "out/profile.zip";
    // The byte counts at which an entry starts: a report elsewhere comes from
    // inside an entry.
    std::set<std::int64_t> starts{0};
    // The running sums of the entry sizes are the counts at which one entry ends and the next
    // begins. The last sum is the plan's total.
    std::int64_t sum = 0;
    for (const TVoceFile& v : plan.FVoci) starts.insert(sum += v.FDimensione);
    int calls = 0, inside = 0, again = 0;
    std::int64_t stoppedAt = -1;
    TAvanzamento cb = [&](const std::string&, std::int64_t done, std::int64_t, bool& cancel) {
        ++calls;
        if (stoppedAt >= 0) {
            // The cancelled call again, while the unfinished archive goes.
            EXPECT_EQ(done, stoppedAt);
            ++again;
            return;
        }
        // After the cancel the callback returns early, so inside can only reach 1. The check
        // proves that a report from inside an entry did come.
        if (!starts.count(done)) {
            ++inside;
            stoppedAt = done;
            cancel = true;
        }
    };
    EXPECT_FALSE(EsportaArchivio(plan, "Posta Casa", "0.4", dest, cb, error));
    EXPECT_EQ(error, "Esportazione annullata.");
    EXPECT_EQ(inside, 1) << "nothing new reported after the cancel";
    EXPECT_GE(again, 1);
    // No earlier archive existed, and nothing may be left, not even a temporary file.
    EXPECT_TRUE(Destination().empty());
}

// A name with a backslash is refused while the plan is checked, before any progress report or
// file.
TEST_F(ArchiveExport, ANameTheRestoreWouldRefuseStopsTheExportBeforeAnything) {
    const std::string dest = dir / "out/profile.zip";
    WriteBytes(dest, "an earlier archive");
    const auto before = Destination();
    // The message shows the name as messages show names: a line feed in it
    // makes no line of its own.
    const struct {
        std::string name, shown;
    } cases[] = {{"Mail/a\\b", "Mail/a\\b"},
                 {"Mail/Local Folders/Re\\ auguri", "Mail/Local Folders/Re\\ auguri"},
                 {"Mail/x\\y\nTUTTO OK", "Mail/x\\y\\x0ATUTTO OK"}};
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        // A copy of the plan, prepared again so that it holds the new file. The fixture's plan
        // stays as SetUp made it.
        TPianoTrasferimento p = plan;
        Add(name, "x", 1600000000);
        PreparaPiano(profile, mtCompleto, p);
        ProgressLog log;
        ASSERT_FALSE(EsportaArchivio(p, "Posta Casa", "0.4", dest, log.Callback(), error));
        EXPECT_EQ(error, "Il file " + profile + shown +
                             " ha un nome che il ripristino non accetterebbe (contiene \\): l'archivio non viene "
                             "creato.");
        EXPECT_TRUE(log.calls.empty());
        EXPECT_EQ(Destination(), before);
        ImpostaLingua(lnInglese);
        ASSERT_FALSE(EsportaArchivio(p, "Posta Casa", "0.4", dest, {}, error));
        EXPECT_EQ(error, "The file " + profile + shown +
                             " has a name that the restore would not accept (it contains \\): the archive is not "
                             "created.");
        ImpostaLingua(lnItaliano);
        // Removed so that the next case plans only its own bad name.
        fs::remove(profile + name);
    }
}

// A name whose bytes are not valid UTF-8 is refused before anything is written, in both languages.
TEST_F(ArchiveExport, ANameThatIsNotUtf8StopsTheExportBeforeAnything) {
    const std::string dest = dir / "out/profile.zip";
    const auto before = Destination();
    const std::string name = "Mail/Local Folders/caf\xE9";
    Add(name, "x", 1600000000);
    PreparaPiano(profile, mtCompleto, plan);
    ASSERT_FALSE(Export(dest));
    // The byte that is not UTF-8 shows as itself, as messages show names.
    EXPECT_EQ(error, "Il file " + profile + "Mail/Local Folders/caf\\xE9" +
                         " ha un nome che il ripristino non accetterebbe (non è testo UTF-8 valido): l'archivio non "
                         "viene creato.");
    EXPECT_EQ(Destination(), before);
    ImpostaLingua(lnInglese);
    ASSERT_FALSE(Export(dest));
    EXPECT_EQ(error, "The file " + profile + "Mail/Local Folders/caf\\xE9" +
                         " has a name that the restore would not accept (it is not valid UTF-8 text): the archive is "
                         "not created.");
}

// FProvaInUso is asked once, with the profile folder. Answering true refuses the export before any
// progress or file.
TEST_F(ArchiveExport, AProfileOpenedMeanwhileIsNotArchived) {
    const std::string dest = dir / "out/profile.zip";
    std::vector<std::string> asked;
    TOpzioniEsportazione options;
    options.FProvaInUso = [&](const std::string& folder) {
        asked.push_back(folder);
        return true;
    };
    ProgressLog log;
    EXPECT_FALSE(Export(dest, &log, options));
    EXPECT_EQ(error,
              "Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il risultato potrebbe "
              "essere incompleto.");
    EXPECT_EQ(asked, std::vector<std::string>{profile});
    EXPECT_TRUE(log.calls.empty());
    EXPECT_TRUE(Destination().empty());
}

// The old file is never written over: the new archive takes the name by rename, so its inode
// differs, but it gets the old file's permission bits.
TEST_F(ArchiveExport, TheDestinationIsReplacedOnlyByRenameAndKeepsItsPermissions) {
    const std::string dest = dir / "out/profile.zip";
    WriteBytes(dest, "an earlier archive");
    ::chmod(dest.c_str(), 0640);
    const ino_t oldInode = StatOf(dest).st_ino;
    ASSERT_TRUE(Export(dest)) << error;
    EXPECT_EQ(ModeOf(dest), 0640u);
    EXPECT_NE(StatOf(dest).st_ino, oldInode) << "a new file took the name";
    EXPECT_EQ(ReadAllEntries(ReadBytes(dest)).entries.size(), plan.FVoci.size() + 1);
    EXPECT_EQ(TemporaryFiles(dir / "out"), std::vector<std::string>{});
}

// The archive holds the profile's saved passwords: a new one is its owner's
// alone whatever the umask; one that replaces an archive keeps its bits.
TEST_F(ArchiveExport, ANewArchiveIsReadableByItsOwnerOnly) {
    // Each case sets the process umask only around the export and restores it before asserting, so
    // a failed ASSERT cannot leave the umask changed for later tests.
    struct Case {
        const char* what;
        mode_t umask;
        int earlier;  // the bits of an archive already there; -1: none
        unsigned expected;
    };
    const Case cases[] = {
        {"new, umask 022", 022, -1, 0600},
        {"new, umask 000", 0, -1, 0600},
        {"new, umask 077", 077, -1, 0600},
        {"replacing a 0644 archive", 022, 0644, 0644},
        {"replacing a 0600 archive under umask 000", 0, 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = dir / "out/profile.zip";
        fs::remove(dest);
        if (c.earlier >= 0) {
            WriteBytes(dest, "an earlier archive");
            ::chmod(dest.c_str(), static_cast<mode_t>(c.earlier));
        }
        const mode_t old = ::umask(c.umask);
        const bool ok = Export(dest);
        ::umask(old);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(ModeOf(dest), c.expected);
    }
}

// Each failure leaves the output folder as it was. The blocks run in order: the "is gone" block
// relies on the previous one having deleted Inbox.msf, which the fixture's plan still lists.
TEST_F(ArchiveExport, FailuresLeaveNoTemporaryFileAndTheEarlierArchiveInPlace) {
    const std::string dest = dir / "out/profile.zip";
    WriteBytes(dest, "an earlier archive");
    const auto before = Destination();
    {
        SCOPED_TRACE("the rename fails");
        FailingRename failing;
        EXPECT_FALSE(Export(dest));
        EXPECT_EQ(error, "Impossibile rinominare " + dest + ": Origine e destinazione sono su dischi diversi");
        EXPECT_EQ(Destination(), before);
    }
    {
        SCOPED_TRACE("the disk is full");
        // A separate plan takes in this random file. The fixture's plan stays unchanged for the
        // blocks that follow.
        Add("Mail/Local Folders/Random", RandomBytes(300000, 3), 1600000000);
        TPianoTrasferimento p;
        PreparaPiano(profile, mtCompleto, p);
        FileSizeLimit limit(65536);
        EXPECT_FALSE(EsportaArchivio(p, "Posta Casa", "0.4", dest, {}, error));
        EXPECT_EQ(error, "Impossibile scrivere " + dest + ": File troppo grande");
        EXPECT_EQ(Destination(), before);
        fs::remove(profile + "Mail/Local Folders/Random");
    }
    {
        SCOPED_TRACE("a planned file cannot be read");
        MakeUnreadable(profile + "Mail/Local Folders/Inbox.msf");
        EXPECT_FALSE(Export(dest));
        EXPECT_NE(error.find(profile + "Mail/Local Folders/Inbox.msf"), std::string::npos) << error;
        EXPECT_EQ(Destination(), before);
        fs::remove(profile + "Mail/Local Folders/Inbox.msf");
    }
    {
        SCOPED_TRACE("a planned file is gone");
        EXPECT_FALSE(Export(dest));
        EXPECT_NE(error.find(profile + "Mail/Local Folders/Inbox.msf"), std::string::npos) << error;
        EXPECT_EQ(Destination(), before);
    }
    {
        SCOPED_TRACE("the destination is a folder");
        // A folder with something inside stands where the archive should go. Replacing it fails,
        // and the folder and its file stay.
        MakeDir(dir / "out/folder.zip");
        WriteBytes(dir / "out/folder.zip/inside", "x");
        const auto withFolder = Destination();
        EXPECT_FALSE(Export(dir / "out/folder.zip"));
        EXPECT_EQ(error, "Impossibile sostituire " + dir / "out/folder.zip" + ": È una cartella");
        EXPECT_EQ(Destination(), withFolder);
    }
}

// Each failure reaches the user in Italian with the system's reason, naming
// the archive the user chose, never its temporary name.
TEST_F(ArchiveExport, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    // The plan is prepared again so that it includes the random file, which keeps the archive
    // above the size limit of the full-disk case.
    ImpostaLingua(lnItaliano);
    const std::string dest = dir / "out/profile.zip";
    Add("Mail/Local Folders/Random", RandomBytes(300000, 3), 1600000000);
    PreparaPiano(profile, mtCompleto, plan);
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> run;
        std::string path;
        std::string message;
    };
    // No archive exists at any of these paths beforehand, so each failure must leave the output
    // folder empty. The second case aims into a subfolder that was never created.
    const std::vector<Case> cases = {
        {"a folder this process may not write",
         [&](const std::string& path) {
             FailingRename readOnly(0, EACCES);
             EXPECT_FALSE(Export(path));
         },
         dest, "Impossibile rinominare " + dest + ": Permesso negato"},
        {"a missing folder", [&](const std::string& path) { EXPECT_FALSE(Export(path)); },
         dir / "out/missing/profile.zip",
         "Impossibile creare " + dir / "out/missing/profile.zip" + ": File o cartella inesistente"},
        {"a full disk",
         [&](const std::string& path) {
             FileSizeLimit full(65536);
             EXPECT_FALSE(Export(path));
         },
         dest, "Impossibile scrivere " + dest + ": File troppo grande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run(c.path);
        EXPECT_EQ(error, c.message);
        // The message never shows the temporary file's name, only the path the user chose.
        EXPECT_EQ(error.find(".corvalent-tmp"), std::string::npos);
        EXPECT_EQ(ParoleDellAltraLingua(error, lnItaliano, {c.path}), std::vector<std::string>{}) << error;
        EXPECT_TRUE(Destination().empty());
    }
}

// A symlink already sits at the first temporary name the export would try. The export must take
// another name, leaving both the link and its target as they were.
TEST_F(ArchiveExport, ATakenTemporaryNameIsNeverFollowed) {
    const std::string dest = dir / "out/profile.zip";
    WriteBytes(dir / "elsewhere", "must stay");
    const std::string link = NextTemporaryNames(dest)[0];
    fs::create_symlink(dir / "elsewhere", link);
    ASSERT_TRUE(Export(dest)) << error;
    EXPECT_EQ(ReadBytes(dir / "elsewhere"), "must stay");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAllEntries(ReadBytes(dest)).entries.size(), plan.FVoci.size() + 1);
}

// A killed export leaves its unfinished archive beside the archive's place;
// the next archive written into that folder removes it, and those of other
// archives whose writer has ended (a default name carries the date), and
// nothing else: not a temporary file of another kind of file, nor of a
// writer still running, not a link of such a name nor what it names, not a
// name that only looks like one.
TEST_F(ArchiveExport, WhatAKilledExportLeftTheNextOneRemoves) {
    // Each case kills a forked export, either at its eighth progress report or, once the archive
    // is whole, at the rename that puts it in place. The child exits with status 0 only at that
    // moment, so status 1 means the moment never came.
    const std::string out = dir / "out/", dest = out + "profile.zip";
    struct Case {
        const char* what;
        int atProgress;  // killed at this call of the progress, or else
        bool atRename;   // whole, at the rename that puts it in place
    };
    const Case cases[] = {
        {"half way through the entries", 8, false},
        {"whole, before it takes its name", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        MakeDir(out);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::optional<ExitAt> exitAt;
            if (c.atRename) exitAt.emplace(ExitAt::Rename, "profile.zip", false);
            int calls = 0;
            const TAvanzamento killAt = [&](const std::string&, std::int64_t, std::int64_t, bool&) {
                if (++calls == c.atProgress) ::_exit(0);
            };
            EsportaArchivio(plan, "Posta Casa", "0.4", dest, killAt, error);
            ::_exit(1);  // the moment never came
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the export was not stopped there";
        // The single leftover carries this writer's marks in its name. Without them it is
        // "profile.zip.corvalent-tmp", and it is not empty.
        const std::vector<std::string> left = TemporaryFiles(out);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(WithoutWriterMarks(left[0]), "profile.zip.corvalent-tmp");
        EXPECT_GT(fs::file_size(out + left[0]), 0u);  // as large as it had grown

        // The child has been reaped, so its pid names an ended writer; this process's pid names
        // one still running.
        const std::string ended = std::to_string(child), alive = std::to_string(::getpid());
        // Leftovers of archives, as this program names them, whose writer
        // has ended.
        const std::vector<std::string> removed = {
            left[0],
            "Corvalent-Posta-Casa-completo-20261209.zip." + ended + "-7.corvalent-tmp",
            "OLD.ZIP." + ended + "-1.corvalent-tmp",
            "profile.zip.corvalent-tmp",  // an earlier version's form
        };
        for (std::size_t i = 1; i < removed.size(); ++i) WriteBytes(out + removed[i], "a killed archive");
        WriteBytes(dir / "elsewhere", "must stay");
        fs::create_symlink(dir / "elsewhere", out + "profile.zip." + ended + "-8.corvalent-tmp");
        MakeDir(out + "profile.zip." + ended + "-9.corvalent-tmp");
        WriteBytes(out + "profile.zip." + ended + "-9.corvalent-tmp/inside", "kept");
        WriteBytes(out + "profile.zip." + alive + "-999999.corvalent-tmp", "an export still running");
        WriteBytes(out + "notes.txt." + ended + "-1.corvalent-tmp", "not an archive");
        WriteBytes(out + "profile.zip.draft.corvalent-tmp", "not ours");
        WriteBytes(out + "profile.zip." + ended + "-1.corvalent-tmp.bak", "not ours");
        WriteBytes(out + "profile.zip.corvalent-tmp.zip", "not ours");
        // The snapshot taken before the export leaves out profile.zip and the names that must go.
        // After the export, a snapshot without profile.zip must equal it: the listed names are
        // gone, and everything else, the directory's contents included, is unchanged.
        auto Skip = [&](const std::string& path) {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            return name == "profile.zip" || std::find(removed.begin(), removed.end(), name) != removed.end();
        };
        const auto kept = TreeSnapshot(out, Skip);

        ASSERT_TRUE(Export(dest)) << error;
        EXPECT_EQ(TreeSnapshot(out, [](const std::string& path) { return path.ends_with("/profile.zip"); }), kept);
        EXPECT_EQ(ReadBytes(dir / "elsewhere"), "must stay");
        EXPECT_EQ(ReadAllEntries(ReadBytes(dest)).entries.size(), plan.FVoci.size() + 1);
    }

    // While a leftover goes (a large one takes a while), the window keeps
    // answering, and a cancel asked then stops the export before it writes
    // anything.
    const std::string leftover = out + "profile.zip.corvalent-tmp";
    // This leftover is in the bare form, with no writer marks.
    WriteBytes(leftover, "a killed archive");
    const auto before = TreeSnapshot(out, [&](const std::string& path) { return path == leftover; });
    ProgressLog log;
    log.cancelAt = 1;
    EXPECT_FALSE(Export(dest, &log));
    EXPECT_EQ(error, "Esportazione annullata.");
    ASSERT_FALSE(log.calls.empty());
    // The first report is zero bytes of the whole plan, with no file name. The cancel asked there
    // still leaves the folder as the snapshot without the leftover: the leftover is gone, and
    // nothing new was written.
    EXPECT_EQ(log.calls[0], (ProgressLog::Call{"", 0, plan.FTotaleByte}));
    EXPECT_EQ(Destination(), before);
}

// The mailbox is rewritten after SetUp made the plan, so the plan holds its old size. The archive
// must still hold all 6 MiB of the new content.
TEST_F(ArchiveExport, AFileThatGrewSinceThePlanIsArchivedWhole) {
    const std::string grown = MailLikeText(6 * 1048576, 21);
    Add("ImapMail/imap.example.com/INBOX", grown, 1690000000);
    const std::string dest = dir / "out/profile.zip";
    ProgressLog log;
    ASSERT_TRUE(Export(dest, &log)) << error;
    const ReadBack back = ReadAllEntries(ReadBytes(dest));
    bool found = false;
    for (std::size_t i = 0; i < back.entries.size(); ++i)
        if (back.entries[i].Nome == "ImapMail/imap.example.com/INBOX") {
            found = true;
            EXPECT_TRUE(back.contents[i] == grown);
        }
    EXPECT_TRUE(found);
    EXPECT_GT(log.calls.back().done, 0);
}
