/*
 * Drives the main window, TFormMain, through widgets found by object name. The tests cover the
 * profile scan and folders chosen by hand, language switching, help and about, and the check and
 * repair flow. They also cover what follows a transfer or a restore, the layout and the export
 * menu. WindowFixture records message boxes, error reports and opened URLs and supplies scripted
 * answers. FakeHome keeps every file under a temporary home. The hooks in TServiziDesktop and
 * TAperturaDialoghi let tests replace the program folder, the program launcher and the other
 * windows. Real modal windows are driven from a zero-delay single-shot timer queued before the
 * action that opens them.
 */
#include "ui/error_report.h"
#include "app/ui/main_window.h"
#include "archive/archive_format.h"
#include "archive/zip_reader.h"
#include "checks/check_driver.h"
#include "app/settings.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/qt_translation.h"
#include "language/ui/radio_group.h"
#include "support/fake_clock.h"
#include "support/profile_fixture.h"
#include "support/file_state.h"
#include "support/test_support.h"
#include "support/window_fixture.h"
#include "ui/job_window.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// Translates an Italian source text into the current language as a QString, so expectations follow
// whichever language is active.
QString T(const char* s) { return QString::fromStdString(Traduci(s)); }

// Gives each test a temporary home holding the profile roots and sets LC_ALL to C, so the locale
// alone would choose English. It also gives an empty program folder where help pages can be
// written.
struct MainWindow : WindowFixture<TFormMain> {
    FakeHome fake;
    std::string home = fake.home();
    EnvGuard lcAll{"LC_ALL", "C"};
    TempDir programDir;

    void SetUp() override {
        WindowFixture::SetUp();
        unansweredYes = true;
        // The help lookup starts from <programDir>/bin/, which holds nothing until a test writes
        // pages there.
        TServiziDesktop::CartellaProgramma = [this] { return programDir.path() + "/bin/"; };
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // Qt's own translations go back to English, so a test that left them Italian cannot affect
        // the next one.
        ImpostaTraduzioneQt(lnInglese);
    }

    // Stores Italian as the saved choice before the window is built. The window then starts in
    // Italian even though LC_ALL is C.
    void StartItalian() {
        WriteBytes(PercorsoImpostazioni(), "[Interfaccia]\nLingua=it\n");
        w = std::make_unique<TFormMain>();
    }
    // Writes profiles.ini under home + rel and makes each listed profile folder. rel ends in "/".
    void Root(const std::string& rel, const std::string& ini, std::initializer_list<const char*> folders) {
        WriteBytes(home + rel + "profiles.ini", ini);
        for (const char* f : folders) MakeProfileFolder(home + rel + f);
    }

    QComboBox* Profiles() { return w->findChild<QComboBox*>("cbProfili"); }
    QComboBox* Languages() { return w->findChild<QComboBox*>("cbLingua"); }
    QTreeWidget* Findings() { return w->findChild<QTreeWidget*>("lvProblemi"); }
    std::vector<bool> ProfileCommands() {
        return {Button("btnControlla")->isEnabled(), Button("btnCorreggi")->isEnabled(),
                Button("btnTrasferisci")->isEnabled(), Button("btnEsporta")->isEnabled()};
    }
    // Checks that the combo box mirrors Profili(): the same count, each text equal to that
    // profile's Descrizione, and a current index below the count.
    void ExpectConsistent() {
        ASSERT_EQ(Profiles()->count(), static_cast<int>(w->Profili().size()));
        for (int i = 0; i < Profiles()->count(); ++i)
            EXPECT_EQ(Profiles()->itemText(i).toStdString(), w->Profili()[i].Descrizione());
        EXPECT_LT(Profiles()->currentIndex(), Profiles()->count());
    }
};

// Two profiles with relative paths; only the second is marked Default=1.
const char* kTwoProfiles =
    "[General]\nStartWithLastProfile=1\n\n"
    "[Profile0]\nName=work\nIsRelative=1\nPath=Profiles/w.work\n\n"
    "[Profile1]\nName=home\nIsRelative=1\nPath=Profiles/h.home\nDefault=1\n";

}  // namespace

TEST_F(MainWindow, StartsWithNoProfile) {
    StartItalian();
    EXPECT_EQ(w->windowTitle(), "Corvalent 0.4");
    EXPECT_EQ(Profiles()->count(), 0);
    EXPECT_EQ(Profiles()->currentIndex(), -1);
    EXPECT_EQ(w->TestoStato(), "Nessun profilo trovato: usa \"Sfoglia\" per scegliere la cartella.");
    // With no profile, all four profile commands are off, while scan, browse, restore and help
    // stay on.
    EXPECT_EQ(ProfileCommands(), (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(Button("btnCerca")->isEnabled() && Button("btnSfoglia")->isEnabled() &&
                Button("btnRipristina")->isEnabled() && Button("btnAiuto")->isEnabled());
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

TEST_F(MainWindow, ListsProfilesOfSeveralRootsAndSelectsTheLastDefault) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    // A second root whose default comes from an [Install...] section rather than from Default=1 on
    // the profile.
    Root(".var/app/eu.betterbird.Betterbird/.thunderbird/",
         "[Install9]\nDefault=Profiles/b.bb\n[Profile0]\nName=bb\nPath=Profiles/b.bb\n", {"Profiles/b.bb"});
    StartItalian();
    ExpectConsistent();
    const std::string tb = home + ".thunderbird/Profiles/";
    // An entry reads: name, origin in brackets, and folder ending in "/", separated by two blanks,
    // with "(predefinito)" added for a default.
    EXPECT_EQ(Profiles()->itemText(0).toStdString(), "work  [Thunderbird]  " + tb + "w.work/");
    EXPECT_EQ(Profiles()->itemText(1).toStdString(), "home  [Thunderbird]  " + tb + "h.home/  (predefinito)");
    EXPECT_EQ(Profiles()->itemText(2).toStdString(),
              "bb  [Betterbird Flatpak]  " + home +
                  ".var/app/eu.betterbird.Betterbird/.thunderbird/Profiles/b.bb/  (predefinito)");
    // Both roots have a default; the selection is that of the last root listed, index 2.
    EXPECT_EQ(Profiles()->currentIndex(), 2);
    EXPECT_EQ(w->TestoStato(), "3 profili trovati");
    // Repair stays off until a check has found something repairable.
    EXPECT_EQ(ProfileCommands(), (std::vector<bool>{true, false, true, true}));
}

TEST_F(MainWindow, WithoutDefaultTheFirstIsSelected) {
    // No profile is marked default here.
    Root(".thunderbird/", "[Profile0]\nName=a\nPath=a\n[Profile1]\nName=b\nPath=b\n", {"a", "b"});
    StartItalian();
    EXPECT_EQ(Profiles()->currentIndex(), 0);
    EXPECT_EQ(w->TestoStato(), "2 profili trovati");
}

TEST_F(MainWindow, UnreadableProfilesIniIsReportedAndTheListStaysConsistent) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    MakeDir(home + "snap/thunderbird/common/.thunderbird");
    // An unreadable profiles.ini in a second root gives one error report that names the file. The
    // readable root's two profiles are still listed.
    MakeUnreadable(home + "snap/thunderbird/common/.thunderbird/profiles.ini");
    StartItalian();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("profiles.ini"), std::string::npos);
    ExpectConsistent();
    EXPECT_EQ(Profiles()->count(), 2);
    EXPECT_EQ(Profiles()->currentIndex(), 1);

    // The same on a rescan, with the error going through the click handler.
    Root(".thunderbird/", "[Profile0]\nName=only\nPath=Profiles/w.work\n", {});
    Button("btnCerca")->click();
    ASSERT_EQ(reports.size(), 2u);
    ExpectConsistent();
    EXPECT_EQ(Profiles()->count(), 1);
    EXPECT_EQ(Profiles()->currentIndex(), 0);
}

TEST_F(MainWindow, SelectingByFolder) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    const std::string work = home + ".thunderbird/Profiles/w.work/";
    // A folder already listed, given with its trailing "/", only selects that entry.
    w->SelezionaProfilo(work);
    EXPECT_EQ(Profiles()->count(), 2);
    EXPECT_EQ(Profiles()->currentIndex(), 0);

    // Differing only by the trailing "/": a new entry, chosen by hand.
    w->SelezionaProfilo(work.substr(0, work.size() - 1));
    ExpectConsistent();
    ASSERT_EQ(Profiles()->count(), 3);
    EXPECT_EQ(Profiles()->currentIndex(), 2);
    // The manual entry takes its name from the last component of the folder.
    EXPECT_EQ(w->Profili()[2].FNome, "w.work");
    EXPECT_EQ(w->Profili()[2].FOrigine, "Manuale");
    EXPECT_EQ(w->Profili()[2].FPercorso, work.substr(0, work.size() - 1));
}

