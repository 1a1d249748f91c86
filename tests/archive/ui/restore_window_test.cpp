/*
 * Tests for the restore-from-archive window, driven through a fixture that builds a fake home with
 * a mixed profile and exports it as a complete archive and a settings-only archive. Each test
 * opens a fresh window, loads an archive through the file-chooser seam, picks one of three modes
 * (new profile with everything, new profile with settings only, add mail to an existing profile)
 * and checks the estimate, the questions and boxes, the files written under the chosen root and
 * the window's state afterwards. The fixture's queues (answers, chosenFile, chosenFolder) feed the
 * dialogs, while boxes, reports and openDialogs record what the window showed. Callbacks such as
 * whileBusy, onQuestion and onBox let a test act or look in the middle of a run.
 */
#include "archive/ui/restore_window.h"

#include "archive/archive_format.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/radio_group.h"
#include "language/ui/window_translation.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/profile_fixture.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "support/window_fixture.h"
#include "support/window_texts.h"
#include "support/zip_support.h"
#include "transfer/plan.h"
#include "transfer/registration.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using Probe = JobWindowProbe<TFormRipristina>;

// The eight controls whose enabled state InputsEnabled reports, in this order; tests compare
// against vectors of eight booleans, so adding or reordering names here changes every such
// expectation.
const char* const kInputs[] = {"btnAvvia", "btnSfogliaArchivio", "rgModo",        "cbDest",
                               "btnSfogliaDest", "edNome",     "cbProfiloDest", "chkPredefinito"};

// Closing line of every estimate for a new profile, in either new-profile mode.
const std::string kAfterRestore =
    "Dopo il ripristino Corvalent controlla il profilo e propone di correggere i percorsi del vecchio PC.";
// Closing line of every add-mail estimate that has something to add, and of the one that finds
// nothing to add.
const std::string kUntouched = "Impostazioni, rubriche, filtri e password del profilo non vengono toccati.";
// Warning expected when the target profile's lock file is held.
const std::string kInUse = "Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova.";
// Second line of the warning after a cancelled add-mail run: unlike a new profile, the files
// already extracted into the target are kept.
const std::string kLeftInPlace = "I file già estratti restano validi: rilancia per completare.";
// Last paragraph of every report after a restore into a new profile.
const std::string kCheckNow =
    "Ora Corvalent lo controlla: se trova percorsi del vecchio PC, premi Correggi prima di aprire Thunderbird o "
    "Betterbird.";

// Fixture: a fake home with a source profile and an output folder holding two archives of it, plus
// the Betterbird root that the window offers first. Each test gets its own home, so roots and
// profiles never carry over between tests.
struct RestoreWindow : WindowFixture<Probe> {
    FakeHome fake;
    std::string home = fake.home();
    std::string profile = home + "source/abcd.main/";
    std::string out = home + "out/";
    std::string complete = out + "complete.zip";
    std::string settings = out + "settings.zip";
    std::string bb = home + ".var/app/eu.betterbird.Betterbird/.thunderbird/";
    // Fixed clock, so the export time shown in the archive info and the name of the backup folder
    // written when mail is added are the same on every run.
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};

    // Order matters: the source profile and the output folder must exist before both archives are
    // exported from them.
    void SetUp() override {
        WindowFixture::SetUp();
        MakeMixedProfile(profile);
        MakeDir(out);
        Export(mtCompleto, complete);
        Export(mtSoloImpostazioni, settings);
    }

    // Builds the transfer plan for the source profile in the given mode and writes it as an
    // archive under the profile name "main" and program version "0.4"; lblInfo shows both of these
    // values back.
    void Export(TModoTrasferimento mode, const std::string& path) {
        TPianoTrasferimento plan;
        PreparaPiano(profile, mode, plan);
        std::string error;
        ASSERT_TRUE(EsportaArchivio(plan, "main", "0.4", path, {}, error)) << error;
    }

    // Replaces any window a test already opened, destroying it when the unique_ptr is reassigned,
    // so a test can call Open again for a clean state, for example after changing the language.
    // The form is translated before Prepara runs.
    void Open() {
        w = std::make_unique<Probe>();
        TraduciForm(w.get());
        w->Prepara();
        w->show();
    }
    // Sets the file the next open-file chooser returns, then clicks Browse; with chosenFile reset,
    // the chooser acts as cancelled and the archive field keeps its old value.
    void Load(const std::string& path) {
        chosenFile = path;
        Button("btnSfogliaArchivio")->click();
    }
    // Index of the selected mode: 0 new profile with everything, 1 settings only, 2 add mail,
    // following the item order checked in the first test.
    int Mode() { return C<TRadioGroup>("rgModo")->itemIndex(); }
    std::vector<bool> InputsEnabled() { return Enabled(kInputs); }
    // A profile registered in the Betterbird root, to add mail to, with the
    // accounts of the archive's mail.
    std::string RegisterTarget(const std::string& name = "target") {
        // The folder gets the accounts of the source profile's mail, so the archive's IMAP and
        // local folders have an account that reads them.
        const std::string folder = MakeProfileFolder(bb + name, MixedProfileAccounts());
        // Rewrites profiles.ini with a single relative, default profile, so a second call leaves
        // only the last name registered.
        WriteBytes(bb + "profiles.ini", "[General]\nStartWithLastProfile=1\nVersion=2\n\n[Profile0]\nName=" + name +
                                            "\nIsRelative=1\nPath=" + name + "\nDefault=1\n");
        return folder;
    }
    // Relative paths of every file under a folder, directories left out; a folder that does not
    // exist gives an empty set, so a test can say that nothing was left behind even when the root
    // was never created.
    std::set<std::string> FilesIn(const std::string& folder) {
        std::set<std::string> files;
        if (!fs::exists(folder)) return files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (!e.is_directory()) files.insert(fs::relative(e.path(), folder).string());
        return files;
    }
};

}  // namespace

// ----------------------------------------------------------- Opening, reading

