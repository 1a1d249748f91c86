/*
 * Tests the window that exports a mail profile to a zip archive, plus the two path helpers it
 * relies on: the estimate and proposed name for each mode, path completion, the inside-the-profile
 * check, the save dialog, progress text, a full export, cancelling, refusals, failures and the
 * form's layout. The fixture builds a fake home with a mixed profile and an empty output folder,
 * and fixes the clock so the proposed name is predictable. Each window test calls Open, or builds
 * the probe itself, before touching any widget. Message boxes, reports and save dialogs are
 * recorded rather than shown. Replies to confirmation questions are taken from the answers queue,
 * which each test fills ahead of time.
 */
#include "archive/ui/archive_export_window.h"

#include "archive/archive_format.h"
#include "archive/zip_reader.h"
#include "archive/zip_test_helpers.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/radio_group.h"
#include "language/ui/window_translation.h"
#include "os/text.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/profile_fixture.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "support/window_fixture.h"
#include "support/window_texts.h"
#include "support/zip_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using Probe = JobWindowProbe<TFormEsporta>;

// These four controls are switched off while an export runs and back on afterwards; their order is
// the order of every InputsEnabled vector below. btnChiudi is not among them because during a job
// it becomes the cancel button.
const char* const kInputs[] = {"btnAvvia", "rgModo", "edFile", "btnSfogliaFile"};

// The settings-only estimate has three lines: what goes in, the IMAP mail left out (the server has
// it) and the local mail left out (nothing else has it). The sizes come from MakeMixedProfile and
// are shown in whole KB.
const std::string kSettingsEstimate =
    "Da esportare: 3 KB in 2 file (l'archivio sarà più piccolo, è compresso).\n"
    "Posta IMAP non inclusa: 5 KB (si riscarica dal server).\n"
    "ATTENZIONE: posta di Cartelle locali e POP non inclusa: 3 KB. Non è su nessun server.";
// In complete mode nothing is left out, so only the first line remains. The plan's 10617 bytes
// show as 11 KB because sizes are rounded up, not to nearest.
const std::string kCompleteEstimate = "Da esportare: 11 KB in 8 file (l'archivio sarà più piccolo, è compresso).";

// Each test gets its own fake home holding the profile and an output folder. The fixed clock makes
// the date part of every proposed file name known in advance.
struct ArchiveExportWindow : WindowFixture<Probe> {
    FakeHome fake;
    std::string home = fake.home();
    std::string profile = home + ".thunderbird/Profiles/abcd.main/";
    std::string out = home + "out/";
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};

    // The profile must exist before any Open, because Prepara computes the first estimate from
    // what is on disk.
    void SetUp() override {
        WindowFixture::SetUp();
        MakeMixedProfile(profile);
        MakeDir(out);
    }

    // A new probe is built on every call, so a test can reopen after changing the language.
    // TraduciForm runs before Prepara so the estimate and labels come out in the current language.
    // The profile name and the "0.4" version end up in the manifest, which the export test checks
    // with TestoManifesto.
    void Open(const std::string& name = "main") {
        w = std::make_unique<Probe>();
        TraduciForm(w.get());
        w->Prepara(profile, name, "0.4");
        w->show();
    }
    std::string Path() { return EditText("edFile"); }
    void Type(const std::string& path) { TypeInto("edFile", path); }
    std::vector<bool> InputsEnabled() { return Enabled(kInputs); }
    // The proposed path is the home folder plus a fixed prefix, the profile name, the mode word
    // and the clock's date as eight digits, year first.
    std::string Default(const char* mode) { return home + "Corvalent-main-" + mode + "-20260305.zip"; }
};

// ------------------------------------------------------- Estimate and name