TEST_F(MainWindow, ChangingTheProfileClearsTheFindingsButKeepsTheStatus) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    // Fakes a finding on show and turns repair on, to see what a change of profile clears.
    new QTreeWidgetItem(Findings(), QStringList{"Errore", "x", "y", "sì"});
    Button("btnCorreggi")->setEnabled(true);
    UserPicks(Profiles(), 1);  // the profile already selected: nothing changes
    EXPECT_EQ(Findings()->topLevelItemCount(), 1);
    UserPicks(Profiles(), 0);
    EXPECT_EQ(Findings()->topLevelItemCount(), 0);
    EXPECT_FALSE(Button("btnCorreggi")->isEnabled());
    // The status line is not reset by a change of selection.
    EXPECT_EQ(w->TestoStato(), "2 profili trovati");
}

TEST_F(MainWindow, FolderChosenByHand) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    Button("btnSfoglia")->click();  // cancelled
    EXPECT_EQ(Profiles()->count(), 2);

    MakeDir(home + "no-profile");
    // A folder without prefs.js is refused with a warning, and the list and the selection stay as
    // they were.
    chosenFolder = home + "no-profile";
    Button("btnSfoglia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmAvviso);
    EXPECT_EQ(boxes[0].testo, "La cartella scelta non contiene prefs.js: non sembra un profilo.");
    EXPECT_EQ(Profiles()->count(), 2);
    EXPECT_EQ(Profiles()->currentIndex(), 1);

    // A folder the scan lists already: a second entry, twice if chosen twice.
    chosenFolder = home + ".thunderbird/Profiles/w.work";
    Button("btnSfoglia")->click();
    Button("btnSfoglia")->click();
    ExpectConsistent();
    ASSERT_EQ(Profiles()->count(), 4);
    EXPECT_EQ(Profiles()->currentIndex(), 3);
    // The manual entry shows the folder as chosen plus a trailing "/". The two manual entries read
    // the same.
    EXPECT_EQ(Profiles()->itemText(3).toStdString(), "w.work  [Manuale]  " + *chosenFolder + "/");
    EXPECT_EQ(Profiles()->itemText(2), Profiles()->itemText(3));

    // A rescan drops every manual entry and selects the scanned default again.
    Button("btnCerca")->click();
    EXPECT_EQ(Profiles()->count(), 2);
    EXPECT_EQ(Profiles()->currentIndex(), 1);
}

TEST_F(MainWindow, FolderChooserOpensInTheFirstProfileRootThatExists) {
    StartItalian();
    Button("btnSfoglia")->click();
    MakeDir(home + ".var/app/org.mozilla.thunderbird/.thunderbird");
    MakeDir(home + ".var/app/eu.betterbird.Betterbird/.thunderbird");
    Button("btnSfoglia")->click();
    // The first click, with no root present, starts in home. The second starts in the first root
    // that exists in the program's order, with a trailing "/".
    EXPECT_EQ(ChooserStarts(),
              (std::vector<std::string>{home, home + ".var/app/org.mozilla.thunderbird/.thunderbird/"}));
}

TEST_F(MainWindow, FolderChosenByHandWithoutProfilesEnablesTheCommands) {
    StartItalian();
    // ImpostaLingua switches the texts without touching the combo, so the entry made by the next
    // click is labelled in English.
    ImpostaLingua(lnInglese);
    chosenFolder = MakeProfileFolder(home + "mine");
    Button("btnSfoglia")->click();
    // The text has no extra "/" because MakeProfileFolder returns the folder already ending in
    // one.
    EXPECT_EQ(Profiles()->itemText(0).toStdString(), "mine  [Manual]  " + *chosenFolder);
    EXPECT_EQ(ProfileCommands(), (std::vector<bool>{true, false, true, true}));
}

TEST_F(MainWindow, StartLanguageFollowsTheLocaleThenTheStoredChoice) {
    {
        EnvGuard lang("LC_ALL", "it_IT.UTF-8");
        w = std::make_unique<TFormMain>();
        // Index 0 is Italian and index 1 is English. A locale starting with "it" chooses Italian.
        EXPECT_EQ(Languages()->currentIndex(), 0);
        EXPECT_EQ(Button("btnCerca")->text(), "Cerca profili");
        w.reset();
    }
    w = std::make_unique<TFormMain>();  // LC_ALL=C
    EXPECT_EQ(Languages()->currentIndex(), 1);
    // Under LC_ALL=C the texts are the English translations, which differ from the Italian
    // sources.
    EXPECT_EQ(Button("btnCerca")->text(), T("Cerca profili"));
    EXPECT_NE(Button("btnCerca")->text(), "Cerca profili");
    EXPECT_FALSE(Exists(PercorsoImpostazioni()));  // selecting from code stores nothing

    // A choice made by the user is stored, and the next window starts with it.
    UserPicks(Languages(), 0);
    EXPECT_EQ(ReadBytes(PercorsoImpostazioni()), "[Interfaccia]\nLingua=it\n");
    w.reset();
    w = std::make_unique<TFormMain>();
    EXPECT_EQ(Languages()->currentIndex(), 0);
    EXPECT_EQ(LinguaCorrente, lnItaliano);
}

TEST_F(MainWindow, SwitchingLanguageRetranslatesEveryText) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    struct Text {
        const char* object;
        const char* property;
        const char* italian;
    };
    const Text texts[] = {
        {"lblProfilo", "text", "Profilo:"},
        {"btnCerca", "text", "Cerca profili"},
        {"btnSfoglia", "text", "Sfoglia..."},
        {"btnControlla", "text", "Controlla"},
        {"btnCorreggi", "text", "Correggi"},
        {"btnCorreggi", "toolTip", "Corregge i problemi segnati come correggibili (con copia di backup)"},
        {"btnRipristina", "text", "Ripristina..."},
        {"btnRipristina", "toolTip", "Crea un profilo da un archivio di Esporta (anche fatto su un altro PC)"},
        {"btnTrasferisci", "text", "Trasferisci..."},
        {"btnTrasferisci", "toolTip", "Copia il profilo in un'altra cartella dei profili (es. Betterbird)"},
        {"btnEsporta", "text", "Esporta..."},
        {"btnEsporta", "toolTip", "Archivio per un altro PC, oppure posta e rubriche per altri programmi"},
        {"btnAiuto", "text", "?"},
        {"btnAiuto", "toolTip", "Guida e informazioni (F1)"},
        {"mnuArchivio", "text", "Archivio per un altro PC (Corvalent)..."},
        {"mnuEsterno", "text", "Per altri programmi (mbox, eml, vCard, CSV)..."},
        {"mnuAiuto", "text", "Aiuto"},
        {"mnuInfo", "text", "Informazioni su Corvalent"},
    };
    const char* columns[] = {"Gravità", "Dove", "Descrizione", "Correggibile"};
    // Every listed property must equal the translation of its Italian source. The title and the
    // two language names never change.
    auto check = [&](TLingua l) {
        SCOPED_TRACE(l == lnInglese ? "English" : "Italian");
        for (const auto& t : texts)
            EXPECT_EQ(w->findChild<QObject*>(t.object)->property(t.property).toString(), T(t.italian))
                << t.object << "." << t.property;
        for (int j = 0; j < 4; ++j) EXPECT_EQ(Findings()->headerItem()->text(j), T(columns[j]));
        EXPECT_EQ(w->windowTitle(), "Corvalent 0.4");
        EXPECT_EQ(Languages()->itemText(0), "Italiano");
        EXPECT_EQ(Languages()->itemText(1), "English");
    };
    check(lnItaliano);
    EXPECT_EQ(w->findChild<QAction*>("mnuEsterno")->text(), "Per altri programmi (mbox, eml, vCard, CSV)...");

    // With no findings shown, a switch rescans: a folder chosen by hand goes.
    chosenFolder = MakeProfileFolder(home + "mine");
    Button("btnSfoglia")->click();
    // The switch to English comes with no findings shown, so it rescans: the manual entry goes and
    // the count drops back to 2.
    UserPicks(Languages(), 1);
    EXPECT_EQ(LinguaCorrente, lnInglese);
    check(lnInglese);
    EXPECT_EQ(w->findChild<QAction*>("mnuArchivio")->text(), "Archive for another PC (Corvalent)...");
    EXPECT_EQ(w->findChild<QAction*>("mnuEsterno")->text(), "For other programs (mbox, eml, vCard, CSV)...");
    EXPECT_EQ(Profiles()->count(), 2);
    EXPECT_EQ(Profiles()->currentIndex(), 1);
    EXPECT_EQ(w->TestoStato(), "2 profiles found");
    // The default marker of a profile text is also rebuilt in the new language.
    EXPECT_NE(Profiles()->itemText(1).indexOf(T("(predefinito)")), -1);

    // Switching back and forth keeps every text in step with the language.
    UserPicks(Languages(), 0);
    check(lnItaliano);
    UserPicks(Languages(), 1);
    check(lnInglese);
}