TEST_F(RestoreWindow, OpensIdleWithoutAnArchive) {
    // With no archive loaded the window is idle: first mode and first root selected, Start
    // disabled, and only the name controls of a new profile shown.
    Open();
    EXPECT_EQ(w->windowTitle(), "Ripristina profilo da un archivio");
    EXPECT_EQ(w->size(), QSize(720, 560));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(C<TRadioGroup>("rgModo")->items(),
              (QStringList{"Nuovo profilo con tutto il contenuto dell'archivio",
                           "Nuovo profilo con solo le impostazioni (la posta IMAP si riscarica dal server)",
                           "Aggiungi la posta dell'archivio a un profilo esistente"}));
    // Four roots are offered before any folder is chosen by hand; a chosen folder is appended as a
    // fifth entry, index 4, in later tests.
    EXPECT_EQ(Items("cbDest").size(), 4);
    EXPECT_EQ(Items("cbDest")[0].toStdString(), "Betterbird Flatpak  —  " + bb);
    EXPECT_EQ(C<QComboBox>("cbDest")->currentIndex(), 0);
    EXPECT_EQ(w->CartellaDestinazione(), bb);
    EXPECT_EQ(Text("lblStima"), "Scegli l'archivio creato con Esporta.");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    EXPECT_TRUE(Button("btnAvvia")->isDefault());
    EXPECT_EQ(Button("btnAvvia")->text(), "Ripristina");
    EXPECT_EQ(Text("lblNome"), "Nome del nuovo profilo:");
    EXPECT_TRUE(C<QLineEdit>("edArchivio")->isReadOnly());
    EXPECT_TRUE(C<QLineEdit>("edNome")->isVisible());
    EXPECT_TRUE(C<QCheckBox>("chkPredefinito")->isChecked());
    EXPECT_FALSE(C<QComboBox>("cbProfiloDest")->isVisible());
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->maximum(), 1000);
    // Start does nothing without an archive.
    w->btnAvviaClick();
    // Calling the handler directly, not through the disabled button, must still do nothing and
    // show no box.
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// One archive walked through all three modes, each with its own estimate. The target registered
// first is the one profile the add-mail list can offer.
TEST_F(RestoreWindow, AnArchiveShowsWhatItHoldsAndEachModeItsEstimate) {
    const std::string target = RegisterTarget();
    Open();
    Load(complete);
    ASSERT_EQ(openDialogs.size(), 1u);
    EXPECT_EQ(openDialogs[0].title, "Scegli l'archivio di Corvalent");
    EXPECT_EQ(openDialogs[0].filter, FiltroQt("Archivi zip|*.zip|Tutti i file|*").toStdString());
    // The first chooser opens in the home folder; after an archive is chosen, the next one opens
    // in that archive's folder.
    EXPECT_EQ(openDialogs[0].start, home);
    EXPECT_EQ(C<QLineEdit>("edArchivio")->text().toStdString(), complete);
    EXPECT_EQ(Text("lblInfo"), "Profilo «main» esportato da Corvalent 0.4 su Linux il 2026-03-05 14:07.\n"
                               "Contiene impostazioni e posta: 11 KB in 8 file.");
    // The proposed name of the new profile is the profile name stored in the archive's manifest.
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "main");
    EXPECT_EQ(Text("lblStima"), "Da estrarre: 11 KB in 8 file.\n" + kAfterRestore);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());

    PickMode(1);
    // Settings only: of the 11 KB, the 3 KB of settings are extracted, while the IMAP mail and the
    // local or POP mail are reported apart with what becomes of each.
    EXPECT_EQ(Text("lblStima"), "Da estrarre: 3 KB in 2 file.\n"
                                "Posta IMAP non estratta: 5 KB (si riscarica dal server).\n"
                                "Posta di Cartelle locali e POP non estratta: 3 KB (resta nell'archivio: puoi "
                                "aggiungerla dopo).\n" +
                                    kAfterRestore);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());

    PickMode(2);
    // In add-mail mode the name field and default tick are hidden and the list of existing
    // profiles takes their place.
    EXPECT_FALSE(C<QLineEdit>("edNome")->isVisible());
    EXPECT_FALSE(C<QCheckBox>("chkPredefinito")->isVisible());
    EXPECT_TRUE(C<QComboBox>("cbProfiloDest")->isVisible());
    EXPECT_TRUE(C<QComboBox>("cbDest")->isVisible());
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->geometry(), QRect(12, 376, 696, 23));
    EXPECT_EQ(Text("lblNome"), "Profilo a cui aggiungere la posta:");
    EXPECT_EQ(Button("btnAvvia")->text(), "Aggiungi posta");
    EXPECT_EQ(Items("cbProfiloDest"), QStringList{QString::fromStdString("target  —  " + target)});
    // The three mail folders of the archive are all new to the target, so none is updated or
    // already present.
    EXPECT_EQ(Text("lblStima"),
              "Da estrarre: 8 KB. Cartelle da aggiungere: 3; da aggiornare: 0; già presenti: 0.\n" + kUntouched);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());

    // Another root without profiles: nothing to add to.
    C<QComboBox>("cbDest")->setCurrentIndex(1);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is emitted by hand to reach the window's handler.
    emit C<QComboBox>("cbDest")->activated(1);
    EXPECT_TRUE(Items("cbProfiloDest").isEmpty());
    // An empty root leaves nothing to add to: the profile list empties and Start is disabled.
    EXPECT_EQ(Text("lblStima"), "Nella destinazione non c'è nessun profilo: ripristina prima un profilo nuovo.");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());

    // The next chooser opens where the archive lies.
    chosenFile.reset();
    Button("btnSfogliaArchivio")->click();
    EXPECT_EQ(openDialogs.back().start, out);
    EXPECT_EQ(C<QLineEdit>("edArchivio")->text().toStdString(), complete);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// A file that is not a zip is refused with an error box, and the window drops the archive chosen
// before it.
TEST_F(RestoreWindow, ARefusedArchiveLeavesNoneChosen) {
    Open();
    Load(complete);
    C<QLineEdit>("edNome")->setText("typed");
    const std::string bad = out + "not-a-zip.zip";
    WriteBytes(bad, "user_pref(\"a\", 1);\n");
    Load(bad);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmErrore);
    EXPECT_EQ(boxes[0].testo.rfind("Archivio non leggibile: ", 0), 0u) << boxes[0].testo;
    // The reason is also left in the info label, while the estimate returns to the idle prompt.
    EXPECT_EQ(Text("lblInfo"), boxes[0].testo);
    EXPECT_EQ(Text("lblStima"), "Scegli l'archivio creato con Esporta.");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    // What the user typed in the name field survives the refusal.
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "typed");
    EXPECT_EQ(C<QLineEdit>("edArchivio")->text().toStdString(), bad);
    // The direct call after a refusal shows nothing more: the box count stays at one.
    w->btnAvviaClick();
    EXPECT_EQ(boxes.size(), 1u);

    // A profile zipped with its folder: the prefs.js refusal.
    WriteBytes(bad, BuildZip({Deflated("abcd/prefs.js", "p\n")}));
    Load(bad);
    EXPECT_EQ(boxes.back().testo, "L'archivio non contiene un profilo (manca prefs.js nella cartella principale).");
}

