#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/archive_restore.h"
#include "archive/zip_test_helpers.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/prefs.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/language_words.h"
#include "support/profile_fixture.h"
#include "support/progress_log.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "support/zip_support.h"
#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "transfer/plan.h"
#include "transfer/registration.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

const std::string kLeftInPlace = "\nI file già estratti restano validi: rilancia per completare.";

// Every entry under the folder whose name ends with ".corvalent-tmp", and
// every copy marker.
std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> v;
    if (!fs::exists(folder)) return v;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".corvalent-tmp") != std::string::npos || name == MarcaCopiaIncompleta)
            v.push_back(e.path().string());
    }
    return v;
}

// The snapshot of a folder's contents and that of everything beside it:
// what a restore into the folder must leave as it was when it fails.
struct Around {
    std::map<std::string, std::string> inside, outside;
};
Around SnapshotAround(const std::string& parent, const std::string& root) {
    Around a{TreeSnapshot(root), TreeSnapshot(parent)};
    // The root's own entry changes with every folder made and removed in it.
    const std::string name = fs::path(root).parent_path().filename().string();
    a.outside.erase(name);
    std::erase_if(a.outside, [&](const auto& kv) { return kv.first.rfind(name + "/", 0) == 0; });
    return a;
}
void ExpectSame(const Around& before, const Around& after) {
    EXPECT_EQ(after.inside, before.inside) << "inside the root";
    EXPECT_EQ(after.outside, before.outside) << "outside the root";
}

struct Restore : ::testing::Test {
    FakeHome home;
    TempDir dir;
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};
    std::string source = dir / "Profiles/abcd.default-release/";
    std::string root = dir / "root/";
    std::string archive = dir / "profile.zip";
    TInfoArchivio info;

    void SetUp() override {
        ImpostaLingua(lnItaliano);
        MakeDir(root);
    }
    void TearDown() override { ImpostaLingua(lnItaliano); }

    void Add(const std::string& rel, const std::string& bytes, std::int64_t mtime, unsigned mode = 0644) {
        WriteBytes(source + rel, bytes);
        ::chmod((source + rel).c_str(), mode);
        SetMtime(source + rel, mtime);
    }
    // A profile with settings, local and IMAP mail, an empty file, a file
    // older than any DOS date, odd permission bits, and what a plan leaves out.
    void MakeSource() {
        Add("prefs.js",
            "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/imap.example.com\");\n"
            "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n",
            1700000000, 0600);
        Add("Mail/Local Folders/Inbox", MailLikeText(5 * 1048576 + 99, 21), 1700000001);
        Add("Mail/Local Folders/Inbox.msf", MailLikeText(30000, 22), 1700000002);
        Add("Mail/Local Folders/Posta è", "From x\n", 1600000000);
        Add("Mail/Local Folders/msgFilterRules.dat", "version=\"9\"\n", 1600000001);
        Add("ImapMail/imap.example.com/INBOX", MailLikeText(70000, 23), 1690000000);
        Add("ImapMail/imap.example.com/INBOX.msf", MailLikeText(3000, 24), 1690000001);
        Add("key4.db", RandomLike(4096), 1650000000, 0600);
        Add("run.sh", "#!/bin/sh\n", 1650000001, 0755);
        Add("empty.txt", "", 1500000000);
        Add("old.txt", "1975", 157766400);  // 1975-01-01: before any DOS date
        Add("lock", "x", 1700000000);
        Add("corvalent-backup/x", "x", 1700000000);
        Add("x.corvalent-tmp", "x", 1700000000);
    }
    static std::string RandomLike(std::size_t n) {
        std::string s(n, '\0');
        unsigned v = 7;
        for (auto& c : s) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 16);
        return s;
    }
    void Export(TModoTrasferimento mode = mtCompleto) {
        TPianoTrasferimento plan;
        PreparaPiano(source, mode, plan);
        std::string error;
        ASSERT_TRUE(EsportaArchivio(plan, "Posta Casa", "0.4", archive, {}, error)) << error;
    }
    void Read(const std::string& path) {
        std::string error;
        ASSERT_TRUE(LeggiArchivio(path, info, error)) << error;
    }
    void WriteArchive(const std::string& path, const std::vector<ZipEntry>& entries) {
        WriteBytes(path, BuildZip(entries));
    }
    TPianoTrasferimento Plan(TModoTrasferimento mode) {
        TPianoTrasferimento plan;
        PianoDaArchivio(info, mode, plan);
        return plan;
    }
    bool RestoreNew(TModoTrasferimento mode, int workers, std::string& folder, std::string& error,
                    const TAvanzamento& progress = {}, bool makeDefault = true) {
        return RipristinaInNuovoProfilo(info, Plan(mode), root, info.FCartella, "Posta Casa", makeDefault, progress,
                                        folder, error, {.FLavoratori = workers});
    }
    // The files the plan of the source takes, by path.
    std::set<std::string> PlannedFiles(TModoTrasferimento mode) {
        TPianoTrasferimento plan;
        PreparaPiano(source, mode, plan);
        std::set<std::string> files;
        for (const auto& v : plan.FVoci) files.insert(v.FRelativo);
        return files;
    }
    static std::set<std::string> FilesIn(const std::string& folder) {
        std::set<std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) files.insert(fs::relative(e.path(), folder).string());
        return files;
    }
    // Bytes, modification time and permission bits as in the source.
    void ExpectSameAsSource(const std::string& folder, const std::set<std::string>& files) {
        EXPECT_EQ(FilesIn(folder), files);
        for (const std::string& rel : files) {
            SCOPED_TRACE(rel);
            EXPECT_TRUE(ReadBytes(folder + rel) == ReadBytes(source + rel));
            EXPECT_EQ(MtimeOf(folder + rel).tv_sec, MtimeOf(source + rel).tv_sec);
            EXPECT_EQ(MtimeOf(folder + rel).tv_nsec, 0);
            EXPECT_EQ(ModeOf(folder + rel), ModeOf(source + rel));
        }
    }
    std::vector<TVoceElenco> Registered() {
        std::vector<TVoceElenco> list;
        ElencaProfiliIn(root, list);
        return list;
    }
};

}  // namespace

// ------------------------------------------------------------- Round trips

TEST_F(Restore, ACompleteArchiveComesBackWholeAndASecondRestoreGetsTheNextName) {
    MakeSource();
    Export();
    Read(archive);
    const std::set<std::string> files = PlannedFiles(mtCompleto);
    ASSERT_TRUE(files.count("old.txt") && files.count("empty.txt") && !files.count("lock"));
    const std::int64_t total = Plan(mtCompleto).FTotaleByte;

    struct Case {
        int workers;
        std::string folder, name;
    };
    const Case cases[] = {{1, "abcd.default-release", "Posta Casa"}, {4, "abcd.default-release-2", "Posta Casa 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workers);
        ProgressLog log;
        std::string folder, error;
        ASSERT_TRUE(RestoreNew(mtCompleto, c.workers, folder, error, log.Callback(), c.workers == 1)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(folder, root + c.folder + "/");
        ExpectSameAsSource(folder, files);
        EXPECT_EQ(ModeOf(folder) & 0777, 0700u);
        EXPECT_TRUE(Leftovers(root).empty());

        // Progress: the target of an entry under way, bytes that only grow,
        // the plan's total, the end reached.
        ASSERT_FALSE(log.calls.empty());
        std::int64_t last = 0;
        for (const auto& call : log.calls) {
            EXPECT_EQ(call.total, total);
            EXPECT_GE(call.done, last);
            last = call.done;
            EXPECT_EQ(call.file.rfind(folder, 0), 0u) << call.file;
        }
        EXPECT_EQ(log.calls.back().done, total);
    }
    // Registered as the transfer registers: the first one the default.
    const auto list = Registered();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].FNome, "Posta Casa");
    EXPECT_EQ(list[0].FCartella, root + "abcd.default-release/");
    EXPECT_EQ(list[1].FNome, "Posta Casa 2");
    EXPECT_EQ(list[1].FCartella, root + "abcd.default-release-2/");
    EXPECT_EQ(ReadBytes(root + "profiles.ini"),
              "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
              "[Profile0]\nName=Posta Casa\nIsRelative=1\nPath=abcd.default-release\nDefault=1\n\n"
              "[Profile1]\nName=Posta Casa 2\nIsRelative=1\nPath=abcd.default-release-2\n");
}

TEST_F(Restore, SettingsOnlyLeavesTheMailInTheArchive) {
    MakeSource();
    Export();
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 0, folder, error)) << error;
    ExpectSameAsSource(folder, PlannedFiles(mtSoloImpostazioni));
    EXPECT_TRUE(Exists(folder + "Mail/Local Folders/msgFilterRules.dat"));
    EXPECT_FALSE(Exists(folder + "Mail/Local Folders/Inbox"));
    EXPECT_FALSE(Exists(folder + "ImapMail"));
}

TEST_F(Restore, NamesTooLongForTheTemporarySuffixComeBackInBothRestores) {
    // Names of up to 255 bytes are valid; with ".corvalent-tmp" added they
    // would not be. The second one has a two-byte letter near where it gets cut.
    MakeSource();
    const std::string L = "Mail/Local Folders/";
    const std::string names[] = {std::string(250, 'L'), std::string(223, 'a') + "è" + std::string(20, 'z')};
    for (const std::string& n : names) {
        Add(L + n, "From long\n", 1650000000);
        Add(L + n + ".msf", "idx", 1650000001);
    }
    Export();
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 4, folder, error)) << error;
    ExpectSameAsSource(folder, PlannedFiles(mtCompleto));
    EXPECT_TRUE(Leftovers(root).empty());

    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 1, folder, error)) << error;
    TPianoTrasferimento plan;
    PreparaCompletamentoDaElenco(info.FElenco, "", folder, plan);
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, [](const std::string&) { return false; })) << error;
    for (const std::string& n : names) {
        SCOPED_TRACE(n.size());
        EXPECT_EQ(ReadBytes(folder + L + n), "From long\n");
        EXPECT_EQ(ReadBytes(folder + L + n + ".msf"), "idx");
        EXPECT_EQ(MtimeOf(folder + L + n).tv_sec, 1650000000);
    }
    EXPECT_TRUE(Leftovers(folder).empty());
}

TEST_F(Restore, MaildirNamesWithAColonAreArchivedAndComeBackByteForByte) {
    // What other mail programs and tools write: the flags after ":2,".
    MakeSource();
    const std::string md = "Mail/pop.example.com/Inbox/";
    const std::string names[] = {md + "cur/1600000000.1.host:2,S", md + "cur/1600000001.2.host:2,RS",
                                 md + "new/1600000002.3.host", "Mail/Local Folders/Re: auguri"};
    for (std::size_t i = 0; i < std::size(names); ++i)
        Add(names[i], "Subject: " + std::to_string(i) + "\n\n" + MailLikeText(2000 + i, 30 + i),
            1600000000 + static_cast<std::int64_t>(i));
    const std::set<std::string> files = PlannedFiles(mtCompleto);
    for (const std::string& n : names) EXPECT_TRUE(files.count(n)) << n;
    Export();
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, &why)) << why;
    Read(archive);
    for (const std::string& n : names) EXPECT_TRUE(info.FElenco.Contiene(n)) << n;

    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 4, folder, error)) << error;
    ExpectSameAsSource(folder, files);

    // Added to a profile restored with its settings alone, the same.
    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 1, folder, error)) << error;
    ASSERT_FALSE(Exists(folder + names[0]));
    TPianoTrasferimento plan;
    PreparaCompletamentoDaElenco(info.FElenco, "", folder, plan);
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, [](const std::string&) { return false; })) << error;
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(ReadBytes(folder + n) == ReadBytes(source + n));
        EXPECT_EQ(MtimeOf(folder + n).tv_sec, MtimeOf(source + n).tv_sec);
    }
    EXPECT_TRUE(Leftovers(root).empty());
}

TEST_F(Restore, AnInfoZipArchiveWithoutManifestGoesIntoProfilo) {
    if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    MakeSource();
    // An empty mail folder: zip lists it as a folder entry.
    const std::string empty = "Mail/Local Folders/Empty.sbd";
    MakeDir(source + empty);
    ::chmod((source + empty).c_str(), 0750);
    SetMtime(source + empty, 1500000000);
    int status = 0;
    const std::string out =
        RunCommand("cd " + Quoted(source) + " && /usr/bin/zip -q -r " + Quoted(archive) + " . 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    Read(archive);
    EXPECT_EQ(info.FCartella, "profilo");
    MakeDir(root + "profilo");  // taken: the next name
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    EXPECT_EQ(folder, root + "profilo-2/");
    ExpectSameAsSource(folder, PlannedFiles(mtCompleto));
    ASSERT_TRUE(fs::is_directory(folder + empty));
    EXPECT_EQ(ModeOf(folder + empty), 0750u);
    EXPECT_EQ(MtimeOf(folder + empty).tv_sec, 1500000000);
}

// --------------------------------------------------- The archive's entries

TEST_F(Restore, EachNameIsExtractedFromItsFirstRegularFileEntry) {
    ZipEntry link = LinkEntry("a.txt", "/etc/passwd");
    ZipEntry folderTwin = FolderEntry("b.txt");
    folderTwin.name = "b.txt";  // flagged as a folder, without a final "/"
    WriteArchive(archive, {Deflated("prefs.js", "first\n"), link, folderTwin, Deflated("a.txt", "file a"),
                           Deflated("prefs.js", "second, longer\n"), Stored("b.txt", "file b"),
                           Deflated("a.txt", "later a")});
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 1, folder, error)) << error;
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"prefs.js", "a.txt", "b.txt"}));
    EXPECT_EQ(ReadBytes(folder + "prefs.js"), "first\n");
    EXPECT_EQ(ReadBytes(folder + "a.txt"), "file a");
    EXPECT_EQ(ReadBytes(folder + "b.txt"), "file b");
    EXPECT_FALSE(fs::is_symlink(folder + "a.txt"));
}