TEST_F(MainWindow, QtsOwnTextsFollowTheInterfaceLanguage) {
    // The test is skipped where Qt's Italian catalogue is missing, since Qt's own strings could
    // not change then.
    if (!QFile::exists(CartellaTraduzioniQt() + "/qtbase_it.qm")) GTEST_SKIP() << "Qt's Italian translation is missing";
    // A button text taken from Qt's own catalogue rather than from the program's.
    auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    StartItalian();
    EXPECT_EQ(cancel(), "Annulla");
    UserPicks(Languages(), 1);
    EXPECT_EQ(cancel(), "Cancel");
    UserPicks(Languages(), 0);
    EXPECT_EQ(cancel(), "Annulla");
    w.reset();
    // Qt is set back to English first, so only the new window's start can make it Italian again.
    ImpostaTraduzioneQt(lnInglese);
    w = std::make_unique<TFormMain>();  // the stored choice, Italian, at start
    EXPECT_EQ(cancel(), "Annulla");
}

TEST_F(MainWindow, HelpPageIsFoundBesideTheProgram) {
    StartItalian();
    const std::string bin = programDir.path() + "/bin/";
    auto help = [&] { w->findChild<QAction*>("mnuAiuto")->trigger(); };

    // With no help folder anywhere, a warning appears and no URL is opened.
    help();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmAvviso);
    EXPECT_EQ(boxes[0].testo, "Guida non trovata: la cartella help deve stare accanto al programma.");
    EXPECT_TRUE(urls.empty());

    // Only the Italian page, under ../../help with a blank and an accent.
    MakeDir(bin);
    TempDir root;
    // A program folder whose name has a blank and non-ASCII bytes, two levels below root, so
    // ../../help is root/help.
    const std::string d = root.path() + "/Mie App/bin\xC3\xA8/";
    MakeDir(d);
    TServiziDesktop::CartellaProgramma = [&] { return d; };
    WriteBytes(root.path() + "/help/aiuto.html", "<html></html>");
    // Only the plain page exists, so it is chosen even in English.
    ImpostaLingua(lnInglese);
    help();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "file://" + root.path() + "/help/aiuto.html");

    // The English page where it is installed wins in English, not in Italian.
    WriteBytes(d + "help/aiuto_EN.html", "<html></html>");
    WriteBytes(d + "help/aiuto.html", "<html></html>");
    help();
    // In the URL the blank becomes %20 and each non-ASCII byte becomes %XX, while the error
    // message further on keeps the raw path.
    EXPECT_EQ(urls.back(), "file://" + root.path() + "/Mie%20App/bin%C3%A8/help/aiuto_EN.html");
    ImpostaLingua(lnItaliano);
    help();
    EXPECT_EQ(urls.back(), "file://" + root.path() + "/Mie%20App/bin%C3%A8/help/aiuto.html");

    // The URL opener now reports failure, and an error names the page's path as it is on disk.
    urlOpens = false;
    boxes.clear();
    help();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmErrore);
    EXPECT_EQ(boxes[0].testo, "Impossibile aprire la guida:\n" + root.path() + "/Mie App/bin\xC3\xA8/help/aiuto.html");
}

TEST_F(MainWindow, F1WithAnyModifierOpensHelpAndIsEaten) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    WriteBytes(programDir.path() + "/bin/help/aiuto.html", "x");
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    Profiles()->setFocus();
    const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier,
                                          Qt::AltModifier | Qt::ShiftModifier};
    // F1 with each of the four modifier sets opens help once, which makes four URLs.
    for (auto m : mods) QTest::keyClick(Profiles(), Qt::Key_F1, m);
    EXPECT_EQ(urls.size(), 4u);
    // The combo never saw F1, so its selection is unchanged.
    EXPECT_EQ(Profiles()->currentIndex(), 1);
    QTest::keyClick(Profiles(), Qt::Key_Up);  // other keys still reach the list
    EXPECT_EQ(Profiles()->currentIndex(), 0);
}

TEST_F(MainWindow, AboutBoxAndHelpMenu) {
    StartItalian();
    // The about box is built in the language current at the time it opens.
    for (TLingua l : {lnItaliano, lnInglese}) {
        ImpostaLingua(l);
        boxes.clear();
        w->findChild<QAction*>("mnuInfo")->trigger();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmInfo);
        EXPECT_EQ(boxes[0].titolo, "Corvalent");
        // The maker and, as contact, the help page, in the interface's language.
        EXPECT_EQ(boxes[0].testo,
                  l == lnItaliano
                      ? "Corvalent 0.4\n\nControlla, correggi e sposta i profili di Thunderbird.\n\n"
                        "Il progetto Corvalent\n"
                        "Aiuto e contatti: la guida del programma (pulsante \"?\" > Aiuto, oppure il tasto F1)."
                      : "Corvalent 0.4\n\n" + Traduci("Controlla, correggi e sposta i profili di Thunderbird.") +
                            "\n\nThe Corvalent project\n"
                            "Help and contact: the program's help page (\"?\" button > Help, or the F1 key).");
    }
    auto* menu = w->findChild<QMenu*>("FMenuAiuto");
    ASSERT_NE(menu, nullptr);
    // The help menu holds exactly two actions: help first, then about.
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->objectName(), "mnuAiuto");
    EXPECT_EQ(menu->actions()[1]->objectName(), "mnuInfo");
    EXPECT_EQ(menu->actions()[0]->text(), "Aiuto");  // as the About line names it
}

namespace {

// A profile with a repeated account, an account without server and a default
// account that is not listed.
const char* kFaultyPrefs =
    "// Mozilla User Preferences\n\n"
    "user_pref(\"extensions.lastAppVersion\", \"115.0\");\n"
    "user_pref(\"mail.accountmanager.accounts\", \"account1,account2,account1\");\n"
    "user_pref(\"mail.accountmanager.defaultaccount\", \"account9\");\n"
    "user_pref(\"mail.account.account1.server\", \"server1\");\n"
    "user_pref(\"mail.server.server1.type\", \"none\");\n"
    "user_pref(\"mail.server.server1.hostname\", \"Local Folders\");\n";

// Returns the four column texts of each top-level row, in order.
std::vector<QStringList> Rows(QTreeWidget* t) {
    std::vector<QStringList> out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QStringList r;
        for (int c = 0; c < 4; ++c) r << t->topLevelItem(i)->text(c);
        out.push_back(r);
    }
    return out;
}

// Builds what the list should show by running the check on folder directly and turning each
// finding into the texts the window uses. The test thus follows the check's own order and wording.
std::vector<QStringList> Expected(const std::string& folder) {
    TListaProblemi lista;
    ControllaProfilo(folder, lista);
    std::vector<QStringList> out;
    for (const auto& p : lista)
        out.push_back({QString::fromStdString(TestoGravita(p.FGravita)), QString::fromStdString(p.FDove),
                       QString::fromStdString(p.FDescrizione),
                       QString::fromStdString(TestoCorreggibile(p.FCorreggibile))});
    return out;
}

}  // namespace