// What the window says of an archive fits in its place, however long the
// profile's name or the path of a refused archive.
TEST_F(RestoreWindow, LongNamesAndReasonsShowWhole) {
    // A long profile name stored in an archive and a long path of a refused archive must show
    // uncut in both languages.
    RegisterTarget();
    const std::string longName = "Lavoro - mario.rossi@studiolegaleassociati.it (copia del 2025)";
    const std::string named = out + "named.zip";
    {
        TPianoTrasferimento plan;
        PreparaPiano(profile, mtCompleto, plan);
        std::string error;
        // The long name becomes the profile name in the manifest, which lblInfo must show whole.
        ASSERT_TRUE(EsportaArchivio(plan, longName, "0.4", named, {}, error)) << error;
    }
    const std::string folder = out + "Archivi di posta vecchi/backup del computer dell'ufficio di via Roma/";
    MakeDir(folder);
    const std::string bad = folder + "Corvalent-Lavoro - mario.rossi@studiolegaleassociati.it-completo-20250101.zip";
    WriteBytes(bad, "user_pref(\"a\", 1);\n");
    for (TLingua language : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(language == lnItaliano ? "Italian" : "English");
        ImpostaLingua(language);
        Open();
        Load(named);
        EXPECT_NE(Text("lblInfo").find(longName), std::string::npos);
        // Checked in every mode, since each mode changes which controls and texts are shown.
        EXPECT_EQ(TestiTagliatiInOgniModo(w.get()), std::vector<std::string>{});
        Load(bad);
        EXPECT_EQ(Text("lblInfo"), boxes.back().testo);
        EXPECT_EQ(TestiTagliati(w.get()), std::vector<std::string>{});
    }
}

// An archive with only prefs.js, no manifest and no mail: loading it while in add-mail mode puts
// the window back in the first mode and proposes the name "Corvalent".
TEST_F(RestoreWindow, AnArchiveWithoutMailOrManifestSwitchesToANewProfileNamedCorvalent) {
    Open();
    Load(complete);
    PickMode(2);
    const std::string bare = out + "bare.zip";
    WriteBytes(bare, BuildZip({Deflated("prefs.js", "user_pref(\"a\", 1);\n")}));
    Load(bare);
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(Text("lblInfo"), "Archivio di un profilo non creato da Corvalent.\n"
                               "Contiene solo le impostazioni: 1 KB in 1 file.");
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "Corvalent");
    EXPECT_EQ(Text("lblStima"), "Da estrarre: 1 KB in 1 file.\n" + kAfterRestore);
    EXPECT_TRUE(C<QLineEdit>("edNome")->isVisible());

    // Picked by hand, the add-mail mode says there is nothing to add.
    PickMode(2);
    // Picking add mail by hand for this archive disables Start with its own reason.
    EXPECT_EQ(Text("lblStima"), "L'archivio non contiene posta da aggiungere.");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    PickMode(0);

    // The one queued answer confirms the restore question.
    answers = {true};
    Button("btnAvvia")->click();
    // The new folder is named "profilo", while the registered profile name is the one proposed in
    // the name field.
    EXPECT_EQ(w->FNuovoProfilo, bb + "profilo/");
    EXPECT_EQ(ReadBytes(bb + "profilo/prefs.js"), "user_pref(\"a\", 1);\n");
    std::vector<TVoceElenco> list;
    ElencaProfiliIn(bb, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FNome, "Corvalent");
}

// Control characters are stripped from the manifest's profile name before it is proposed.
TEST_F(RestoreWindow, TheProposedNameHasNoControlCharacters) {
    Open();
    const std::string odd = out + "odd.zip";
    // The explicit length keeps the whole literal, including the bytes after the embedded NUL;
    // without it, the string would stop at the NUL and the "D" would be lost.
    WriteBytes(odd, BuildZip({Deflated("corvalent.ini", std::string("Formato=1\nProfilo=A\x01" "B\x7F\xC2\x85" "C\t\0D\n", 29)),
                              Deflated("prefs.js", "p\n")}));
    Load(odd);
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "ABCD");
    // A name made only of control characters leaves nothing after stripping, so the same fallback
    // name as for an archive without a manifest is proposed.
    WriteBytes(odd, BuildZip({Deflated("corvalent.ini", "Formato=1\nProfilo=\x01\x02\n"), Deflated("prefs.js", "p\n")}));
    Load(odd);
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "Corvalent");
}

// ------------------------------------------------------------ New profile

TEST_F(RestoreWindow, RestoresANewProfileReportsItAndCloses) {
    // A new profile with everything: a refused question changes nothing, a confirmed one extracts,
    // registers the profile, reports it and closes the window as accepted.
    Open();
    Load(complete);
    answers = {false};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].titolo, "Ripristina");
    EXPECT_EQ(boxes[0].testo, "Estrarre 11 KB in un nuovo profilo in\n" + bb + " ?");
    // Answering no creates not even the root.
    EXPECT_FALSE(fs::exists(bb));
    EXPECT_TRUE(w->isVisible());

    answers = {true};
    Button("btnAvvia")->click();
    const std::string folder = bb + "abcd.main/";
    // Three boxes: the first question, the second question and the report.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].tipo, tmInfo);
    EXPECT_EQ(boxes[2].testo, "Profilo ripristinato in:\n" + folder +
                                  "\n\nIl programma lo aprirà direttamente al prossimo avvio.\n\n" + kCheckNow);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(w->FNuovoProfilo, folder);
    EXPECT_EQ(w->FRadiceScelta, bb);
    // The restored folder holds exactly the source profile's files, and takes its name from the
    // source folder.
    EXPECT_EQ(FilesIn(folder), FilesIn(profile));
    std::vector<TVoceElenco> list;
    ElencaProfiliIn(bb, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].FNome, "main");
    // With the default tick on, the new profile is registered as the default.
    EXPECT_NE(ReadBytes(bb + "profiles.ini").find("Default=1"), std::string::npos);
    EXPECT_TRUE(reports.empty());

    // Without the tick, settings only, under another name: the second folder name.
    Open();
    Load(complete);
    PickMode(1);
    C<QCheckBox>("chkPredefinito")->setChecked(false);
    C<QLineEdit>("edNome")->setText("  Lavoro  ");
    answers = {true};
    boxes.clear();
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].testo, "Estrarre 3 KB in un nuovo profilo in\n" + bb + " ?");
    EXPECT_EQ(boxes[1].testo, "Profilo ripristinato in:\n" + bb + "abcd.main-2/\n\nPer usarlo avvia il programma con la "
                                                                  "scelta del profilo (-P) e seleziona \"Lavoro\".\n\n" +
                                  kCheckNow);
    // Settings only: just the two settings files are extracted.
    EXPECT_EQ(FilesIn(bb + "abcd.main-2/"), (std::set<std::string>{"prefs.js", "abook.sqlite"}));
}