TEST_F(ArchiveExportWindow, EstimatesOfBothModesAndTheProposedName) {
    Open();
    EXPECT_EQ(w->windowTitle(), "Esporta profilo in un archivio");
    EXPECT_EQ(Text("lblOrigine"), "Profilo da esportare: " + profile);
    // Index 0 is the settings-only mode, which is what the window opens on.
    EXPECT_EQ(C<TRadioGroup>("rgModo")->itemIndex(), 0);
    EXPECT_EQ(w->ModoScelto(), mtSoloImpostazioni);
    EXPECT_EQ(Text("lblStima"), kSettingsEstimate);
    EXPECT_EQ(Path(), Default("impostazioni"));
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    // The window keeps the plan behind the estimate; in settings mode it holds two files, matching
    // the "2 file" in the estimate text.
    EXPECT_EQ(w->Piano().FSorgente, profile);
    EXPECT_EQ(w->Piano().FVoci.size(), 2u);

    // Switching mode makes a new plan and estimate. The path is still the proposed one, so it is
    // replaced by the proposed name for the new mode.
    PickMode(1);
    EXPECT_EQ(w->ModoScelto(), mtCompleto);
    EXPECT_EQ(Text("lblStima"), kCompleteEstimate);
    EXPECT_EQ(Path(), Default("completo"));
    EXPECT_EQ(w->Piano().FModo, mtCompleto);
    EXPECT_EQ(w->Piano().FTotaleByte, 10617);

    PickMode(0);
    EXPECT_EQ(Text("lblStima"), kSettingsEstimate);
    EXPECT_EQ(Path(), Default("impostazioni"));
    // Switching modes starts no job, so the progress line and bar are still at their starting
    // values.
    EXPECT_EQ(Text("lblAvanz"), "");
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->value(), 0);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// A plan that cannot be made: the estimate says why, Esporta is off, and
// no plan, neither this one nor the one estimated before, is written.
TEST_F(ArchiveExportWindow, AnEstimateThatCannotBeMadeShowsTheErrorAndWritesNothing) {
    // The probe is built by hand so that the FPrepara hook is in place before Prepara makes the
    // first estimate.
    w = std::make_unique<Probe>();
    TraduciForm(w.get());
    bool fails = false;
    // The hook runs the real planner and then throws, so the window is left holding a half-filled
    // plan, just as a real failure would leave it.
    w->FPrepara = [&](const std::string& folder, TModoTrasferimento mode, TPianoTrasferimento& plan) {
        PreparaPiano(folder, mode, plan);  // a plan made in part, as a failure leaves it
        if (fails) throw std::runtime_error("cartella non leggibile");
    };
    w->Prepara(profile, "main", "0.4");
    w->show();
    EXPECT_EQ(Text("lblStima"), kSettingsEstimate);
    // The flag is raised only after the first estimate succeeded. The next mode change therefore
    // has a good earlier plan that must not survive.
    fails = true;
    PickMode(1);
    EXPECT_EQ(Text("lblStima"), "Impossibile calcolare la stima:\ncartella non leggibile");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    // Neither the partial plan nor the earlier one is kept, so nothing could be exported from a
    // stale plan.
    EXPECT_TRUE(w->Piano().FVoci.empty());
    Type(out + "a.zip");
    // The handler is called directly to get past the disabled button; it still has to refuse on
    // its own.
    w->btnAvviaClick();
    EXPECT_TRUE(boxes.empty() && reports.empty());
    EXPECT_FALSE(Exists(out + "a.zip"));
    EXPECT_EQ(w->FArchivioCreato, "");

    // The next estimate that succeeds turns Esporta back on.
    fails = false;
    PickMode(0);
    EXPECT_EQ(Text("lblStima"), kSettingsEstimate);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
}

