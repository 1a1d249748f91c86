/*
 * Drives the transfer window TFormTrasferisci through a probe, in a fake home that offers four
 * roots for the new profile, with the source registered in the third. Each test opens a fresh
 * window with Open, sets inputs and clicks, then checks labels, enabled state, the recorded boxes
 * and the files on disk. A fixed clock gives dated names a known stamp. Three modes are covered:
 * settings only, a complete copy, and adding mail to a profile already in a root. Each mode shows
 * an estimate first and can start only from a good one. Busy state, cancelling, refusals, errors
 * and long paths are checked too, several in both languages.
 */
#include "support/profile_fixture.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/radio_group.h"
#include "language/ui/window_translation.h"
#include "support/file_state.h"
#include "support/test_support.h"
#include "support/window_fixture.h"
#include "transfer/add_mail.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/progress_log.h"
#include "support/seams.h"
#include "transfer/ui/transfer_window.h"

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
#include <map>
#include <memory>
#include <optional>
#include <utility>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using Probe = JobWindowProbe<TFormTrasferisci>;

// The eight inputs that the busy state disables and the idle state enables. Their order is the
// order of the bools InputsEnabled returns. btnChiudi is not among them, since while busy it
// becomes the Cancel button.
const char* const kInputs[] = {"btnAvvia",       "rgModo", "cbDest",        "cbOrigine",
                               "btnSfogliaDest", "edNome", "cbProfiloDest", "chkPredefinito"};

// The refusal for a source in use, shown the same way in all three modes.
const std::string kInUse =
    "Il profilo è aperto in Thunderbird: chiudilo prima di trasferirlo, altrimenti la copia potrebbe essere "
    "incompleta.";
// The closing line of the add-mail estimates, and of the add-mail question once translated.
const std::string kUntouched = "Impostazioni, rubriche, filtri e password del profilo non vengono toccati.";
// The General section a registration writes into a new profiles.ini, and the start of every file
// Register writes.
const std::string kGeneral = "[General]\nStartWithLastProfile=1\nVersion=2\n";

// The roots, in the order the destination list shows them. Only pkg holds a profiles.ini at the
// start; the others are made by a transfer or by Register.
struct TransferWindow : WindowFixture<Probe> {
    FakeHome fake;
    std::string home = fake.home();
    std::string bb = home + ".var/app/eu.betterbird.Betterbird/.thunderbird/";
    std::string tf = home + ".var/app/org.mozilla.thunderbird/.thunderbird/";
    std::string pkg = home + ".thunderbird/";
    std::string snap = home + "snap/thunderbird/common/.thunderbird/";
    std::string src = pkg + "src.main/";
    // Fixed clock: dated copies and backup folders made during the tests all end in one known
    // stamp.
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};

    // The sources handed to the window by Open. A test may push more before opening.
    TListaProfili profiles;

    // src gets the mixed profile whose sizes the estimates below count. pkg's profiles.ini
    // registers it as main, the name the new-profile field starts with.
    void SetUp() override {
        WindowFixture::SetUp();
        MakeMixedProfile(src);
        WriteBytes(pkg + "profiles.ini", kGeneral + "\n[Profile0]\nName=main\nIsRelative=1\nPath=src.main\n");
        profiles.push_back(TProfilo{"main", src, "Thunderbird / Betterbird (pacchetto)", false});
    }

    // A target that holds part of that mail: a smaller IMAP cache and a
    // local Inbox of its own, no Trash.
    static void MakePartialTarget(const std::string& folder) {
        MakeProfileFolder(folder, MixedProfileAccounts());
        // Smaller than the source's: after an add-mail run, INBOX holds the source's copy, the
        // target's own local Inbox is kept with the source's copy beside it, and the missing Trash
        // is added.
        WriteBytes(folder + "ImapMail/imap.a.test/INBOX", std::string(1000, 'I'));
        WriteBytes(folder + "ImapMail/imap.a.test/INBOX.msf", std::string(100, 'M'));
        WriteBytes(folder + "Mail/Local Folders/Inbox", std::string(500, 'L'));
        WriteBytes(folder + "Mail/Local Folders/Inbox.msf", std::string(100, 'N'));
    }

    // Each call builds a new window in w, replacing the one before, and translates it before
    // handing it the sources, so every caption starts in the current language. show is needed for
    // the visibility and focus checks.
    void Open(int index = 0) {
        w = std::make_unique<Probe>();
        TraduciForm(w.get());
        w->ImpostaOrigini(profiles, index);
        w->show();
    }
    std::vector<bool> InputsEnabled() { return Enabled(kInputs); }
    // One section per pair, numbered from 0, relative unless the path starts with a slash. A
    // missing relative folder is made with the source's accounts. The returned text lets a test
    // compare the file after a registration has appended to it.
    std::string Register(const std::string& root, std::initializer_list<std::pair<const char*, const char*>> list) {
        std::string ini = kGeneral;
        int n = 0;
        // n counts in list order, so the first pair is always Profile0; an absolute path is
        // written as given and its folder is not made here.
        for (const auto& [name, path] : list) {
            const bool absolute = path[0] == '/';
            ini += "\n[Profile" + std::to_string(n++) + "]\nName=" + name + "\nIsRelative=" + (absolute ? "0" : "1") +
                   "\nPath=" + path + "\n";
            // Each made with the accounts of the source's mail.
            if (!absolute && !fs::exists(root + path)) MakeProfileFolder(root + path, MixedProfileAccounts());
        }
        WriteBytes(root + "profiles.ini", ini);
        return ini;
    }
};

// ----------------------------------------------------------------- Progress

TEST_F(TransferWindow, ProgressHandlerSetsBarAndLine) {
    // The window opens in mode 0 on the first source; the bar and line below depend only on the
    // values passed in.
    Open();
    auto* bar = C<QProgressBar>("pbAvanz");
    struct Case {
        std::int64_t done, total;
        std::string file;
        int position;  // -1: the bar stays where it was (123)
        std::string line;
    };
    // The bar goes to done*1000/total rounded half to even, capped at 1000, and is left alone when
    // total is not above zero: 3 of 2000 is 1.5 and gives 2, 1500 of 1000 gives 1000. Sizes are
    // shown rounded up: 1500 bytes read 2 KB, 999999 read 977 KB. The line ends with the last part
    // of the path, empty for "/a/".
    const Case cases[] = {
        {0, 1000, "/p/ImapMail/imap.a.test/INBOX", 0, "0 KB di 1 KB  —  INBOX"},
        {1, 2000, "/p/a", 0, "1 KB di 2 KB  —  a"},     // 0.5 goes to the even 0
        {3, 2000, "/p/a", 2, "1 KB di 2 KB  —  a"},     // 1.5 goes to the even 2
        {5, 2000, "/p/a", 2, "1 KB di 2 KB  —  a"},     // 2.5 too
        {7, 2000, "/p/a", 4, "1 KB di 2 KB  —  a"},     // 3.5 goes up
        {1, 3, "x", 333, "1 KB di 1 KB  —  x"},
        {2, 3, "dir/x y", 667, "1 KB di 1 KB  —  x y"},
        {999999, 1000000, "/a/b.c", 1000, "977 KB di 977 KB  —  b.c"},
        {1572864, 3145728, "/a/Inbox", 500, "2 MB di 3 MB  —  Inbox"},
        {1000, 1000, "", 1000, "1 KB di 1 KB  —  "},
        {1500, 1000, "/grown", 1000, "2 KB di 1 KB  —  grown"},  // a file that grew
        {5, 0, "", -1, "1 KB di 0 KB  —  "},
        {0, 0, "/a/", -1, "0 KB di 0 KB  —  "},
        {10, -1, "f", -1, "1 KB di 0 KB  —  f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        // A value the window would never set, so a case that must leave the bar alone is told from
        // one that moves it.
        bar->setValue(123);
        bool cancel = true;  // whatever the job passes in, the window's flag answers
        w->Avanzamento(c.file, c.done, c.total, cancel);
        EXPECT_EQ(bar->value(), c.position < 0 ? 123 : c.position);
        EXPECT_EQ(Text("lblAvanz"), c.line);
        // The window's own flag was not set, so cancel comes back false although it went in true.
        EXPECT_FALSE(cancel);
    }
}

// Mode 2 with no target anywhere turns the start button off; the later checks show that leaving
// the busy state turns it back on regardless.
TEST_F(TransferWindow, BusyStateAndCancelFromInsideAProgressCall) {
    Open();
    PickMode(2);  // no target anywhere: the start button is off
    ASSERT_FALSE(Button("btnAvvia")->isEnabled());

    // Busy disables all eight inputs and turns Close into an enabled Cancel button.
    w->ImpostaOccupato(true);
    EXPECT_TRUE(w->Occupato());
    EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, false));
    EXPECT_TRUE(Button("btnChiudi")->isEnabled());
    EXPECT_EQ(Button("btnChiudi")->text(), "Annulla");

    // A click on Cancel waiting in the queue is handled inside the progress
    // call and reported by that same call.
    QTimer::singleShot(0, w.get(), [this] { Button("btnChiudi")->click(); });
    bool cancel = false;
    w->Avanzamento("/a/f", 1, 2, cancel);
    EXPECT_TRUE(cancel);
    EXPECT_TRUE(w->isVisible());

    // A close request and Escape while busy keep the window open and ask to stop.
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how == 0 ? "close request" : "Escape");
        // The flag is reset each round, so the check below shows that this particular way of
        // asking set it.
        w->FAnnulla = false;
        if (how == 0)
            EXPECT_FALSE(w->close());
        else
            QTest::keyClick(w.get(), Qt::Key_Escape);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->FAnnulla);
        cancel = false;
        // The next progress call, with any values, reports the cancel to its caller.
        w->Avanzamento("", 0, 0, cancel);
        EXPECT_TRUE(cancel);
    }

    // Leaving the busy state enables the start button whatever the estimate said.
    w->ImpostaOccupato(false);
    EXPECT_FALSE(w->Occupato());
    EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, true));
    EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");

    // Idle, Close closes the window with Cancel.
    Button("btnChiudi")->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// Cancel, a close request and Escape during a real copy: the copy stops at