TEST_F(MainWindow, CheckListsTheFindingsWithTheirCounts) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    const std::string folder = home + ".thunderbird/Profiles/h.home/";
    const std::string before = ReadBytes(folder + "prefs.js");
    Button("btnControlla")->click();

    auto rows = Rows(Findings());
    // The rows are those of a direct check, in the same order, and at least three of them.
    ASSERT_EQ(rows, Expected(folder));
    ASSERT_GE(rows.size(), 3u);
    TListaProblemi lista;
    ControllaProfilo(folder, lista);
    auto c = ContaProblemi(lista);
    EXPECT_GT(c.Correggibili, 0);
    // The status line gives the counts of errors, warnings, info and repairable findings.
    EXPECT_EQ(w->TestoStato().toStdString(),
              std::to_string(c.Errori) + " errori, " + std::to_string(c.Avvisi) + " avvisi, " +
                  std::to_string(c.Informazioni) + " informazioni, " + std::to_string(c.Correggibili) +
                  " correggibili");
    EXPECT_EQ(rows.front()[0], "Errore");  // errors first
    EXPECT_EQ(rows.back()[0], "Info");
    EXPECT_TRUE(Button("btnCorreggi")->isEnabled());
    // The wait cursor is gone again after the check.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ReadBytes(folder + "prefs.js"), before);  // a check changes nothing

    // With findings shown, a language switch checks again in English and
    // leaves the profile list as it was.
    const QString item = Profiles()->itemText(1);
    UserPicks(Languages(), 1);
    rows = Rows(Findings());
    EXPECT_EQ(rows, Expected(folder));
    EXPECT_EQ(rows.front()[0], "Error");
    EXPECT_EQ(rows.back()[0], "Info");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const QStringList& r) { return r[3] == "yes"; }));
    EXPECT_EQ(Profiles()->itemText(1), item);
    // After the switch the counts are the same, written with the translated pattern.
    EXPECT_EQ(w->TestoStato().toStdString(), TraduciFormato("%d errori, %d avvisi, %d informazioni, %d correggibili",
                                                             c.Errori, c.Avvisi, c.Informazioni, c.Correggibili));
    EXPECT_NE(w->TestoStato().indexOf("errors"), -1);
}

TEST_F(MainWindow, CheckWithoutRepairableFindings) {
    Root(".thunderbird/", "[Profile0]\nName=gone\nPath=Profiles/g\n", {"Profiles/g"});
    StartItalian();
    // prefs.js is removed after the window starts, so the check finds only that it is missing.
    std::filesystem::remove(home + ".thunderbird/Profiles/g/prefs.js");
    // Repair is turned on beforehand to show that a check with nothing repairable turns it off.
    Button("btnCorreggi")->setEnabled(true);
    Button("btnControlla")->click();
    auto rows = Rows(Findings());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (QStringList{"Errore", "prefs.js", "File prefs.js mancante o illeggibile", "no"}));
    EXPECT_EQ(w->TestoStato(), "1 errori, 0 avvisi, 0 informazioni, 0 correggibili");
    EXPECT_FALSE(Button("btnCorreggi")->isEnabled());
}

TEST_F(MainWindow, UnreadablePrefsIsAFindingWithItsReason) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    Button("btnControlla")->click();
    ASSERT_TRUE(Button("btnCorreggi")->isEnabled());
    // Unreadable rather than missing: the finding adds, after a colon, a reason with the file's
    // full path, and no error report is filed.
    MakeUnreadable(home + ".thunderbird/Profiles/h.home/prefs.js");
    Button("btnControlla")->click();
    EXPECT_TRUE(reports.empty());
    const auto rows = Rows(Findings());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1], "prefs.js");
    EXPECT_TRUE(rows[0][2].startsWith("File prefs.js mancante o illeggibile: ")) << rows[0][2].toStdString();
    EXPECT_NE(rows[0][2].indexOf(QString::fromStdString(home + ".thunderbird/Profiles/h.home/prefs.js")), -1);
    EXPECT_EQ(w->TestoStato(), "1 errori, 0 avvisi, 0 informazioni, 0 correggibili");
    EXPECT_FALSE(Button("btnCorreggi")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindow, TheCountsGoWithTheProfileTheyBelongTo) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    struct Case {
        const char* name;
        std::function<void()> then;
        bool rowsStay;  // the rows of the last check stay shown
    };
    const std::vector<Case> cases = {
        {"another profile is chosen", [this] { UserPicks(Profiles(), 0); }, false},
        {"the check fails",
         [this] {
             // Replaces the check with one that throws. The destructor puts ControllaProfilo back
             // when the scope ends, whatever the click does.
             struct Failing {
                 Failing() {
                     ControlloProfilo = [](const std::string&, TListaProblemi&) {
                         throw std::runtime_error("check failed");
                     };
                 }
                 ~Failing() { ControlloProfilo = ControllaProfilo; }
             } failing;
             Button("btnControlla")->click();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserPicks(Profiles(), 1);
        Button("btnControlla")->click();
        const auto rows = Rows(Findings());
        ASSERT_FALSE(rows.empty());
        ASSERT_TRUE(w->TestoStato().endsWith("correggibili"));
        // Only the reports of the step under test are counted.
        reports.clear();
        c.then();
        EXPECT_EQ(w->TestoStato(), "");
        // In both cases the counts go. A failed check keeps the earlier rows and files one report;
        // a change of profile clears the rows and files none.
        EXPECT_EQ(Rows(Findings()), c.rowsStay ? rows : std::vector<QStringList>{});
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(reports.size(), c.rowsStay ? 1u : 0u);
    }
}

TEST_F(MainWindow, CheckWithoutSelectionDoesNothing) {
    StartItalian();
    EXPECT_FALSE(Button("btnControlla")->isEnabled());
    // Called directly, since the button is off; with no selection nothing changes.
    w->EseguiControllo();
    EXPECT_EQ(Findings()->topLevelItemCount(), 0);
    EXPECT_EQ(w->TestoStato(), "Nessun profilo trovato: usa \"Sfoglia\" per scegliere la cartella.");
}

TEST_F(MainWindow, ProfileHeldOpenByTheMailProgramIsAnError) {
    Root(".thunderbird/", "[Profile0]\nName=open\nPath=p\n", {"p"});
    StartItalian();
    WriteBytes(home + ".thunderbird/p/.parentlock", "");
    // A lock held on .parentlock means the profile is open in the mail program. The check puts
    // that first, as an error.
    HeldLock held(home + ".thunderbird/p/.parentlock");
    Button("btnControlla")->click();
    auto rows = Rows(Findings());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "Errore");
    EXPECT_EQ(rows[0][2], "Il profilo è aperto in Thunderbird: chiudilo prima di correggere");
}

namespace {

// A profile whose only repairable problem is an oversized search database.
struct RepairProfile {
    std::string folder;
    explicit RepairProfile(const std::string& home) {
        WriteBytes(home + ".thunderbird/profiles.ini", "[Profile0]\nName=big\nPath=big\n");
        folder = MakeProfileFolder(home + ".thunderbird/big", kFaultyPrefs);
        // 2^30 + 4096 = 1073745920 bytes, written sparse so it takes little disk space.
        WriteSparse(folder + "global-messages-db.sqlite", (std::int64_t{1} << 30) + 4096);
    }
};

}  // namespace

TEST_F(MainWindow, RepairAfterConfirmationBacksUpChecksAgainAndNamesTheBackup) {
    RepairProfile p(home);
    StartItalian();
    const std::string prefs = ReadBytes(p.folder + "prefs.js");
    Button("btnControlla")->click();
    ASSERT_TRUE(Button("btnCorreggi")->isEnabled());
    const int before = Findings()->topLevelItemCount();

    // No: nothing changes.
    answers = {false, true};
    // answers are taken in order: this question gets false, and the next click's question gets
    // true.
    Button("btnCorreggi")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].titolo, "Correggi");
    EXPECT_EQ(boxes[0].testo.rfind("Verranno fatte queste modifiche:\n\n• ", 0), 0u);
    EXPECT_TRUE(boxes[0].testo.ends_with("dentro il profilo.\nProcedere?"));
    EXPECT_FALSE(Exists(p.folder + "corvalent-backup"));
    EXPECT_EQ(Findings()->topLevelItemCount(), before);

    // Yes: backup, change log, a new check, the backup folder named.
    Button("btnCorreggi")->click();
    // There are three boxes: the declined question, the accepted one and the final message.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].tipo, tmInfo);
    const std::string prefix = "Correzioni applicate. Copia degli originali ed elenco delle modifiche in:\n";
    ASSERT_EQ(boxes[2].testo.rfind(prefix, 0), 0u);
    // The backup folder is whatever follows the fixed first line of the message.
    const std::string backup = boxes[2].testo.substr(prefix.size());
    EXPECT_EQ(backup.rfind(p.folder + "corvalent-backup/", 0), 0u);
    EXPECT_EQ(ReadBytes(backup + "/prefs.js"), prefs);
    EXPECT_TRUE(Exists(backup + "/global-messages-db.sqlite"));
    EXPECT_TRUE(Exists(backup + "/modifiche.txt"));
    // The database has left the profile; the lines above show that a copy sits in the backup.
    EXPECT_FALSE(Exists(p.folder + "global-messages-db.sqlite"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The new check no longer finds the oversized database.
    for (const auto& r : Rows(Findings())) EXPECT_NE(r[1], "global-messages-db.sqlite") << r[2].toStdString();
}

TEST_F(MainWindow, RepairRefusesAProfileInUse) {
    RepairProfile p(home);
    StartItalian();
    Button("btnControlla")->click();
    WriteBytes(p.folder + ".parentlock", "");
    HeldLock held(p.folder + ".parentlock");
    // The lock is taken after the check. Repair tests for it again and refuses with a warning,
    // making no backup.
    Button("btnCorreggi")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmAvviso);
    EXPECT_EQ(boxes[0].testo, "Thunderbird è aperto con questo profilo. Chiudilo e riprova.");
    EXPECT_FALSE(Exists(p.folder + "corvalent-backup"));
}