// With several workers the progress names the largest entry under way, whose
// bytes make most of what it counts: a large mailbox extracted beside small
// files is named all through its extraction, not the small file started last.
TEST_F(Restore, WithSeveralWorkersTheProgressNamesTheLargestEntryUnderWay) {
    std::vector<ZipEntry> entries{Deflated("prefs.js", "p\n"),
                                  Stored("Mail/Local Folders/Inbox", MailLikeText(std::size_t{64} << 20, 5))};
    for (const char* small : {"Inbox.msf", "Trash", "Trash.msf", "Sent", "Sent.msf", "msgFilterRules.dat"})
        entries.push_back(Deflated(std::string("Mail/Local Folders/") + small, small));
    WriteArchive(archive, entries);
    Read(archive);
    ProgressLog log;
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 4, folder, error, log.Callback())) << error;
    const std::string inbox = folder + "Mail/Local Folders/Inbox";
    ASSERT_EQ(fs::file_size(inbox), std::size_t{64} << 20);
    const auto named = std::count_if(log.calls.begin(), log.calls.end(),
                                     [&](const ProgressLog::Call& c) { return c.file == inbox; });
    ASSERT_GE(log.calls.size(), 4u);
    EXPECT_GE(2 * named, static_cast<std::ptrdiff_t>(log.calls.size())) << named << " of " << log.calls.size();
    // The last call, at the end, names the entry that ended last.
    EXPECT_EQ(log.calls.back().done, log.calls.back().total);
}

TEST_F(Restore, APlanNameTheArchiveLacksFailsBeforeAnythingIsWritten) {
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated("a.txt", "a")});
    Read(archive);
    const Around before = SnapshotAround(dir.path(), root);
    TPianoTrasferimento plan = Plan(mtCompleto);
    plan.FVoci.push_back(TVoceFile{"missing.txt", "missing.txt", 3});
    std::string folder, error;
    EXPECT_FALSE(RipristinaInNuovoProfilo(info, plan, root, info.FCartella, "x", false, {}, folder, error));
    EXPECT_EQ(error, "File non estratto dall'archivio: missing.txt");
    EXPECT_EQ(folder, "");
    ExpectSame(before, SnapshotAround(dir.path(), root));
}

TEST_F(Restore, AFolderNameFromTheManifestNeverLeavesTheRoot) {
    const std::string manifest = "[Corvalent]\nFormato=1\nProfilo=P\nCartella=../escape\n";
    WriteArchive(archive, {Deflated("corvalent.ini", manifest), Deflated("prefs.js", "p\n")});
    Read(archive);
    EXPECT_EQ(info.FCartella, "profilo");
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    EXPECT_EQ(folder, root + "profilo/");
    EXPECT_FALSE(Exists(dir / "escape"));
    // Asked directly with such a name, the restore falls back all the same.
    for (const std::string name : {"../escape", "a/b", "", ".."}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(RipristinaInNuovoProfilo(info, Plan(mtCompleto), root, name, "Q", false, {}, folder, error))
            << error;
        EXPECT_EQ(fs::path(folder).parent_path().parent_path().string() + "/", root);
        EXPECT_EQ(fs::path(folder).parent_path().filename().string().rfind("profilo", 0), 0u);
    }
    EXPECT_FALSE(Exists(dir / "escape"));
}

// ------------------------------------------------------- Hostile archives

TEST_F(Restore, HostileEntriesLeaveNoFolderNoRegistrationAndNothingOutside) {
    WriteBytes(root + "profiles.ini", "[General]\nStartWithLastProfile=1\nVersion=2\n\n"
                                      "[Profile0]\nName=Other\nIsRelative=1\nPath=other\nDefault=1\n");
    MakeProfileFolder(root + "other");
    WriteBytes(root + "other/Mail/Local Folders/Inbox", "kept");

    ZipEntry bomb = Deflated("Mail/Local Folders/Inbox", std::string(64 * 1048576, '\0'));
    bomb.size = 1000;  // declared small, inflates to 64 MiB
    ZipEntry shortEntry = Deflated("Mail/Local Folders/Inbox", MailLikeText(1000, 5));
    shortEntry.size = 5000;
    ZipEntry badCrc = Deflated("Mail/Local Folders/Inbox", MailLikeText(300000, 6));
    badCrc.crc ^= 1;
    // The user reads that the file is damaged; the reader's own tests tell
    // the three faults apart.
    struct Case {
        const char* what;
        ZipEntry entry;
    };
    const Case cases[] = {
        {"a bomb", bomb},
        {"a short entry", shortEntry},
        {"a CRC mismatch", badCrc},
    };
    for (const Case& c : cases) {
        for (int workers : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", workers " + std::to_string(workers));
            WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated("a.txt", MailLikeText(200000, 1)), c.entry,
                                   Deflated("z.txt", MailLikeText(200000, 2))});
            Read(archive);
            const Around before = SnapshotAround(dir.path(), root);
            std::string folder, error;
            EXPECT_FALSE(RestoreNew(mtCompleto, workers, folder, error));
            EXPECT_EQ(error, archive + ": il file Mail/Local Folders/Inbox dentro l'archivio è danneggiato");
            EXPECT_EQ(folder, "");
            ExpectSame(before, SnapshotAround(dir.path(), root));
            EXPECT_TRUE(Leftovers(root).empty());
        }
    }
}

TEST_F(Restore, AnArchiveThatCannotFitIsRefusedBeforeAnythingIsWritten) {
    // Declared sizes that no disk holds (the data itself is small).
    ZipEntry huge = Deflated("Mail/Local Folders/Inbox", "small");
    huge.size = std::uint64_t{1} << 50;
    huge.zip64 = true;
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), huge});
    Read(archive);
    const Around before = SnapshotAround(dir.path(), root);
    std::string folder, error;
    EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
    EXPECT_EQ(error.rfind("Spazio insufficiente in " + root + ": servono 1048576.0 GB, disponibili ", 0), 0u) << error;
    ExpectSame(before, SnapshotAround(dir.path(), root));

    // Adding its mail to a profile is refused alike.
    const std::string target = MakeProfileFolder(dir / "target");
    const auto targetBefore = TreeSnapshot(target);
    TPianoTrasferimento plan;
    PreparaCompletamentoDaElenco(info.FElenco, "", target, plan);
    ASSERT_EQ(plan.FVoci.size(), 1u);
    EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, {}, error, [](const std::string&) { return false; }));
    EXPECT_EQ(error.rfind("Spazio insufficiente in " + target, 0), 0u) << error;
    EXPECT_EQ(TreeSnapshot(target), targetBefore);
}

// ------------------------------------------------------- Cancel and failure

TEST_F(Restore, ACancelLeavesNoFolderNoTemporaryFileAndNoRegistration) {
    MakeSource();
    Export();
    Read(archive);
    WriteBytes(root + "profiles.ini", "[General]\nStartWithLastProfile=1\nVersion=2\n");
    for (int workers : {1, 4}) {
        for (int at : {1, 2}) {
            SCOPED_TRACE("workers " + std::to_string(workers) + ", cancel at call " + std::to_string(at));
            const Around before = SnapshotAround(dir.path(), root);
            ProgressLog log;
            log.cancelAt = at;
            std::string folder, error;
            EXPECT_FALSE(RestoreNew(mtCompleto, workers, folder, error, log.Callback()));
            EXPECT_EQ(error, "Operazione annullata.");
            // The restore stops at that call; while the new folder goes, the
            // call comes again after every entry removed.
            EXPECT_TRUE(log.OnlyRepeatsAfter(static_cast<std::size_t>(at)));
            ExpectSame(before, SnapshotAround(dir.path(), root));
        }
    }
    // One worker: the cancel asked inside the large mailbox stops it there.
    ProgressLog log;
    std::string folder, error;
    TAvanzamento cb = [&](const std::string& f, std::int64_t done, std::int64_t total, bool& cancel) {
        log.calls.push_back({f, done, total});
        cancel = f.size() > 5 && f.compare(f.size() - 5, 5, "Inbox") == 0;
    };
    EXPECT_FALSE(RestoreNew(mtCompleto, 1, folder, error, cb));
    EXPECT_EQ(error, "Operazione annullata.");
    ASSERT_FALSE(log.calls.empty());
    EXPECT_LT(log.calls.back().done, log.calls.back().total);
    EXPECT_TRUE(FilesIn(root) == std::set<std::string>{"profiles.ini"});
}

TEST_F(Restore, AFailedRestoreDeletesOnlyTheFolderItMade) {
    ZipEntry badCrc = Deflated("z.txt", "zzz");
    badCrc.crc ^= 1;
    WriteArchive(archive, {Deflated("corvalent.ini", "Cartella=mine\n"), Deflated("prefs.js", "p\n"), badCrc});
    Read(archive);
    // Folders of that name exist already, and a leftover of an interrupted
    // copy (its marker made as a copy makes it, and let go without being
    // removed): the leftover goes, the others stay as they were.
    MakeProfileFolder(root + "mine");
    WriteBytes(root + "mine-2", "a file");
    MakeProfileFolder(root + "left");
    { const TMarcaCopia left(root + "left/"); }
    const auto mine = TreeSnapshot(root + "mine");
    std::string folder, error;
    EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
    EXPECT_EQ(error, archive + ": il file z.txt dentro l'archivio è danneggiato");
    EXPECT_EQ(FilesIn(root), (std::set<std::string>{"mine/prefs.js", "mine-2"}));
    EXPECT_EQ(TreeSnapshot(root + "mine"), mine);
    EXPECT_FALSE(Exists(root + "mine-3"));
}

TEST_F(Restore, EverythingReachesTheDiskBeforeTheFolderIsRegistered) {
    MakeSource();
    Export();
    Read(archive);
    std::string folder, error;
    int flushes = 0;
    {
        // At the flush every file is in place, the marker still there, and
        // profiles.ini does not name the folder yet.
        SyncProbe probe([&](int) {
            ++flushes;
            const std::string made = root + "abcd.default-release/";
            EXPECT_TRUE(Exists(made + std::string(MarcaCopiaIncompleta)));
            EXPECT_TRUE(Exists(made + "Mail/Local Folders/Inbox"));
            EXPECT_FALSE(Exists(root + "profiles.ini"));
        });
        ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    }
    EXPECT_EQ(flushes, 1);
    EXPECT_FALSE(Exists(folder + std::string(MarcaCopiaIncompleta)));

    // A flush that reports an error: nothing is registered, the folder goes.
    const std::string ini = ReadBytes(root + "profiles.ini");
    {
        SyncProbe probe([](int) {}, EIO);
        EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
    }
    EXPECT_NE(error.find(root + "abcd.default-release-2/"), std::string::npos) << error;
    EXPECT_FALSE(Exists(root + "abcd.default-release-2"));
    EXPECT_EQ(ReadBytes(root + "profiles.ini"), ini);
}

// A restore done whose marker cannot be removed says so: the profile is
// registered and stays one.
TEST_F(Restore, AMarkerThatCannotBeRemovedIsReported) {
    MakeSource();
    Export();
    Read(archive);
    std::string folder, error, warning = "before";
    {
        FailingMarkerRemoval failing(EACCES);
        ASSERT_TRUE(RipristinaInNuovoProfilo(info, Plan(mtCompleto), root, info.FCartella, "Posta Casa", true, {},
                                             folder, error, {}, &warning))
            << error;
    }
    EXPECT_EQ(folder, root + "abcd.default-release/");
    EXPECT_EQ(warning, "Profilo registrato, ma non si è potuto togliere il file che lo segnava come copia non finita: "
                       "Impossibile cancellare " + folder + "corvalent-copia-incompleta: Permesso negato");
    EXPECT_NE(ReadBytes(root + "profiles.ini").find("Path=abcd.default-release\n"), std::string::npos);
    ASSERT_TRUE(RipristinaInNuovoProfilo(info, Plan(mtCompleto), root, info.FCartella, "Posta Casa", true, {},
                                         folder, error, {}, &warning))
        << error;
    EXPECT_EQ(warning, "");
    EXPECT_EQ(folder, root + "abcd.default-release-2/");
}