// A restore done whose marker could not be removed reports the profile as
// usual, in a warning box that says what was left.
TEST_F(RestoreWindow, AMarkerLeftInTheNewProfileIsShownWithTheReport) {
    // A restore whose marker of an unfinished copy cannot be removed is still reported and
    // accepted, as a warning that names what was left.
    Open();
    Load(complete);
    answers = {true};
    {
        // The removal fails with EACCES only while this scope lives, so the run itself goes ahead
        // normally.
        FailingMarkerRemoval failing(EACCES);
        Button("btnAvvia")->click();
    }
    const std::string folder = bb + "abcd.main/";
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmAvviso);
    EXPECT_EQ(boxes[1].testo, "Profilo ripristinato in:\n" + folder +
                                  "\n\nIl programma lo aprirà direttamente al prossimo avvio.\n\n" + kCheckNow +
                                  "\n\nProfilo registrato, ma non si è potuto togliere il file che lo segnava come "
                                  "copia non finita: Impossibile cancellare " +
                                  folder + "corvalent-copia-incompleta: Permesso negato");
    EXPECT_EQ(w->FNuovoProfilo, folder);
    EXPECT_EQ(w->result(), QDialog::Accepted);
}

// A name of only whitespace is refused before any question is asked or anything is created.
TEST_F(RestoreWindow, AnEmptyNameIsRefused) {
    Open();
    Load(complete);
    C<QLineEdit>("edNome")->setText(" \t ");
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmAvviso);
    EXPECT_EQ(boxes[0].testo, "Scrivi un nome per il nuovo profilo.");
    EXPECT_FALSE(fs::exists(bb));
}

// One entry's CRC is flipped so extraction finds it damaged after prefs.js: the error box names
// the archive and the entry, and the window stays usable.
TEST_F(RestoreWindow, AFailedRestoreShowsTheReasonAndStaysOpen) {
    const std::string damaged = out + "damaged.zip";
    ZipEntry bad = Deflated("abook.sqlite", std::string(3000, 'a'));
    bad.crc ^= 1;
    WriteBytes(damaged, BuildZip({Deflated("prefs.js", "p\n"), bad}));
    Open();
    Load(damaged);
    answers = {true};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmErrore);
    EXPECT_EQ(boxes[1].testo,
              "Ripristino non riuscito:\n" + damaged + ": il file abook.sqlite dentro l'archivio è danneggiato");
    // The progress line carries the same reason as the box, without its first line.
    EXPECT_EQ("Ripristino non riuscito:\n" + Text("lblAvanz"), boxes[1].testo);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->FNuovoProfilo, "");
    // Whatever was extracted before the damaged entry is removed, leaving the root empty.
    EXPECT_TRUE(FilesIn(bb).empty());
    EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, true));
    EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
    // After the failure the estimate is computed again for the loaded archive: 3 KB in 2 files.
    EXPECT_EQ(Text("lblStima"), "Da estrarre: 3 KB in 2 file.\n" + kAfterRestore);
}

// Cancelled through Close while the run is busy, with one worker and with zero: only the question
// box appears and nothing is left on disk.
TEST_F(RestoreWindow, ACancelledRestoreShowsNoBoxAndLeavesNothing) {
    for (int workers : {1, 0}) {
        SCOPED_TRACE(workers);
        Open();
        w->FOpzioniEstrazione.FLavoratori = workers;
        Load(complete);
        boxes.clear();
        answers = {true};
        // During a run the Close button reads "Annulla" and acts as cancel.
        whileBusy = [this] { Button("btnChiudi")->click(); };
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), 1u);  // the question alone
        EXPECT_EQ(Text("lblAvanz"), "Operazione annullata.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->FNuovoProfilo, "");
        EXPECT_TRUE(FilesIn(bb).empty());
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, true));
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
        // The window is destroyed before the next pass opens a new one.
        w.reset();
    }
}

// While a run is busy, every handler reached directly must leave the loaded archive, the plan and
// the dialogs as they were, and the run must still finish normally.
TEST_F(RestoreWindow, WhileARestoreRunsNothingElseStarts) {
    Open();
    w->FOpzioniEstrazione.FLavoratori = 1;
    Load(complete);
    // The plan before the run, to compare with the plan seen while the run is busy.
    const TPianoTrasferimento plan = w->Piano();
    answers = {true};
    bool checked = false;
    whileBusy = [&] {
        checked = true;
        EXPECT_TRUE(w->Occupato());
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, false));
        EXPECT_EQ(Button("btnChiudi")->text(), "Annulla");
        // Handlers reached by other ways start nothing and change nothing.
        w->CaricaArchivio(settings);
        w->btnAvviaClick();
        // Even a mode change must not recompute the plan during the run.
        PickMode(1);
        w->AggiornaStima();
        w->btnSfogliaArchivioClick();
        EXPECT_EQ(w->InfoArchivio().FArchivio, complete);
        EXPECT_EQ(w->Piano().FVoci.size(), plan.FVoci.size());
        // The one chooser is the one opened by Load; the Browse handler called during the run
        // opened none.
        EXPECT_TRUE(openDialogs.size() == 1u);
    };
    Button("btnAvvia")->click();
    // Guards against the run finishing without ever calling whileBusy, which would let the checks
    // inside it pass unseen.
    EXPECT_TRUE(checked);
    EXPECT_EQ(w->FNuovoProfilo, bb + "abcd.main/");
    EXPECT_EQ(FilesIn(bb + "abcd.main/"), FilesIn(profile));
    EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------- Add mail