TEST_F(MainWindow, RepairWithNothingToApplyOnlyInforms) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    const std::string folder = home + ".thunderbird/Profiles/h.home/";
    auto before = TreeSnapshot(folder);
    // No check has run; repair is turned on by force to show that it plans first and finds nothing
    // to do.
    Button("btnCorreggi")->setEnabled(true);
    Button("btnCorreggi")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmInfo);
    EXPECT_EQ(boxes[0].testo.rfind("Non c'è niente da correggere automaticamente.", 0), 0u);
    EXPECT_EQ(TreeSnapshot(folder), before);
}

TEST_F(MainWindow, FailedRepairNamesTheReasonAndDoesNotCheckAgain) {
    RepairProfile p(home);
    StartItalian();
    Button("btnControlla")->click();
    const auto rows = Rows(Findings());
    // A file takes the backup folder's name, so the backup cannot be made.
    WriteBytes(p.folder + "corvalent-backup", "a file where the backup folder goes");
    Button("btnCorreggi")->click();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].tipo, tmErrore);
    EXPECT_EQ(boxes[1].testo.rfind("Correzione non completata:\n", 0), 0u);
    // No new check follows: the rows stay as they were and the database is still in place.
    EXPECT_EQ(Rows(Findings()), rows);
    EXPECT_TRUE(Exists(p.folder + "global-messages-db.sqlite"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

namespace {

struct Launch {
    std::string program;
    std::vector<std::string> args;
};

// Transfers as the transfer window would: the folder and root it passes back.
struct TransferFollowUp : MainWindow {
    std::vector<Launch> launches;
    std::string launchError;
    std::string returnedFolder, returnedRoot;
    int opened = 0;

    void SetUp() override {
        MainWindow::SetUp();
        // The transfer window is replaced. It counts its openings, sets the root and returns the
        // folder the test has prepared; an empty folder stands for no transfer.
        TAperturaDialoghi::Trasferimento = [this](const TListaProfili&, int, std::string& radice) {
            ++opened;
            radice = returnedRoot;
            return returnedFolder;
        };
        // Every program is found in /usr/bin and each launch is recorded. A non-empty launchError
        // makes the launch fail with that text.
        TServiziDesktop::TrovaEseguibile = [](const std::string& n) { return "/usr/bin/" + n; };
        TServiziDesktop::AvviaProgramma = [this](const std::string& p, const std::vector<std::string>& a,
                                                 std::string& e) {
            launches.push_back({p, a});
            e = launchError;
            return launchError.empty();
        };
    }
    void TearDown() override {
        // The real windows are put back before the base teardown.
        TAperturaDialoghi::Predefiniti();
        MainWindow::TearDown();
    }
    // A new profile registered in the Betterbird root, as a transfer leaves it.
    std::string NewBetterbirdProfile(const char* prefs = "user_pref(\"a\", 1);\n") {
        const std::string root = home + ".var/app/eu.betterbird.Betterbird/.thunderbird/";
        WriteBytes(root + "profiles.ini", "[Profile0]\nName=moved\nPath=moved\nDefault=1\n");
        MakeProfileFolder(root + "moved", prefs);
        returnedRoot = root;
        // The returned folder ends in "/"; the launch argument drops it.
        returnedFolder = root + "moved/";
        return root;
    }
};

}  // namespace

TEST_F(TransferFollowUp, BetterbirdProfileWithoutRepairableProblemsOffersToStartIt) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    NewBetterbirdProfile();
    answers = {true};
    Button("btnTrasferisci")->click();
    ASSERT_EQ(opened, 1);
    // The new profile appears after a rescan and is selected and checked.
    EXPECT_EQ(Profiles()->count(), 3);
    EXPECT_EQ(w->Profili()[static_cast<std::size_t>(Profiles()->currentIndex())].FPercorso, returnedFolder);
    EXPECT_EQ(w->TestoStato().right(14), "0 correggibili");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].titolo, "Conferma");
    EXPECT_EQ(boxes[0].testo, "Avviare Betterbird adesso?");
    ASSERT_EQ(launches.size(), 1u);
    // The command is flatpak run <app id> --profile <folder without its trailing "/">.
    EXPECT_EQ(launches[0].program, "/usr/bin/flatpak");
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"run", "eu.betterbird.Betterbird", "--profile",
                                                          returnedFolder.substr(0, returnedFolder.size() - 1)}));

    // No: nothing is started. A failed start names the system's reason.
    answers = {false};
    Button("btnTrasferisci")->click();
    EXPECT_EQ(launches.size(), 1u);
    answers = {true};
    launchError = "execv: No such file or directory";
    Button("btnTrasferisci")->click();
    EXPECT_EQ(boxes.back().tipo, tmErrore);
    EXPECT_EQ(boxes.back().testo, "Impossibile avviare Betterbird: execv: No such file or directory");
}

TEST_F(TransferFollowUp, WithoutFlatpakTheErrorSaysSo) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    NewBetterbirdProfile();
    // Without flatpak on PATH the question is still asked, then an error explains why nothing
    // starts, in each language.
    TServiziDesktop::TrovaEseguibile = [](const std::string&) { return std::string(); };
    for (TLingua l : {lnItaliano, lnInglese}) {
        ImpostaLingua(l);
        answers = {true};
        boxes.clear();
        Button("btnTrasferisci")->click();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[1].tipo, tmErrore);
        EXPECT_EQ(boxes[1].testo,
                  l == lnItaliano ? "Impossibile avviare Betterbird: flatpak non è installato (non si trova nel PATH)."
                                  : "Cannot start Betterbird: flatpak is not installed (it is not on the PATH).");
    }
    EXPECT_TRUE(launches.empty());
}

TEST_F(TransferFollowUp, BetterbirdProfileWithRepairableProblemsOnlyAdvises) {
    StartItalian();
    NewBetterbirdProfile(kFaultyPrefs);
    // The source is chosen by hand so that a profile is selected for the transfer.
    chosenFolder = MakeProfileFolder(home + "source");
    Button("btnSfoglia")->click();
    Button("btnTrasferisci")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmInfo);
    // With repairable problems there is only advice: no question, no launch, and repair left on.
    EXPECT_EQ(boxes[0].testo,
              "Il profilo ha problemi correggibili: premi Correggi, poi avvia Betterbird dal menu delle applicazioni.");
    EXPECT_TRUE(Button("btnCorreggi")->isEnabled());
    EXPECT_GT(Findings()->topLevelItemCount(), 0);
    EXPECT_TRUE(launches.empty());
}

TEST_F(TransferFollowUp, OtherRootsSelectAndCheckWithoutQuestion) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    // The next scan finds the copy as a third profile of the same root.
    WriteBytes(home + ".thunderbird/profiles.ini",
               std::string(kTwoProfiles) + "\n[Profile2]\nName=copy\nPath=Profiles/copy\n");
    MakeProfileFolder(home + ".thunderbird/Profiles/copy");
    returnedRoot = home + ".thunderbird/";
    returnedFolder = home + ".thunderbird/Profiles/copy/";
    Button("btnTrasferisci")->click();
    EXPECT_EQ(Profiles()->count(), 3);
    EXPECT_EQ(Profiles()->currentIndex(), 2);
    // A root other than the Flatpak one brings no question.
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(w->TestoStato().indexOf("correggibili"), -1);  // checked

    // A folder that the scan reaches under another text: a "Manuale" entry.
    std::filesystem::create_directory_symlink(home + ".thunderbird/Profiles", home + "linked");
    returnedFolder = home + "linked/copy/";
    Button("btnTrasferisci")->click();
    ExpectConsistent();
    EXPECT_EQ(Profiles()->count(), 4);
    EXPECT_EQ(Profiles()->currentIndex(), 3);
    EXPECT_EQ(w->Profili()[3].FOrigine, "Manuale");
    // Profiles are matched by the text of their path, so the copy reached through the link is not
    // taken for the listed one.
    EXPECT_EQ(w->Profili()[3].FPercorso, returnedFolder);
}