// The profile's own folder, or a mail folder, that cannot be opened or
// listed: the estimate names it in the interface language, Esporta stays off
// and an earlier archive of that name stays as it was.
TEST_F(ArchiveExportWindow, AFolderThatCannotBeSeenShowsInTheEstimateAndReplacesNothing) {
    // The earlier archive at the destination is what proves that a failed estimate replaces
    // nothing.
    const std::string dest = out + "a.zip";
    WriteBytes(dest, "an earlier archive, whole");
    struct Case {
        const char* what;
        TLingua language;
        int mode;
        // Each case makes one folder fail at opening or at listing, with a given errno. The
        // expected text is the system's error message in the interface language, after the
        // folder's path.
        FailingFolder::Step step;
        std::string folder;  // the end of its path
        int code;
        std::string estimate;
    };
    const Case cases[] = {
        {"the profile folder", lnItaliano, 0, FailingFolder::Open, "/abcd.main", EACCES,
         "Impossibile calcolare la stima:\nImpossibile aprire " + profile + ": Permesso negato"},
        {"local mail", lnItaliano, 1, FailingFolder::List, "/Mail", EIO,
         "Impossibile calcolare la stima:\nImpossibile leggere " + profile + "Mail/: Errore di lettura o scrittura sul "
         "disco"},
        {"local mail, in English", lnInglese, 1, FailingFolder::Open, "/Mail/Local Folders", EACCES,
         "Unable to work out the estimate:\nCannot open " + profile + "Mail/Local Folders/: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The language is set before Open so the new window is translated into it.
        ImpostaLingua(c.language);
        // The failure lives only for this iteration; it is undone when the loop body ends.
        FailingFolder failing(c.step, c.folder, c.code);
        Open();
        PickMode(c.mode);
        EXPECT_EQ(Text("lblStima"), c.estimate);
        EXPECT_FALSE(Button("btnAvvia")->isEnabled());
        Type(dest);
        w->btnAvviaClick();
        EXPECT_TRUE(boxes.empty() && reports.empty());
        EXPECT_EQ(ReadBytes(dest), "an earlier archive, whole");
        EXPECT_EQ(w->FArchivioCreato, "");
    }
    // The language setting outlives this test, and the tests that follow expect Italian texts.
    ImpostaLingua(lnItaliano);
}

TEST_F(ArchiveExportWindow, EnglishEstimatesAndTexts) {
    ImpostaLingua(lnInglese);
    // A profile name with a blank and a non-ASCII letter, to check how the proposed file name is
    // made safe.
    Open("Posta è");
    EXPECT_EQ(w->windowTitle(), "Export profile to an archive");
    EXPECT_EQ(Text("lblOrigine"), "Profile to export: " + profile);
    EXPECT_EQ(C<TRadioGroup>("rgModo")->title(), "What to export");
    EXPECT_EQ(C<TRadioGroup>("rgModo")->items(),
              (QStringList{"Settings only: accounts, passwords, address books, filters, calendars, add-ons (small "
                           "archive)",
                           "Settings and all the mail"}));
    EXPECT_EQ(Text("lblFile"), "Archive to create:");
    EXPECT_EQ(Text("lblAvviso"),
              "The archive contains the saved passwords (encrypted, but without a primary password anyone who has "
              "the file can read them): keep it safe and delete it after the restore.");
    // The password warning is set apart in italics, in English just as in Italian.
    EXPECT_TRUE(C<QLabel>("lblAvviso")->font().italic());
    EXPECT_EQ(Button("btnAvvia")->text(), "Export");
    EXPECT_EQ(Button("btnChiudi")->text(), "Close");
    EXPECT_EQ(Button("btnSfogliaFile")->text(), "Browse...");
    EXPECT_EQ(Text("lblStima"),
              "To export: 3 KB in 2 files (the archive will be smaller, it is compressed).\n"
              "IMAP mail not included: 5 KB (it is downloaded again from the server).\n"
              "WARNING: Local Folders and POP mail not included: 3 KB. It is not on any server.");
    // The mode is named in English; the blank and the two bytes of "è" give
    // three dashes.
    EXPECT_EQ(Path(), home + "Corvalent-Posta----settings-20260305.zip");
    PickMode(1);
    EXPECT_EQ(Text("lblStima"), "To export: 11 KB in 8 files (the archive will be smaller, it is compressed).");
    EXPECT_EQ(Path(), home + "Corvalent-Posta----complete-20260305.zip");
}

// A path counts as the user's choice unless it is empty or its file name (not a folder) starts
// with the case-sensitive default prefix. A chosen path survives a mode change; any other path is
// replaced by the new mode's default.
TEST_F(ArchiveExportWindow, APathTheUserChoseSurvivesAModeChange) {
    struct Case {
        std::string typed;
        std::string afterChange;  // empty: as typed
    };
    const Case cases[] = {
        {"/data/backup/my-profile.zip", ""},
        {"/data/backup/corvalent-lower.zip", ""},  // the prefix is case-sensitive
        {"/data/Corvalent-x/mine.zip", ""},        // a folder named so is not the file name
        {"/data/backup/Corvalent-old.zip", "default"},
        {"Corvalent-", "default"},
        {"", "default"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The path is retyped before each switch, because the switch before may have replaced it
        // with a default.
        Type(c.typed);
        PickMode(1);
        EXPECT_EQ(Path(), c.afterChange.empty() ? c.typed : Default("completo"));
        Type(c.typed);
        PickMode(0);
        EXPECT_EQ(Path(), c.afterChange.empty() ? c.typed : Default("impostazioni"));
    }
}

// ---------------------------------------------------------------- Path rules

TEST(ArchivePath, TrimsAndAddsTheExtensionUnlessItIsZip) {
    // Blanks and control characters are trimmed from both ends; inner blanks are kept. ".zip" is
    // added unless the last part of the path already ends in it, in any letter case. A path that
    // trims to nothing stays empty and gets no extension.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "/a/b.zip"},
        {"/a/b.zip", "/a/b.zip"},
        {"/a/b.ZIP", "/a/b.ZIP"},
        {"/a/b.Zip", "/a/b.Zip"},
        {"/a/b.tar", "/a/b.tar.zip"},
        {"/a/b.zip.bak", "/a/b.zip.bak.zip"},
        {"/a.zip/b", "/a.zip/b.zip"},  // the extension of the file name, not of a folder
        {"/a.d/b", "/a.d/b.zip"},
        {"  /a/b.zip \t\r\n", "/a/b.zip"},
        {"\x01/a/b\x1f", "/a/b.zip"},
        {" /a/b c ", "/a/b c.zip"},
        {"b", "b.zip"},
        {"", ""},
        {" \t \n", ""},
    };
    for (const auto& [typed, path] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(PercorsoArchivio(typed), path);
    }
}

// The check must follow ".." and symbolic links, and must accept paths whose last folders do not
// exist yet. It compares whole path parts, so "prof2" is not inside "prof".
TEST(ArchivePath, InsideTheProfileFolderOrBelowIsRefused) {
    TempDir dir;
    const std::string prof = dir / "prof/";
    MakeDir(prof + "Mail");
    MakeDir(dir / "prof2");
    MakeDir(dir / "other");
    // "linked" points into the profile's Mail folder, so a path through it is really inside the
    // profile.
    fs::create_directory_symlink(prof + "Mail", dir / "linked");
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {prof + "a.zip", true},
        {prof + "Mail/a.zip", true},
        {prof + "missing/deeper/a.zip", true},
        {dir / "prof2/a.zip", false},  // a sibling that begins like the profile's name
        {dir / "prof.zip", false},
        {dir / "other/a.zip", false},
        {dir / "Prof/a.zip", false},  // case-sensitive
        {dir / "other/../prof/a.zip", true},
        {dir / "linked/a.zip", true},  // a link into the profile
        {"/a.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DentroLaCartella(c.path, prof), c.inside);
    }
    // A relative path is taken against the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(prof + "Mail");
    EXPECT_TRUE(DentroLaCartella("a.zip", prof));
    EXPECT_TRUE(DentroLaCartella("../a.zip", prof));
    EXPECT_FALSE(DentroLaCartella("../../other/a.zip", prof));
    fs::current_path(before);
}

// --------------------------------------------------------------- Save dialog

TEST_F(ArchiveExportWindow, SaveDialogStartsWhereThePathPoints) {
    // The dialog opens in the deepest folder of the typed path that exists, falling back to home.
    // Its proposed name is the last part of the path, trimmed but given no extension. In the case
    // marked "DEFAULT" the proposed path is typed, so the dialog opens in home with the default
    // name.
    MakeDir(home + "backups/2026");
    Open();
    struct Case {
        std::string typed;
        std::string start, name;
    };
    const Case cases[] = {
        {"", home, ""},
        {"DEFAULT", home, "Corvalent-main-impostazioni-20260305.zip"},
        {home + "backups/2026/mine.zip", home + "backups/2026/", "mine.zip"},
        {home + "backups/missing/deeper/mine.zip", home + "backups/", "mine.zip"},
        {"  " + home + "backups/x  ", home + "backups/", "x"},
        {"mine.zip", home, "mine.zip"},  // no folder: the home folder
        {home + "backups/2026/", home + "backups/2026/", ""},
    };
    const std::string proposed = Path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.typed == "DEFAULT" ? proposed : c.typed);
        // Cleared on every case, so exactly one dialog per click can be counted.
        saveDialogs.clear();
        Button("btnSfogliaFile")->click();
        ASSERT_EQ(saveDialogs.size(), 1u);
        EXPECT_EQ(saveDialogs[0].start, c.start);
        EXPECT_EQ(saveDialogs[0].name, c.name);
        EXPECT_EQ(saveDialogs[0].title, "Salva archivio");
        EXPECT_EQ(saveDialogs[0].filter, "Archivi zip (*.zip)");
        EXPECT_EQ(saveDialogs[0].suffix, "zip");
        // Cancelled: the path stays as it was.
        EXPECT_EQ(Path(), c.typed == "DEFAULT" ? proposed : c.typed);
    }

    // With a file set as chosen, the dialog returns it and the path box takes it over.
    chosenFile = home + "backups/2026/chosen.zip";
    Button("btnSfogliaFile")->click();
    EXPECT_EQ(Path(), *chosenFile);

    // The dialog's title and filter are translated when the dialog opens, not when the window was
    // built.
    ImpostaLingua(lnInglese);
    Button("btnSfogliaFile")->click();
    EXPECT_EQ(saveDialogs.back().title, "Save archive");
    EXPECT_EQ(saveDialogs.back().filter, "Zip archives (*.zip)");
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// ------------------------------------------------------------------ Progress