// its next progress call, no box, the window stays open and nothing is left.
TEST_F(TransferWindow, CancelCloseAndEscapeStopARunningCopy) {
    // What the window shows during the copy. It is captured from inside the busy callback, since
    // the copy is over by the time the click returns.
    struct Seen {
        bool busy = false;
        QString close;
        std::vector<bool> inputs;
        bool visible = false;
    };
    const char* const ways[] = {"Cancel", "close request", "Escape"};
    // Each way runs on a new window and an empty first root, so nothing left by the round before
    // can pass a check.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(ways[way]);
        boxes.clear();
        fs::remove_all(bb);
        Open();
        PickMode(1);
        const auto before = TreeSnapshot(src);
        Seen seen;
        // whileBusy is set to record the window's state and then ask to stop in the way under
        // test; seen.busy being true shows it ran during the copy.
        whileBusy = [&, way] {
            seen.busy = w->Occupato();
            seen.close = Button("btnChiudi")->text();
            seen.inputs = InputsEnabled();
            if (way == 0) Button("btnChiudi")->click();
            if (way == 1) w->close();
            if (way == 2) QTest::keyClick(w.get(), Qt::Key_Escape);
            seen.visible = w->isVisible();
        };
        // One yes, for the confirmation question; the box count below shows that a cancelled copy
        // adds no box of its own.
        answers = {true};
        Button("btnAvvia")->click();

        EXPECT_TRUE(seen.busy);
        EXPECT_EQ(seen.close, "Annulla");
        EXPECT_EQ(seen.inputs, std::vector<bool>(8, false));
        EXPECT_TRUE(seen.visible);

        ASSERT_EQ(boxes.size(), 1u);  // the confirmation only
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(Text("lblAvanz"), "Trasferimento annullato.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_EQ(InputsEnabled(), std::vector<bool>(8, true));
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
        // A cancelled copy sets neither result; the new folder and profiles.ini are absent from
        // the first root, and the source's tree is unchanged.
        EXPECT_EQ(w->FNuovoProfilo, "");
        EXPECT_EQ(w->FRadiceScelta, "");
        EXPECT_FALSE(Exists(bb + "src.main"));
        EXPECT_FALSE(Exists(bb + "profiles.ini"));
        EXPECT_EQ(TreeSnapshot(src), before);
        EXPECT_TRUE(reports.empty());
    }
}

// ---------------------------------------------------------------- Estimates