TEST_F(TransferFollowUp, ClosingTheWindowWithoutTransferChangesNothing) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    Button("btnControlla")->click();
    const auto rows = Rows(Findings());
    UserPicks(Profiles(), 1);
    Button("btnControlla")->click();
    // returnedFolder is empty, as when the window is closed without a transfer.
    Button("btnTrasferisci")->click();
    EXPECT_EQ(opened, 1);
    // Rows, selection and boxes stay as they were.
    EXPECT_EQ(Rows(Findings()), rows);
    EXPECT_EQ(Profiles()->currentIndex(), 1);
    EXPECT_TRUE(boxes.empty());
}

// ------------------------------------------------------------ Restore entry

namespace {

// The restore window replaced: what it passes back.
struct RestoreEntry : TransferFollowUp {
    int restores = 0;
    void SetUp() override {
        TransferFollowUp::SetUp();
        TAperturaDialoghi::Ripristino = [this](std::string& radice) {
            ++restores;
            radice = returnedRoot;
            return returnedFolder;
        };
    }
};

}  // namespace

TEST_F(RestoreEntry, ARestoredBetterbirdProfileIsSelectedCheckedAndOffered) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    NewBetterbirdProfile();
    answers = {true};
    Button("btnRipristina")->click();
    ASSERT_EQ(restores, 1);
    // The restore does not go through the transfer window.
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(Profiles()->count(), 3);
    EXPECT_EQ(w->Profili()[static_cast<std::size_t>(Profiles()->currentIndex())].FPercorso, returnedFolder);
    EXPECT_NE(w->TestoStato().indexOf("correggibili"), -1);  // checked
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].testo, "Avviare Betterbird adesso?");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"run", "eu.betterbird.Betterbird", "--profile",
                                                          returnedFolder.substr(0, returnedFolder.size() - 1)}));
}

TEST_F(RestoreEntry, ClosingTheRestoreWindowChangesNothingAndTheButtonNeedsNoProfile) {
    StartItalian();
    EXPECT_TRUE(Button("btnRipristina")->isEnabled());
    // An empty folder means nothing was restored, and the list stays empty.
    Button("btnRipristina")->click();
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(Profiles()->count(), 0);

    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    // A new window, so that its scan sees the roots written just now.
    w = std::make_unique<TFormMain>();
    UserPicks(Profiles(), 1);
    Button("btnControlla")->click();
    const auto rows = Rows(Findings());
    const QString status = w->TestoStato();
    // A profile held open does not keep the restore window shut.
    WriteBytes(home + ".thunderbird/Profiles/h.home/.parentlock", "");
    HeldLock held(home + ".thunderbird/Profiles/h.home/.parentlock");
    boxes.clear();
    Button("btnRipristina")->click();
    // The window opened even with the lock held, and nothing in the main window changed.
    EXPECT_EQ(restores, 2);
    EXPECT_EQ(Rows(Findings()), rows);
    EXPECT_EQ(w->TestoStato(), status);
    EXPECT_EQ(Profiles()->currentIndex(), 1);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

TEST_F(RestoreEntry, AnArchiveRestoredFromTheWindowIsFollowedUpLikeATransfer) {
    TAperturaDialoghi::Predefiniti();  // the real restore window
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    const std::string source = MakeProfileFolder(home + "old/abcd.moved");
    WriteBytes(source + "Mail/Local Folders/Inbox", "From a\n");
    TPianoTrasferimento plan;
    // Builds a real archive of a complete copy of the source profile.
    PreparaPiano(source, mtCompleto, plan);
    const std::string archive = home + "moved.zip";
    std::string error;
    ASSERT_TRUE(EsportaArchivio(plan, "moved", "0.4", archive, {}, error)) << error;
    // The file chooser returns that archive.
    TServiziDesktop::SceltaFileApri = [&](QWidget*, const std::string&, const std::string&, const std::string&) {
        return std::optional<std::string>(archive);
    };
    StartItalian();
    w->show();
    // In the window: the archive chosen, the restore into the first root
    // (Betterbird's) confirmed.
    bool driven = false;
    // Runs once the modal restore window shows: it picks the archive and starts. If the window
    // stays open it is hidden, so the modal loop cannot wait for ever.
    QTimer::singleShot(0, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() != "FormRipristina" || !t->isVisible()) continue;
            driven = true;
            t->findChild<QPushButton*>("btnSfogliaArchivio")->click();
            t->findChild<QPushButton*>("btnAvvia")->click();
            if (t->isVisible()) {
                ADD_FAILURE() << "the window stayed open";
                t->hide();
            }
        }
    });
    answers = {true, false};  // restore: yes; start Betterbird: no
    Button("btnRipristina")->click();
    ASSERT_TRUE(driven);
    const std::string root = home + ".var/app/eu.betterbird.Betterbird/.thunderbird/";
    ASSERT_EQ(boxes.size(), 3u) << (boxes.empty() ? "" : boxes.back().testo);
    // The first box is the extraction question, which names the target root.
    EXPECT_EQ(boxes[0].testo, "Estrarre 1 KB in un nuovo profilo in\n" + root + " ?");
    EXPECT_EQ(boxes[1].tipo, tmInfo);
    EXPECT_EQ(boxes[2].testo, "Avviare Betterbird adesso?");
    EXPECT_TRUE(launches.empty());
    // The restored folder keeps the source folder's name, abcd.moved.
    EXPECT_EQ(ReadBytes(root + "abcd.moved/Mail/Local Folders/Inbox"), "From a\n");
    ExpectConsistent();
    EXPECT_EQ(Profiles()->count(), 3);
    EXPECT_EQ(w->Profili()[static_cast<std::size_t>(Profiles()->currentIndex())].FPercorso, root + "abcd.moved/");
    EXPECT_NE(w->TestoStato().indexOf("correggibili"), -1);
    EXPECT_TRUE(reports.empty());
}

TEST(DesktopLauncher, StartsTheProgramFoundInPathWithItsArguments) {
    TempDir dir;
    const std::string out = dir / "args";
    // A script named flatpak writes each argument on its own line to a temporary file and then
    // renames it, so the file appears only when complete.
    WriteBytes(dir / "bin/flatpak", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out + ".tmp\"\n"
                                    "/bin/mv \"" + out + ".tmp\" \"" + out + "\"\n");
    ::chmod((dir / "bin/flatpak").c_str(), 0755);
    EnvGuard path("PATH", dir / "bin");
    // Restores the real desktop services, which search PATH.
    TServiziDesktop::Predefiniti();
    const std::string exe = TServiziDesktop::TrovaEseguibile("flatpak");
    EXPECT_EQ(exe, dir / "bin/flatpak");
    std::string error;
    ASSERT_TRUE(TServiziDesktop::AvviaProgramma(exe, {"run", "eu.betterbird.Betterbird", "--profile", "/h/My Profile"},
                                                error))
        << error;
    // The launch does not wait for the program, so the test polls up to 500 × 10 ms = 5 s for its
    // output.
    for (int i = 0; i < 500 && !Exists(out); ++i) QTest::qWait(10);
    // The path with a blank arrives as a single argument.
    EXPECT_EQ(ReadBytes(out), "run\neu.betterbird.Betterbird\n--profile\n/h/My Profile\n");

    // A program that is not on PATH cannot be started, and the error text is filled.
    EXPECT_FALSE(TServiziDesktop::AvviaProgramma(TServiziDesktop::TrovaEseguibile("no-such-program"), {}, error));
    EXPECT_FALSE(error.empty());
}

// ------------------------------------------------------------- The window

TEST_F(MainWindow, ClientAreaAndTabOrder) {
    StartItalian();
    EXPECT_EQ(w->size(), QSize(980, 560));  // the status bar included
    EXPECT_EQ(w->findChild<QWidget*>("stbStato")->height(), 21);
    // Tab walks the controls in the order they were designed with, then the
    // findings list.
    const char* const order[] = {"cbProfili",      "btnCerca", "btnSfoglia", "btnControlla", "btnCorreggi", "btnRipristina",
                                 "btnTrasferisci", "btnAiuto", "btnEsporta", "cbLingua",     "lvProblemi"};
    // Follows the focus chain from the combo and keeps only widgets that take Tab focus. The cap
    // of 40 stops the loop if the chain never comes back.
    QWidget* w0 = w->findChild<QWidget*>(order[0]);
    std::vector<std::string> seen;
    QWidget* c = w0;
    do {
        if (c->focusPolicy() & Qt::TabFocus) seen.push_back(c->objectName().toStdString());
        c = c->nextInFocusChain();
    } while (c != w0 && seen.size() < 40);
    EXPECT_EQ(seen, std::vector<std::string>(std::begin(order), std::end(order)));
}