TEST_F(ArchiveExportWindow, ProgressShowsTheTwoSizesOnly) {
    // The bar counts in thousandths of the total. For example 3 of 2000 is 1.5 and 5 of 2000 is
    // 2.5; both go to 2, rounding to even. 1572864 of 3145728 is exactly 500. 1500 of 1000 is
    // capped at 1000. A total of 0 leaves the bar untouched. The line rounds sizes up, so 3 bytes
    // shows as 1 KB.
    Open();
    auto* bar = C<QProgressBar>("pbAvanz");
    struct Case {
        std::int64_t done, total;
        int position;  // -1: the bar stays where it was (123)
        std::string line;
    };
    const Case cases[] = {
        {0, 10617, 0, "0 KB di 11 KB"},
        {3, 2000, 2, "1 KB di 2 KB"},  // 1.5 goes to the even 2
        {5, 2000, 2, "1 KB di 2 KB"},  // 2.5 too
        {1572864, 3145728, 500, "2 MB di 3 MB"},
        {1500, 1000, 1000, "2 KB di 1 KB"},  // a file that grew since the plan
        {0, 0, -1, "0 KB di 0 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        // Setting the bar to 123 first shows whether a call moved it, which matters for the case
        // with a total of 0.
        bar->setValue(123);
        // The flag goes in as true and has to come back false: the window writes its own cancel
        // state into it.
        bool cancel = true;  // whatever the job passes in, the window's flag answers
        w->Avanzamento("/p/Mail/Local Folders/Inbox", c.done, c.total, cancel);
        EXPECT_EQ(bar->value(), c.position < 0 ? 123 : c.position);
        EXPECT_EQ(Text("lblAvanz"), c.line);
        EXPECT_FALSE(cancel);
    }
    ImpostaLingua(lnInglese);
    bool cancel = false;
    // In English the word between the two sizes changes to "of".
    w->Avanzamento("", 2048, 4096, cancel);
    EXPECT_EQ(Text("lblAvanz"), "2 KB of 4 KB");
}

// -------------------------------------------------------------------- Export

TEST_F(ArchiveExportWindow, ExportWritesTheArchiveReportsItAndCloses) {
    // Every progress call shown, so that the timer below runs during the job.
    FakeStopwatch everyCall(1000000, IntervalloAvanzamento);
    // The stopwatch set up before Open reports every progress call, so the window redraws on each
    // one and the zero-interval timer gets to run during the job.
    Open();
    PickMode(1);
    const auto before = TreeSnapshot(profile);
    const std::string dest = out + "profile.zip";
    // The surrounding blanks are trimmed and ".zip" is added, which gives dest.
    Type(" " + out + "profile ");  // trimmed, ".zip" added
    // What the window shows while the archive is written.
    std::vector<int> positions;
    std::vector<std::string> lines;
    bool busySeen = false;
    // The zero-interval timer fires whenever the job lets the event loop run. It records the bar
    // and the line, and notes whether the window ever looked busy: inputs off and Close reading
    // "Annulla".
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        positions.push_back(C<QProgressBar>("pbAvanz")->value());
        lines.push_back(Text("lblAvanz"));
        busySeen = busySeen || (w->Occupato() && InputsEnabled() == std::vector<bool>(4, false) &&
                                Button("btnChiudi")->text() == "Annulla");
    });
    watch.start(0);
    // The click returns only after the export has finished, so everything checked below is the
    // final state.
    Button("btnAvvia")->click();
    watch.stop();

    // The one box is the information box with the archive's path and the warning about the
    // passwords. The window then hides and is accepted, with the created path kept in
    // FArchivioCreato.
    ASSERT_EQ(boxes.size(), 1u) << boxes[0].testo;
    EXPECT_EQ(boxes[0].tipo, tmInfo);
    EXPECT_EQ(boxes[0].testo, "Archivio creato:\n" + dest +
                                  "\n\nSull'altro PC installa Corvalent e usa Ripristina.\n\nCustodiscilo con cura: "
                                  "contiene le password salvate. Quando non serve più, cancellalo.");
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(w->FArchivioCreato, dest);
    EXPECT_FALSE(w->Occupato());
    EXPECT_TRUE(busySeen);
    // The bar only goes forward; the line shows the bytes done of the plan's.
    ASSERT_FALSE(positions.empty());
    // The bar only moves forward, and every line ends with the plan's total, 11 KB.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    for (const std::string& line : lines) EXPECT_TRUE(FinisceCon(line, " KB di 11 KB")) << line;

    // The archive: the manifest, then the plan's files, as they are.
    EXPECT_EQ(TemporaryFiles(fs::path(dest).parent_path().string()), std::vector<std::string>{});
    // The archive holds the manifest first, then the plan's files in plan order, each with the
    // same bytes as in the profile.
    const ReadBack back = ReadAllEntries(ReadBytes(dest));
    ASSERT_EQ(back.entries.size(), w->Piano().FVoci.size() + 1);
    EXPECT_EQ(back.entries[0].Nome, "corvalent.ini");
    EXPECT_EQ(back.contents[0], TestoManifesto(w->Piano(), "main", "0.4", LocalTime(2026, 3, 5, 14, 7, 9)));
    for (std::size_t i = 0; i < w->Piano().FVoci.size(); ++i) {
        const std::string& rel = w->Piano().FVoci[i].FRelativo;
        EXPECT_EQ(back.entries[i + 1].Nome, rel);
        EXPECT_EQ(back.contents[i + 1], ReadBytes(profile + rel)) << rel;
    }
    EXPECT_TRUE(UnzipAccepts(dest));
    // Exporting must not change the profile in any way.
    EXPECT_EQ(TreeSnapshot(profile), before);
    EXPECT_TRUE(reports.empty());
}