TEST_F(TransferWindow, EstimatesOfTheThreeModes) {
    // Two targets in the first root: t.main holds part of the mail and full.main all of it, for
    // the two outcomes of the add-mail mode.
    Register(bb, {{"Target", "t.main"}, {"Full", "full.main"}});
    MakePartialTarget(bb + "t.main/");
    MakeMixedProfile(bb + "full.main/");  // already holds all the mail
    Open();

    struct Case {
        int mode;
        std::string estimate;
        bool start;
        QString startCaption, nameCaption;
        int nameTop;
    };
    // The window opens in mode 0, then goes to mode 1, then 2, then back to 0 to show that the
    // first estimate returns unchanged. Mode 1 copies what mode 0 copies plus the two parts mode 0
    // leaves out: 3 + 5 + 3 = 11 KB. Mode 2 hides the new-profile inputs, shows the target list,
    // and moves the name label up from 284 to 228.
    const Case cases[] = {
        {0,
         "Da copiare: 3 KB in 2 file.\n"
         "Posta IMAP non copiata: 5 KB (verrà riscaricata dal server).\n"
         "ATTENZIONE: posta di Cartelle locali e POP non copiata: 3 KB. Non è su nessun server: resta solo nel "
         "profilo di origine.",
         true, "Trasferisci", "Nome del profilo nella destinazione:", 284},
        {1, "Da copiare: 11 KB in 8 file.", true, "Trasferisci", "Nome del profilo nella destinazione:", 284},
        {2,
         "Da copiare: 8 KB. Cartelle da aggiungere: 1; da aggiornare: 1; già presenti: 0.\n"
         "1 cartelle locali hanno messaggi in entrambi i profili: non vengono sovrascritte, la copia va accanto con "
         "\"(Thunderbird)\" nel nome.\n" +
             kUntouched,
         true, "Aggiungi posta", "Profilo di destinazione a cui aggiungere la posta:", 228},
        {0,
         "Da copiare: 3 KB in 2 file.\n"
         "Posta IMAP non copiata: 5 KB (verrà riscaricata dal server).\n"
         "ATTENZIONE: posta di Cartelle locali e POP non copiata: 3 KB. Non è su nessun server: resta solo nel "
         "profilo di origine.",
         true, "Trasferisci", "Nome del profilo nella destinazione:", 284},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", mode " + std::to_string(c.mode));
        // The first step checks the window as it opened, so PickMode runs only from the second
        // step on.
        if (i > 0) PickMode(c.mode);  // the window opens in mode 0
        EXPECT_EQ(w->ModoAggiungi(), c.mode == 2);
        EXPECT_EQ(Text("lblStima"), c.estimate);
        EXPECT_EQ(Button("btnAvvia")->isEnabled(), c.start);
        EXPECT_EQ(Button("btnAvvia")->text(), c.startCaption);
        EXPECT_EQ(Text("lblNome"), c.nameCaption.toStdString());
        EXPECT_EQ(C<QLabel>("lblNome")->y(), c.nameTop);
        const bool newProfile = c.mode != 2;
        for (const char* n : {"lblDest", "cbDest", "btnSfogliaDest", "edNome", "chkPredefinito"})
            EXPECT_EQ(C<QWidget>(n)->isHidden(), !newProfile) << n;
        EXPECT_EQ(C<QWidget>("cbProfiloDest")->isHidden(), newProfile);
        // The target list takes the place of the hidden root inputs: it sits at 304 in the
        // new-profile modes and at 248 in mode 2.
        EXPECT_EQ(C<QWidget>("cbProfiloDest")->y(), newProfile ? 304 : 248);
        // The root stays the first one in every mode; in mode 2 it follows the selected target,
        // which lies in that root.
        EXPECT_EQ(w->CartellaDestinazione(), bb);
        if (c.mode == 2) {
            EXPECT_EQ(w->Piano().FDestinazione, bb + "t.main/");
            // A target that already holds all the mail: nothing to start.
            UserPicks("cbProfiloDest", 1);
            EXPECT_EQ(w->Piano().FDestinazione, bb + "full.main/");
            EXPECT_EQ(Text("lblStima"),
                      "Il profilo ha già tutta la posta: non c'è niente da aggiungere.\n" + kUntouched);
            EXPECT_FALSE(Button("btnAvvia")->isEnabled());
            UserPicks("cbProfiloDest", 0);
            EXPECT_EQ(Text("lblStima"), c.estimate);
            EXPECT_TRUE(Button("btnAvvia")->isEnabled());
        }
    }
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// -1, 2 and 99 fall outside the two sources and select the first; 0 and 1 select their own.
TEST_F(TransferWindow, OpensOnTheChosenSourceAndAnIndexOutsideTheListSelectsTheFirst) {
    MakeProfileFolder(pkg + "other.prof/");
    // A second source in the same root, with a smaller estimate, so the checks can tell which of
    // the two is selected.
    profiles.push_back(TProfilo{"other", pkg + "other.prof", "Thunderbird / Betterbird (pacchetto)", true});
    const std::string first = "Da copiare: 3 KB in 2 file.\n"
                              "Posta IMAP non copiata: 5 KB (verrà riscaricata dal server).\n"
                              "ATTENZIONE: posta di Cartelle locali e POP non copiata: 3 KB. Non è su nessun "
                              "server: resta solo nel profilo di origine.";
    struct Case {
        int index, selected;
    };
    for (const Case c : {Case{-1, 0}, Case{2, 0}, Case{99, 0}, Case{0, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.index);
        Open(c.index);
        // The source list always shows both entries, whatever index was asked for.
        EXPECT_EQ(Items("cbOrigine"), (QStringList{QString::fromStdString(profiles[0].Descrizione()),
                                                   QString::fromStdString(profiles[1].Descrizione())}));
        EXPECT_EQ(C<QComboBox>("cbOrigine")->currentIndex(), c.selected);
        EXPECT_EQ(C<QLineEdit>("edNome")->text(), c.selected == 0 ? "main" : "other");
        EXPECT_EQ(Text("lblStima"), c.selected == 0 ? first : "Da copiare: 1 KB in 1 file.");
        // Idle in mode 0 on the first root, the default box ticked.
        EXPECT_EQ(C<TRadioGroup>("rgModo")->itemIndex(), 0);
        EXPECT_EQ(C<QComboBox>("cbDest")->currentIndex(), 0);
        EXPECT_EQ(w->CartellaDestinazione(), bb);
        EXPECT_TRUE(C<QCheckBox>("chkPredefinito")->isChecked());
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
    }
    // The user picks the other source: its name and its estimate.
    UserPicks("cbOrigine", 0);
    EXPECT_EQ(C<QLineEdit>("edNome")->text(), "main");
    EXPECT_EQ(Text("lblStima"), first);
    // The four roots in fixed order, each label followed by its path, whether or not the root
    // exists yet.
    EXPECT_EQ(Items("cbDest"), (QStringList{QString::fromStdString("Betterbird Flatpak  —  " + bb),
                                            QString::fromStdString("Thunderbird Flatpak  —  " + tf),
                                            QString::fromStdString("Thunderbird / Betterbird (pacchetto)  —  " + pkg),
                                            QString::fromStdString("Thunderbird Snap  —  " + snap)}));
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

TEST_F(TransferWindow, TabWalksTheInputsWithTheSourceLast) {
    Open();
    // Tab moves focus only in an active window, so the test waits for that before pressing keys.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    // The name of what has the focus; a radio button stands for its group.
    auto focused = [&] {
        QWidget* f = QApplication::focusWidget();
        if (!f) return std::string("(none)");
        if (qobject_cast<QRadioButton*>(f)) f = f->parentWidget();
        return f->objectName().toStdString();
    };
    // The window opens on the mode, the first of its inputs.
    EXPECT_EQ(QApplication::focusWidget(), C<TRadioGroup>("rgModo")->findChildren<QRadioButton*>().at(0));
    // Eight Tab presses walk the inputs once round: the source list comes after Close, and the
    // ninth stop is the mode group again.
    std::vector<std::string> seen{focused()};
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"rgModo", "cbDest", "btnSfogliaDest", "edNome", "chkPredefinito",
                                              "btnAvvia", "btnChiudi", "cbOrigine", "rgModo"}));
}

// ------------------------------------------------------------ Add-mail list

TEST_F(TransferWindow, AddMailTargets) {
    // The source registered a second time through a link in other letter case.
    fs::create_symlink("src.main", pkg + "SRC.MAIN");
    // pkg's file now lists the source twice, once through the link SRC.MAIN; both lead to the
    // source itself, and neither is offered as a target below.
    WriteBytes(pkg + "profiles.ini", kGeneral +
                                         "\n[Profile0]\nName=main\nIsRelative=1\nPath=src.main\n"
                                         "\n[Profile1]\nName=Alias\nIsRelative=1\nPath=SRC.MAIN\n");
    // One folder under two roots, the second time in other letter case.
    const std::string shared = home + "shared/prof/";
    // shared is registered in the first root by its absolute path and in tf as PROF, a link in
    // other case; the target list keeps only the first of the two.
    MakeProfileFolder(shared);
    fs::create_symlink("prof", home + "shared/PROF");
    // SRC.MAIN.old is a real folder of its own, not a way to the source, so it stays in the list.
    Register(bb, {{"Shared", shared.c_str()}, {"Upper", "SRC.MAIN.old"}});
    const std::string sharedUpper = home + "shared/PROF";
    Register(tf, {{"Dup", sharedUpper.c_str()}, {"Other", "other"}, {"Copy", "copy.src.main"}, {"Two", "src.main-2"}});
    // A root the user adds with Sfoglia.
    Register(home + "picked/", {{"Picked", "p1"}});

    Open();
    // chosenFolder gives the folder the chooser opened by btnSfogliaDest returns; the chosen root
    // is added as a fifth entry, labelled Scelta, and selected.
    chosenFolder = home + "picked";
    Button("btnSfogliaDest")->click();
    EXPECT_EQ(C<QComboBox>("cbDest")->count(), 5);
    EXPECT_EQ(C<QComboBox>("cbDest")->currentText().toStdString(), "Scelta  —  " + home + "picked/");
    EXPECT_EQ(w->CartellaDestinazione(), home + "picked/");
    // Mode 2 lists targets from every root, so going back to the first root here does not narrow
    // the list below.
    UserPicks("cbDest", 0);

    PickMode(2);
    const auto Q = [](const std::string& s) { return QString::fromStdString(s); };
    // Dup, the second registration of the shared folder, is missing, and so is every entry in pkg,
    // since both lead to folders already listed or to the source.
    EXPECT_EQ(Items("cbProfiloDest"), (QStringList{
                                          Q("Betterbird Flatpak  —  Shared  —  " + shared),
                                          Q("Betterbird Flatpak  —  Upper  —  " + bb + "SRC.MAIN.old/"),
                                          Q("Thunderbird Flatpak  —  Other  —  " + tf + "other/"),
                                          Q("Thunderbird Flatpak  —  Copy  —  " + tf + "copy.src.main/"),
                                          Q("Thunderbird Flatpak  —  Two  —  " + tf + "src.main-2/"),
                                          Q("Scelta  —  Picked  —  " + home + "picked/p1/"),
                                      }));
    // The first folder holding the source's own name, letter case counted.
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->currentIndex(), 3);
    // Selecting copy.src.main moves the root to tf and the plan to that folder. Upper's
    // SRC.MAIN.old comes earlier but differs in case, and copy.src.main at 3 comes before
    // src.main-2 at 4.
    EXPECT_EQ(w->CartellaDestinazione(), tf);
    EXPECT_EQ(w->Piano().FDestinazione, tf + "copy.src.main/");
    EXPECT_EQ(Text("lblStima"),
              "Da copiare: 8 KB. Cartelle da aggiungere: 3; da aggiornare: 0; già presenti: 0.\n" + kUntouched);

    // A target in the chosen root moves the root there as well.
    UserPicks("cbProfiloDest", 5);
    EXPECT_EQ(w->CartellaDestinazione(), home + "picked/");
    EXPECT_EQ(w->Piano().FDestinazione, home + "picked/p1/");
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// The chooser opens on the selected root, or else on its nearest existing folder above it: for the
// first root the folder just made above it, for pkg the root itself, for snap, none of whose
// folders exist, the home.
TEST_F(TransferWindow, DestinationChooserOpensInTheSelectedRoot) {
    Open();
    auto* dest = C<QComboBox>("cbDest");
    ASSERT_EQ(dest->count(), 4);
    // Betterbird's root does not exist yet: the nearest folder that does.
    MakeDir(home + ".var/app/eu.betterbird.Betterbird");
    Button("btnSfogliaDest")->click();
    UserPicks("cbDest", 2);  // the package root, which holds the source
    Button("btnSfogliaDest")->click();
    UserPicks("cbDest", 3);  // snap: nothing of it exists
    Button("btnSfogliaDest")->click();
    EXPECT_EQ(ChooserStarts(), (std::vector<std::string>{home + ".var/app/eu.betterbird.Betterbird/", pkg, home}));
    EXPECT_EQ(dest->count(), 4);  // every chooser was cancelled
}