TEST_F(MainWindow, FindingsShowTheirWholeDescription) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    Button("btnControlla")->click();
    QTreeWidget* lv = Findings();
    ASSERT_GT(lv->topLevelItemCount(), 0);
    auto widths = [&] {
        return std::vector<int>{lv->columnWidth(0), lv->columnWidth(1), lv->columnWidth(2), lv->columnWidth(3)};
    };
    auto used = [&] { return lv->columnWidth(0) + lv->columnWidth(1) + lv->columnWidth(2) + lv->columnWidth(3); };

    // The design widths; "Descrizione" fills the list without making it scroll
    // sideways, giving up at most the room of a vertical scroll bar.
    const int least = 520 - lv->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lv);
    const auto design = widths();
    EXPECT_EQ(design[0], 80);
    EXPECT_EQ(design[1], 260);
    EXPECT_EQ(design[3], 107);
    EXPECT_GE(design[2], least);
    // The four columns fill the viewport exactly.
    EXPECT_EQ(used(), lv->viewport()->width());

    // A wider window widens "Descrizione" alone.
    w->resize(1280, 560);
    QApplication::processEvents();
    // The 300 extra pixels of window all go to the description column.
    EXPECT_EQ(widths(), (std::vector<int>{80, 260, design[2] + 300, 107}));
    EXPECT_EQ(used(), lv->viewport()->width());
    // A narrower one never squeezes it below its design width: the list scrolls.
    w->resize(700, 560);
    QApplication::processEvents();
    // At 700 pixels wide the description column stays at least its design width, and the list
    // scrolls instead.
    EXPECT_EQ(widths(), (std::vector<int>{80, 260, least, 107}));

    // Every row carries its whole description as its tool tip, in every column,
    // a name from the profile never read as markup.
    TListaProblemi lista;
    ControllaProfilo(home + ".thunderbird/Profiles/h.home/", lista);
    ASSERT_EQ(lv->topLevelItemCount(), static_cast<int>(lista.size()));
    // Tool tips are read as markup, so turning each back into plain text must give the description
    // exactly.
    for (int i = 0; i < lv->topLevelItemCount(); ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(QTextDocumentFragment::fromHtml(lv->topLevelItem(i)->toolTip(j)).toPlainText().toStdString(),
                      lista[static_cast<std::size_t>(i)].FDescrizione);
    TListaProblemi una;
    // A description with tags and "&" must come back literally, so the window escapes it in the
    // tip.
    AggiungiProblema(una, gAvviso, "x", "<b>Cartella</b> & <i>altro</i>", false);
    w->MostraProblemi(una);
    EXPECT_EQ(QTextDocumentFragment::fromHtml(lv->topLevelItem(0)->toolTip(2)).toPlainText(),
              "<b>Cartella</b> & <i>altro</i>");
}

// ---------------------------------------------------------------- Export menu

namespace {

struct ExportCall {
    std::string folder, name, version;
};

// The export menu with the archive export window replaced: what it was
// opened with.
struct ExportMenu : MainWindow {
    std::vector<ExportCall> opened;
    std::vector<ExportCall> openedExternal;  // the export window for other programs
    void SetUp() override {
        MainWindow::SetUp();
        // Records each opening of the archive window, which here returns an empty string.
        TAperturaDialoghi::Esporta = [this](const std::string& c, const std::string& n, const std::string& v) {
            opened.push_back({c, n, v});
            return std::string();
        };
        TAperturaDialoghi::Esterno = [this](const std::string& c, const std::string& n) {
            openedExternal.push_back({c, n, ""});
        };
    }
    void TearDown() override {
        TAperturaDialoghi::Predefiniti();
        MainWindow::TearDown();
    }
    QAction* Item(const char* name) { return w->findChild<QAction*>(name); }
};

// The warning that both export items give for a profile in use.
const std::string kOpenForExport =
    "Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il risultato potrebbe essere "
    "incompleto.";

}  // namespace

TEST_F(ExportMenu, TwoItemsShownJustBelowTheButton) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    StartItalian();
    w->show();
    auto* menu = w->findChild<QMenu*>("FMenuEsporta");
    ASSERT_NE(menu, nullptr);
    // The menu belongs to the main window.
    EXPECT_EQ(menu->parent(), w.get());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0], Item("mnuArchivio"));
    EXPECT_EQ(menu->actions()[1], Item("mnuEsterno"));
    for (QAction* a : menu->actions()) {
        SCOPED_TRACE(a->objectName().toStdString());
        EXPECT_TRUE(a->isEnabled());
        EXPECT_FALSE(a->isChecked());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_FALSE(menu->isVisible());
    Button("btnEsporta")->click();
    ASSERT_TRUE(menu->isVisible());
    // Its top-left corner at the button's bottom-left one, moved left only as
    // far as the screen's edge asks.
    const QPoint corner = Button("btnEsporta")->mapToGlobal(QPoint(0, Button("btnEsporta")->height()));
    const QRect screen = w->screen()->availableGeometry();
    EXPECT_EQ(menu->y(), corner.y());
    EXPECT_EQ(menu->x(), std::min(corner.x(), screen.right() + 1 - menu->width()));
    menu->hide();
    EXPECT_TRUE(opened.empty() && boxes.empty() && reports.empty());
}

TEST_F(ExportMenu, ArchiveItemOpensTheExportWindowForTheSelectedProfile) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    Button("btnControlla")->click();
    const auto rows = Rows(Findings());
    const QString status = w->TestoStato();
    Item("mnuArchivio")->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].folder, home + ".thunderbird/Profiles/h.home/");
    EXPECT_EQ(opened[0].name, "home");
    // The program's version is passed on to the export window.
    EXPECT_EQ(opened[0].version, "0.4");
    // The export changes nothing in the main window.
    EXPECT_EQ(Rows(Findings()), rows);
    EXPECT_EQ(w->TestoStato(), status);
    EXPECT_EQ(Profiles()->currentIndex(), 1);

    // The window follows the current selection on each opening.
    UserPicks(Profiles(), 0);
    Item("mnuArchivio")->trigger();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].folder, home + ".thunderbird/Profiles/w.work/");
    EXPECT_EQ(opened[1].name, "work");

    // The other item does not open the archive window.
    Item("mnuEsterno")->trigger();
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(openedExternal.size(), 1u);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

TEST_F(ExportMenu, OtherProgramsItemOpensTheExportWindowForTheSelectedProfile) {
    Root(".thunderbird/", kTwoProfiles, {"Profiles/w.work", "Profiles/h.home"});
    WriteBytes(home + ".thunderbird/Profiles/h.home/prefs.js", kFaultyPrefs);
    StartItalian();
    Button("btnControlla")->click();
    const auto rows = Rows(Findings());
    const QString status = w->TestoStato();
    Item("mnuEsterno")->trigger();
    ASSERT_EQ(openedExternal.size(), 1u);
    EXPECT_EQ(openedExternal[0].folder, home + ".thunderbird/Profiles/h.home/");
    EXPECT_EQ(openedExternal[0].name, "home");
    // The export changes nothing in the main window.
    EXPECT_EQ(Rows(Findings()), rows);
    EXPECT_EQ(w->TestoStato(), status);
    EXPECT_EQ(Profiles()->currentIndex(), 1);

    UserPicks(Profiles(), 0);
    Item("mnuEsterno")->trigger();
    ASSERT_EQ(openedExternal.size(), 2u);
    EXPECT_EQ(openedExternal[1].folder, home + ".thunderbird/Profiles/w.work/");
    EXPECT_EQ(openedExternal[1].name, "work");
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

TEST_F(ExportMenu, AProfileHeldOpenIsRefusedByBothItems) {
    Root(".thunderbird/", "[Profile0]\nName=open\nPath=p\n", {"p"});
    StartItalian();
    WriteBytes(home + ".thunderbird/p/.parentlock", "");
    const auto before = TreeSnapshot(home + ".thunderbird/p/");
    // The lock makes the profile count as open for as long as held lives.
    HeldLock held(home + ".thunderbird/p/.parentlock");
    for (TLingua l : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(l == lnItaliano ? "Italian" : "English");
        // The language is switched through the combo, as a user would.
        UserPicks(Languages(), l == lnItaliano ? 0 : 1);
        for (const char* item : {"mnuArchivio", "mnuEsterno"}) {
            SCOPED_TRACE(item);
            boxes.clear();
            Item(item)->trigger();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].tipo, tmAvviso);
            EXPECT_EQ(boxes[0].testo, l == lnItaliano ? kOpenForExport
                                                      : "The profile is open in Thunderbird: close it before "
                                                        "exporting it, otherwise the result may be incomplete.");
        }
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(openedExternal.empty());
    // The refusal leaves the profile's files unchanged.
    EXPECT_EQ(TreeSnapshot(home + ".thunderbird/p/"), before);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ExportMenu, WithoutASelectedProfileNothingOpens) {
    StartItalian();
    const TProfilo stale;
    const TProfilo* profile = &stale;
    // ProfiloPerEsportare reports false and sets the given pointer to null when nothing is
    // selected.
    EXPECT_FALSE(w->ProfiloPerEsportare(profile));
    EXPECT_EQ(profile, nullptr);
    // With no selection, both handlers open nothing and show nothing.
    w->mnuArchivioClick();
    w->mnuEsternoClick();
    EXPECT_TRUE(opened.empty() && openedExternal.empty() && boxes.empty() && reports.empty());
}