TEST_F(RestoreWindow, AddsTheArchivesMailToAProfileAndCloses) {
    // Add mail: the question lists the folder counts, and the report says where the list of
    // changes is kept.
    const std::string target = RegisterTarget();
    Open();
    Load(complete);
    PickMode(2);
    answers = {true};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].titolo, "Aggiungi posta");
    EXPECT_EQ(boxes[0].testo, "Estrarre 8 KB di posta in\n" + target +
                                  " ?\n\nCartelle da aggiungere: 3\nCartelle IMAP da aggiornare: 0\n"
                                  "Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: 0\n\n"
                                  "Le impostazioni e la posta locale già presenti non vengono toccate.");
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    // Where the list of changes is, as after adding a profile's mail.
    EXPECT_EQ(boxes[1].testo, "Posta aggiunta a:\n" + target +
                                  "\n\nL'elenco di cosa è stato fatto è in corvalent-backup dentro il profilo.");
    EXPECT_FALSE(w->isVisible());
    // In this mode FNuovoProfilo holds the target profile, not a new folder.
    EXPECT_EQ(w->FNuovoProfilo, target);
    EXPECT_EQ(w->FRadiceScelta, bb);
    for (const std::string rel : {"ImapMail/imap.a.test/INBOX", "Mail/Local Folders/Inbox", "Mail/Local Folders/Trash.msf"})
        EXPECT_EQ(ReadBytes(target + rel), ReadBytes(profile + rel)) << rel;
    // Only mail is added: the archive's address book is not extracted into the target.
    EXPECT_FALSE(fs::exists(target + "abook.sqlite"));
    // The backup folder is named after the fixed clock's time, and its list of changes names the
    // archive the mail came from.
    EXPECT_NE(ReadBytes(target + "corvalent-backup/20260305-140709/modifiche.txt").find("Dall'archivio: " + complete),
              std::string::npos);
}

// The archive holds the mail of an account that the profile lacks: the
// estimate and the question name its folder, which no account of the
// profile reads, and say what that means, in either language; the run
// itself is as before.
TEST_F(RestoreWindow, AddingMailNamesTheFoldersThatNoAccountOfTheProfileReads) {
    // A POP account folder is added to the source and a new archive exported; the target is
    // registered with the source's accounts as they were before this folder existed, so no account
    // of it reads the new folder.
    WriteBytes(profile + "Mail/pop.b.test/Inbox", std::string(700, 'p'));
    WriteBytes(profile + "Mail/pop.b.test/Inbox.msf", std::string(50, 'q'));
    const std::string withPop = out + "pop.zip";
    Export(mtCompleto, withPop);
    const std::string target = RegisterTarget();  // the IMAP account and the local folders
    // English first, then Italian; the answer is no in English and yes in Italian, so only the
    // Italian pass runs and leaves the report checked after the loop.
    for (TLingua lingua : {lnInglese, lnItaliano}) {
        const bool italian = lingua == lnItaliano;
        SCOPED_TRACE(italian ? "Italian" : "English");
        ImpostaLingua(lingua);
        // Boxes are cleared on each pass so boxes[0] is always this pass's question.
        boxes.clear();
        Open();
        Load(withPop);
        PickMode(2);
        // Four folders now, the fourth being the unread POP folder, which the estimate names in a
        // warning.
        EXPECT_EQ(Text("lblStima"),
                  TraduciFormato("Da estrarre: %s. Cartelle da aggiungere: %d; da aggiornare: %d; già presenti: %d.",
                                 "9 KB", 4, 0, 0) +
                      "\n" +
                      (italian ? "ATTENZIONE: nessun account usa Mail/pop.b.test: la posta aggiunta lì non si vedrà."
                               : "WARNING: no account uses Mail/pop.b.test: the mail added there will not show.") +
                      "\n" + Traduci(kUntouched));
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());

        answers = {italian};
        Button("btnAvvia")->click();
        // Only GE here: in English the question is answered no, so no second box follows.
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].testo,
                  TraduciFormato("Estrarre %s di posta in", "9 KB") + "\n" + target + " ?\n\n" +
                      TraduciFormato("Cartelle da aggiungere: %d", 4) + "\n" +
                      TraduciFormato("Cartelle IMAP da aggiornare: %d", 0) + "\n" +
                      TraduciFormato("Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: %d", 0) +
                      "\n\n" +
                      (italian ? "ATTENZIONE: nessun account del profilo usa queste cartelle:\n• Mail/pop.b.test\n"
                                 "Il programma di posta non ne mostrerà i messaggi finché un account non userà la "
                                 "cartella: ripristina prima le impostazioni, oppure ripristina l'archivio come nuovo "
                                 "profilo."
                               : "WARNING: no account of the profile uses these folders:\n• Mail/pop.b.test\n"
                                 "The mail program will not show their messages until an account uses the folder: "
                                 "restore the settings first, or restore the archive as a new profile.") +
                      "\n\n" + Traduci("Le impostazioni e la posta locale già presenti non vengono toccate."));
    }
    // The run extracts that folder all the same.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_EQ(ReadBytes(target + "Mail/pop.b.test/Inbox"), std::string(700, 'p'));
    EXPECT_EQ(ReadBytes(target + "Mail/pop.b.test/Inbox.msf"), std::string(50, 'q'));
    EXPECT_EQ(w->FNuovoProfilo, target);
    EXPECT_TRUE(reports.empty());
}

// Adding the archive's mail to a profile that has a local folder of its
// own, then to one that has all of it: each estimate, and the count of
// folders copied beside in the question.
TEST_F(RestoreWindow, AddingMailToAProfileThatHasPartOrAllOfIt) {
    // The target already has a local Inbox with messages of its own, so the archive's Inbox is
    // counted as copied beside rather than added: 2 to add and 1 beside.
    const std::string target = RegisterTarget();
    WriteBytes(target + "Mail/Local Folders/Inbox", std::string(500, 'L'));
    WriteBytes(target + "Mail/Local Folders/Inbox.msf", std::string(100, 'N'));
    Open();
    Load(complete);
    PickMode(2);
    EXPECT_EQ(Text("lblStima"),
              "Da estrarre: 8 KB. Cartelle da aggiungere: 2; da aggiornare: 0; già presenti: 0.\n"
              "1 cartelle locali hanno messaggi in entrambi: la copia dell'archivio va accanto con \"(Thunderbird)\" "
              "nel nome.\n" +
                  kUntouched);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    // Answered no: only the question is checked here.
    answers = {false};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].testo, "Estrarre 8 KB di posta in\n" + target +
                                  " ?\n\nCartelle da aggiungere: 2\nCartelle IMAP da aggiornare: 0\n"
                                  "Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: 1\n\n"
                                  "Le impostazioni e la posta locale già presenti non vengono toccate.");

    // The profile holds all of the archive's mail: nothing to start.
    for (const std::string rel : {"ImapMail/imap.a.test/INBOX", "ImapMail/imap.a.test/INBOX.msf",
                                  "Mail/Local Folders/Inbox", "Mail/Local Folders/Inbox.msf",
                                  "Mail/Local Folders/Trash", "Mail/Local Folders/Trash.msf"})
        WriteBytes(target + rel, ReadBytes(profile + rel));
    // Picking the profile again makes the window estimate anew against the files now in the
    // target.
    UserPicks("cbProfiloDest", 0);
    EXPECT_EQ(Text("lblStima"),
              "Il profilo ha già tutta la posta dell'archivio: non c'è niente da aggiungere.\n" + kUntouched);
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    EXPECT_TRUE(w->Piano().FVoci.empty());
    // Calling the add-mail step directly with an empty plan shows no box and starts no run.
    w->AggiungiPosta();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(reports.empty());
}