TEST_F(TransferWindow, AddMailWithoutAnyTarget) {
    Open();
    PickMode(2);
    // With no profile in any root, mode 2 selects nothing and CartellaDestinazione is empty, so
    // there is no plan to run.
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->count(), 0);
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->currentIndex(), -1);
    EXPECT_EQ(w->CartellaDestinazione(), "");
    EXPECT_EQ(Text("lblStima"),
              "Nella destinazione non c'è nessun profilo da completare. Trasferisci prima con \"Solo "
              "impostazioni\".");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    EXPECT_TRUE(w->Piano().FVoci.empty());
    w->AggiungiPosta();  // nothing to add to: no question, no run
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// A target name that cannot be examined: the estimate shows the error at
// once (before, the window froze for ever) and nothing can be run.
TEST_F(TransferWindow, AddMailEstimateThatCannotBeMadeShowsTheError) {
    // 242 characters plus the 14-character suffix in parentheses that the message shows make 256,
    // over the usual 255-byte limit for a file name, so the target's copy can't be examined.
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    const std::string longName(242, 'x');
    WriteBytes(src + "Mail/Local Folders/" + longName, "source mail");
    WriteBytes(src + "Mail/Local Folders/" + longName + ".msf", "index");
    WriteBytes(target + "Mail/Local Folders/" + longName, "target's own");
    const auto before = TreeSnapshot(target);
    Open();
    PickMode(2);
    const std::string estimate = Text("lblStima");
    // The estimate shows the error at once, naming the full path with its suffix and the reason.
    EXPECT_EQ(estimate, "Impossibile calcolare la stima:\nImpossibile esaminare " + target + "Mail/Local Folders/" +
                            longName + " (Thunderbird): Nome troppo lungo");
    EXPECT_FALSE(Button("btnAvvia")->isEnabled());
    EXPECT_TRUE(w->Piano().FVoci.empty());
    w->AggiungiPosta();
    EXPECT_TRUE(boxes.empty() && reports.empty());
    // No wait cursor is left set after the failed estimate.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The target's tree is unchanged: the refused estimate wrote nothing.
    EXPECT_EQ(TreeSnapshot(target), before);
}

// A mail folder that the source keeps in one form and the target in the
// other (a folder of message files, a mailbox file): the estimate refuses
// it, naming the folder, and nothing can be run.
TEST_F(TransferWindow, AFolderKeptInAnotherFormIsRefusedByTheEstimate) {
    // One target registered in the first root. Each case adds to the profiles left by the one
    // before, so the second removes the first's maildir Inbox before making its own conflict.
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    const std::string L = "Mail/Local Folders/";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string folder, why;
    };
    const Case cases[] = {
        {"the source's mailbox, the target's maildir folder",
         [&] {
             WriteBytes(target + L + "Inbox/cur/1", "the target's message");
             MakeDir(target + L + "Inbox/new");
         },
         L + "Inbox",
         " è una cartella di messaggi (maildir) nel profilo di destinazione e un file di posta (mbox) nella posta da "
         "aggiungere"},
        {"the source's maildir folder, the target's mailbox",
         [&] {
             fs::remove_all(target + L + "Inbox");
             WriteBytes(src + L + "Archivio.sbd/2024/cur/1", "the source's message");
             WriteBytes(target + L + "Archivio.sbd/2024", "From x\n\nthe target's mailbox\n");
         },
         L + "Archivio.sbd/2024",
         " è un file di posta (mbox) nel profilo di destinazione e una cartella di messaggi (maildir) nella posta da "
         "aggiungere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const auto before = TreeSnapshot(target);
        Open();
        PickMode(2);
        // The message names the folder by its path in the target and says in which form each
        // profile holds it.
        EXPECT_EQ(Text("lblStima"), "Impossibile calcolare la stima:\nLa cartella " + target + c.folder + c.why +
                                        ": i due profili tengono la posta in forme diverse, e la posta non si può "
                                        "aggiungere.");
        EXPECT_FALSE(Button("btnAvvia")->isEnabled());
        EXPECT_TRUE(w->Piano().FVoci.empty());
        w->AggiungiPosta();
        EXPECT_TRUE(boxes.empty() && reports.empty());
        EXPECT_EQ(TreeSnapshot(target), before);
    }
}