// A transfer or a restore killed at any moment leaves nothing that the next
// one into that root does not know for its own: the next run removes it and
// takes the folder's own name, not "-2"; a folder already registered stays a
// profile and only its marker goes; the dated copy of profiles.ini is whole
// or not there at all.
TEST_F(Restore, AJobKilledAtAnyMomentLeavesNothingTheNextRunDoesNotMend) {
    MakeSource();
    Export();
    Read(archive);
    TPianoTrasferimento transferPlan;
    PreparaPiano(source, mtCompleto, transferPlan);
    const std::string name = "abcd.default-release";
    const std::string dated = "profiles.ini.corvalent-20260305-140709";
    const std::string profiles = "[Profile0]\nName=Old\nIsRelative=1\nPath=old\n";
    struct Job {
        const char* what;
        std::function<bool(const TAvanzamento&, std::string&, std::string&)> run;
    };
    const Job jobs[] = {
        {"transfer",
         [&](const TAvanzamento& cb, std::string& folder, std::string& error) {
             return TrasferisciProfilo(transferPlan, root, "Posta Casa", true, cb, folder, error);
         }},
        {"restore",
         [&](const TAvanzamento& cb, std::string& folder, std::string& error) {
             return RestoreNew(mtCompleto, 1, folder, error, cb);
         }},
    };
    struct Window {
        const char* what;
        ExitAt::Call call;
        std::string part;  // in a path of that call
        bool after;        // the call made first
        int atProgress;    // instead: killed at this call of the progress
        bool registered;   // the killed run's folder is a profile already
    };
    const Window windows[] = {
        {"the folder just made", ExitAt::Mkdir, std::string(PrefissoCartellaIncompleta), true, 0, false},
        {"marked, before it takes its name", ExitAt::RenameNoReplace, std::string(PrefissoCartellaIncompleta),
         false, 0, false},
        {"half way through the files", ExitAt::Mkdir, "", false, 2, false},
        {"every file written, before the registration", ExitAt::SyncFileSystem, "/" + name, false, 0, false},
        {"half way through the dated copy of profiles.ini", ExitAt::CopyRange, "profiles.ini.corvalent-2", false, 0,
         false},
        {"registered, before its marker goes", ExitAt::Rename, "/profiles.ini", true, 0, true},
    };
    for (const Job& job : jobs) {
        for (const Window& w : windows) {
            SCOPED_TRACE(std::string(job.what) + ", killed at: " + w.what);
            fs::remove_all(root);
            MakeDir(root);
            WriteBytes(root + "profiles.ini", profiles);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int calls = 0;
                TAvanzamento cb;
                std::optional<ExitAt> exitAt;
                if (w.atProgress > 0)
                    cb = [&](const std::string&, std::int64_t, std::int64_t, bool&) {
                        if (++calls == w.atProgress) ::_exit(0);
                    };
                else
                    exitAt.emplace(w.call, w.part, w.after);
                std::string folder, error;
                job.run(cb, folder, error);
                ::_exit(1);  // the moment never came
            }
            int status = -1;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job was not stopped there";

            std::string folder, error;
            ASSERT_TRUE(job.run({}, folder, error)) << error;
            EXPECT_EQ(folder, root + name + (w.registered ? "-2/" : "/"));
            std::vector<std::string> expected = {name, "profiles.ini", dated};
            if (w.registered) expected.push_back(name + "-2");
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(ElencaVoci(root).size(), expected.size());
            std::vector<std::string> entries = ElencaVoci(root);
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries, expected);
            EXPECT_EQ(Leftovers(root), std::vector<std::string>{});  // no temporary file, no marker
            EXPECT_EQ(ReadBytes(root + dated), profiles);
            const std::string ini = ReadBytes(root + "profiles.ini");
            for (const std::string& f : expected) {
                if (f.rfind(name, 0) != 0) continue;
                EXPECT_EQ(ini.find("Path=" + f + "\n"), ini.rfind("Path=" + f + "\n")) << f;
                EXPECT_NE(ini.find("Path=" + f + "\n"), std::string::npos) << f;
                EXPECT_TRUE(Exists(root + f + "/prefs.js")) << f;
            }
        }
    }
}

// A transfer and a restore into one root at the same moment, from two
// processes (two windows of the program): both succeed, each in a folder of
// its own, each registered once, and nothing else is left in the root.
TEST_F(Restore, ATransferAndARestoreIntoOneRootAtOnceAreBothRegistered) {
    MakeSource();
    Export();
    Read(archive);
    TPianoTrasferimento transferPlan;
    PreparaPiano(source, mtCompleto, transferPlan);
    const std::string name = "abcd.default-release";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(root);
        MakeDir(root);
        WriteBytes(root + "profiles.ini", "[Profile0]\nName=Old\nIsRelative=1\nPath=old\n");
        for (const bool ok : RunTogether([&](int k) {
                 std::string folder, error;
                 return k == 0 ? TrasferisciProfilo(transferPlan, root, "Copia", true, {}, folder, error)
                               : RestoreNew(mtCompleto, 2, folder, error);
             }))
            EXPECT_TRUE(ok) << "a job failed";
        std::vector<std::string> entries = ElencaVoci(root);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{name, name + "-2", "profiles.ini",
                                                     "profiles.ini.corvalent-20260305-140709"}));
        EXPECT_EQ(Leftovers(root), std::vector<std::string>{});
        const std::string ini = ReadBytes(root + "profiles.ini");
        for (const std::string& f : std::vector<std::string>{"old", name, name + "-2"}) {
            EXPECT_NE(ini.find("Path=" + f + "\n"), std::string::npos) << f;
            EXPECT_EQ(ini.find("Path=" + f + "\n"), ini.rfind("Path=" + f + "\n")) << f;
        }
        std::vector<TVoceElenco> registered = Registered();
        EXPECT_EQ(registered.size(), 2u);  // "old" has no folder
        if (HasFailure()) break;
    }
}

// A job into a profile root that did not exist makes the root and its
// missing parents; when it fails or is cancelled it removes them again, as
// it removes its files, but never a folder that was there before.
TEST_F(Restore, AJobThatFailsRemovesTheFoldersItMadeAndNoOther) {
    MakeSource();
    Export();
    Read(archive);
    TPianoTrasferimento transferPlan;
    PreparaPiano(source, mtCompleto, transferPlan);
    MakeDir(dir / "home/.var");  // there before, empty
    const std::string deep = dir / "home/.var/app/org.mozilla.thunderbird/.thunderbird/";
    struct Job {
        const char* what;
        std::function<bool(const TAvanzamento&, std::string&)> run;
    };
    const Job jobs[] = {
        {"transfer",
         [&](const TAvanzamento& cb, std::string& error) {
             std::string folder;
             return TrasferisciProfilo(transferPlan, deep, "Posta Casa", true, cb, folder, error);
         }},
        {"restore",
         [&](const TAvanzamento& cb, std::string& error) {
             std::string folder;
             return RipristinaInNuovoProfilo(info, Plan(mtCompleto), deep, info.FCartella, "Posta Casa", true, cb,
                                             folder, error, {.FLavoratori = 1});
         }},
    };
    struct Ending {
        const char* what;
        bool cancel;  // else the flush before the registration fails
    };
    const Ending endings[] = {{"cancelled", true}, {"failed", false}};
    // What is in the home folder (the times of a folder that held the
    // job's folders for a while change).
    auto Home = [&] {
        std::set<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(dir / "home"))
            paths.insert(e.path().lexically_relative(dir / "home").string());
        return paths;
    };
    for (const Job& job : jobs) {
        for (const Ending& end : endings) {
            SCOPED_TRACE(std::string(job.what) + ", " + end.what);
            const auto before = Home();
            std::optional<SyncProbe> failing;
            if (!end.cancel) failing.emplace([](int) {}, EIO);
            std::string error;
            EXPECT_FALSE(job.run(
                [&](const std::string&, std::int64_t, std::int64_t, bool& cancel) { cancel = end.cancel; }, error));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(Home(), before);
            EXPECT_EQ(Home(), std::set<std::string>{".var"});
        }
    }
    // A folder that another job filled meanwhile stays.
    std::string error;
    EXPECT_FALSE(jobs[0].run(
        [&](const std::string&, std::int64_t, std::int64_t, bool& cancel) {
            WriteBytes(dir / "home/.var/app/other", "another job's");
            cancel = true;
        },
        error));
    EXPECT_EQ(ReadBytes(dir / "home/.var/app/other"), "another job's");
    EXPECT_FALSE(Exists(dir / "home/.var/app/org.mozilla.thunderbird"));
}

// ----------------------------------------------------------- The extractor

TEST_F(Restore, TheExtractorReplacesOnlyRegularFilesAndOnlyByRename) {
    WriteArchive(archive, {Deflated("prefs.js", "new prefs\n"), Deflated("a", "new a"), Deflated("b", "new b"),
                           Deflated("c", "new c")});
    Read(archive);
    const std::string target = dir / "target/";
    WriteBytes(target + "prefs.js", "old prefs\n");
    const ino_t before = StatOf(target + "prefs.js").st_ino;
    MakeDir(target + "a");  // a folder holds the name
    WriteBytes(target + "a/inside", "kept");
    WriteBytes(dir / "elsewhere", "kept too");
    fs::create_symlink(dir / "elsewhere", target + "b");  // a link holds the name

    // A regular file is replaced by a new file taking its name.
    {
        TEstrattore e(info, {}, {.FLavoratori = 1});
        e.AggiungiVoce("prefs.js", target + "prefs.js");
        e.AggiungiVoce("prefs.js", target + "ignored");  // the first target stays
        e.Estrai();
        EXPECT_EQ(ReadBytes(target + "prefs.js"), "new prefs\n");
        EXPECT_NE(StatOf(target + "prefs.js").st_ino, before);
        EXPECT_FALSE(Exists(target + "ignored"));
    }
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        TEstrattore e(info, {}, {.FLavoratori = 1});
        e.AggiungiVoce(name, target + name);
        try {
            e.Estrai();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& x) {
            // A folder, or a link.
            EXPECT_EQ(MessaggioErrore(x), "Impossibile sostituire " + target + name +
                                              (name == std::string("a")
                                                   ? ": È una cartella"
                                                   : ": Tipo di file o nome non valido per questa operazione"));
        }
    }
    EXPECT_EQ(ReadBytes(target + "a/inside"), "kept");
    EXPECT_TRUE(fs::is_symlink(target + "b"));
    EXPECT_EQ(ReadBytes(dir / "elsewhere"), "kept too");
    EXPECT_TRUE(Leftovers(target).empty());

    // A name the archive does not list, and two names for one target.
    TEstrattore e(info, {}, {});
    EXPECT_THROW(e.AggiungiVoce("nothing", target + "x"), std::runtime_error);
    e.AggiungiVoce("c", target + "c");
    EXPECT_THROW(e.AggiungiVoce("a", target + "c"), std::invalid_argument);
}

// A whole plan is mapped as its items would be one by one: a name mapped
// twice keeps its first target, and two names for one target are refused,
// whether the plan goes into an empty extractor or after other mappings, and
// whether the target is spelt through the plan's folder or in full.
TEST_F(Restore, APlanIsMappedAsItsItemsOneByOne) {
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated("a", "A"), Deflated("b", "B")});
    Read(archive);
    const std::string target = dir / "target/";
    auto Piano = [](std::vector<std::pair<std::string, std::string>> items) {
        TPianoTrasferimento p;
        for (auto& [rel, dest] : items) p.FVoci.push_back(TVoceFile{rel, dest, 1});
        return p;
    };
    {
        const TPianoTrasferimento p = Piano({{"a", "x/a"}, {"prefs.js", "prefs.js"}, {"a", "ignored"}, {"b", "b"}});
        TEstrattore e(info, {}, {.FLavoratori = 1});
        e.AggiungiPiano(p, target);
        e.Estrai();
        EXPECT_EQ(ReadBytes(target + "x/a"), "A");
        EXPECT_EQ(ReadBytes(target + "b"), "B");
        EXPECT_FALSE(Exists(target + "ignored"));
    }
    const TPianoTrasferimento doppio = Piano({{"a", "same"}, {"b", "same"}});
    {
        TEstrattore e(info, {}, {});
        EXPECT_THROW(e.AggiungiPiano(doppio, target), std::invalid_argument);
    }
    {
        TEstrattore e(info, {}, {});
        e.AggiungiVoce("prefs.js", target + "prefs.js");
        EXPECT_THROW(e.AggiungiPiano(doppio, target), std::invalid_argument);
    }
    {
        // (A plan stays while its extractor does.)
        const TPianoTrasferimento uno = Piano({{"a", "same"}});
        TEstrattore e(info, {}, {});
        e.AggiungiPiano(uno, target);
        EXPECT_THROW(e.AggiungiVoce("b", target + "same"), std::invalid_argument);
        TEstrattore f(info, {}, {});
        f.AggiungiVoce("b", target + "same");
        EXPECT_THROW(f.AggiungiPiano(uno, target), std::invalid_argument);
    }
}