// A profile with a large mailbox (a hole on the disk): the export takes long
// enough to be stopped half-way.
struct LargeExport : ArchiveExportWindow {
    // 192 MiB written as a hole, so reading it takes long enough to stop the export mid-way
    // without using that much disk.
    static constexpr std::int64_t kLarge = std::int64_t{192} << 20;
    void SetUp() override {
        ArchiveExportWindow::SetUp();
        WriteSparse(profile + "Mail/Local Folders/Archives", kLarge);
    }
};

// Cancel, a close request and Escape half-way: the export stops, no box, no
// temporary file, the earlier file at the destination untouched; then the
// archive is written all the same.
TEST_F(LargeExport, CancelHalfWayLeavesNothingThenTheArchiveIsWritten) {
    // Every progress call shown, so that the timer below runs during the job.
    FakeStopwatch everyCall(1000000, IntervalloAvanzamento);
    const std::string dest = out + "profile.zip";
    WriteBytes(dest, "an earlier archive");
    const auto earlier = TreeSnapshot(out);
    // The destination already exists, so each start first asks whether to replace it; answers is
    // refilled with yes every time.
    Open();
    PickMode(1);
    Type(dest);
    struct Seen {
        int position = -1;
        bool busy = false;
        QString close;
        std::vector<bool> inputs;
        bool visible = false;
        bool planKept = true;
    };
    const char* const ways[] = {"Cancel", "close request", "Escape"};
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(ways[way]);
        boxes.clear();
        Seen seen;
        QTimer halfWay;
        // The handler acts only once per run: the first time the bar is strictly between 0 and
        // 1000, so the job has started and not yet finished.
        QObject::connect(&halfWay, &QTimer::timeout, [&, way] {
            const int position = C<QProgressBar>("pbAvanz")->value();
            if (position <= 0 || position >= 1000 || seen.position >= 0) return;
            seen.position = position;
            seen.busy = w->Occupato();
            seen.close = Button("btnChiudi")->text();
            seen.inputs = InputsEnabled();
            // While busy, changing the mode, browsing and starting again must do nothing and leave
            // the plan the export is reading untouched. After that, Close, which then reads
            // "Annulla", cancels.
            if (way == 0) {
                // Handlers reached while busy start nothing and leave the
                // plan that the export is reading alone.
                const std::size_t items = w->Piano().FVoci.size();
                C<TRadioGroup>("rgModo")->setItemIndex(0);
                w->rgModoClick();
                w->btnSfogliaFileClick();
                w->btnAvviaClick();
                seen.planKept = w->Piano().FModo == mtCompleto && w->Piano().FVoci.size() == items;
                // The group is set back to complete so the radio buttons match the running export.
                C<TRadioGroup>("rgModo")->setItemIndex(1);
                Button("btnChiudi")->click();
            }
            if (way == 1) w->close();
            if (way == 2) QTest::keyClick(w.get(), Qt::Key_Escape);
            seen.visible = w->isVisible();
        });
        // The bar is reset before each run, so the handler waits for progress from this run and
        // not the last one.
        C<QProgressBar>("pbAvanz")->setValue(0);
        halfWay.start(0);
        answers = {true};
        Button("btnAvvia")->click();
        halfWay.stop();

        ASSERT_GT(seen.position, 0) << "the export ended before it could be stopped";
        EXPECT_TRUE(seen.busy);
        EXPECT_EQ(seen.close, "Annulla");
        EXPECT_EQ(seen.inputs, std::vector<bool>(4, false));
        EXPECT_TRUE(seen.visible);
        EXPECT_TRUE(seen.planKept);
        EXPECT_TRUE(saveDialogs.empty());

        // A cancelled export shows no box of its own; the only box is the replace question from
        // the start.
        ASSERT_EQ(boxes.size(), 1u);  // the question only: no box for a cancel
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].testo, "Il file esiste già: sostituirlo?\n" + dest);
        EXPECT_EQ(Text("lblAvanz"), "Esportazione annullata.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(4, true));
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
        EXPECT_EQ(w->FArchivioCreato, "");
        // After a cancel, the output folder holds exactly what it held before: no temporary file,
        // and the earlier archive unchanged.
        EXPECT_EQ(TreeSnapshot(out), earlier);  // no temporary file, the earlier file as it was
    }

    // Without a cancel, the same export goes through: the question, then the information box.
    boxes.clear();
    answers = {true};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->FArchivioCreato, dest);
    TLettoreZip reader(dest);
    std::vector<std::string> names;
    for (const TVoceZip& e : reader.Esamina()) names.push_back(e.Nome);
    ASSERT_EQ(names.size(), w->Piano().FVoci.size() + 1);
    EXPECT_EQ(names[0], "corvalent.ini");
    const auto archives = std::find(names.begin(), names.end(), "Mail/Local Folders/Archives");
    ASSERT_NE(archives, names.end());
    // The large mailbox is archived at its full size, hole included.
    EXPECT_EQ(reader.Esamina()[static_cast<std::size_t>(archives - names.begin())].Dimensione,
              static_cast<std::uint64_t>(kLarge));
    EXPECT_EQ(TemporaryFiles(fs::path(dest).parent_path().string()), std::vector<std::string>{});
    EXPECT_TRUE(reports.empty());
}