// A mail folder of the source that cannot be opened or listed: in every mode
// the estimate names it with the reason and nothing can be started, so that
// no copy passes for complete without it.
TEST_F(TransferWindow, AFolderOfTheSourceThatCannotBeSeenStopsEveryMode) {
    // A target holding part of the mail, so mode 2 would otherwise have a plan to run.
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(bb + "t.main/");
    struct Case {
        const char* what;
        int mode;
        FailingFolder::Step step;
        int code;
        std::string estimate;
    };
    const std::string folder = src + "Mail/Local Folders/";
    // The reason is the system error text for the code given, so EACCES and EIO give two different
    // endings.
    const Case cases[] = {
        {"settings only", 0, FailingFolder::Open, EACCES,
         "Impossibile calcolare la stima:\nImpossibile aprire " + folder + ": Permesso negato"},
        {"complete", 1, FailingFolder::List, EIO,
         "Impossibile calcolare la stima:\nImpossibile leggere " + folder + ": Errore di lettura o scrittura sul disco"},
        {"add mail", 2, FailingFolder::Open, EACCES,
         "Impossibile calcolare la stima:\nImpossibile aprire " + folder + ": Permesso negato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = TreeSnapshot(home);
        {
            // FailingFolder makes the given step on a folder whose path contains /Mail/Local
            // Folders fail with the given code, for as long as it lives; the braces end it before
            // the checks that follow.
            FailingFolder failing(c.step, "/Mail/Local Folders", c.code);
            Open();
            PickMode(c.mode);
            EXPECT_EQ(Text("lblStima"), c.estimate);
            EXPECT_FALSE(Button("btnAvvia")->isEnabled());
            EXPECT_TRUE(w->Piano().FVoci.empty());
            // A name is typed, so a refusal for a blank name can't be what stops the start in
            // modes 0 and 1.
            C<QLineEdit>("edNome")->setText("nuovo");
            // Not even a start from code runs the plan of an estimate that failed.
            if (c.mode == 2)
                w->AggiungiPosta();
            else
                w->TrasferisciNuovo();
            EXPECT_TRUE(boxes.empty() && reports.empty());
            // The whole home is unchanged: nothing was copied or registered in any root.
            EXPECT_EQ(TreeSnapshot(home), before);
        }
        // Seen again, the folder is planned.
        PickMode(c.mode == 0 ? 1 : 0);
        PickMode(c.mode);
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());
        // The wait cursor set for the estimate was restored on both the failed and the good path.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// The list of targets stops at a root whose profiles.ini cannot be read: the
// error reaches the report, and the targets listed so far stay without a
// selection, so that no run can start on the plan of the estimate before.
TEST_F(TransferWindow, UnreadableProfilesIniLeavesNoTargetSelected) {
    // snap comes after the first root in root order, so t.main is listed before the unreadable
    // file in snap stops the list.
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(bb + "t.main/");
    MakeDir(snap);
    MakeUnreadable(snap + "profiles.ini");
    Open();
    PickMode(2);
    // The error is reported once, and the window stays open and idle.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Occupato());
    // The one entry listed stays unselected, so CartellaDestinazione is empty and no plan is in
    // place.
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->count(), 1);
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->currentIndex(), -1);
    EXPECT_EQ(w->CartellaDestinazione(), "");

    const auto before = TreeSnapshot(bb);
    // A click on start does nothing: no question, no new report, the first root untouched.
    Button("btnAvvia")->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(TreeSnapshot(bb), before);
}

// ----------------------------------------------------------------- Refusals

TEST_F(TransferWindow, RefusalsStartNothing) {
    // Both profiles get a .parentlock file; a HeldLock taken on it, as a case asks, makes that
    // profile read as in use.
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(bb + "t.main/");
    WriteBytes(src + ".parentlock", "");
    WriteBytes(bb + "t.main/.parentlock", "");
    struct Case {
        const char* what;
        int mode;
        bool sourceInUse, targetInUse;
        QString name;
        std::string text;
    };
    // The order of the checks the cases show: a source in use is refused before a blank name; in
    // mode 2 a source in use comes before a target in use; a name of spaces and tabs counts as
    // blank.
    const Case cases[] = {
        {"source in use comes before a blank name", 1, true, false, "   ", kInUse},
        {"source in use, settings only", 0, true, false, "nuovo", kInUse},
        {"blank name", 0, false, false, " \t  ", "Scrivi un nome per il nuovo profilo."},
        {"empty name", 1, false, false, "", "Scrivi un nome per il nuovo profilo."},
        {"add mail, source in use", 2, true, true, "", kInUse},
        {"add mail, target in use", 2, false, true, "",
         "Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        const auto rootBefore = TreeSnapshot(bb);
        const auto srcBefore = TreeSnapshot(src);
        // Each lock is held only for its own case and released when the optionals go out of scope.
        std::optional<HeldLock> sourceLock, targetLock;
        if (c.sourceInUse) sourceLock.emplace(src + ".parentlock");
        if (c.targetInUse) targetLock.emplace(bb + "t.main/.parentlock");
        Open();
        PickMode(c.mode);
        C<QLineEdit>("edNome")->setText(c.name);
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmAvviso);
        EXPECT_EQ(boxes[0].testo, c.text);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_EQ(TreeSnapshot(bb), rootBefore);
        EXPECT_EQ(TreeSnapshot(src), srcBefore);
        // A refusal sets no result, so a caller of the window gets no profile from it.
        EXPECT_EQ(w->FNuovoProfilo, "");
    }
    EXPECT_TRUE(reports.empty());
}

// ------------------------------------------------------------------- Copies

TEST_F(TransferWindow, CompleteCopyIntoTheFirstRoot) {
    struct Case {
        const char* what;
        bool makeDefault;
        QString typed;
        std::optional<std::string> iniBefore;
        std::string iniAfter;
        std::string reportTail;
    };
    // A profile named nuovo already registered in the first root, in another folder.
    const std::string old = kGeneral + "\n[Profile0]\nName=nuovo\nIsRelative=1\nPath=other\n";
    // First case: the first root is removed, so the root and its profiles.ini are made by the
    // copy, and the new profile is default. Second: the typed name is trimmed before use and,
    // taken by nuovo ignoring case, becomes Nuovo 2.
    const Case cases[] = {
        {"new root, default profile", true, "Nuovo", std::nullopt,
         kGeneral + "\n[Profile0]\nName=Nuovo\nIsRelative=1\nPath=src.main\nDefault=1\n",
         "Il programma lo aprirà direttamente al prossimo avvio."},
        // Registration makes the name unique; the report names what was typed.
        {"name taken, not default", false, "  Nuovo \t", old,
         old + "\n[Profile1]\nName=Nuovo 2\nIsRelative=1\nPath=src.main\n",
         "Per usarlo avvia il programma con la scelta del profilo (-P) e seleziona \"Nuovo\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        fs::remove_all(bb);
        // A missing iniBefore means the first root holds no profiles.ini at all before the copy.
        if (c.iniBefore) WriteBytes(bb + "profiles.ini", *c.iniBefore);
        const auto before = TreeSnapshot(src);
        Open();
        PickMode(1);
        C<QLineEdit>("edNome")->setText(c.typed);
        C<QCheckBox>("chkPredefinito")->setChecked(c.makeDefault);
        answers = {true};
        Button("btnAvvia")->click();

        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].titolo, "Trasferisci");
        // The question gives the mode 1 size, 11 KB, and the root the copy goes into.
        EXPECT_EQ(boxes[0].testo, "Copiare 11 KB in\n" + bb + " ?\n\nIl profilo di origine non viene modificato.");
        EXPECT_EQ(boxes[1].tipo, tmInfo);
        EXPECT_EQ(boxes[1].testo, "Profilo copiato in:\n" + bb + "src.main/\n\n" + c.reportTail);

        // The new folder holds the same files with the same bytes as the source.
        EXPECT_EQ(FileBytes(bb + "src.main/"), FileBytes(src));
        EXPECT_EQ(TreeSnapshot(src), before);
        EXPECT_EQ(ReadBytes(bb + "profiles.ini"), c.iniAfter);
        if (c.iniBefore) {
            // The dated copy's name ends in the fixture clock's stamp and holds the file as it was
            // before.
            EXPECT_EQ(ReadBytes(bb + "profiles.ini.corvalent-20260305-140709"), *c.iniBefore);
        }
        EXPECT_EQ(w->FNuovoProfilo, bb + "src.main/");
        EXPECT_EQ(w->FRadiceScelta, bb);
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_FALSE(w->isVisible());
        // The bar ends full, and the line starts with the total over the total.
        EXPECT_EQ(C<QProgressBar>("pbAvanz")->value(), 1000);
        EXPECT_EQ(Text("lblAvanz").rfind("11 KB di 11 KB  —  ", 0), 0u);
    }
    EXPECT_TRUE(reports.empty());
}