// A name in the profile that cannot be examined: the estimate says why,
// and no plan, neither this one nor the one estimated before, can run.
TEST_F(RestoreWindow, AnEstimateThatCannotBeMadeShowsTheErrorAndRunsNothing) {
    // A long file name under the local folders of both the archive and the target: the target's
    // own copy of it forces a copy beside, and the estimate fails on that longer name.
    const std::string longName(242, 'x');
    WriteBytes(profile + "Mail/Local Folders/" + longName, "archived mail");
    WriteBytes(profile + "Mail/Local Folders/" + longName + ".msf", "index");
    Export(mtCompleto, complete);
    const std::string target = RegisterTarget();
    WriteBytes(target + "Mail/Local Folders/" + longName, "the profile's own");
    const auto before = TreeSnapshot(target);
    Open();
    Load(complete);
    // Mode 0 has a plan of its own, which must not survive into add-mail mode once that estimate
    // fails.
    ASSERT_FALSE(w->Piano().FVoci.empty());  // the estimate of a new profile
    PickMode(2);
    const std::string estimate = Text("lblStima");
    EXPECT_EQ(estimate.rfind("Impossibile calcolare la stima:\n", 0), 0u) << estimate;
    EXPECT_NE(estimate.find(target + "Mail/Local Folders/" + longName + " (Thunderbird)"), std::string::npos)
        << estimate;
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    // The failed estimate empties the plan, so nothing, not even the plan of the previous mode,
    // can run.
    EXPECT_TRUE(w->Piano().FVoci.empty());
    w->btnAvviaClick();
    w->AggiungiPosta();
    EXPECT_TRUE(boxes.empty() && reports.empty());
    // The target's tree is unchanged after the direct calls.
    EXPECT_EQ(TreeSnapshot(target), before);

    // Back to a new profile: a plan again, and a start.
    PickMode(0);
    // Returning to a new profile builds a plan again and enables Start.
    EXPECT_FALSE(w->Piano().FVoci.empty());
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
}

// A mail folder that the archive keeps in one form and the profile in the
// other (a folder of message files, a mailbox file): the estimate refuses
// it, naming the folder, and nothing can be run.
TEST_F(RestoreWindow, AFolderKeptInAnotherFormIsRefusedByTheEstimate) {
    // Same mail folder kept as maildir on one side and mbox on the other, in both directions; the
    // estimate refuses it and names the folder.
    const std::string L = "Mail/Local Folders/";
    // Gives the archive a maildir folder, used by the second case.
    WriteBytes(profile + L + "Archivio.sbd/2024/cur/1", "the archive's message");
    Export(mtCompleto, complete);
    const std::string target = RegisterTarget();
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string folder, why;
    };
    // The cases run in order on the same target: the second removes the maildir Inbox the first
    // created, so only one conflict is present each time.
    const Case cases[] = {
        {"the archive's mailbox, the profile's maildir folder",
         [&] { WriteBytes(target + L + "Inbox/cur/1", "the profile's message"); }, L + "Inbox",
         " è una cartella di messaggi (maildir) nel profilo di destinazione e un file di posta (mbox) nella posta da "
         "aggiungere"},
        {"the archive's maildir folder, the profile's mailbox",
         [&] {
             fs::remove_all(target + L + "Inbox");
             WriteBytes(target + L + "Archivio.sbd/2024", "From x\n\nthe profile's mailbox\n");
         },
         L + "Archivio.sbd/2024",
         " è un file di posta (mbox) nel profilo di destinazione e una cartella di messaggi (maildir) nella posta da "
         "aggiungere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // Snapshot after the case's change, so only the window's own writes would differ.
        const auto before = TreeSnapshot(target);
        Open();
        Load(complete);
        PickMode(2);
        EXPECT_EQ(Text("lblStima"), "Impossibile calcolare la stima:\nLa cartella " + target + c.folder + c.why +
                                        ": i due profili tengono la posta in forme diverse, e la posta non si può "
                                        "aggiungere.");
        EXPECT_FALSE(Button("btnAvvia")->isEnabled());
        EXPECT_TRUE(w->Piano().FVoci.empty());
        w->btnAvviaClick();
        w->AggiungiPosta();
        EXPECT_TRUE(boxes.empty() && reports.empty());
        EXPECT_EQ(TreeSnapshot(target), before);
    }
}

// What the archive's manifest says is shown as messages show names: a
// control character in it shows as what it is.
TEST_F(RestoreWindow, TheManifestsValuesShowTheirControlCharacters) {
    // Control characters in the manifest's values must show escaped as hexadecimal, with uppercase
    // digits, rather than being stripped as in the proposed name.
    const std::string odd = out + "odd.zip";
    WriteBytes(odd, BuildZip({Deflated("corvalent.ini", "[Corvalent]\nFormato=1\nProgramma=Corvalent\x1b[2J 0.4\n"
                                                         "Sistema=Linux\x7f\nData=2026-03-05\x07\nProfilo=main\x1b\n"),
                              Deflated("prefs.js", "user_pref(\"a\", 1);\n")}));
    Open();
    Load(odd);
    EXPECT_EQ(Text("lblInfo"), "Profilo «main\\x1B» esportato da Corvalent\\x1B[2J 0.4 su Linux\\x7F il "
                               "2026-03-05\\x07.\nContiene solo le impostazioni: 1 KB in 1 file.");
}

// A profile whose lock is held gets no mail: checked both before the question and again after the
// answer.
TEST_F(RestoreWindow, AProfileHeldOpenGetsNoMail) {
    const std::string target = RegisterTarget();
    WriteBytes(target + ".parentlock", "");
    Open();
    Load(complete);
    PickMode(2);
    const auto before = TreeSnapshot(target);
    {
        // The lock is held only for this click and released when the scope ends.
        HeldLock held(target + ".parentlock");
        Button("btnAvvia")->click();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmAvviso);
    EXPECT_EQ(boxes[0].testo, kInUse);

    // Opened while the question was up: tested again after the answer.
    std::unique_ptr<HeldLock> held;
    // The lock is taken while the question is up, after the first check has passed, so only the
    // check after the answer can catch it.
    onQuestion = [&] { held = std::make_unique<HeldLock>(target + ".parentlock"); };
    answers = {true};
    Button("btnAvvia")->click();
    // Three boxes: the first refusal, the question and the second refusal.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].tipo, tmAvviso);
    EXPECT_EQ(boxes[2].testo, kInUse);
    EXPECT_EQ(TreeSnapshot(target), before);
    EXPECT_EQ(w->FNuovoProfilo, "");
    EXPECT_TRUE(w->isVisible());
    // Refused by the window itself: no run was started, so none reported.
    EXPECT_EQ(Text("lblAvanz"), "");
}