TEST_F(ArchiveExportWindow, RefusalsStartNothing) {
    const std::string existing = out + "old.zip";
    WriteBytes(existing, "an earlier archive");
    WriteBytes(profile + "inside.zip", "kept");
    Open();
    const auto profileBefore = TreeSnapshot(profile);
    const auto outBefore = TreeSnapshot(out);
    struct Case {
        std::string typed;
        std::deque<bool> answers;
        std::vector<TTipoMessaggio> boxes;
        std::string lastText;
    };
    const std::string outside = "Scegli una cartella fuori dal profilo.";
    // Blank paths are ignored without a word. A declined replace stops the export. "old" is
    // completed to old.zip, and the question names the completed path. The existence question
    // comes before the inside-the-profile refusal, as the last case shows.
    const Case cases[] = {
        {"", {}, {}, ""},
        {" \t ", {}, {}, ""},
        {existing, {false}, {tmConferma}, "Il file esiste già: sostituirlo?\n" + existing},
        {out + "old", {false}, {tmConferma}, "Il file esiste già: sostituirlo?\n" + existing},
        {profile + "new.zip", {}, {tmAvviso}, outside},
        {profile + "Mail/new", {}, {tmAvviso}, outside},
        // An existing file inside the profile: first the question, then the refusal.
        {profile + "inside.zip", {true}, {tmConferma, tmAvviso}, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        boxes.clear();
        answers = c.answers;
        Type(c.typed);
        Button("btnAvvia")->click();
        std::vector<TTipoMessaggio> kinds;
        for (const Box& b : boxes) kinds.push_back(b.tipo);
        EXPECT_EQ(kinds, c.boxes);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes.back().testo, c.lastText);
        }
        // Every answer prepared for a case has been used, so each expected question was really
        // asked.
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Text("lblAvanz"), "");
        // Completing the path with ".zip" never rewrites what the user typed in the box.
        EXPECT_EQ(Path(), c.typed);  // the box itself is never changed
    }
    EXPECT_EQ(TreeSnapshot(profile), profileBefore);
    EXPECT_EQ(TreeSnapshot(out), outBefore);
    EXPECT_EQ(w->FArchivioCreato, "");
    EXPECT_TRUE(reports.empty());
}