// A copy done whose marker could not be removed reports the profile as
// usual, with what was left said after it: in a warning box, or in the
// question that offers to add the mail.
TEST_F(TransferWindow, AMarkerLeftInTheNewProfileIsShownWithTheReport) {
    // FailingMarkerRemoval makes removing the marker from the new copy fail with EACCES. The copy
    // is still registered and handed back, and the failure is added to the usual report.
    const std::string folder = bb + "src.main/";
    const std::string warning = "\n\nProfilo registrato, ma non si è potuto togliere il file che lo segnava come "
                                "copia non finita: Impossibile cancellare " +
                                folder + "corvalent-copia-incompleta: Permesso negato";
    const std::string report = "Profilo copiato in:\n" + folder + "\n\nPer usarlo avvia il programma con la scelta "
                               "del profilo (-P) e seleziona \"Nuovo\".";
    const struct {
        const char* what;
        int mode;
        TTipoMessaggio box;
        std::string text;
    } cases[] = {
        {"everything copied", 1, tmAvviso, report + warning},
        {"settings only", 0, tmConferma,
         report + warning + "\n\nVuoi aggiungere ora la posta del profilo di origine? Il programma di destinazione "
                            "deve restare chiuso."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        fs::remove_all(bb);
        Open();
        PickMode(c.mode);
        C<QLineEdit>("edNome")->setText("Nuovo");
        C<QCheckBox>("chkPredefinito")->setChecked(false);
        // Yes to the copy, no to the offer to add mail; mode 1 asks nothing after the copy, so its
        // second answer goes unused.
        answers = {true, false};
        {
            FailingMarkerRemoval failing(EACCES);
            Button("btnAvvia")->click();
        }
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].tipo, c.box);
        EXPECT_EQ(boxes[1].testo, c.text);
        EXPECT_EQ(w->FNuovoProfilo, folder);
    }
}

TEST_F(TransferWindow, SettingsOnlyCopyThenAddTheMailAtOnce) {
    // An older copy whose folder also holds the source's name comes first.
    const std::string ini = Register(bb, {{"Old", "old.src.main"}});
    // The window opens in mode 0, settings only; the new profile is not made default.
    Open();
    C<QCheckBox>("chkPredefinito")->setChecked(false);
    // Yes to the copy, then yes to adding the mail at once, which keeps the window open instead of
    // closing it.
    answers = {true, true};
    Button("btnAvvia")->click();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].testo, "Copiare 3 KB in\n" + bb + " ?\n\nIl profilo di origine non viene modificato.");
    EXPECT_EQ(boxes[1].tipo, tmConferma);
    EXPECT_EQ(boxes[1].titolo, "Trasferisci");
    EXPECT_EQ(boxes[1].testo, "Profilo copiato in:\n" + bb +
                                  "src.main/\n\nPer usarlo avvia il programma con la scelta del profilo (-P) e "
                                  "seleziona \"main\".\n\nVuoi aggiungere ora la posta del profilo di origine? Il "
                                  "programma di destinazione deve restare chiuso.");
    // The new section is numbered after Old's Profile0 and carries no Default line, since the box
    // was unticked.
    EXPECT_EQ(ReadBytes(bb + "profiles.ini"), ini + "\n[Profile1]\nName=main\nIsRelative=1\nPath=src.main\n");
    // Settings only: the new folder holds prefs.js and the address book, 3 KB, and none of the
    // mail.
    EXPECT_EQ(FileBytes(bb + "src.main/"),
              (std::map<std::string, std::string>{{"prefs.js", ReadBytes(src + "prefs.js")},
                                                  {"abook.sqlite", std::string(3000, 'a')}}));

    // Still open, in the add-mail mode, on the new profile, the results set.
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->FNuovoProfilo, bb + "src.main/");
    EXPECT_EQ(w->FRadiceScelta, bb);
    EXPECT_TRUE(w->ModoAggiungi());
    EXPECT_EQ(Items("cbProfiloDest"),
              (QStringList{QString::fromStdString("Betterbird Flatpak  —  Old  —  " + bb + "old.src.main/"),
                           QString::fromStdString("Betterbird Flatpak  —  main  —  " + bb + "src.main/")}));
    // The new profile is selected, although old.src.main, which also holds the source's name, is
    // listed first.
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->currentIndex(), 1);
    EXPECT_EQ(w->Piano().FDestinazione, bb + "src.main/");
    // This source has no account, and so neither has its copy: no account
    // there reads the folders that the mail goes into.
    EXPECT_EQ(Text("lblStima"),
              "Da copiare: 8 KB. Cartelle da aggiungere: 3; da aggiornare: 0; già presenti: 0.\n"
              "ATTENZIONE: nessun account usa ImapMail/imap.a.test … e altre 1: la posta aggiunta lì non si vedrà.\n" +
                  kUntouched);
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    EXPECT_EQ(Button("btnAvvia")->text(), "Aggiungi posta");
    // The progress line and bar are reset for the next run.
    EXPECT_EQ(Text("lblAvanz"), "");
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->value(), 0);
    EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");

    // Closing now still hands the new profile back.
    Button("btnChiudi")->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Rejected);
    // The results set by the copy survive closing with Rejected, so the caller still gets the new
    // profile.
    EXPECT_EQ(w->FNuovoProfilo, bb + "src.main/");
    EXPECT_EQ(w->FRadiceScelta, bb);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TransferWindow, RootAlreadyHoldingTheSourceFolderName) {
    // A stray src.main folder already in the first root, not registered in any profiles.ini.
    WriteBytes(bb + "src.main/prefs.js", "user_pref(\"old\", 1);\n");
    const auto existing = TreeSnapshot(bb);
    Open();
    PickMode(1);
    const std::string question =
        "Copiare 11 KB in\n" + bb + " ?\n\nIl profilo di origine non viene modificato.\n\nATTENZIONE: nella "
        "destinazione c'è già " + bb +
        "src.main (forse trasferito prima). Non viene toccato: verrà creato un SECONDO profilo separato. Quello "
        "che hai fatto nel primo (posta locale, rubrica, impostazioni cambiate) non passa nel nuovo.\nSe vuoi solo "
        "aggiungere la posta a quello esistente, scegli invece \"Aggiungi la posta a un profilo già trasferito\".";

    // No to the warning question leaves the root exactly as it was and the window open.
    answers = {false};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].testo, question);
    EXPECT_EQ(TreeSnapshot(bb), existing);
    EXPECT_TRUE(w->isVisible());

    // Yes copies into src.main-2, the first free name, and leaves the old folder alone.
    answers = {true};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[1].testo, question);
    EXPECT_EQ(w->FNuovoProfilo, bb + "src.main-2/");
    EXPECT_EQ(FileBytes(bb + "src.main-2/"), FileBytes(src));
    // Every path present before keeps its state; new paths are allowed.
    for (const auto& [path, state] : existing) EXPECT_EQ(TreeSnapshot(bb)[path], state) << path;
    EXPECT_TRUE(reports.empty());
}

// ----------------------------------------------------------------- Add mail

TEST_F(TransferWindow, AddMailEndToEnd) {
    // One target, holding part of the mail; the source's tree is snapshotted to show the run never
    // writes to it.
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(target);
    const std::string ownInbox = ReadBytes(target + "Mail/Local Folders/Inbox");
    const auto before = TreeSnapshot(src);
    Open();
    PickMode(2);
    answers = {true};
    Button("btnAvvia")->click();

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].titolo, "Aggiungi posta");
    // The question counts one folder to add, one IMAP folder to update and one local folder copied
    // beside the target's own, 8 KB in all.
    EXPECT_EQ(boxes[0].testo,
              "Aggiungere 8 KB di posta a\n" + target +
                  " ?\n\nCartelle da aggiungere: 1\nCartelle IMAP da aggiornare (si sostituisce la copia locale, la "
                  "posta è sul server): 1\nCartelle locali copiate accanto con \"(Thunderbird)\" nel nome: 1\n\nLe "
                  "impostazioni e la posta locale già presenti non vengono toccate.");
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_EQ(boxes[1].testo, "Posta aggiunta a:\n" + target +
                                  "\n\nL'elenco di cosa è stato fatto è in corvalent-backup dentro il profilo.");

    // The IMAP INBOX and its index are replaced by the source's copies; the target's own local
    // Inbox keeps its bytes, with the source's beside it, and the missing Trash is added.
    EXPECT_EQ(ReadBytes(target + "ImapMail/imap.a.test/INBOX"), std::string(5000, 'i'));
    EXPECT_EQ(ReadBytes(target + "ImapMail/imap.a.test/INBOX.msf"), std::string(100, 'm'));
    EXPECT_EQ(ReadBytes(target + "Mail/Local Folders/Inbox"), ownInbox);
    EXPECT_EQ(ReadBytes(target + "Mail/Local Folders/Inbox (Thunderbird)"), std::string(2048, 'l'));
    EXPECT_EQ(ReadBytes(target + "Mail/Local Folders/Trash"), std::string(300, 't'));
    // The log of the run lies in corvalent-backup, in a folder named by the clock's stamp.
    const std::string log = ReadBytes(target + "corvalent-backup/20260305-140709/modifiche.txt");
    EXPECT_NE(log.find("A:  " + target), std::string::npos);
    EXPECT_EQ(TreeSnapshot(src), before);

    EXPECT_EQ(w->FNuovoProfilo, target);
    EXPECT_EQ(w->FRadiceScelta, bb);
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(reports.empty());
}