// A cancelled add-mail run warns that extracted files stay, writes no backup folder and estimates
// again against the target as it is now.
TEST_F(RestoreWindow, ACancelledAddingOfMailWarnsAndEstimatesAgain) {
    const std::string target = RegisterTarget();
    Open();
    Load(complete);
    PickMode(2);
    answers = {true};
    whileBusy = [this] { Button("btnChiudi")->click(); };
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmAvviso);
    EXPECT_EQ(boxes[1].testo, "Operazione annullata.\n" + kLeftInPlace);
    EXPECT_EQ(Text("lblAvanz"), boxes[1].testo);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->FNuovoProfilo, "");
    EXPECT_FALSE(fs::exists(target + "corvalent-backup"));
    // The estimate counts what the target holds now.
    TPianoTrasferimento again;
    // Builds the plan fresh from the archive's list and the current target, which the window's new
    // estimate must match in size.
    PreparaCompletamentoDaElenco(w->InfoArchivio().FElenco, "", target, again);
    EXPECT_EQ(w->Piano().FVoci.size(), again.FVoci.size());
    // Start is enabled only if something is still left to add.
    EXPECT_EQ(Button("btnAvvia")->isEnabled(), !again.FVoci.empty());
}

// ---------------------------------------------------------------- Roots

TEST_F(RestoreWindow, AChosenRootIsAddedAndOffersItsProfiles) {
    // A folder chosen by hand is added as a new root and selected; its profiles become the
    // add-mail targets.
    Open();
    Load(complete);
    const std::string estimate = Text("lblStima");
    const std::string chosen = home + "elsewhere";
    const std::string target = MakeProfileFolder(chosen + "/p1");
    WriteBytes(chosen + "/profiles.ini", "[Profile0]\nName=P1\nIsRelative=1\nPath=p1\n");
    chosenFolder = chosen;
    Button("btnSfogliaDest")->click();
    // The chosen path is shown with a trailing slash added.
    EXPECT_EQ(Items("cbDest").back().toStdString(), "Scelta  —  " + chosen + "/");
    EXPECT_EQ(C<QComboBox>("cbDest")->currentIndex(), 4);
    EXPECT_EQ(w->CartellaDestinazione(), chosen + "/");
    // The new-profile estimate does not depend on the root, so it stays the same.
    EXPECT_EQ(Text("lblStima"), estimate);
    PickMode(2);
    EXPECT_EQ(Items("cbProfiloDest"), QStringList{QString::fromStdString("P1  —  " + target)});
    // Cancelled, the chooser changes nothing.
    chosenFolder.reset();
    Button("btnSfogliaDest")->click();
    // A cancelled folder chooser adds no fifth entry a second time.
    EXPECT_EQ(Items("cbDest").size(), 5);
}

// With the language set to English, the title, the estimate, the info and the button texts are
// translated.
TEST_F(RestoreWindow, EnglishTexts) {
    ImpostaLingua(lnInglese);
    Open();
    EXPECT_EQ(w->windowTitle(), "Restore profile from an archive");
    EXPECT_EQ(Text("lblStima"), Traduci("Scegli l'archivio creato con Esporta."));
    Load(complete);
    EXPECT_EQ(Text("lblInfo"), TraduciFormato("Profilo «%s» esportato da %s su %s il %s.", "main", "Corvalent 0.4",
                                              "Linux", "2026-03-05 14:07") +
                                   "\n" + TraduciFormato("Contiene impostazioni e posta: %s in %d file.", "11 KB", 8));
    EXPECT_EQ(Button("btnAvvia")->text(), "Restore");
    PickMode(2);
    EXPECT_EQ(Button("btnAvvia")->text().toStdString(), Traduci("Aggiungi posta"));
    EXPECT_EQ(Text("lblNome"), "Profile to add the mail to:");
}

// Tab order over the visible, enabled inputs; Start is skipped without an archive and the profile
// list is hidden in the first mode.
TEST_F(RestoreWindow, TabWalksTheInputsInOrder) {
    Open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    auto focused = [&] {
        QWidget* f = QApplication::focusWidget();
        if (!f) return std::string("(none)");
        // Focus inside a radio group sits on one of its buttons, so the group's widget is named
        // instead.
        if (qobject_cast<QRadioButton*>(f)) f = f->parentWidget();
        return f->objectName().toStdString();
    };
    std::vector<std::string> seen{focused()};
    // Nine presses from the first input go round once and wrap to the first two inputs again.
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(focused());
    }
    // The start button is off without an archive; the list of profiles is hidden.
    EXPECT_EQ(seen, (std::vector<std::string>{"edArchivio", "btnSfogliaArchivio", "rgModo", "cbDest", "btnSfogliaDest",
                                              "edNome", "chkPredefinito", "btnChiudi", "edArchivio", "btnSfogliaArchivio"}));
}