// From the main window with the real export window: an archive is written,
// cancelled half-way (no temporary file, the earlier file untouched) and
// written again.
TEST_F(MainWindow, AnArchiveIsWrittenCancelledHalfWayAndWrittenAgain) {
    // Every progress call shown, so that the timer below runs during the job.
    FakeStopwatch everyCall(1000000, IntervalloAvanzamento);
    // A fixed clock makes the proposed archive name predictable.
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};
    Root(".thunderbird/", "[Profile0]\nName=main\nPath=Profiles/abcd.main\nDefault=1\n", {"Profiles/abcd.main"});
    const std::string profile = home + ".thunderbird/Profiles/abcd.main/";
    WriteBytes(profile + "Mail/Local Folders/Inbox", "From a\n\nhello\n");
    // 192 × 2^20 bytes, written sparse: big enough that the export is still running when the timer
    // presses Close.
    constexpr std::int64_t kLarge = std::int64_t{192} << 20;
    WriteSparse(profile + "Mail/Local Folders/Archives", kLarge);
    const std::string dest = home + "Corvalent-main-completo-20260305.zip";
    // An earlier file under that name must survive the cancelled export untouched.
    WriteBytes(dest, "an earlier archive");
    const auto profileBefore = TreeSnapshot(profile);
    StartItalian();

    auto exportWindow = [] {
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->objectName() == "FormEsporta" && t->isVisible()) return t;
        return static_cast<QWidget*>(nullptr);
    };
    auto pickComplete = [](QWidget* f) {
        f->findChild<TRadioGroup*>("rgModo")->findChildren<QRadioButton*>().at(1)->click();
    };
    auto closeIfOpen = [](QWidget* f) {
        if (f->isVisible()) {  // never leave the modal loop waiting
            ADD_FAILURE() << "the window stayed open";
            f->hide();
        }
    };

    // Written, then cancelled half-way, then closed.
    int cancelledAt = -1;
    std::string lineAfterCancel;
    bool tmpAfterCancel = true;
    // Runs inside the export window's modal loop.
    QTimer::singleShot(0, [&] {
        QWidget* f = exportWindow();
        ASSERT_NE(f, nullptr);
        pickComplete(f);
        EXPECT_EQ(f->findChild<QLineEdit*>("edFile")->text().toStdString(), dest);
        auto* bar = f->findChild<QProgressBar*>("pbAvanz");
        QTimer halfWay;
        // A zero-interval timer runs between progress updates. The first time the bar lies
        // strictly between 0 and 1000, it presses Close during the export and records the value.
        QObject::connect(&halfWay, &QTimer::timeout, [&] {
            if (cancelledAt >= 0 || bar->value() <= 0 || bar->value() >= 1000) return;
            cancelledAt = bar->value();
            f->findChild<QPushButton*>("btnChiudi")->click();
        });
        halfWay.start(0);
        f->findChild<QPushButton*>("btnAvvia")->click();
        halfWay.stop();
        lineAfterCancel = f->findChild<QLabel*>("lblAvanz")->text().toStdString();
        // No temporary file may remain in the destination folder.
        tmpAfterCancel = !TemporaryFiles(std::filesystem::path(dest).parent_path().string()).empty();
        f->findChild<QPushButton*>("btnChiudi")->click();
        closeIfOpen(f);
    });
    w->findChild<QAction*>("mnuArchivio")->trigger();
    EXPECT_GT(cancelledAt, 0) << "the export ended before it could be stopped";
    EXPECT_EQ(lineAfterCancel, "Esportazione annullata.");
    EXPECT_FALSE(tmpAfterCancel);
    EXPECT_EQ(ReadBytes(dest), "an earlier archive");
    ASSERT_EQ(boxes.size(), 1u);  // the question, and no box for the cancel
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].testo, "Il file esiste già: sostituirlo?\n" + dest);

    // Written again: the archive takes the earlier file's place.
    QTimer::singleShot(0, [&] {
        QWidget* f = exportWindow();
        ASSERT_NE(f, nullptr);
        pickComplete(f);
        f->findChild<QPushButton*>("btnAvvia")->click();
        closeIfOpen(f);
    });
    w->findChild<QAction*>("mnuArchivio")->trigger();
    // Boxes 1 and 2 are the replace question again and the final message.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].tipo, tmInfo);
    EXPECT_EQ(boxes[2].testo.rfind("Archivio creato:\n" + dest + "\n\n", 0), 0u);
    EXPECT_EQ(TemporaryFiles(std::filesystem::path(dest).parent_path().string()), std::vector<std::string>{});
    TLettoreZip reader(dest);
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const TVoceZip& e : reader.Esamina()) entries.push_back({e.Nome, e.Dimensione});
    ASSERT_FALSE(entries.empty());
    // The archive opens with corvalent.ini as its first entry.
    EXPECT_EQ(entries[0].first, "corvalent.ini");
    // The sparse file is stored at its full size. Inbox is 6 + 1 + 1 + 5 + 1 = 14 bytes.
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::make_pair(std::string("Mail/Local Folders/Archives"), static_cast<std::uint64_t>(kLarge))),
              entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::make_pair(std::string("Mail/Local Folders/Inbox"), std::uint64_t{14})),
              entries.end());
    EXPECT_EQ(TreeSnapshot(profile), profileBefore);
    EXPECT_TRUE(reports.empty());
}

// From the main window with the real export window: the selected profile is
// exported into the home folder, and the folder opened on Yes.
TEST_F(MainWindow, TheExportForOtherProgramsIsMadeFromTheMenu) {
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};
    Root(".thunderbird/", "[Profile0]\nName=main\nPath=Profiles/abcd.main\nDefault=1\n", {"Profiles/abcd.main"});
    const std::string profile = home + ".thunderbird/Profiles/abcd.main/";
    WriteBytes(profile + "Mail/Local Folders/Inbox", "From - Sat Jan  1 00:00:00 2000\nSubject: a\n\nhello\n");
    const auto profileBefore = TreeSnapshot(profile);
    StartItalian();
    bool seen = false;
    // Runs in the modal loop of the export window for other programs. It checks the proposed
    // source and destination, then starts the export.
    QTimer::singleShot(0, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            if (t->objectName() != "FormEsterno" || !t->isVisible()) continue;
            seen = true;
            EXPECT_EQ(t->findChild<QLabel*>("lblOrigine")->text().toStdString(), "Profilo da esportare: " + profile);
            EXPECT_EQ(t->findChild<QLineEdit*>("edDest")->text().toStdString(), home);
            t->findChild<QPushButton*>("btnAvvia")->click();
            if (t->isVisible()) {  // never leave the modal loop waiting
                ADD_FAILURE() << "the window stayed open";
                t->hide();
            }
        }
    });
    w->findChild<QAction*>("mnuEsterno")->trigger();
    ASSERT_TRUE(seen);
    // The output folder is named after the profile and the fixed day.
    const std::string folder = home + "Corvalent-esportazione-main-20260305/";
    ASSERT_EQ(boxes.size(), 1u);  // the summary, answered Yes
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].testo.rfind("Esportazione creata in:\n" + folder + "\n\nPosta: 1 cartelle, 1 messaggi", 0), 0u)
        << boxes[0].testo;
    EXPECT_EQ(urls, std::vector<std::string>{"file://" + folder});
    // The Inbox is copied unchanged as an .mbox file under Posta.
    EXPECT_EQ(ReadBytes(folder + "Posta/Local Folders/Inbox.mbox"),
              "From - Sat Jan  1 00:00:00 2000\nSubject: a\n\nhello\n");
    EXPECT_TRUE(Exists(folder + "LEGGIMI.txt"));
    EXPECT_EQ(TreeSnapshot(profile), profileBefore);
    EXPECT_TRUE(reports.empty());
}