// A target that lacks one of the source's accounts: the estimate and the
// question name the folder that none of its accounts reads and say what
// that means, in either language; the run itself is as before.
TEST_F(TransferWindow, AddMailNamesTheFoldersThatNoAccountOfTheTargetReads) {
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    // A POP folder exists only in the source, so none of the target's accounts reads it.
    MakePartialTarget(target);  // with the IMAP account and the local folders
    WriteBytes(src + "Mail/pop.b.test/Inbox", std::string(700, 'p'));
    WriteBytes(src + "Mail/pop.b.test/Inbox.msf", std::string(50, 'q'));
    for (TLingua lingua : {lnInglese, lnItaliano}) {
        const bool italian = lingua == lnItaliano;
        SCOPED_TRACE(italian ? "Italian" : "English");
        ImpostaLingua(lingua);
        boxes.clear();
        Open();
        PickMode(2);
        // The expected texts are built with TraduciFormato and Traduci, so one expectation holds
        // in both languages; only the warning line is spelled out in each.
        EXPECT_EQ(Text("lblStima"),
                  TraduciFormato("Da copiare: %s. Cartelle da aggiungere: %d; da aggiornare: %d; già presenti: %d.",
                                 "9 KB", 2, 1, 0) +
                      "\n" +
                      TraduciFormato("%d cartelle locali hanno messaggi in entrambi i profili: non vengono "
                                     "sovrascritte, la copia va accanto con \"(Thunderbird)\" nel nome.",
                                     1) +
                      "\n" +
                      (italian ? "ATTENZIONE: nessun account usa Mail/pop.b.test: la posta aggiunta lì non si vedrà."
                               : "WARNING: no account uses Mail/pop.b.test: the mail added there will not show.") +
                      "\n" + Traduci(kUntouched));
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());

        // English: the question, answered No; Italian: answered Yes.
        answers = {italian};
        Button("btnAvvia")->click();
        // Only the question is checked here: the English round declines it, the Italian one goes
        // on with the run.
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].testo,
                  TraduciFormato("Aggiungere %s di posta a", "9 KB") + "\n" + target + " ?\n\n" +
                      TraduciFormato("Cartelle da aggiungere: %d", 2) + "\n" +
                      TraduciFormato("Cartelle IMAP da aggiornare (si sostituisce la copia locale, la posta è sul "
                                     "server): %d",
                                     1) +
                      "\n" + TraduciFormato("Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: %d", 1) +
                      "\n\n" +
                      (italian ? "ATTENZIONE: nessun account del profilo usa queste cartelle:\n• Mail/pop.b.test\n"
                                 "Il programma di posta non ne mostrerà i messaggi finché un account non userà la "
                                 "cartella: trasferisci prima le impostazioni, oppure copia il profilo con tutta la "
                                 "posta."
                               : "WARNING: no account of the profile uses these folders:\n• Mail/pop.b.test\n"
                                 "The mail program will not show their messages until an account uses the folder: "
                                 "transfer the settings first, or copy the profile with all its mail.") +
                      "\n\n" + Traduci("Le impostazioni e la posta locale già presenti non vengono toccate."));
    }
    // The run copies that folder all the same.
    ASSERT_EQ(boxes.size(), 2u);
    // The loop ended with the Italian round, so boxes hold its question and its result; the folder
    // no account reads was copied all the same.
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_EQ(ReadBytes(target + "Mail/pop.b.test/Inbox"), std::string(700, 'p'));
    EXPECT_EQ(ReadBytes(target + "Mail/pop.b.test/Inbox.msf"), std::string(50, 'q'));
    EXPECT_EQ(w->FNuovoProfilo, target);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TransferWindow, CancelledAddMailWarnsAndEstimatesAgain) {
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(target);
    Open();
    PickMode(2);
    // Cancel at the second progress call, once the first file is in place.
    whileBusy = [this] { QTimer::singleShot(0, w.get(), [this] { Button("btnChiudi")->click(); }); };
    answers = {true};
    Button("btnAvvia")->click();

    // The warning goes in a box and also stays on the progress line.
    const std::string error = "Completamento interrotto.\nI file già copiati restano validi: rilancia per completare.";
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmAvviso);
    EXPECT_EQ(boxes[1].testo, error);
    EXPECT_EQ(Text("lblAvanz"), error);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Occupato());
    // An interrupted run sets no result.
    EXPECT_EQ(w->FNuovoProfilo, "");
    // The plan was made again against what the target holds now.
    EXPECT_EQ(C<QComboBox>("cbProfiloDest")->currentIndex(), 0);
    // The window's plan matches a fresh PreparaCompletamento on the target as it is now, so the
    // plan was remade after the cancel.
    TPianoTrasferimento fresh;
    PreparaCompletamento(src, target, fresh);
    EXPECT_EQ(w->Piano().FVoci.size(), fresh.FVoci.size());
    EXPECT_EQ(w->Piano().FTotaleByte, fresh.FTotaleByte);
    EXPECT_LT(fresh.FTotaleByte, 7498);
    EXPECT_TRUE(reports.empty());
}

// ------------------------------------------------------------ Shown modally

TEST_F(TransferWindow, ShowTransferHandsTheResultBack) {
    // Finds the visible transfer window among the top-level widgets by object name; the window
    // MostraTrasferimento shows can't be reached any other way.
    auto Window = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "FormTrasferisci" && t->isVisible()) return t;
        return static_cast<QWidget*>(nullptr);
    };
    // Closed without a run: nothing, and the root comes back empty.
    QTimer::singleShot(0, [&] {
        QWidget* f = Window();
        ASSERT_NE(f, nullptr);
        f->findChild<QPushButton*>("btnChiudi")->click();
        if (f->isVisible()) {
            ADD_FAILURE() << "the window stayed open";
            f->hide();
        }
    });
    std::string root = "stale";
    // Closed without a copy: the call returns an empty folder and clears root, which started as
    // stale.
    EXPECT_EQ(MostraTrasferimento(profiles, 0, root), "");
    EXPECT_EQ(root, "");

    // A complete copy.
    QTimer::singleShot(0, [&] {
        QWidget* f = Window();
        ASSERT_NE(f, nullptr);
        // The second radio button of the mode group picks mode 1, a complete copy.
        f->findChild<TRadioGroup*>("rgModo")->findChildren<QRadioButton*>().at(1)->click();
        f->findChild<QPushButton*>("btnAvvia")->click();
        if (f->isVisible()) {  // never leave the modal loop waiting
            ADD_FAILURE() << "the window stayed open";
            f->hide();
        }
    });
    answers = {true};
    // Index 7 is outside the list, so the first source is used; the call returns the new folder
    // and sets root to the first root.
    EXPECT_EQ(MostraTrasferimento(profiles, 7, root), bb + "src.main/");
    EXPECT_EQ(root, bb);
    EXPECT_EQ(FileBytes(bb + "src.main/"), FileBytes(src));
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(reports.empty());
}

}  // namespace