TEST_F(RestoreWindow, ClosedWithoutRestoringGivesNothingBack) {
    // The zero-delay timer fires once MostraRipristino's modal loop is running, and presses Close
    // in the visible restore window.
    QTimer::singleShot(0, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() != "FormRipristina" || !t->isVisible()) continue;
            t->findChild<QPushButton*>("btnChiudi")->click();
            // If the window stayed open, the test hides it so the modal call can return instead of
            // blocking.
            if (t->isVisible()) {
                ADD_FAILURE() << "the window stayed open";
                t->hide();
            }
        }
    });
    std::string root = "stale";
    // Closing without a restore returns an empty path and clears the root passed in, which started
    // non-empty.
    EXPECT_EQ(MostraRipristino(root), "");
    EXPECT_EQ(root, "");
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// Cancel once every entry is extracted, in each language and with one or
// more workers: the line says at once that the restore is stopping and Close
// is disabled; while the new folder of many files goes, the window lets
// events run at least once every IntervalloAvanzamento ms (the clock moves
// 1 ms at each progress call, and the removal calls once per entry); then
// nothing is left and the window is ready.
TEST_F(RestoreWindow, WhileACancelledRestoreRemovesItsFilesTheWindowAnswers) {
    // An extra profile with 600 more message files, so removing a cancelled restore takes many
    // steps.
    const std::string many = home + "source/molti.main/";
    MakeMixedProfile(many);
    for (int i = 0; i < 600; ++i) WriteBytes(many + "Mail/Local Folders/Molti.sbd/m" + std::to_string(i), "m");
    TPianoTrasferimento plan;
    PreparaPiano(many, mtCompleto, plan);
    std::string error;
    ASSERT_TRUE(EsportaArchivio(plan, "molti", "0.4", out + "molti.zip", {}, error)) << error;
    // The stopwatch moves by a fixed step on each call, which sets how far apart the window's
    // event pumps fall.
    FakeStopwatch stepping(1000000, 1);
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        for (int workers : {1, 4}) {
            SCOPED_TRACE(std::string(lingua == lnItaliano ? "Italian" : "English") + ", workers " +
                         std::to_string(workers));
            ImpostaLingua(lingua);
            // Each pass starts from no root, since the previous pass's cancel must have left it
            // empty anyway.
            fs::remove_all(bb);
            Open();
            w->FOpzioniEstrazione.FLavoratori = workers;
            Load(out + "molti.zip");
            boxes.clear();
            answers = {true};
            // The watcher cancels once every entry is extracted and records, at each event pump,
            // the files left, the progress line, whether Close is enabled and whether the window
            // is busy.
            CancelWhenFull watch(w.get(), bb);
            Button("btnAvvia")->click();

            ASSERT_FALSE(watch.pumps.empty()) << "never cancelled";
            // At the first pump more than the 600 extra files are still to remove, so removal was
            // still under way when the pumps were recorded.
            EXPECT_GT(watch.pumps.front().left, 600);
            for (const auto& p : watch.pumps) {
                EXPECT_EQ(p.line, lingua == lnItaliano ? "Annullamento in corso..." : "Cancelling...");
                EXPECT_FALSE(p.closeEnabled);
                EXPECT_TRUE(p.busy);
            }
            // No gap between pumps exceeds the progress interval.
            EXPECT_LE(watch.LongestStretch(), IntervalloAvanzamento);
            ASSERT_EQ(boxes.size(), 1u);  // the question alone
            EXPECT_EQ(Text("lblAvanz"), Traduci("Operazione annullata."));
            EXPECT_TRUE(Button("btnChiudi")->isEnabled());
            EXPECT_EQ(Button("btnChiudi")->text().toStdString(), Traduci("Chiudi"));
            EXPECT_TRUE(FilesIn(bb).empty());
            EXPECT_EQ(w->FNuovoProfilo, "");
        }
    }
    EXPECT_TRUE(reports.empty());
}

// A restore that fails: the window is idle again (Close reads "Chiudi", the
// inputs are enabled) when the error box comes, in each language.
TEST_F(RestoreWindow, TheErrorBoxComesOnceTheWindowIsIdle) {
    const std::string damaged = out + "damaged.zip";
    ZipEntry bad = Deflated("abook.sqlite", std::string(3000, 'a'));
    bad.crc ^= 1;
    WriteBytes(damaged, BuildZip({Deflated("prefs.js", "p\n"), bad}));
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        Load(damaged);
        boxes.clear();
        answers = {true};
        struct {
            bool busy = true;
            std::string close;
            std::vector<bool> inputs;
        } atTheBox;
        // Records the window's state at the moment the error box is shown, before the run's caller
        // returns.
        onBox = [&](const Box& b) {
            if (b.tipo != tmErrore) return;
            atTheBox = {w->Occupato(), Button("btnChiudi")->text().toStdString(), InputsEnabled()};
        };
        Button("btnAvvia")->click();
        // Cleared before the next pass opens a window that the callback would otherwise read.
        onBox = nullptr;
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].tipo, tmErrore);
        EXPECT_EQ(boxes[1].testo, Traduci("Ripristino non riuscito:") + "\n" + Text("lblAvanz"));
        // The window must already be idle when the error box shows.
        EXPECT_FALSE(atTheBox.busy);
        EXPECT_EQ(atTheBox.close, Traduci("Chiudi"));
        EXPECT_EQ(atTheBox.inputs, std::vector<bool>(8, true));
    }
}

// In English too, the report after adding an archive's mail says where the
// list of changes is.
TEST_F(RestoreWindow, TheAddMailReportSaysWhereTheListOfChangesIs) {
    // The English report after adding mail, and the list of changes on disk.
    ImpostaLingua(lnInglese);
    const std::string target = RegisterTarget();
    Open();
    Load(complete);
    PickMode(2);
    answers = {true};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_EQ(boxes[1].testo,
              "Mail added to:\n" + target + "\n\nThe list of what was done is in corvalent-backup inside the profile.");
    // The backup folder's name comes from the fixed clock, the same as in Italian.
    EXPECT_TRUE(fs::exists(target + "corvalent-backup/20260305-140709/modifiche.txt"));
}

// Long paths in the lists of roots and targets, in each language: closed, a
// list shows the start and the end of its entry with the whole entry as tool
// tip; open, it is as wide as its longest entry, within the screen.
TEST_F(RestoreWindow, LongPathsInTheListsShowTheirStartAndTheirEnd) {
    // A root and a profile name long enough that the lists must shorten them when closed.
    const std::string deep = home +
                             "Archivio posta/vecchio computer dell'ufficio di via Roma/copie di sicurezza del 2024/"
                             "profili di Thunderbird/.thunderbird/";
    const std::string name = "abcd1234.Lavoro-mario.rossi@studiolegaleassociati.it";
    MakeProfileFolder(deep + name);
    WriteBytes(deep + "profiles.ini", "[Profile0]\nName=Lavoro\nIsRelative=1\nPath=" + name + "\n");
    // Some styles open a list no wider than the list itself.
    const StyleGuard style;
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        style.Use(lingua == lnItaliano ? "Windows" : "Fusion");
        Open();
        Load(complete);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbDest")), std::vector<std::string>{});
        chosenFolder = deep;
        Button("btnSfogliaDest")->click();
        // The chosen root is appended at index 4 and selected.
        ASSERT_EQ(C<QComboBox>("cbDest")->currentIndex(), 4);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbDest")), std::vector<std::string>{});
        PickMode(2);
        // The only target in that root is the long-named profile registered above.
        ASSERT_EQ(C<QComboBox>("cbProfiloDest")->count(), 1);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbProfiloDest")), std::vector<std::string>{});
    }
}