TEST_F(ArchiveExportWindow, AFailedExportShowsTheReasonAndStaysOpen) {
    const std::string dest = out + "profile.zip";
    WriteBytes(dest, "an earlier archive");
    // A lock file for the mail program. It alone does not block an export; only the case that
    // holds the lock expects the in-use error.
    WriteBytes(profile + ".parentlock", "");
    MakeDir(out + "folder.zip");
    const std::string inUse =
        "Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il risultato potrebbe essere "
        "incompleto.";
    struct Case {
        const char* what;
        std::string path;
        bool asks;          // the file exists: the question comes first
        std::string error;
    };
    const Case cases[] = {
        // The archive's own path, never its temporary name, with the reason.
        {"a folder that does not exist", out + "missing/profile.zip", false,
         "Impossibile creare " + out + "missing/profile.zip: File o cartella inesistente"},
        {"a folder at the path", out + "folder.zip", false,
         "Impossibile sostituire " + out + "folder.zip: È una cartella"},
        {"the mail program opened the profile", dest, true, inUse},
        // A name that cannot be examined is no file to replace: no question.
        {"a name too long", out + std::string(300, 'n') + ".zip", false,
         "Impossibile esaminare " + out + std::string(300, 'n') + ".zip: Nome troppo lungo"},
        {"a path through a loop of links", home + "loop/profile.zip", false,
         "Impossibile esaminare " + home + "loop/profile.zip: Troppi collegamenti simbolici nel percorso"},
    };
    // A link that points to itself, so any path through it fails with too many levels of links.
    fs::create_symlink(home + "loop", home + "loop");
    Open();
    PickMode(1);
    const std::string estimate = Text("lblStima");
    const auto before = TreeSnapshot(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HeldLock> held;
        // The lock is held only while the in-use case runs.
        if (c.error == inUse) held = std::make_unique<HeldLock>(profile + ".parentlock");
        boxes.clear();
        answers.clear();
        // Only the existing destination is asked about first; every other case goes straight to
        // the error.
        if (c.asks) answers = {true};
        Type(c.path);
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), c.asks ? 2u : 1u);
        if (c.asks) {
            EXPECT_EQ(boxes.front().tipo, tmConferma);
        }
        EXPECT_EQ(boxes.back().tipo, tmErrore);
        const std::string shown = Text("lblAvanz");
        EXPECT_EQ(shown, c.error);
        // The error box repeats the line shown under the progress bar.
        EXPECT_EQ(boxes.back().testo, "Esportazione non riuscita:\n" + shown);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(4, true));
        // A failed export changes neither the estimate nor the output folder.
        EXPECT_EQ(Text("lblStima"), estimate);
        EXPECT_EQ(w->FArchivioCreato, "");
        EXPECT_EQ(TreeSnapshot(out), before);
    }
    EXPECT_TRUE(reports.empty());
}

// The reason of a failure names the archive's path: a long one still shows
// whole under the progress bar.
TEST_F(ArchiveExportWindow, TheReasonForALongPathShowsWhole) {
    // A long path whose folders do not exist, so the export fails. The reason has to show whole.
    const std::string path = out +
                             "Old mail archives/office computer backup from the old Via Roma office/not here/"
                             "Corvalent-Lavoro - mario.rossi@studiolegaleassociati.it-settings-20261212.zip";
    for (TLingua language : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(language == lnItaliano ? "Italian" : "English");
        ImpostaLingua(language);
        Open();
        Type(path);
        Button("btnAvvia")->click();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().tipo, tmErrore);
        EXPECT_NE(Text("lblAvanz").find(path), std::string::npos) << Text("lblAvanz");
        // No text in the window may be cut off.
        EXPECT_EQ(TestiTagliati(w.get()), std::vector<std::string>{});
    }
}