TEST_F(TransferWindow, TargetOpenedWhileTheQuestionIsUpIsRefused) {
    const std::string target = bb + "t.main/";
    Register(bb, {{"Target", "t.main"}});
    MakePartialTarget(target);
    // The target gets its lock file, but no lock is held while the estimate is made, so the start
    // is allowed.
    WriteBytes(target + ".parentlock", "");
    const auto before = TreeSnapshot(target);
    Open();
    PickMode(2);
    // The mail program starts on the target while the user reads the question.
    std::unique_ptr<HeldLock> held;
    // The replacement message function records each box and answers yes; on the yes/no question it
    // also takes the target's lock, so the target is in use by the time the answer comes.
    ImpostaFunzioneMessaggio([&](TTipoMessaggio t, const std::string& ti, const std::string& te, bool siNo) {
        boxes.push_back({t, ti, te});
        if (siNo) held = std::make_unique<HeldLock>(target + ".parentlock");
        return true;
    });
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[1].tipo, tmAvviso);
    // The window checks the target again after the question and refuses with a warning; the
    // target's tree is unchanged.
    EXPECT_EQ(boxes[1].testo, "Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova.");
    EXPECT_EQ(TreeSnapshot(target), before);
    EXPECT_TRUE(w->FNuovoProfilo.empty());
    // Refused by the window itself: no run was started, so none reported.
    EXPECT_EQ(Text("lblAvanz"), "");
}

// Cancel once every file is copied, in each language: the line says at once
// that the copy is stopping and Close is disabled; while the new folder of
// many files goes, the window lets events run at least once every
// IntervalloAvanzamento ms (the clock moves 1 ms at each progress call, and
// the removal calls once per entry); then nothing is left and the window is
// ready.
TEST_F(TransferWindow, WhileACancelledCopyRemovesItsFilesTheWindowAnswers) {
    // FakeStopwatch makes the timing checked below independent of the machine's speed.
    FakeStopwatch stepping(1000000, 1);
    // 600 one-byte messages give the removal of the cancelled copy more than 600 entries, so it
    // must let events run many times within IntervalloAvanzamento.
    for (int i = 0; i < 600; ++i) WriteBytes(src + "Mail/Local Folders/Molti.sbd/m" + std::to_string(i), "m");
    const auto before = TreeSnapshot(src);
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        fs::remove_all(bb);
        Open();
        PickMode(1);
        boxes.clear();
        answers = {true};
        // CancelWhenFull watches the first root and records each time events run during the
        // removal: entries left, progress line, whether Close is enabled, and the busy state.
        CancelWhenFull watch(w.get(), bb);
        Button("btnAvvia")->click();

        ASSERT_FALSE(watch.pumps.empty()) << "never cancelled";
        // The first pump comes before the removal has gone far: more than the 600 messages still
        // remain.
        EXPECT_GT(watch.pumps.front().left, 600);
        for (const auto& p : watch.pumps) {
            EXPECT_EQ(p.line, lingua == lnItaliano ? "Annullamento in corso..." : "Cancelling...");
            EXPECT_FALSE(p.closeEnabled);
            EXPECT_TRUE(p.busy);
        }
        EXPECT_LE(watch.LongestStretch(), IntervalloAvanzamento);
        // The cancel shows no box of its own, and afterwards the window is idle with Close enabled
        // again.
        ASSERT_EQ(boxes.size(), 1u);  // the question alone
        EXPECT_EQ(Text("lblAvanz"), Traduci("Trasferimento annullato."));
        EXPECT_TRUE(Button("btnChiudi")->isEnabled());
        EXPECT_EQ(Button("btnChiudi")->text().toStdString(), Traduci("Chiudi"));
        EXPECT_FALSE(Exists(bb + "src.main"));
        EXPECT_EQ(w->FNuovoProfilo, "");
    }
    EXPECT_EQ(TreeSnapshot(src), before);
    EXPECT_TRUE(reports.empty());
}

// A copy that fails: the window is idle again (Close reads "Chiudi", the
// inputs are enabled) when the error box comes, in each language.
TEST_F(TransferWindow, TheErrorBoxComesOnceTheWindowIsIdle) {
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        fs::remove_all(bb);
        // A folder named profiles.ini can't be read as a file, so the registration fails after the
        // copy and the copied folder must be removed again.
        MakeDir(bb + "profiles.ini");  // the registration fails
        Open();
        PickMode(1);
        boxes.clear();
        answers = {true};
        struct {
            bool busy = true;
            std::string close;
            std::vector<bool> inputs;
        } atTheBox;
        // onBox sees each box as it is shown; for the error box it records the window's state at
        // that moment, which must already be idle.
        onBox = [&](const Box& b) {
            if (b.tipo != tmErrore) return;
            atTheBox = {w->Occupato(), Button("btnChiudi")->text().toStdString(), InputsEnabled()};
        };
        Button("btnAvvia")->click();
        onBox = nullptr;
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].tipo, tmErrore);
        // The error box repeats the progress line under its heading.
        EXPECT_EQ(boxes[1].testo, Traduci("Trasferimento non riuscito:") + "\n" + Text("lblAvanz"));
        EXPECT_FALSE(atTheBox.busy);
        EXPECT_EQ(atTheBox.close, Traduci("Chiudi"));
        EXPECT_EQ(atTheBox.inputs, std::vector<bool>(8, true));
        EXPECT_FALSE(Exists(bb + "src.main"));
    }
}

// Long paths in the lists of sources, roots and targets, in each language:
// closed, a list shows the start and the end of its entry with the whole
// entry as tool tip; open, it is as wide as its longest entry, within the
// screen.
TEST_F(TransferWindow, LongPathsInTheListsShowTheirStartAndTheirEnd) {
    // The one source, a little wider than its list: open, the list widens.
    const StyleGuard windows;
    // The Windows style is applied before opening, so the first checks run with it.
    windows.Use("Windows");
    Open();
    // The source text is wider than its closed list, so shortening and the tool tip are really
    // needed for the check that follows to mean anything.
    ASSERT_GT(C<QComboBox>("cbOrigine")->fontMetrics().horizontalAdvance(C<QComboBox>("cbOrigine")->currentText()),
              C<QComboBox>("cbOrigine")->width());
    EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbOrigine")), std::vector<std::string>{});

    const std::string deep = home +
                             "Archivio posta/vecchio computer dell'ufficio di via Roma/copie di sicurezza del 2024/"
                             "profili di Thunderbird/.thunderbird/";
    // A deep root and a long folder name make entries too wide for every list; the second source
    // lives in that root.
    Register(deep, {{"Lavoro", "abcd1234.Lavoro-mario.rossi@studiolegaleassociati.it"}});
    profiles.push_back(TProfilo{"Lavoro", deep + "abcd1234.Lavoro-mario.rossi@studiolegaleassociati.it/",
                                "Thunderbird / Betterbird (pacchetto)", false});
    // Some styles open a list no wider than the list itself.
    const StyleGuard style;
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        // Italian runs with Fusion and English with Windows, so both styles are seen with texts of
        // different widths.
        style.Use(lingua == lnItaliano ? "Fusion" : "Windows");
        Open(1);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbOrigine")), std::vector<std::string>{});
        chosenFolder = deep;
        Button("btnSfogliaDest")->click();
        // The chosen root is added as the fifth destination entry and selected.
        ASSERT_EQ(C<QComboBox>("cbDest")->currentIndex(), 4);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbDest")), std::vector<std::string>{});
        UserPicks("cbDest", 0);  // a short one shows whole
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbDest")), std::vector<std::string>{});
        UserPicks("cbOrigine", 0);
        // Mode 2 lists the deep root's profile as a target, with the whole long path in its text.
        PickMode(2);
        ASSERT_GE(C<QComboBox>("cbProfiloDest")->count(), 1);
        EXPECT_NE(C<QComboBox>("cbProfiloDest")->currentText().toStdString().find(deep), std::string::npos);
        EXPECT_EQ(FaultsOfPathList(C<QComboBox>("cbProfiloDest")), std::vector<std::string>{});
    }
}