// With more workers than a folder takes, the others wait for room in
// another folder or for the end: every file comes out whole, in folders of
// one file and of hundreds alike, and the progress reaches the end.
TEST_F(Restore, ManyWorkersOnFewFoldersRestoreEveryFile) {
    std::vector<ZipEntry> entries{Deflated("prefs.js", "p\n")};
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        const std::string rel = i < 250   ? "Mail/Local Folders/Box/cur/" + std::to_string(i) + ".eml"
                                : i < 290 ? "ImapMail/i/INBOX/" + std::to_string(i)
                                          : "ImapMail/i/F" + std::to_string(i) + "/one";
        files[rel] = MailLikeText(100 + static_cast<std::size_t>(i), i);
        entries.push_back(i % 2 ? Stored(rel, files[rel]) : Deflated(rel, files[rel]));
    }
    WriteArchive(archive, entries);
    Read(archive);
    const std::int64_t total = Plan(mtCompleto).FTotaleByte;
    ProgressLog log;
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 8, folder, error, log.Callback())) << error;
    for (const auto& [rel, bytes] : files) EXPECT_TRUE(ReadBytes(folder + rel) == bytes) << rel;
    EXPECT_TRUE(Leftovers(root).empty());
    ASSERT_FALSE(log.calls.empty());
    EXPECT_EQ(log.calls.back().done, total);

    // A damaged entry among them stops every worker, also those waiting for
    // room, and the new folder goes.
    entries[200].crc ^= 1;
    WriteArchive(archive, entries);
    Read(archive);
    const Around before = SnapshotAround(dir.path(), root);
    EXPECT_FALSE(RestoreNew(mtCompleto, 8, folder, error));
    EXPECT_NE(error.find("Box/cur/199.eml dentro l'archivio è danneggiato"), std::string::npos) << error;
    ExpectSame(before, SnapshotAround(dir.path(), root));
}

// What a restore keeps for each file it extracts, beside the reading and
// the plan, is a few bytes: no copy of its path. (Measured as what a restore
// of twice the files keeps more, after a first one: what it keeps once, its
// buffers, does not count.)
TEST_F(Restore, EachFileOfARestoreTakesAFewBytesBesideThePlan) {
    auto Tenuti = [&](int n) {
        std::vector<ZipEntry> entries{Deflated("prefs.js", "p\n")};
        for (int i = 0; i < n; ++i)
            entries.push_back(Stored("Mail/Local Folders/Box/cur/" + std::to_string(1000000 + i) + ".eml", ""));
        WriteArchive(archive, entries);
        entries.clear();
        Read(archive);
        const TPianoTrasferimento plan = Plan(mtCompleto);
        const std::size_t prima = HeapInUso();
        std::size_t durante = 0;
        std::string folder, error;
        EXPECT_TRUE(RipristinaInNuovoProfilo(
            info, plan, root, info.FCartella, "x", false,
            [&](const std::string&, std::int64_t, std::int64_t, bool&) { durante = std::max(durante, HeapInUso()); },
            folder, error, {.FLavoratori = 1}))
            << error;
        return durante > prima ? durante - prima : 0;
    };
    Tenuti(100);  // the buffers a first extraction makes for its thread
    const std::size_t meno = Tenuti(2500);
    const std::size_t piu = Tenuti(5000);
    ASSERT_GT(piu, meno);
    EXPECT_LT((piu - meno) / 2500, 40u) << (piu - meno) / 2500 << " bytes per file";
}

TEST_F(Restore, AFailedRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
    WriteArchive(archive, {Deflated("prefs.js", "new\n")});
    Read(archive);
    const std::string target = dir / "target/";
    WriteBytes(target + "prefs.js", "old\n");
    FailingRename failing;
    TEstrattore e(info, {}, {.FLavoratori = 1});
    e.AggiungiVoce("prefs.js", target + "prefs.js");
    try {
        e.Estrai();
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& x) {
        // The user's file, never the temporary name.
        EXPECT_EQ(MessaggioErrore(x),
                  "Impossibile rinominare " + target + "prefs.js: Origine e destinazione sono su dischi diversi");
    }
    EXPECT_EQ(ReadBytes(target + "prefs.js"), "old\n");
    EXPECT_TRUE(Leftovers(target).empty());
}

// Each failure reaches the user in Italian with the system's reason, naming
// the user's archive, file or folder, never a temporary name.
TEST_F(Restore, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    const std::string inbox = "Mail/Local Folders/Inbox";
    WriteArchive(archive, {Stored("prefs.js", "p\n"), Stored(inbox, MailLikeText(300000, 3))});
    WriteBytes(dir / "casuale.zip", MailLikeText(5000, 4));
    WriteBytes(dir / "file", "x");
    struct Case {
        const char* what;
        std::function<void(std::string& error)> run;
        std::string path;
        std::string message;
    };
    auto ReadFails = [&](const std::string& path, std::string& error) {
        TInfoArchivio other;
        EXPECT_FALSE(LeggiArchivio(path, other, error));
    };
    const std::vector<Case> cases = {
        {"a missing folder", [&](std::string& error) { ReadFails(dir / "manca/profilo.zip", error); },
         dir / "manca/profilo.zip",
         "Archivio non leggibile: Impossibile aprire " + dir / "manca/profilo.zip" + ": File o cartella inesistente"},
        {"a file that is no archive", [&](std::string& error) { ReadFails(dir / "casuale.zip", error); },
         dir / "casuale.zip",
         "Archivio non leggibile: " + dir / "casuale.zip" + ": il file non è un archivio ZIP oppure è danneggiato"},
        {"a folder this process may not write",
         [&](std::string& error) {
             Read(archive);
             FailingRename readOnly(0, EACCES);
             std::string folder;
             EXPECT_FALSE(RestoreNew(mtCompleto, 1, folder, error));
         },
         root + "profilo/prefs.js", "Impossibile rinominare " + root + "profilo/prefs.js: Permesso negato"},
        {"a file where the root should be",
         [&](std::string& error) {
             Read(archive);
             std::string folder;
             EXPECT_FALSE(RipristinaInNuovoProfilo(info, Plan(mtCompleto), dir / "file/", info.FCartella, "Posta Casa",
                                                   false, {}, folder, error));
         },
         dir / "file/profilo/",
         "Impossibile creare " + dir / "file/profilo/" + ": Una parte del percorso non è una cartella"},
        {"a full disk",
         [&](std::string& error) {
             Read(archive);
             FileSizeLimit full(100000);
             std::string folder;
             EXPECT_FALSE(RestoreNew(mtCompleto, 1, folder, error));
         },
         root + "profilo/" + inbox, "Impossibile scrivere " + root + "profilo/" + inbox + ": File troppo grande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        c.run(error);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(error.find(".corvalent-tmp"), std::string::npos);
        EXPECT_EQ(ParoleDellAltraLingua(error, lnItaliano, {c.path}), std::vector<std::string>{}) << error;
        EXPECT_TRUE(FilesIn(root).empty());
    }
}

// ----------------------------------------------------------- Mail folders

namespace {

// The folders under the folder (links not followed), by relative path.
std::set<std::string> DirsIn(const std::string& folder) {
    std::set<std::string> dirs;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_directory() && !e.is_symlink()) dirs.insert(fs::relative(e.path(), folder).string());
    return dirs;
}

const std::string kMailPlaces = "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]Mail/pop.example.com\");\n"
                                "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Maildir/acct\");\n";

// A folder entry made on Unix with these bits and this time (an extended
// timestamp), or, with system 0, on MS-DOS.
ZipEntry DatedFolder(const std::string& name, std::uint32_t mode, std::uint32_t time, std::uint8_t system = 3) {
    ZipEntry e = FolderEntry(name);
    e.system = system;
    e.attributes = system == 3 ? (mode << 16) | 0x10 : 0x10;
    e.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(time).str();
    return e;
}

// An archive as another ZIP tool makes it: folder entries for the empty
// folders of its mail stores and for folders that files fill too, children
// before their parents, outside the mail places, and with names that the
// restore must not use.
std::vector<ZipEntry> ForeignEntries() {
    const std::string L = "Mail/Local Folders/";
    return {
        Deflated("prefs.js", kMailPlaces),
        DatedFolder("Mail/", 040755, 1400000000),
        DatedFolder(L, 040755, 1400000001),
        Deflated(L + "Inbox", "From a\n"),
        DatedFolder(L + "Inbox/", 040755, 1400000002),  // a file holds the name
        DatedFolder(L + "Empty.sbd/", 040750, 1500000001),
        DatedFolder(L + "Later.sbd/Sub.sbd/", 040755, 1500000006),  // before its parent
        DatedFolder(L + "Later.sbd/", 040755, 1500000005),
        DatedFolder(L + "Locked.sbd/", 040500, 1500000003),
        DatedFolder(L + "Locked.sbd/In.sbd/", 040500, 1500000008),
        DatedFolder("ImapMail/imap.example.com/INBOX.sbd/", 0, 1500000002, 0),
        Deflated("Mail/pop.example.com/Inbox/cur/1.eml", "Subject: one\n\nbody\n"),
        DatedFolder("Mail/pop.example.com/Inbox/new/", 040711, 1500000004),
        DatedFolder("Maildir/acct/INBOX/empty/", 040755, 1500000007),
        // Outside the mail places, excluded, or not usable.
        DatedFolder("extensions/empty/", 040755, 1500000000),
        DatedFolder("Mail-old/x/", 040755, 1500000000),
        DatedFolder("corvalent-backup/x/", 040755, 1500000000),
        DatedFolder(L + "x.corvalent-tmp/", 040755, 1500000000),
        DatedFolder("../", 040755, 1500000000),
        DatedFolder("Mail/../evil/", 040755, 1500000000),
        DatedFolder("Mail//double/", 040755, 1500000000),
        DatedFolder("Mail/caf\xE9/", 040755, 1500000000),
        DatedFolder("Mail/a\\b/", 040755, 1500000000),
        LinkEntry("Mail/link/", "/etc"),
    };
}

}  // namespace

// Our archives hold no folders: a maildir folder's empty "new" and "tmp"
// come back beside each "cur" that the restore writes into, like their
// "cur", in every mail place, and only there; a settings-only restore makes
// none.
TEST_F(Restore, AMaildirFolderComesBackWithCurNewAndTmp) {
    const std::string P = "Mail/pop.example.com/";
    Add("prefs.js", kMailPlaces, 1700000000, 0600);
    Add(P + "Inbox/cur/1.eml", "Subject: 1\n\nx\n", 1700000001);
    Add(P + "Inbox/cur/2.eml", "Subject: 2\n\nx\n", 1700000002);
    Add(P + "Archives.sbd/2020/cur/3.eml", "Subject: 3\n\nx\n", 1700000003);
    Add(P + "Sent/cur/4.eml", "Subject: 4\n\nx\n", 1700000004);
    Add(P + "Sent/new", "a file of that name", 1700000005);
    Add(P + "cur/5.eml", "the account folder's own cur", 1700000006);
    Add("Maildir/acct/INBOX/cur/6.eml", "Subject: 6\n\nx\n", 1700000007);
    Add("extensions/x/cur/7", "not mail", 1700000008);
    const std::vector<std::string> maildirs = {P + "Inbox/", P + "Archives.sbd/2020/", P + "Sent/",
                                               "Maildir/acct/INBOX/"};
    for (const std::string& m : maildirs) {
        if (m != P + "Sent/") MakeDir(source + m + "new");
        MakeDir(source + m + "tmp");
    }
    Export();
    Read(archive);

    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    ExpectSameAsSource(folder, PlannedFiles(mtCompleto));
    for (const std::string& m : maildirs) {
        for (const std::string sibling : {"new", "tmp"}) {
            SCOPED_TRACE(m + sibling);
            if (m == P + "Sent/" && sibling == "new") continue;  // a file holds the name
            ASSERT_TRUE(fs::is_directory(folder + m + sibling));
            EXPECT_TRUE(fs::is_empty(folder + m + sibling));
            EXPECT_EQ(ModeOf(folder + m + sibling), ModeOf(folder + m + "cur"));
            EXPECT_EQ(MtimeOf(folder + m + sibling).tv_sec, MtimeOf(folder + m + "cur").tv_sec);
            EXPECT_EQ(MtimeOf(folder + m + sibling).tv_nsec, MtimeOf(folder + m + "cur").tv_nsec);
        }
    }
    EXPECT_EQ(ReadBytes(folder + P + "Sent/new"), "a file of that name");
    // An account's folder is no maildir folder, and nothing outside the mail
    // places is one.
    const std::vector<std::string> none = {P + "new", P + "tmp", "extensions/x/new", "extensions/x/tmp"};
    for (const std::string& rel : none)
        EXPECT_FALSE(Exists(folder + rel)) << rel;

    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 0, folder, error)) << error;
    ExpectSameAsSource(folder, PlannedFiles(mtSoloImpostazioni));
    EXPECT_TRUE(Exists(folder + "Maildir/acct/INBOX/cur/6.eml"));  // not in the stores: a setting
    EXPECT_EQ(DirsIn(folder), (std::set<std::string>{"Maildir", "Maildir/acct", "Maildir/acct/INBOX",
                                                     "Maildir/acct/INBOX/cur", "extensions", "extensions/x",
                                                     "extensions/x/cur"}));
}