// ----------------------------------------------------------- Window and form

TEST_F(ArchiveExportWindow, FormAndTabOrder) {
    Open();
    // A fixed size, with minimum equal to maximum, so the window cannot be resized.
    EXPECT_EQ(w->size(), QSize(720, 420));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(Button("btnAvvia")->isDefault());
    // The bar's maximum of 1000 matches the thousandths used in the progress tests.
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->maximum(), 1000);
    EXPECT_TRUE(C<QLabel>("lblAvviso")->font().italic());
    EXPECT_TRUE(C<QLabel>("lblAvviso")->wordWrap());
    // The window opens on the mode; Tab walks the inputs in order.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // Focus on a radio button is reported as its group, so the whole group counts as a single Tab
    // stop.
    auto focused = [&] {
        QWidget* f = QApplication::focusWidget();
        if (!f) return std::string("(none)");
        if (qobject_cast<QRadioButton*>(f)) f = f->parentWidget();
        return f->objectName().toStdString();
    };
    EXPECT_EQ(QApplication::focusWidget(), C<TRadioGroup>("rgModo")->findChildren<QRadioButton*>().at(0));
    std::vector<std::string> seen{focused()};
    // Five Tabs visit every stop once and come back around to the mode group.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"rgModo", "edFile", "btnSfogliaFile", "btnAvvia", "btnChiudi", "rgModo"}));
}

TEST_F(ArchiveExportWindow, CloseWhenIdleGivesNoPath) {
    // Shown modally: closed without an export, nothing comes back.
    QTimer::singleShot(0, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() != "FormEsporta" || !t->isVisible()) continue;
            t->findChild<QPushButton*>("btnChiudi")->click();
            if (t->isVisible()) {
                ADD_FAILURE() << "the window stayed open";
                // Hidden anyway, so the modal call below returns and the test cannot hang.
                t->hide();
            }
        }
    });
    // Closing without an export gives an empty path and writes nothing to the output folder.
    EXPECT_EQ(MostraEsporta(profile, "main", "0.4"), "");
    EXPECT_TRUE(TreeSnapshot(out).empty());
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

}  // namespace

// Cancel once the whole profile is packed, in each language: the line says
// at once that the export is stopping and Close is disabled; the unfinished
// archive is deleted, the window is ready again and no box follows.
TEST_F(ArchiveExportWindow, CancelShowsAtOnceThatTheExportIsStopping) {
    FakeStopwatch stepping(1000000, 1);
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        PickMode(1);
        Type(out + "profilo.zip");
        boxes.clear();
        CancelWhenFull watch(w.get(), out);
        Button("btnAvvia")->click();

        // Each pump recorded after the cancel must show the stopping line, Close switched off and
        // the window still busy.
        ASSERT_FALSE(watch.pumps.empty()) << "never cancelled";
        for (const auto& p : watch.pumps) {
            EXPECT_EQ(p.line, lingua == lnItaliano ? "Annullamento in corso..." : "Cancelling...");
            EXPECT_FALSE(p.closeEnabled);
            EXPECT_TRUE(p.busy);
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Text("lblAvanz"), Traduci("Esportazione annullata."));
        EXPECT_TRUE(Button("btnChiudi")->isEnabled());
        EXPECT_EQ(Button("btnChiudi")->text().toStdString(), Traduci("Chiudi"));
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(4, true));
        // The unfinished archive is deleted, leaving the output folder empty.
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(w->FArchivioCreato, "");
    }
}

// A failed export: the window is idle again (Close reads "Chiudi", the
// inputs are enabled) when the error box comes, in each language.
TEST_F(ArchiveExportWindow, TheErrorBoxComesOnceTheWindowIsIdle) {
    // A folder already at the archive's path makes the export fail.
    MakeDir(out + "folder.zip");
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        Type(out + "folder.zip");
        boxes.clear();
        struct {
            bool busy = true;
            std::string close;
            std::vector<bool> inputs;
        } atTheBox;
        // The hook records the window's state at the moment the error box appears, skipping any
        // other kind of box.
        onBox = [&](const Box& b) {
            if (b.tipo != tmErrore) return;
            atTheBox = {w->Occupato(), Button("btnChiudi")->text().toStdString(), InputsEnabled()};
        };
        Button("btnAvvia")->click();
        // The hook is cleared at once, because it captures locals of this iteration.
        onBox = nullptr;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmErrore);
        EXPECT_FALSE(atTheBox.busy);
        EXPECT_EQ(atTheBox.close, Traduci("Chiudi"));
        EXPECT_EQ(atTheBox.inputs, std::vector<bool>(4, true));
    }
}