// An archive of another ZIP tool gives its empty mail folders back with the
// entries' times and bits; its other folder entries are not made, and its
// unusable ones refuse nothing. Settings alone take none of them.
TEST_F(Restore, TheFolderEntriesOfAnotherToolsArchiveGiveTheEmptyMailFolders) {
    const std::string L = "Mail/Local Folders/", I = "Mail/pop.example.com/Inbox/";
    WriteArchive(archive, ForeignEntries());
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    EXPECT_EQ(FilesIn(folder), (std::set<std::string>{"prefs.js", L + "Inbox", I + "cur/1.eml"}));
    EXPECT_EQ(ReadBytes(folder + L + "Inbox"), "From a\n");
    EXPECT_EQ(DirsIn(folder),
              (std::set<std::string>{"Mail", "Mail/Local Folders", L + "Empty.sbd", L + "Later.sbd",
                                     L + "Later.sbd/Sub.sbd", L + "Locked.sbd", L + "Locked.sbd/In.sbd",
                                     "Mail/pop.example.com", "Mail/pop.example.com/Inbox", I + "cur", I + "new",
                                     I + "tmp", "ImapMail", "ImapMail/imap.example.com",
                                     "ImapMail/imap.example.com/INBOX.sbd", "Maildir", "Maildir/acct",
                                     "Maildir/acct/INBOX", "Maildir/acct/INBOX/empty"}));
    struct Made {
        std::string rel;
        unsigned mode;
        std::int64_t sec;
    };
    const Made made[] = {
        {L + "Empty.sbd", 0750, 1500000001},
        {L + "Later.sbd", 0755, 1500000005},
        {L + "Later.sbd/Sub.sbd", 0755, 1500000006},
        {L + "Locked.sbd", 0700, 1500000003},  // the owner may write and enter
        {L + "Locked.sbd/In.sbd", 0700, 1500000008},
        {"ImapMail/imap.example.com/INBOX.sbd", 0700, 1500000002},  // made on MS-DOS
        {I + "new", 0711, 1500000004},                              // its own entry, not its "cur"
        {"Maildir/acct/INBOX/empty", 0755, 1500000007},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.rel);
        EXPECT_EQ(ModeOf(folder + m.rel), m.mode);
        EXPECT_EQ(MtimeOf(folder + m.rel).tv_sec, m.sec);
        EXPECT_EQ(MtimeOf(folder + m.rel).tv_nsec, 0);
    }
    EXPECT_EQ(ModeOf(folder + I + "tmp"), ModeOf(folder + I + "cur"));
    EXPECT_EQ(MtimeOf(folder + I + "tmp").tv_sec, MtimeOf(folder + I + "cur").tv_sec);
    EXPECT_FALSE(Exists(dir / "evil"));
    EXPECT_FALSE(Exists(root + "evil"));

    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 0, folder, error)) << error;
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"prefs.js"});
    EXPECT_TRUE(DirsIn(folder).empty());
}

// Folders are made before the registration: a restore that fails after
// them, or because one cannot be made, leaves no folder.
TEST_F(Restore, ARestoreThatFailsWithItsMailFoldersLeavesNoFolder) {
    WriteArchive(archive, ForeignEntries());
    Read(archive);
    const Around before = SnapshotAround(dir.path(), root);
    std::string folder, error;
    {
        SyncProbe probe([&](int) { EXPECT_TRUE(fs::is_directory(root + "profilo/Mail/Local Folders/Locked.sbd")); },
                        EIO);
        EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
    }
    EXPECT_EQ(folder, "");
    ExpectSame(before, SnapshotAround(dir.path(), root));

    // A file where a folder entry needs a folder.
    std::vector<ZipEntry> entries = ForeignEntries();
    entries.push_back(Deflated("Mail/f", "x"));
    entries.push_back(DatedFolder("Mail/f/sub/", 040755, 1500000000));
    WriteArchive(archive, entries);
    Read(archive);
    const Around again = SnapshotAround(dir.path(), root);
    EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
    EXPECT_EQ(error, "Impossibile creare " + root + "profilo/Mail/f/sub/: Una parte del percorso non è una cartella");
    ExpectSame(again, SnapshotAround(dir.path(), root));
}

// ------------------------------------------------------------- prefs.js

// The bits that an archive gives a restored file or folder never let group
// or others write it, nor shut its owner out: a file gets (bits & 0755) |
// 0600, a folder (bits & 0755) | 0700, and an entry without Unix bits 0600.
TEST_F(Restore, RestoredBitsAreTheOwnersAndNeverWritableByOthers) {
    const std::string L = "Mail/Local Folders/";
    struct Case {
        const char* what;
        std::string name;
        std::uint8_t system;
        std::uint32_t attributes;
        unsigned expected;
    };
    const Case cases[] = {
        {"every bit, set-id and sticky too", L + "Inbox", 3, 0106777u << 16, 0755},
        {"others may read, the owner nothing", L + "Inbox.msf", 3, 0004u << 16, 0604},
        {"write alone, for everyone", "prefs.js", 3, 0100222u << 16, 0600},
        {"the owner's alone", "key4.db", 3, 0100600u << 16, 0600},
        {"readable by the group", "cert9.db", 3, 0100640u << 16, 0640},
        {"made on Unix without bits", "a.txt", 3, 0, 0600},
        {"made on MS-DOS", "b.txt", 0, 0x20, 0600},
    };
    std::vector<ZipEntry> entries;
    for (const Case& c : cases) {
        ZipEntry e = Deflated(c.name, c.name == "prefs.js" ? "user_pref(\"a\", 1);\n" : c.what);
        e.system = c.system;
        e.attributes = c.attributes;
        entries.push_back(e);
    }
    entries.push_back(DatedFolder(L + "Open.sbd/", 047777, 1500000000));
    entries.push_back(DatedFolder(L + "Shut.sbd/", 040000, 1500000000));
    WriteArchive(archive, entries);
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 1, folder, error)) << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ModeOf(folder + c.name), c.expected);
    }
    EXPECT_EQ(ModeOf(folder + L + "Open.sbd"), 0755u);
    EXPECT_EQ(ModeOf(folder + L + "Shut.sbd"), 0700u);
}

TEST(CartelleArchiviate, TwinsAndTheFolderNameTellWhereTheProfileLay) {
    TempDir dir;
    const std::string prefs = dir / "prefs.js";
    WriteBytes(prefs,
               "user_pref(\"mail.server.server1.directory\", \"/home/a/.thunderbird/x.default/ImapMail/imap.a\");\n"
               "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/imap.a\");\n"
               "user_pref(\"mail.server.server2.directory\", \"/mnt/disk/Mail/pop.b\");\n"
               "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/pop.c\");\n"
               "user_pref(\"mail.root.none\", \"/old/pc/y.default/Mail\");\n"
               "user_pref(\"mail.root.none-rel\", \"[ProfD]Mail\");\n"
               "user_pref(\"mail.identity.id1.sig_file\", \"/home/b/x.default/sig/a.txt\");\n"
               "user_pref(\"mail.identity.id2.sig_file\", \"/home/a/x.default.old/sig.txt\");\n"
               "user_pref(\"mail.identity.id3.sig_file\", \"/srv/x.default/p/x.default/s.txt\");\n"
               "user_pref(\"mail.identity.id4.sig_file\", \"relative/x.default/s.txt\");\n"
               "user_pref(\"mail.count\", 3);\n");
    TInfoArchivio info;
    info.FElenco.Aggiungi("prefs.js", 100);
    info.FElenco.Aggiungi("sig/a.txt", 5);
    info.FElenco.Aggiungi("s.txt", 5);
    // The places the twins name: a twin tells where the profile lay only
    // for what the archive holds.
    info.FElenco.Aggiungi("ImapMail/imap.a/INBOX", 5);
    info.FElenco.Aggiungi("Mail/Local Folders/Inbox", 5);
    auto Set = [](const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); };
    const auto withoutName = CartelleArchiviate(prefs, "", info);
    EXPECT_EQ(withoutName.size(), Set(withoutName).size());
    EXPECT_EQ(Set(withoutName), (std::set<std::string>{"/home/a/.thunderbird/x.default", "/old/pc/y.default"}));
    EXPECT_EQ(Set(CartelleArchiviate(prefs, "x.default", info)),
              (std::set<std::string>{"/home/a/.thunderbird/x.default", "/old/pc/y.default", "/home/b/x.default",
                                     "/srv/x.default/p/x.default"}));
    EXPECT_TRUE(CartelleArchiviate(dir / "missing.js", "x.default", info).empty());
}

TEST(CartelleArchiviate, AFolderOfTheSameNameIsTheProfilesOnlyWhenTheValueSaysSo) {
    // The archived profile's folder was called Posta; so are folders that
    // have nothing to do with it.
    TInfoArchivio info;
    info.FElenco.Aggiungi("prefs.js", 100);
    info.FElenco.Aggiungi("Mail/Local Folders/Inbox", 10);
    info.FElenco.Aggiungi("sig/firma.txt", 10);
    info.FElenco.Aggiungi("Mail/Posta", 10);  // a local folder of that name
    info.FCartelle.emplace_back().FRelativo = "Mail/Local Folders/Empty.sbd";
    struct Case {
        const char* what;
        std::string value, twin;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"a download folder that only ends with the name", "/home/u/Scaricati/Posta", "", {}},
        {"the same with a final /", "/home/u/Scaricati/Posta/", "", {}},
        {"a file the archive lacks", "/home/u/Posta/Documenti/fattura.pdf", "", {}},
        {"a folder the archive lacks", "/home/u/Posta/Mail/Altro", "", {}},
        {"a file the archive holds", "/home/u/.thunderbird/Posta/sig/firma.txt", "", {"/home/u/.thunderbird/Posta"}},
        {"a folder above its files", "/media/vecchio/Posta/Mail/Local Folders/", "", {"/media/vecchio/Posta"}},
        {"a folder entry of the archive", "/media/vecchio/Posta/Mail/Local Folders/Empty.sbd", "",
         {"/media/vecchio/Posta"}},
        {"the last component that fits", "/Posta/x/Posta/Mail", "", {"/Posta/x/Posta"}},
        {"an earlier component that fits", "/a/Posta/Mail/Posta", "", {"/a/Posta"}},
        {"the profile itself, told by its twin", "/old/Posta", "[ProfD]", {"/old/Posta"}},
        {"a twin that names the tail", "/old/Posta/Mail/pop.x", "[ProfD]Mail/pop.x", {"/old/Posta"}},
        {"a twin that names another place", "/home/u/Scaricati/Posta", "[ProfD]Scaricati", {}},
        {"a longer name is no component of that name", "/home/u/Posta2/sig/firma.txt", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string text = "user_pref(\"browser.download.dir\", \"" + c.value + "\");\n";
        if (!c.twin.empty()) text += "user_pref(\"browser.download.dir-rel\", \"" + c.twin + "\");\n";
        WriteBytes(dir / "prefs.js", text);
        EXPECT_EQ(CartelleArchiviate(dir / "prefs.js", "Posta", info), c.folders);
    }
}

// Where a value leads, and what the archive holds, tell the old folder: a
// twin's tail counts only for a place the archive holds, and neither a value
// nor a twin that climbs out with ".." names a place of the profile.
TEST(CartelleArchiviate, OnlyAPlaceTheArchiveHoldsAndWhereTheValueLeadsCount) {
    TInfoArchivio info;
    info.FElenco.Aggiungi("prefs.js", 100);
    info.FElenco.Aggiungi("ImapMail/imap.a/INBOX", 10);
    info.FElenco.Aggiungi("Mail/Local Folders/Inbox", 10);
    info.FCartelle.emplace_back().FRelativo = "News/Empty.sbd";
    struct Case {
        const char* what;
        std::string value, twin, name;
        std::vector<std::string> folders;
    };
    const Case cases[] = {
        {"a twin whose place the archive lacks", "/etc/ImapMail/x", "[ProfD]ImapMail/x", "", {}},
        {"the same, with the folder name", "/etc/ImapMail/x", "[ProfD]ImapMail/x", "p", {}},
        {"a twin whose file the archive holds", "/old/p/ImapMail/imap.a/INBOX", "[ProfD]ImapMail/imap.a/INBOX", "",
         {"/old/p"}},
        {"a twin whose folder the archive holds", "/old/p/ImapMail/imap.a", "[ProfD]ImapMail/imap.a", "", {"/old/p"}},
        {"a folder above a folder entry", "/old/p/News", "[ProfD]News", "", {"/old/p"}},
        {"a twin that climbs out of the profile", "/old/p/../q/ImapMail/imap.a", "[ProfD]../q/ImapMail/imap.a", "",
         {}},
        {"a twin that climbs out and back", "/old/q/ImapMail/imap.a", "[ProfD]../q/ImapMail/imap.a", "", {}},
        {"a value taken where it leads", "/old/./p/x/../ImapMail//imap.a/", "[ProfD]ImapMail/./imap.a", "",
         {"/old/p"}},
        {"a value that climbs out past the folder name", "/old/p/../../etc/Mail/Local Folders", "", "p", {}},
        {"a value that climbs back under the folder name", "/x/../old/p/Mail/Local Folders", "", "p", {"/old/p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string text = "user_pref(\"k\", \"" + c.value + "\");\n";
        if (!c.twin.empty()) text += "user_pref(\"k-rel\", \"" + c.twin + "\");\n";
        WriteBytes(dir / "prefs.js", text);
        EXPECT_EQ(CartelleArchiviate(dir / "prefs.js", c.name, info), c.folders);
    }
}

TEST_F(Restore, AFolderThatSharesTheProfilesNameKeepsItsPath) {
    // The profile's folder is called Posta, and so is the download folder.
    source = dir / "home/u/.thunderbird/Posta/";
    MakeSource();
    const std::string old = source.substr(0, source.size() - 1);
    Add("prefs.js",
        "user_pref(\"browser.download.dir\", \"/home/u/Scaricati/Posta\");\n"
        "user_pref(\"mail.server.server2.directory\", \"" + old + "/Mail/Local Folders\");\n",
        1700000000, 0600);
    Export();
    Read(archive);
    ASSERT_EQ(info.FCartella, "Posta");
    ASSERT_TRUE(info.FCartellaDalManifesto);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(folder + "prefs.js"));
    EXPECT_EQ(prefs.GetString("browser.download.dir", ""), "/home/u/Scaricati/Posta");
    EXPECT_EQ(prefs.GetString("mail.server.server2.directory", ""), folder + "Mail/Local Folders");
}

TEST_F(Restore, ARestoredProfileNeverUsesTheArchivedProfilesMailStore) {
    // Archived on this computer: its prefs.js names its own folder.
    MakeSource();
    const std::string old = source.substr(0, source.size() - 1);
    Add("prefs.js",
        "user_pref(\"mail.server.server1.directory\", \"" + old + "/ImapMail/imap.example.com\");\n"
        "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/imap.example.com\");\n"
        "user_pref(\"mail.server.server2.directory\", \"" + old + "/Mail/Local Folders\");\n"
        "user_pref(\"mail.identity.id1.sig_file\", \"/elsewhere/sig.txt\");\n",
        1700000000, 0600);
    const std::string sourcePrefs = ReadBytes(source + "prefs.js");
    Export();
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(folder + "prefs.js"));
    std::string raw;
    EXPECT_FALSE(prefs.GetRaw("mail.server.server1.directory", raw));
    EXPECT_EQ(prefs.GetString("mail.server.server1.directory-rel", ""), "[ProfD]ImapMail/imap.example.com");
    EXPECT_EQ(prefs.GetString("mail.server.server2.directory", ""), folder + "Mail/Local Folders");
    EXPECT_EQ(prefs.GetString("mail.identity.id1.sig_file", ""), "/elsewhere/sig.txt");
    // The source is never written.
    EXPECT_EQ(ReadBytes(source + "prefs.js"), sourcePrefs);
}

// Archived on another computer, with paths that have no relative twin: the
// folder name of the manifest alone tells where the profile lay there, and
// the restored profile names its own folder instead.
TEST_F(Restore, PathsUnderTheArchivedFolderNameNameTheRestoredFolder) {
    MakeSource();
    const std::string old = "/altro/pc/.thunderbird/abcd.default-release";
    Add("prefs.js",
        "user_pref(\"mail.server.server2.directory\", \"" + old + "/Mail/Local Folders\");\n"
        "user_pref(\"mail.identity.id1.sig_file\", \"" + old + "/sig/firma.txt\");\n"
        "user_pref(\"mail.identity.id2.sig_file\", \"/altro/pc/abcd.default-release.old/firma.txt\");\n",
        1700000000, 0600);
    Export();
    Read(archive);
    ASSERT_TRUE(info.FCartellaDalManifesto);
    ASSERT_EQ(info.FCartella, "abcd.default-release");
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(folder + "prefs.js"));
    EXPECT_EQ(prefs.GetString("mail.server.server2.directory", ""), folder + "Mail/Local Folders");
    EXPECT_EQ(prefs.GetString("mail.identity.id1.sig_file", ""), folder + "sig/firma.txt");
    // A name that only begins like the folder's is another folder.
    EXPECT_EQ(prefs.GetString("mail.identity.id2.sig_file", ""), "/altro/pc/abcd.default-release.old/firma.txt");
}

// A hostile prefs.js names places outside the archived profile through it:
// a value that climbs out of the old folder ("..") is no place of it and
// keeps its path, and a twin that climbs out of the profile is no twin.
// Every other line, and the honest values, as the restore always wrote them.
TEST_F(Restore, AValueThatLeadsOutOfTheArchivedFolderKeepsItsPath) {
    const std::string old = "/home/u/.thunderbird/old.default";
    auto Line = [](const std::string& key, const std::string& value) {
        return "user_pref(\"" + key + "\", \"" + value + "\");\n";
    };
    const std::string kept = Line("mail.server.server2.directory", old + "/../other.default/ImapMail") +
                             Line("mail.server.server3.directory", old + "/../../../../etc") +
                             Line("mail.server.server5.directory", old + "/ImapMail/../../other.default/Mail") +
                             Line("mail.server.server6.directory-rel", "[ProfD]../other.default/Mail") +
                             Line("mail.server.server4.directory-rel", "[ProfD]../../x");
    const std::string prefs = "// Mozilla User Preferences\n" +
                              Line("mail.server.server1.directory", old + "/ImapMail/imap.a") +
                              Line("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a") + kept +
                              Line("mail.server.server4.directory", old + "/Mail/Local Folders") +
                              Line("mail.server.server6.directory", old + "/Mail/pop.b") +
                              Line("mail.identity.id1.sig_file", old + "/./sig/../firma.txt") +
                              Line("mail.identity.id2.sig_file", "/home/u/x/../.thunderbird/old.default/f2.txt") +
                              Line("browser.download.dir", old + "/Scaricati//a/") + "user_pref(\"n\", 3);\n";
    WriteArchive(archive, {Stored("prefs.js", prefs), Stored("ImapMail/imap.a/INBOX", "From a\n"),
                           Stored("Mail/Local Folders/Inbox", "From b\n")});
    Read(archive);
    ASSERT_FALSE(info.FCartellaDalManifesto);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    const std::string N = folder.substr(0, folder.size() - 1);
    EXPECT_EQ(ReadBytes(folder + "prefs.js"),
              "// Mozilla User Preferences\n" + Line("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a") +
                  kept +
                  // Its twin names no place of the profile: the value is moved, never dropped.
                  Line("mail.server.server4.directory", N + "/Mail/Local Folders") +
                  Line("mail.server.server6.directory", N + "/Mail/pop.b") +
                  Line("mail.identity.id1.sig_file", N + "/firma.txt") +
                  Line("mail.identity.id2.sig_file", N + "/f2.txt") +
                  Line("browser.download.dir", N + "/Scaricati//a/") + "user_pref(\"n\", 3);\n");
}

// A value and its twin tell where the profile lay only for a place that the
// archive holds: a folder that merely has the same tail is left alone, and
// so is everything under it.
TEST_F(Restore, ATwinTellsTheArchivedFolderOnlyForAPlaceTheArchiveHolds) {
    const std::string prefs = "user_pref(\"mail.server.server1.directory\", \"/etc/ImapMail/x\");\n"
                              "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/x\");\n"
                              "user_pref(\"mail.identity.id1.sig_file\", \"/etc/ssh\");\n"
                              "user_pref(\"mail.server.server2.directory\", \"/old/p/Mail/Local Folders\");\n"
                              "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
                              "user_pref(\"mail.identity.id2.sig_file\", \"/old/p/firma.txt\");\n";
    WriteArchive(archive, {Stored("prefs.js", prefs), Stored("Mail/Local Folders/Inbox", "From b\n")});
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    EXPECT_EQ(ReadBytes(folder + "prefs.js"),
              "user_pref(\"mail.server.server1.directory\", \"/etc/ImapMail/x\");\n"
              "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]ImapMail/x\");\n"
              "user_pref(\"mail.identity.id1.sig_file\", \"/etc/ssh\");\n"
              "user_pref(\"mail.server.server2.directory-rel\", \"[ProfD]Mail/Local Folders\");\n"
              "user_pref(\"mail.identity.id2.sig_file\", \"" + folder + "firma.txt\");\n");
}

// A path key that the archive's prefs.js writes in two letter cases cannot
// be mended by hand inside the archive: the refusal names the archive, in
// the interface language, and leaves nothing behind.
TEST_F(Restore, AKeyInTwoLetterCasesIsRefusedNamingTheArchive) {
    const std::string old = "/home/u/.thunderbird/old.default";
    struct Case {
        const char* what;
        std::string key;  // the first spelling; the second is in capitals
        TLingua language;
        std::string message;  // after the archive's path
    };
    const std::string it = " è scritta in più modi (maiuscole e minuscole diverse) e Thunderbird le legge come chiavi "
                           "distinte: il profilo non viene ripristinato.";
    const std::string en = " is written in more than one way (different letter case) and Thunderbird reads them as "
                           "separate keys: the profile is not restored.";
    const Case cases[] = {
        {"in Italian", "mail.server.server1.directory", lnItaliano,
         " la chiave mail.server.server1.directory" + it},
        {"in English", "mail.server.server1.directory", lnInglese, " the key mail.server.server1.directory" + en},
        {"a key with a control character", "mail.server.s\x1b.directory", lnItaliano,
         " la chiave mail.server.s\\x1B.directory" + it},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImpostaLingua(lnItaliano);
        WriteArchive(archive, {Stored("prefs.js", "user_pref(\"" + c.key + "\", \"" + old + "/Mail/a\");\n"
                                                  "user_pref(\"" + MaiuscoloAscii(c.key) + "\", \"" + old +
                                                  "/Mail/b\");\n"
                                                  "user_pref(\"x-rel\", \"[ProfD]Mail/a\");\n"
                                                  "user_pref(\"x\", \"" + old + "/Mail/a\");\n"),
                               Stored("Mail/a", "From a\n")});
        Read(archive);
        const Around before = SnapshotAround(dir.path(), root);
        ImpostaLingua(c.language);
        std::string folder, error;
        EXPECT_FALSE(RestoreNew(mtCompleto, 0, folder, error));
        EXPECT_EQ(error, (c.language == lnItaliano ? "Nel prefs.js dell'archivio " : "In the prefs.js of the archive ") +
                             archive + c.message);
        EXPECT_EQ(folder, "");
        ExpectSame(before, SnapshotAround(dir.path(), root));
        EXPECT_TRUE(Registered().empty());
    }
}

// Many values, each naming a folder of its own: every folder the archive
// shows is recognised and every value moved, the other lines kept.
TEST_F(Restore, ManyPathValuesAreAllMoved) {
    constexpr int Count = 3000;
    std::string prefs, expected;
    std::vector<ZipEntry> entries{Stored("Mail/Local Folders/Inbox", "From b\n")};
    for (int i = 0; i < Count; ++i) {
        const std::string n = std::to_string(i);
        const std::string old = "/old/" + n + "/p";
        prefs += "user_pref(\"mail.server.s" + n + ".directory\", \"" + old + "/Mail/Local Folders\");\n";
        prefs += "user_pref(\"mail.server.s" + n + ".directory-rel\", \"[ProfD]Mail/Local Folders\");\n";
        prefs += "user_pref(\"mail.identity.i" + n + ".sig_file\", \"" + old + "/sig" + n + ".txt\");\n";
        prefs += "user_pref(\"mail.identity.j" + n + ".sig_file\", \"/other/" + n + "/sig.txt\");\n";
    }
    entries.push_back(Stored("prefs.js", prefs));
    WriteArchive(archive, entries);
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtCompleto, 0, folder, error)) << error;
    for (int i = 0; i < Count; ++i) {
        const std::string n = std::to_string(i);
        expected += "user_pref(\"mail.server.s" + n + ".directory-rel\", \"[ProfD]Mail/Local Folders\");\n";
        expected += "user_pref(\"mail.identity.i" + n + ".sig_file\", \"" + folder + "sig" + n + ".txt\");\n";
        expected += "user_pref(\"mail.identity.j" + n + ".sig_file\", \"/other/" + n + "/sig.txt\");\n";
    }
    EXPECT_TRUE(ReadBytes(folder + "prefs.js") == expected);
}

// ------------------------------------------------------------- Adding mail

namespace {

struct AddMailFromArchive : Restore {
    std::string target = dir / "target/";
    TProvaInUso notInUse = [](const std::string&) { return false; };

    TPianoTrasferimento MailPlan() {
        TPianoTrasferimento plan;
        PreparaCompletamentoDaElenco(info.FElenco, "", target, plan);
        return plan;
    }
    std::string LogOf() {
        return ReadBytes(target + "corvalent-backup/20260305-140709/modifiche.txt");
    }
};

}  // namespace

// Each failure reaches the user in Italian with the system's reason, naming
// the user's file, never a temporary name.
TEST_F(AddMailFromArchive, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    const std::string I = "ImapMail/i/";
    WriteArchive(archive, {Stored("prefs.js", "p\n"), Stored(I + "INBOX", MailLikeText(300000, 3))});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + I + "INBOX", "old");
    struct Case {
        const char* what;
        std::function<void(std::string& error)> run;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a folder this process may not write",
         [&](std::string& error) {
             FailingRename readOnly(0, EACCES);
             EXPECT_FALSE(AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse));
         },
         "Impossibile rinominare " + target + I + "INBOX: Permesso negato"},
        {"a full disk",
         [&](std::string& error) {
             const TPianoTrasferimento plan = MailPlan();
             FileSizeLimit full(100000);
             EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse));
         },
         "Impossibile scrivere " + target + I + "INBOX: File troppo grande"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        c.run(error);
        EXPECT_EQ(error, c.message + kLeftInPlace);
        EXPECT_EQ(error.find(".corvalent-tmp"), std::string::npos);
        EXPECT_EQ(ParoleDellAltraLingua(error, lnItaliano, {target + I + "INBOX"}), std::vector<std::string>{})
            << error;
        EXPECT_EQ(ReadBytes(target + I + "INBOX"), "old");
        EXPECT_TRUE(Leftovers(target).empty());
    }
}

TEST_F(AddMailFromArchive, TheMailOfASettingsOnlyRestoreComesBackWithAChangeLog) {
    MakeSource();
    Export();
    Read(archive);
    std::string folder, error;
    ASSERT_TRUE(RestoreNew(mtSoloImpostazioni, 0, folder, error)) << error;
    target = folder;
    // The user's own local folder, a folder where the archive has a mailbox
    // (".sbd" names a mailbox's subfolders), and an IMAP folder in place of a cache.
    WriteBytes(target + "Mail/Local Folders/Posta è", "mine, longer\n");
    MakeDir(target + "Mail/Local Folders/INBOX.sbd");
    WriteBytes(target + "Mail/Local Folders/INBOX.sbd/Sub", "sub");
    MakeDir(target + "ImapMail/imap.example.com/INBOX");
    WriteBytes(target + "ImapMail/imap.example.com/INBOX/msg", "kept");
    const auto userFolders = TreeSnapshot(target + "Mail/Local Folders/INBOX.sbd");

    // The archive gets a mailbox named like that folder, and its index.
    TPianoTrasferimento plan;
    {
        std::vector<ZipEntry> entries;
        TLettoreZip reader(archive);
        const ReadBack all = ReadAllEntries(reader);
        for (std::size_t i = 0; i < all.entries.size(); ++i) {
            ZipEntry e = Deflated(all.entries[i].Nome, all.contents[i]);
            e.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(static_cast<std::uint32_t>(all.entries[i].Data)).str();
            entries.push_back(e);
        }
        entries.push_back(Deflated("Mail/Local Folders/INBOX.sbd", "From sbd\n"));
        entries.push_back(Deflated("Mail/Local Folders/INBOX.sbd.msf", "idx"));
        WriteArchive(dir / "more.zip", entries);
        Read(dir / "more.zip");
        plan = MailPlan();
    }
    const std::string L = "Mail/Local Folders/";
    std::vector<std::string> items;
    for (const auto& v : plan.FVoci)
        items.push_back(v.FRelativo == v.FRelativoDest ? v.FRelativo : v.FRelativo + ">" + v.FRelativoDest);
    EXPECT_EQ(std::set<std::string>(items.begin(), items.end()),
              (std::set<std::string>{L + "Inbox", L + "Inbox.msf", L + "Posta è>" + L + "Posta è (Thunderbird)",
                                     L + "INBOX.sbd>" + L + "INBOX.sbd (Thunderbird)"}));

    ProgressLog log;
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, log.Callback(), error, notInUse)) << error;
    EXPECT_EQ(error, "");
    for (const std::string rel : {"Inbox", "Inbox.msf"}) {
        SCOPED_TRACE(rel);
        EXPECT_TRUE(ReadBytes(target + L + rel) == ReadBytes(source + L + rel));
        EXPECT_EQ(MtimeOf(target + L + rel).tv_sec, MtimeOf(source + L + rel).tv_sec);
    }
    EXPECT_EQ(ReadBytes(target + L + "Posta è"), "mine, longer\n");
    EXPECT_EQ(ReadBytes(target + L + "Posta è (Thunderbird)"), "From x\n");
    EXPECT_EQ(ReadBytes(target + L + "INBOX.sbd (Thunderbird)"), "From sbd\n");
    EXPECT_EQ(TreeSnapshot(target + L + "INBOX.sbd"), userFolders);
    EXPECT_EQ(ReadBytes(target + "ImapMail/imap.example.com/INBOX/msg"), "kept");
    EXPECT_TRUE(Leftovers(target).empty());
    for (const auto& call : log.calls) EXPECT_EQ(call.file.rfind(target, 0), 0u) << call.file;
    EXPECT_EQ(LogOf(), "Corvalent - posta aggiunta il 05-03-2026 14:07:09\n"
                       "Dall'archivio: " + dir / "more.zip" + "\n"
                       "A:  " + target + "\n"
                       "Cartelle aggiunte: 1, aggiornate: 0, già presenti: 1, copiate con nome nuovo: 2\n"
                       "\n"
                       "Cartelle locali presenti in entrambi, copiate accanto:\n" +
                           L + "Posta è (Thunderbird)\n" + L + "INBOX.sbd (Thunderbird)\n");
    // Planned again, nothing is left to add.
    EXPECT_TRUE(MailPlan().FVoci.empty());
}

// A run killed at one of its renames, then run again: from an archive as
// from a profile folder, the mailbox and its index end as the source's, the
// profile's other files as they were, and nothing the killed run left stays
// (the temporary file of its change log included).
TEST_F(AddMailFromArchive, ARunKilledAtARenameIsMendedByTheNextRun) {
    const std::string I = "ImapMail/i/", L = "Mail/Local Folders/";
    const std::string inbox = MailLikeText(3000, 5), index = MailLikeText(40, 6);
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(I + "INBOX", inbox), Deflated(I + "INBOX.msf", index)});
    Read(archive);
    const std::string from = dir / "from/";
    MakeProfileFolder(from);
    WriteBytes(from + I + "INBOX", inbox);
    WriteBytes(from + I + "INBOX.msf", index);
    SetMtime(from + I + "INBOX", 1600000000, 123);
    SetMtime(from + I + "INBOX.msf", 1600000001, 456);

    const struct {
        bool fromArchive;
        int killAt;  // the renames: the mailbox, its index, the change log
        const char* what;
    } cases[] = {
        {true, 1, "archive, killed at the mailbox's rename"},
        {true, 2, "archive, killed between the mailbox and its index"},
        {true, 3, "archive, killed at the change log's rename"},
        {false, 2, "profile folder, killed between the mailbox and its index"},
        {false, 3, "profile folder, killed at the change log's rename"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        MakeProfileFolder(target);
        WriteBytes(target + I + "INBOX", "From old\n");  // smaller: replaced with its index
        WriteBytes(target + I + "INBOX.msf", "old index!!");
        SetMtime(target + I + "INBOX.msf", 1500000000);
        WriteBytes(target + L + "Inbox", "From mine\n");
        const auto before = FileBytes(target);
        auto Run = [&] {
            std::string error;
            bool ok = false;
            if (c.fromArchive) {
                ok = AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse);
            } else {
                TPianoTrasferimento plan;
                PreparaCompletamento(from, target, plan);
                ok = EseguiCompletamento(plan, {}, error, notInUse);
            }
            EXPECT_TRUE(ok) << error;
            return ok;
        };

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            DieAtRename die(c.killAt);
            Run();
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not stopped at the rename";
        if (c.killAt == 2) {
            ASSERT_EQ(ReadBytes(target + I + "INBOX"), inbox);
            ASSERT_EQ(ReadBytes(target + I + "INBOX.msf"), "old index!!");
        }
        if (c.killAt == 3) {
            const auto left = Leftovers(target);
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].rfind(target + "corvalent-backup/20260305-140709/modifiche.txt", 0), 0u) << left[0];
        }

        // Not this program's leftovers: what a link in the backup folder names.
        WriteBytes(dir / "elsewhere/x.corvalent-tmp", "not ours");
        MakeDir(target + "corvalent-backup");
        fs::create_symlink(dir / "elsewhere", target + "corvalent-backup/link");

        ASSERT_TRUE(Run());
        EXPECT_EQ(ReadBytes(dir / "elsewhere/x.corvalent-tmp"), "not ours");
        fs::remove(target + "corvalent-backup/link");
        auto after = FileBytes(target);
        // The one change log, of the run that finished.
        EXPECT_EQ(std::erase_if(after, [](const auto& kv) { return kv.first.rfind("corvalent-backup/", 0) == 0; }),
                  1u);
        auto expected = before;
        expected[I + "INBOX"] = inbox;
        expected[I + "INBOX.msf"] = index;
        EXPECT_TRUE(after == expected);
        EXPECT_TRUE(Leftovers(target).empty());
        EXPECT_TRUE(MailPlan().FVoci.empty());
    }
}

// After a mailbox of the archive was put in place, its index in the profile
// is told from the archive's by size, time and CRC-32: another index that was
// there before is replaced, one with the archive's bytes or one that the mail
// program wrote since is left alone.
TEST_F(AddMailFromArchive, AnIndexIsToldFromTheArchivesWithoutExtractingIt) {
    const std::string I = "ImapMail/i/";
    const std::string inbox = MailLikeText(500, 7), index = "the archive's index";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(I + "INBOX", inbox), Deflated(I + "INBOX.msf", index)});
    Read(archive);
    const std::int64_t entryTime = info.FLettore->Esamina()[1].Data;

    const struct {
        std::string bytes;
        bool writtenLater;  // by the mail program, after the mailbox was put in place
        bool replaced;
        const char* what;
    } cases[] = {
        {"an index of another size", false, true, "another size"},
        {std::string(index.size(), 'x'), false, true, "the same size, other bytes"},
        {index, false, false, "the archive's bytes"},
        {"rebuilt by the mail program", true, false, "written since"},
        {std::string(index.size(), 'y'), true, false, "the same size, written since"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        MakeProfileFolder(target);
        WriteBytes(target + I + "INBOX.msf", c.bytes);
        SetMtime(target + I + "INBOX.msf", 1500000000);
        // The mailbox as an extraction leaves it: the archive's bytes and time.
        WriteBytes(target + I + "INBOX", inbox);
        SetMtime(target + I + "INBOX", entryTime);
        if (c.writtenLater) WriteBytes(target + I + "INBOX.msf", c.bytes);

        const TPianoTrasferimento plan = MailPlan();
        EXPECT_EQ(plan.FVoci.size(), c.replaced ? 1u : 0u);
        EXPECT_EQ(plan.FDaAggiornare, c.replaced ? 1 : 0);
        EXPECT_EQ(plan.FGiaPresenti, c.replaced ? 0 : 1);
        std::string error;
        ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse)) << error;
        EXPECT_EQ(ReadBytes(target + I + "INBOX.msf"), c.replaced ? index : c.bytes);
        EXPECT_EQ(ReadBytes(target + I + "INBOX"), inbox);
    }
}

TEST_F(AddMailFromArchive, ADamagedSecondEntryKeepsTheFirstAndTheOldTarget) {
    const std::string I = "ImapMail/i/";
    ZipEntry bad = Deflated(I + "B", "bbbbbbbbbb");
    bad.crc ^= 1;
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(I + "A", "aaaaaaaaaa"), Deflated(I + "A.msf", "ia"),
                           bad, Deflated(I + "B.msf", "ib")});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + I + "A", "old");
    WriteBytes(target + I + "B", "old");
    WriteBytes(target + I + "B.msf", "old index");
    const TPianoTrasferimento plan = MailPlan();
    ASSERT_EQ(plan.FDaAggiornare, 2);
    std::string error;
    EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse));
    EXPECT_EQ(error.rfind(archive + ": il file ImapMail/i/B dentro l'archivio è danneggiato", 0), 0u) << error;
    EXPECT_EQ(error.substr(error.size() - kLeftInPlace.size()), kLeftInPlace);
    EXPECT_EQ(ReadBytes(target + I + "A"), "aaaaaaaaaa");
    EXPECT_EQ(ReadBytes(target + I + "A.msf"), "ia");
    EXPECT_EQ(ReadBytes(target + I + "B"), "old");
    EXPECT_EQ(ReadBytes(target + I + "B.msf"), "old index");
    EXPECT_TRUE(Leftovers(target).empty());
    EXPECT_FALSE(Exists(target + "corvalent-backup"));
}

TEST_F(AddMailFromArchive, ACancelKeepsTheOldTargetAndWritesNoLog) {
    const std::string I = "ImapMail/i/";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(I + "A", MailLikeText(100, 1)),
                           Deflated(I + "B", MailLikeText(9 * 1048576, 2)), Deflated(I + "C", "ccc")});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + I + "B", "old");
    const TPianoTrasferimento plan = MailPlan();
    ASSERT_EQ(plan.FVoci.size(), 3u);
    std::string error;
    TAvanzamento cb = [&](const std::string& f, std::int64_t, std::int64_t, bool& cancel) {
        cancel = f == target + I + "B";
    };
    EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, cb, error, notInUse));
    EXPECT_EQ(error, "Operazione annullata." + kLeftInPlace);
    EXPECT_EQ(ReadBytes(target + I + "B"), "old");
    EXPECT_EQ(ReadBytes(target + I + "A"), MailLikeText(100, 1));  // a new file, put in place at the stop
    EXPECT_FALSE(Exists(target + I + "C"));
    EXPECT_FALSE(Exists(target + "corvalent-backup"));
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(AddMailFromArchive, AProfileOpenedMeanwhileIsNotWritten) {
    const std::string I = "ImapMail/i/";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(I + "A", "aaaa"), Deflated(I + "B", "bbbb")});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + I + "B", "b");
    WriteBytes(target + ".parentlock", "");
    const TPianoTrasferimento plan = MailPlan();
    const auto before = TreeSnapshot(target);
    std::string error;
    {
        HeldLock held(target + ".parentlock");
        EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, {}, error));
    }
    EXPECT_EQ(error, "Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova.");
    EXPECT_EQ(TreeSnapshot(target), before);

    // Opened after the first file: the replacement does not happen.
    int asked = 0;
    TProvaInUso opensLater = [&](const std::string&) { return ++asked > 1; };
    EXPECT_FALSE(AggiungiPostaDaArchivio(info, plan, {}, error, opensLater));
    EXPECT_EQ(error, "Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova." + kLeftInPlace);
    EXPECT_EQ(ReadBytes(target + I + "B"), "b");
    EXPECT_TRUE(Leftovers(target).empty());
}

TEST_F(AddMailFromArchive, FilesTheArchiveItselfMakesImpossibleAreLeftOutAndNamed) {
    // The archive holds a file "Inbox" and a file "Inbox/x": one of them
    // cannot be written, whatever the order and whatever the profile holds.
    const std::string L = "Mail/Local Folders/";
    struct Case {
        const char* what;
        bool inboxFirst;
        bool emptyInboxThere;  // the profile holds an empty Inbox, which the archive's replaces
        std::string leftOut;
        std::string counts;
    };
    const Case cases[] = {
        {"both new, the file first", true, false, L + "Inbox", "aggiunte: 1, aggiornate: 0"},
        {"both new, the file inside first", false, false, L + "Inbox", "aggiunte: 1, aggiornate: 0"},
        {"Inbox replaced first", true, true, L + "Inbox/x", "aggiunte: 0, aggiornate: 1"},
        {"Inbox replaced after", false, true, L + "Inbox/x", "aggiunte: 0, aggiornate: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        archive = here / "conflict.zip";
        target = here / "target/";
        std::vector<ZipEntry> inbox = {Deflated(L + "Inbox", "From a\n\nuno\n"), Deflated(L + "Inbox.msf", "idx")};
        const ZipEntry inside = Deflated(L + "Inbox/x", "From b\n\ndue\n");
        std::vector<ZipEntry> entries = {Deflated("prefs.js", "p\n")};
        if (!c.inboxFirst) entries.push_back(inside);
        entries.insert(entries.end(), inbox.begin(), inbox.end());
        if (c.inboxFirst) entries.push_back(inside);
        WriteArchive(archive, entries);
        Read(archive);
        MakeProfileFolder(target);
        if (c.emptyInboxThere) WriteBytes(target + L + "Inbox", "");
        const TPianoTrasferimento plan = MailPlan();

        std::string error, warning = "left over";
        ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse, &warning)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(warning, "Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): 1\n"
                           "• " + c.leftOut);
        EXPECT_EQ(LogOf(), "Corvalent - posta aggiunta il 05-03-2026 14:07:09\n"
                           "Dall'archivio: " + archive + "\n"
                           "A:  " + target + "\n"
                           "Cartelle " + c.counts + ", già presenti: 0, copiate con nome nuovo: 0\n"
                           "\n"
                           "Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): 1\n" +
                               c.leftOut + "\n");
        if (c.leftOut == L + "Inbox") {
            EXPECT_EQ(ReadBytes(target + L + "Inbox/x"), "From b\n\ndue\n");
            EXPECT_FALSE(Exists(target + L + "Inbox.msf"));
        } else {
            EXPECT_EQ(ReadBytes(target + L + "Inbox"), "From a\n\nuno\n");
            EXPECT_EQ(ReadBytes(target + L + "Inbox.msf"), "idx");
        }
        EXPECT_TRUE(Leftovers(target).empty());
    }

    // In English, and with nothing left out no warning.
    ImpostaLingua(lnInglese);
    EXPECT_EQ(TraduciFormato("Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): %d",
                             std::int64_t{2}),
              "Left out because of a name conflict (a file and a folder with the same name): 2");
    ImpostaLingua(lnItaliano);
    TempDir here;
    archive = here / "plain.zip";
    target = here / "target/";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(L + "Inbox", "From a\n")});
    Read(archive);
    MakeProfileFolder(target);
    std::string error, warning = "left over";
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse, &warning)) << error;
    EXPECT_EQ(warning, "");
}

// An archive's message files added into a maildir folder the profile has:
// the folder's index goes into the change log's folder, for the mail
// program to rebuild it with them, and each maildir folder counts as one.
TEST_F(AddMailFromArchive, AMaildirFolderThatGetsMessagesHasItsIndexSetAside) {
    const std::string L = "Mail/Local Folders/";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(L + "Inbox/cur/1:2,S", "archived one"),
                           Deflated(L + "Inbox/cur/2:2,S", "archived two"), Deflated(L + "Inbox/cur/3:2,", "three"),
                           Deflated(L + "Inbox.msf", "archived index"), Deflated(L + "Nuova/cur/n1", "new one")});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + L + "Inbox/cur/1:2,S", "the profile's one");
    WriteBytes(target + L + "Inbox/cur/2:2,S", "the profile's two");
    MakeDir(target + L + "Inbox/new");
    WriteBytes(target + L + "Inbox.msf", "index of two");
    const auto before = FileBytes(target);

    const TPianoTrasferimento plan = MailPlan();
    EXPECT_EQ(plan.FDaAggiungere, 1);
    EXPECT_EQ(plan.FDaAggiornare, 1);
    EXPECT_EQ(plan.FGiaPresenti, 0);
    EXPECT_EQ(plan.FIndiciDaParte, std::vector<std::string>{L + "Inbox.msf"});
    std::string error;
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse)) << error;

    const auto after = FileBytes(target);
    for (const auto& [rel, bytes] : before) {
        SCOPED_TRACE(rel);
        if (rel == L + "Inbox.msf") continue;
        ASSERT_TRUE(after.count(rel));
        EXPECT_EQ(after.at(rel), bytes);
    }
    EXPECT_EQ(ReadBytes(target + L + "Inbox/cur/3:2,"), "three");
    EXPECT_EQ(ReadBytes(target + L + "Nuova/cur/n1"), "new one");
    EXPECT_FALSE(Exists(target + L + "Inbox.msf"));
    EXPECT_FALSE(Exists(target + L + "Nuova.msf"));
    const std::string logFolder = target + "corvalent-backup/20260305-140709/";
    EXPECT_EQ(ReadBytes(logFolder + L + "Inbox.msf"), "index of two");
    EXPECT_EQ(LogOf(), "Corvalent - posta aggiunta il 05-03-2026 14:07:09\n"
                       "Dall'archivio: " + archive + "\n"
                       "A:  " + target + "\n"
                       "Cartelle aggiunte: 1, aggiornate: 1, già presenti: 0, copiate con nome nuovo: 0\n"
                       "\n"
                       "Indici messi da parte in questa cartella (il programma di posta li ricostruisce con i messaggi "
                       "aggiunti): 1\n" +
                           L + "Inbox.msf\n");
    EXPECT_TRUE(Leftovers(target).empty());
    const TPianoTrasferimento again = MailPlan();
    EXPECT_TRUE(again.FVoci.empty());
    EXPECT_EQ(again.FGiaPresenti, 2);
    EXPECT_TRUE(again.FIndiciDaParte.empty());

    ImpostaLingua(lnInglese);
    EXPECT_EQ(TraduciFormato("Indici messi da parte in questa cartella (il programma di posta li ricostruisce con i "
                             "messaggi aggiunti): %d",
                             std::int64_t{1}),
              "Indexes set aside in this folder (the mail program rebuilds them with the added messages): 1");
}

// An archive's entry names may hold any character but "/", "\\" and NUL:
// the change log and the warning show them as messages show names, the
// files on disk keeping theirs.
TEST_F(AddMailFromArchive, NamesInTheLogAndTheWarningNeverMakeLinesOfTheirOwn) {
    const std::string L = "Mail/Local Folders/";
    const std::string name = L + "Inbox\nTUTTO OK\r\x1b\x7f", shown = L + "Inbox\\x0ATUTTO OK\\x0D\\x1B\\x7F";
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated(name, "From a\n\nuno\n"), Deflated(name + ".msf", "idx"),
                           Deflated(name + "/x", "From b\n\ndue\n"), Deflated(L + "Posta\nfalsa", "From c\n")});
    Read(archive);
    MakeProfileFolder(target);
    WriteBytes(target + L + "Posta\nfalsa", "From d\n\nthe profile's own\n");
    std::string error, warning;
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse, &warning)) << error;
    EXPECT_EQ(warning, "Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): 1\n"
                       "• " + shown);
    EXPECT_EQ(LogOf(), "Corvalent - posta aggiunta il 05-03-2026 14:07:09\n"
                       "Dall'archivio: " + archive + "\n"
                       "A:  " + target + "\n"
                       "Cartelle aggiunte: 1, aggiornate: 0, già presenti: 0, copiate con nome nuovo: 1\n"
                       "\n"
                       "Cartelle locali presenti in entrambi, copiate accanto:\n" +
                           L + "Posta\\x0Afalsa (Thunderbird)\n"
                           "\n"
                           "Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): 1\n" +
                           shown + "\n");
    EXPECT_EQ(ReadBytes(target + name + "/x"), "From b\n\ndue\n");
    EXPECT_EQ(ReadBytes(target + L + "Posta\nfalsa (Thunderbird)"), "From c\n");
}

TEST_F(AddMailFromArchive, TheLogIsInEnglishWhenEnglishIsCurrent) {
    WriteArchive(archive, {Deflated("prefs.js", "p\n"), Deflated("ImapMail/i/A", "aaaa")});
    Read(archive);
    MakeProfileFolder(target);
    ImpostaLingua(lnInglese);
    std::string error;
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse)) << error;
    const std::string log = LogOf();
    EXPECT_EQ(log.rfind("Corvalent - mail added on 05-03-2026 14:07:09\nFrom the archive: " + archive + "\n", 0), 0u)
        << log;
}

// Adding an archive's mail makes the mail folders the profile lacks, like a
// restore, in "ImapMail" and "Mail" only, and leaves every name the profile
// holds as it is; the change log gets no line for them.
TEST_F(AddMailFromArchive, TheMailFoldersTheProfileLacksAreMadeAndNothingElseChanges) {
    const std::string L = "Mail/Local Folders/", I = "Mail/pop.example.com/Inbox/";
    WriteArchive(archive, ForeignEntries());
    Read(archive);
    MakeProfileFolder(target, kMailPlaces);
    WriteBytes(target + L + "Inbox", "From a\n");
    WriteBytes(target + I + "cur/0.eml", "mine");
    ::chmod((target + I + "cur").c_str(), 0750);
    MakeDir(target + L + "Empty.sbd");
    ::chmod((target + L + "Empty.sbd").c_str(), 0700);
    SetMtime(target + L + "Empty.sbd", 1300000000);
    WriteBytes(target + L + "Locked.sbd/In.sbd", "a file of mine");  // a file where the archive has a folder
    const auto filesBefore = FileBytes(target);

    const TPianoTrasferimento plan = MailPlan();
    ASSERT_EQ(plan.FVoci.size(), 1u);
    std::string error;
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, plan, {}, error, notInUse)) << error;

    // The files: what was there, byte for byte, and the one message added.
    auto files = FileBytes(target);
    EXPECT_EQ(files.erase("corvalent-backup/20260305-140709/modifiche.txt"), 1u);
    auto expected = filesBefore;
    expected[I + "cur/1.eml"] = "Subject: one\n\nbody\n";
    EXPECT_EQ(files, expected);

    EXPECT_EQ(DirsIn(target),
              (std::set<std::string>{"Mail", "Mail/Local Folders", L + "Empty.sbd", L + "Later.sbd",
                                     L + "Later.sbd/Sub.sbd", L + "Locked.sbd", "Mail/pop.example.com",
                                     "Mail/pop.example.com/Inbox", I + "cur", I + "new", I + "tmp", "ImapMail",
                                     "ImapMail/imap.example.com",
                                     "ImapMail/imap.example.com/INBOX.sbd", "corvalent-backup",
                                     "corvalent-backup/20260305-140709"}));
    EXPECT_EQ(ModeOf(target + L + "Empty.sbd"), 0700u);  // there before: kept as it was
    EXPECT_EQ(MtimeOf(target + L + "Empty.sbd").tv_sec, 1300000000);
    EXPECT_EQ(ModeOf(target + L + "Later.sbd/Sub.sbd"), 0755u);
    EXPECT_EQ(MtimeOf(target + L + "Later.sbd/Sub.sbd").tv_sec, 1500000006);
    EXPECT_EQ(MtimeOf(target + "ImapMail/imap.example.com/INBOX.sbd").tv_sec, 1500000002);
    EXPECT_EQ(ModeOf(target + I + "new"), 0711u);
    EXPECT_EQ(MtimeOf(target + I + "new").tv_sec, 1500000004);
    EXPECT_EQ(ModeOf(target + I + "tmp"), 0750u);  // like the profile's own "cur"
    EXPECT_EQ(MtimeOf(target + I + "tmp").tv_sec, MtimeOf(target + I + "cur").tv_sec);
    EXPECT_EQ(MtimeOf(target + I + "tmp").tv_nsec, MtimeOf(target + I + "cur").tv_nsec);

    const std::string log = LogOf();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
    EXPECT_NE(log.find("\nCartelle aggiunte: "), std::string::npos) << log;

    // Run again: nothing is left to make, nothing changes.
    auto notLogs = [](const std::string& p) { return p.find("corvalent-backup") != std::string::npos; };
    const auto all = TreeSnapshot(target, notLogs);
    ASSERT_TRUE(AggiungiPostaDaArchivio(info, MailPlan(), {}, error, notInUse)) << error;
    EXPECT_EQ(TreeSnapshot(target, notLogs), all);
}
