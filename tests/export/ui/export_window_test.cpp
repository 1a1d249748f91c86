/*
 * Drives the export window (TFormEsterno, through a probe) and checks what it shows, what it hands
 * to its run, how it reports progress, how it handles cancel, failure and the final summary, and
 * what it leaves on disk. The ExportWindow fixture builds a small profile under a fake home. Open
 * creates a fresh window, and FakeRun then swaps its run for a recording stub; tests that never
 * call FakeRun exercise the real run writing into out/. Message boxes, opened URLs, folder dialogs
 * and uncaught errors are recorded in boxes, urls, folderDialogs and reports, and answered from
 * answers, urlOpens and chosenFolder. Most tests end by requiring reports to be empty.
 */
#include "export/ui/export_window.h"

#include "export/abook_fixtures.h"
#include "export/export_run.h"
#include "export/mail_fixtures.h"
#include "export/mail_store.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/radio_group.h"
#include "language/ui/window_translation.h"
#include "profiles/prefs.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/profile_fixture.h"
#include "support/test_support.h"
#include "support/window_fixture.h"

#include <QApplication>
#include <QCheckBox>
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
#include <stdexcept>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using Probe = JobWindowProbe<TFormEsterno>;

// What a stand-in run was given.
struct RunCall {
    // The first three arguments FEsegui received, in its order: the profile path, the profile name
    // and the destination folder as typed.
    std::string profile, name, destination;
    // The options exactly as the run received them, so the test sees what the window built, not
    // what its controls show later.
    TOpzioniEsterno options;
};

// Only these four fields are compared, so the check at the options test ignores any other field of
// TOpzioniEsterno; a field the window starts setting must be added here to be checked.
bool operator==(const TOpzioniEsterno& a, const TOpzioniEsterno& b) {
    return a.IncludiPosta == b.IncludiPosta && a.FormatoPosta == b.FormatoPosta &&
           a.IncludiRubriche == b.IncludiRubriche && a.IncludiAccount == b.IncludiAccount;
}

// Every input but Esporta stays usable while an export runs.
const char* const kFreeInputs[] = {"chkPosta", "rgFormato", "chkRubriche", "chkAccount", "edDest", "btnSfogliaDest"};

// Writes a prefs.js line whose value always passes through QuoteJs, so every preference here is
// stored as a quoted string, including the signature with its newline.
std::string Pref(const std::string& key, const std::string& value) {
    return "user_pref(\"" + key + "\", " + QuoteJs(value) + ");\n";
}

// The Italian estimate when mail is chosen. The "1 KB" comes from the three small messages of
// MakeProfile only: the 300-byte .msf files are not measured (see the opening test).
const std::string kMailEstimate =
    "Posta da leggere: 1 KB. Con il formato \"entrambi\" serve circa il doppio di spazio libero. I messaggi "
    "cancellati ma non compattati vengono scartati.";
// Shown whenever mail is unchecked, whatever the address book and account boxes say.
const std::string kSmallEstimate = "Rubriche e impostazioni degli account occupano pochissimo spazio.";
// The refusal the real run gives when the profile's lock is held; it reaches the user wrapped in
// the error box.
const std::string kInUse =
    "Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il risultato potrebbe essere "
    "incompleto.";

// Each test gets a fresh fake home with a profile at .thunderbird/Profiles/abcd.main/ and an empty
// out/ folder beside it; w, the window under test, belongs to the base fixture.
struct ExportWindow : WindowFixture<Probe> {
    FakeHome fake;
    // home ends in "/", since profile and out are built by plain concatenation.
    std::string home = fake.home();
    std::string profile = home + ".thunderbird/Profiles/abcd.main/";
    std::string out = home + "out/";
    // The fixed local time makes the date part of the export folder's name the same on every run,
    // which ExportFolder spells out.
    FixedClock clock{{LocalTime(2026, 3, 5, 14, 7, 9)}};

    // The base SetUp runs first, so the fake home exists before the profile and out/ are made
    // inside it.
    void SetUp() override {
        WindowFixture::SetUp();
        MakeProfile(profile);
        MakeDir(out);
    }

    // An IMAP account with two messages in its INBOX (one marked deleted),
    // the local folders with one, an address book of two contacts, an
    // identity with a signature.
    static void MakeProfile(const std::string& folder) {
        // Two accounts: account1 is an IMAP server named "Lavoro" with an identity, and account2
        // holds the local folders. Their mail becomes Posta/Lavoro and Posta/Cartelle locali in a
        // real Italian export.
        MakeProfileFolder(folder, Pref("mail.accountmanager.accounts", "account1,account2") +
                                      Pref("mail.account.account1.server", "server1") +
                                      Pref("mail.account.account1.identities", "id1") +
                                      Pref("mail.account.account2.server", "server2") +
                                      Pref("mail.server.server1.type", "imap") +
                                      Pref("mail.server.server1.hostname", "imap.a.test") +
                                      Pref("mail.server.server1.userName", "alice") +
                                      Pref("mail.server.server1.name", "Lavoro") +
                                      Pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.a.test") +
                                      Pref("mail.server.server2.type", "none") +
                                      Pref("mail.server.server2.hostname", "Local Folders") +
                                      Pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders") +
                                      Pref("mail.identity.id1.useremail", "alice@a.test") +
                                      Pref("mail.identity.id1.fullName", "Alice") +
                                      Pref("mail.identity.id1.htmlSigText", "-- \nAlice"));
        // The second argument marks "Due" deleted, so a real export writes only "Uno" from this
        // INBOX and counts one deleted message discarded.
        WriteBytes(folder + "ImapMail/imap.a.test/INBOX", Messaggio("Uno") + Messaggio("Due", true));
        // Index files beside the mailboxes; they are neither counted in the estimate nor exported
        // as mail.
        WriteBytes(folder + "ImapMail/imap.a.test/INBOX.msf", std::string(300, 'm'));
        WriteBytes(folder + "Mail/Local Folders/Inbox", Messaggio("Tre"));
        WriteBytes(folder + "Mail/Local Folders/Inbox.msf", std::string(300, 'n'));
        // One address book with two cards, which the real run reports as "Rubriche: 1, con 2
        // contatti".
        MakeAbook(folder + "abook.sqlite",
                  Card("1", {{"DisplayName", "Bruno Rossi"}, {"PrimaryEmail", "bruno@b.test"}}) +
                      Card("2", {{"DisplayName", "Carla Verdi"}, {"PrimaryEmail", "carla@c.test"}}));
    }

    // Replaces any earlier window, so a loop that calls Open starts from the defaults each time.
    // TraduciForm runs before Prepara so the texts follow the language set at that moment, and
    // Prepara measures the mail once.
    void Open(const std::string& name = "main") {
        w = std::make_unique<Probe>();
        TraduciForm(w.get());
        w->Prepara(profile, name);
        w->show();
    }
    // Looks a control up by object name in the window under test.
    QCheckBox* Check(const char* name) { return C<QCheckBox>(name); }
    TRadioGroup* Formats() { return C<TRadioGroup>("rgFormato"); }
    std::string Dest() { return EditText("edDest"); }
    void Type(const std::string& path) { TypeInto("edDest", path); }
    // Clicks the i-th radio button of rgFormato in child order; the choices test maps 0, 1 and 2
    // to fpMbox, fpEml and fpEntrambi.
    void PickFormat(int i) { Formats()->findChildren<QRadioButton*>().at(i)->click(); }
    // One flag per name in kFreeInputs, in that order, so a six-true vector means every free input
    // is enabled.
    std::vector<bool> FreeInputsEnabled() { return Enabled(kFreeInputs); }
    // The Italian export folder name for the profile "main", with a trailing slash; English runs
    // use another prefix, as the mailbox-without-messages test shows.
    std::string ExportFolder(const std::string& in) { return in + "Corvalent-esportazione-main-20260305/"; }
    // A stand-in for the run that records its calls and answers as told.
    std::vector<RunCall> calls;
    // Must follow Open, because Open makes a new window whose FEsegui is the real run. Each call
    // is appended to calls, which is not cleared here, and then handed to answer. Returning true
    // means success with folder and result filled; false means failure, with error filled.
    void FakeRun(std::function<bool(const TAvanzamento&, std::string& folder, TRisultatoEsterno&, std::string& error)>
                     answer) {
        w->FEsegui = [this, answer](const std::string& p, const std::string& n, const std::string& d,
                                    TOpzioniEsterno o, std::string& folder, const TAvanzamento& progress,
                                    TRisultatoEsterno& result, std::string& error) {
            calls.push_back({p, n, d, o});
            return answer(progress, folder, result, error);
        };
    }
};

// ------------------------------------------------------ Opening and estimate

TEST_F(ExportWindow, OpensWithTheMailMeasuredOnceAndItsEstimate) {
    // Opens on the default profile "main", whose mail is measured during Prepara.
    Open();
    EXPECT_EQ(w->windowTitle(), "Esporta per altri programmi");
    EXPECT_EQ(Text("lblOrigine"), "Profilo da esportare: " + profile);
    EXPECT_EQ(Dest(), home);
    EXPECT_TRUE(Check("chkPosta")->isChecked() && Check("chkRubriche")->isChecked() &&
                Check("chkAccount")->isChecked());
    EXPECT_EQ(Formats()->itemIndex(), 0);
    EXPECT_TRUE(Formats()->isEnabled());
    // The estimate equals DimensioneProfilo for the same folder and, spelled out, the byte sum of
    // the three mbox messages; the two 300-byte .msf files add nothing.
    EXPECT_EQ(w->DimensioneStimata(), DimensioneProfilo(profile));
    EXPECT_EQ(w->DimensioneStimata(), static_cast<std::int64_t>((Messaggio("Uno") + Messaggio("Due", true)).size() +
                                                                Messaggio("Tre").size()));
    EXPECT_EQ(Text("lblStima"), kMailEstimate);
    // Measuring runs under a busy cursor, which must be restored before Prepara returns.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the busy cursor is gone
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    EXPECT_EQ(Text("lblAvanz"), "");
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->value(), 0);

    // Mail added later does not change the estimate: it was measured at
    // opening, once.
    WriteBytes(profile + "Mail/Local Folders/Nuova", std::string(5 << 20, 'x'));
    // Unchecking mail disables the format group and switches the estimate text; it does not
    // measure again, so the new 5 MB file never shows.
    Check("chkPosta")->click();
    EXPECT_FALSE(Formats()->isEnabled());
    EXPECT_EQ(Text("lblStima"), kSmallEstimate);
    // The other two choices change no estimate.
    Check("chkRubriche")->click();
    Check("chkAccount")->click();
    EXPECT_EQ(Text("lblStima"), kSmallEstimate);
    Check("chkPosta")->click();
    EXPECT_TRUE(Formats()->isEnabled());
    EXPECT_EQ(Text("lblStima"), kMailEstimate);
    // The format keeps its choice while the group is off.
    PickFormat(2);
    Check("chkPosta")->click();
    Check("chkPosta")->click();
    EXPECT_EQ(Formats()->itemIndex(), 2);
    // Neither measuring nor toggling raises a box or an error report.
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// An empty profile and a folder that does not exist both measure zero without any box.
TEST_F(ExportWindow, AProfileWithoutMailAndAMissingFolderMeasureNothing) {
    const std::string empty = home + "empty/";
    MakeProfileFolder(empty);
    for (const std::string& folder : {empty, home + "missing/"}) {
        SCOPED_TRACE(folder);
        w = std::make_unique<Probe>();
        TraduciForm(w.get());
        // The path is passed without its final slash; the label then shows it with the slash
        // added, so the window normalises the path.
        w->Prepara(folder.substr(0, folder.size() - 1), "x");  // the "/" is added
        EXPECT_EQ(Text("lblOrigine"), "Profilo da esportare: " + folder);
        // Zero bytes still read as "0 KB" in the mail estimate.
        EXPECT_EQ(w->DimensioneStimata(), 0);
        EXPECT_EQ(Text("lblStima"),
                  "Posta da leggere: 0 KB. Con il formato \"entrambi\" serve circa il doppio di spazio libero. I "
                  "messaggi cancellati ma non compattati vengono scartati.");
    }
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// The language is set before Open, so TraduciForm and Prepara build the English texts.
TEST_F(ExportWindow, EnglishTexts) {
    ImpostaLingua(lnInglese);
    Open();
    EXPECT_EQ(w->windowTitle(), "Export for other programs");
    EXPECT_EQ(Text("lblOrigine"), "Profile to export: " + profile);
    EXPECT_EQ(Check("chkPosta")->text(), "Mail");
    EXPECT_EQ(Formats()->title(), "Mail format");
    EXPECT_EQ(Formats()->items(),
              (QStringList{"mbox, one file per folder (Apple Mail, Evolution, KMail, Claws Mail)",
                           "eml, one file per message (Outlook by dragging, almost every program)", "Both"}));
    EXPECT_EQ(Check("chkRubriche")->text(),
              "Address books: vCard (.vcf) and CSV for Outlook, Google Contacts, Apple Contacts, phones");
    EXPECT_EQ(Check("chkAccount")->text(),
              "Account settings: servers, ports and security (no passwords) and signatures");
    EXPECT_EQ(Text("lblDest"), "Folder in which to create the export:");
    EXPECT_EQ(Button("btnSfogliaDest")->text(), "Browse...");
    EXPECT_EQ(Button("btnAvvia")->text(), "Export");
    EXPECT_EQ(Button("btnChiudi")->text(), "Close");
    EXPECT_EQ(Text("lblStima"),
              "Mail to read: 1 KB. The \"both\" format needs about twice as much free space. Messages deleted but "
              "not compacted are discarded.");
    // The English small estimate, shown once mail is unchecked.
    Check("chkPosta")->click();
    EXPECT_EQ(Text("lblStima"), "Address books and account settings take up very little space.");
}

// ---------------------------------------------------------- Choices and run

TEST_F(ExportWindow, TheChoicesReachTheRunAndTheSummaryFollowsThem) {
    // One row per combination: the three boxes, the format index, the options the run must receive
    // and the summary lines expected for the chosen parts.
    struct Case {
        bool mail;
        int format;
        bool books, accounts;
        TOpzioniEsterno options;
        std::string lines;  // the summary's lines between the folder and the question
    };
    // The stub returns {4, 17, 3, 9, 2, 5, ""}. Read against these lines, that is 4 folders, 17
    // messages, 3 deleted, 9 contacts, 2 address books, 5 accounts and no warnings.
    const std::string mail = "\nPosta: 4 cartelle, 17 messaggi (3 cancellati scartati)";
    const std::string books = "\nRubriche: 2, con 9 contatti";
    const std::string accounts = "\nAccount: 5";
    // With mail unchecked the run still receives the chosen format (fpEntrambi, then fpMbox); only
    // the summary drops the mail line.
    const Case cases[] = {
        {true, 0, true, true, {true, fpMbox, true, true}, mail + books + accounts},
        {true, 1, true, true, {true, fpEml, true, true}, mail + books + accounts},
        {true, 2, false, false, {true, fpEntrambi, false, false}, mail},
        {false, 2, true, false, {false, fpEntrambi, true, false}, books},
        {false, 0, false, true, {false, fpMbox, false, true}, accounts},
        {true, 1, false, true, {true, fpEml, false, true}, mail + accounts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Open, and then FakeRun, on every row, so each row starts from the defaults (all checked,
        // format 0) with a stub attached to its own window.
        Open();
        calls.clear();
        boxes.clear();
        FakeRun([&](const TAvanzamento&, std::string& folder, TRisultatoEsterno& r, std::string&) {
            folder = out + "E/";
            r = {4, 17, 3, 9, 2, 5, ""};
            return true;
        });
        PickFormat(c.format);
        if (!c.mail) Check("chkPosta")->click();
        if (!c.books) Check("chkRubriche")->click();
        if (!c.accounts) Check("chkAccount")->click();
        Type(out);
        // The summary's question is answered No, so no folder is opened.
        answers = {false};
        Button("btnAvvia")->click();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].profile, profile);
        EXPECT_EQ(calls[0].name, "main");
        EXPECT_EQ(calls[0].destination, out);
        EXPECT_TRUE(calls[0].options == c.options);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].titolo, "Corvalent");
        // Layout: the folder line, then the lines for the chosen parts (each starting with a
        // newline, so a blank line follows the folder), then a blank line and the question.
        EXPECT_EQ(boxes[0].testo, "Esportazione creata in:\n" + out + "E/\n" + c.lines +
                                      "\n\nNella cartella c'è LEGGIMI.txt con le istruzioni per importare in "
                                      "Outlook, Apple Mail, Gmail e altri. Aprire la cartella?");
        // A successful export closes the window as accepted, whatever the answer to the question.
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->result(), QDialog::Accepted);
    }
    EXPECT_TRUE(urls.empty());  // every answer was No
    EXPECT_TRUE(reports.empty());
}

// Every case must be stopped by the window before the run is called, which the empty calls at the
// end proves.
TEST_F(ExportWindow, NothingChosenOrNoDestinationFolderStartsNothing) {
    Open();
    FakeRun([](const TAvanzamento&, std::string&, TRisultatoEsterno&, std::string&) { return true; });
    // A plain file, so that a path naming a file is refused like a missing folder.
    WriteBytes(out + "a-file", "x");
    struct Case {
        const char* what;
        bool mail, books, accounts;
        std::string dest;
        std::string warning;
    };
    const std::string none = "Scegli almeno una cosa da esportare.";
    const std::string missing = "La cartella di destinazione non esiste.";
    // Nothing chosen is checked before the folder: the second row has no folder and still gets the
    // "choose something" warning. An empty path counts as a missing folder.
    const Case cases[] = {
        {"nothing chosen", false, false, false, out, none},
        {"nothing chosen and no folder", false, false, false, out + "missing", none},
        {"a folder that does not exist", true, true, true, out + "missing", missing},
        {"a file", true, false, false, out + "a-file", missing},
        {"empty", false, true, false, "", missing},
    };
    // A snapshot of the whole home, to prove the refusals create nothing anywhere.
    const auto before = TreeSnapshot(home);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        Check("chkPosta")->setChecked(c.mail);
        Check("chkRubriche")->setChecked(c.books);
        Check("chkAccount")->setChecked(c.accounts);
        Type(c.dest);
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmAvviso);
        EXPECT_EQ(boxes[0].testo, c.warning);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Text("lblAvanz"), "");
        // The typed destination is left as the user typed it.
        EXPECT_EQ(Dest(), c.dest);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(TreeSnapshot(home), before);
    EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------------------- Progress

TEST_F(ExportWindow, ProgressLineShowsTheSizesAndTheFileName) {
    // Avanzamento is called directly, as the run would call its progress handler.
    Open();
    auto* bar = C<QProgressBar>("pbAvanz");
    struct Case {
        std::string file;
        std::int64_t done, total;
        // The bar position is done * 1000 / total, rounded half to even: 3 of 2000 gives 1.5, so
        // 2; 5 of 2000 gives 2.5, so 2; 1572864 of 3145728 gives 500. Reading past the total stops
        // at the bar's maximum of 1000, and a total of 0 leaves the bar untouched.
        int position;  // -1: the bar stays where it was (123)
        std::string line;
    };
    const Case cases[] = {
        {"/p/ImapMail/imap.a.test/INBOX", 0, 3000, 0, "0 KB di 3 KB  —  INBOX"},
        {"/p/Mail/Local Folders/Inbox", 3, 2000, 2, "1 KB di 2 KB  —  Inbox"},  // 1.5 goes to the even 2
        {"/p/Mail/Local Folders/Inbox", 5, 2000, 2, "1 KB di 2 KB  —  Inbox"},  // 2.5 too
        {"/p/Mail/x/cur/17:2,S", 1572864, 3145728, 500, "2 MB di 3 MB  —  17:2,S"},
        // Mail read beyond the measure (a mailbox that grew meanwhile).
        {"Inbox", 1500, 1000, 1000, "2 KB di 1 KB  —  Inbox"},
        {"", 0, 0, -1, "0 KB di 0 KB  —  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bar->setValue(123);
        // Starts true to prove the handler overwrites the flag with the window's own one, which is
        // down because nothing was cancelled.
        bool cancel = true;  // whatever the run passes in, the window's flag answers
        w->Avanzamento(c.file, c.done, c.total, cancel);
        EXPECT_EQ(bar->value(), c.position < 0 ? 123 : c.position);
        // Only the last path component is shown after the sizes; an empty name leaves the part
        // after the dash empty.
        EXPECT_EQ(Text("lblAvanz"), c.line);
        EXPECT_FALSE(cancel);
    }
    // The language is read at each progress call, so the line switches to English without
    // reopening the window.
    ImpostaLingua(lnInglese);
    bool cancel = false;
    w->Avanzamento("/p/Mail/Local Folders/Inbox", 2048, 4096, cancel);
    EXPECT_EQ(Text("lblAvanz"), "2 KB of 4 KB  —  Inbox");
}

// A run that reports progress, during which the user clicks Cancel (or
// closes the window, or presses Escape): the run is told, the window stays
// open, no box follows, and Esporta works again.
TEST_F(ExportWindow, CancelReachesTheRunThroughItsProgressHandler) {
    Open();
    Type(out);
    // The three ways a user can stop a run, tried in turn on the same window.
    const char* const ways[] = {"Cancel", "close request", "Escape"};
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(ways[way]);
        boxes.clear();
        bool busy = false, visible = false, toldAtOnce = false;
        QString close;
        std::vector<bool> inputs;
        bool avvia = true;
        // The stub reports progress once to inspect the busy window, then stops it the chosen way,
        // then reports progress again so the raised flag comes back through cancel.
        FakeRun([&, way](const TAvanzamento& progress, std::string&, TRisultatoEsterno&, std::string& error) {
            bool cancel = false;
            progress("/p/Mail/Local Folders/Inbox", 500, 1000, cancel);
            // Taken mid-run: busy, Close renamed to "Annulla", the six free inputs enabled and
            // Esporta disabled.
            busy = w->Occupato();
            close = Button("btnChiudi")->text();
            inputs = FreeInputsEnabled();
            avvia = Button("btnAvvia")->isEnabled();
            // The user stops it.
            if (way == 0) Button("btnChiudi")->click();
            if (way == 1) w->close();
            if (way == 2) QTest::keyClick(w.get(), Qt::Key_Escape);
            // Close and Escape during a run must cancel it, not hide the window.
            visible = w->isVisible();
            // The flag reaches the run at its next progress call.
            progress("/p/Mail/Local Folders/Inbox", 600, 1000, cancel);
            toldAtOnce = cancel;
            // The failure reported after a cancel: with the flag raised, the window shows this
            // text in lblAvanz and opens no box.
            error = "Esportazione annullata.";
            return false;
        });
        Button("btnAvvia")->click();
        EXPECT_TRUE(busy);
        EXPECT_EQ(close, "Annulla");
        EXPECT_EQ(inputs, std::vector<bool>(6, true));
        EXPECT_FALSE(avvia);
        EXPECT_TRUE(visible);
        EXPECT_TRUE(toldAtOnce);
        EXPECT_TRUE(boxes.empty());  // no box for a cancel
        EXPECT_EQ(Text("lblAvanz"), "Esportazione annullata.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
    }
    // A new run starts with the flag down.
    bool cancelSeen = true;
    FakeRun([&](const TAvanzamento& progress, std::string&, TRisultatoEsterno&, std::string& error) {
        progress("", 1, 2, cancelSeen);
        error = "x";
        return false;
    });
    Button("btnAvvia")->click();
    EXPECT_FALSE(cancelSeen);
    // The three cancelled runs plus this one, since calls is not cleared between them.
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_TRUE(reports.empty());
}

// While an export runs, its progress calls let events in: a start that
// reaches the handler another way than the disabled button starts nothing.
TEST_F(ExportWindow, WhileAnExportRunsNoSecondOneStarts) {
    // The stub counts how deeply it is nested: a second start accepted during the first run's
    // progress would enter it again.
    Open();
    Type(out);
    int depth = 0, deepest = 0;
    FakeRun([&](const TAvanzamento& progress, std::string& folder, TRisultatoEsterno&, std::string&) {
        // depth counts the runs now inside the stub; deepest keeps the highest count seen.
        deepest = std::max(deepest, ++depth);
        bool cancel = false;
        progress("/p/Mail/Local Folders/Inbox", 1, 2, cancel);
        if (depth == 1) {
            // Both paths skip the disabled button: the handler is called directly, and Return
            // reaches the dialog's default button.
            w->btnAvviaClick();
            QTest::keyClick(w.get(), Qt::Key_Return);
        }
        progress("/p/Mail/Local Folders/Inbox", 2, 2, cancel);
        --depth;
        folder = out + "x/";
        return true;
    });
    // No to the single summary, so nothing is opened.
    answers = {false};
    w->btnAvviaClick();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(deepest, 1);
    // One summary box proves only the one run finished.
    ASSERT_EQ(boxes.size(), 1u);  // the summary of the one run
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_TRUE(reports.empty());
}

// ----------------------------------------------------------------- Failure

TEST_F(ExportWindow, AFailedRunShowsTheReasonAndTheWindowStaysReady) {
    // Format 1 is chosen so the test can check that a failure keeps the choice.
    Open();
    Type(out);
    PickFormat(1);
    FakeRun([](const TAvanzamento& progress, std::string&, TRisultatoEsterno& r, std::string& error) {
        bool cancel = false;
        progress("/p/Mail/Local Folders/Inbox", 10, 20, cancel);
        // Set on purpose before failing: the error box must not carry counts from a failed run.
        r.NumMessaggi = 3;  // not read after a failure
        error = "Impossibile creare " + std::string("/nowhere/x/");
        return false;
    });
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmErrore);
    // The box prefixes the run's error; lblAvanz shows the bare text.
    EXPECT_EQ(boxes[0].testo, "Esportazione non riuscita:\nImpossibile creare /nowhere/x/");
    EXPECT_EQ(Text("lblAvanz"), "Impossibile creare /nowhere/x/");
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Occupato());
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
    EXPECT_EQ(Text("lblStima"), kMailEstimate);
    EXPECT_EQ(Formats()->itemIndex(), 1);
    EXPECT_TRUE(urls.empty());

    // A run that raises: the report shows it, and the window is idle again.
    boxes.clear();
    // An exception escaping the run ends up in reports, with no box, and still returns the window
    // to idle.
    FakeRun([](const TAvanzamento&, std::string&, TRisultatoEsterno&, std::string&) -> bool {
        throw std::runtime_error("out of memory");
    });
    Button("btnAvvia")->click();
    EXPECT_EQ(reports, std::vector<std::string>{"out of memory"});
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->Occupato());
    EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
}

// The real run's refusals reach the user through the error box; nothing is
// made, and the profile is only read.
TEST_F(ExportWindow, TheRealRunsRefusalsEndInTheErrorBox) {
    // The lock file alone is not a held lock; only the HeldLock case below makes the profile count
    // as open. Mail/sub exists so that a destination inside the profile passes the window's own
    // check for an existing folder.
    WriteBytes(profile + ".parentlock", "");
    MakeDir(profile + "Mail/sub");
    Open();
    // Taken after Open, so they prove the refused runs themselves touch nothing.
    const auto profileBefore = TreeSnapshot(profile);
    const auto outBefore = TreeSnapshot(out);
    struct Case {
        const char* what;
        std::string dest;
        bool held;
        std::string error;
    };
    const std::string inside = "Scegli una cartella fuori dal profilo.";
    // The third path goes from out/ up to home and back down into the profile, so it is caught
    // only if the path is resolved before being compared with the profile.
    const Case cases[] = {
        {"the profile folder", profile, false, inside},
        {"a folder inside it", profile + "Mail/sub", false, inside},
        {"a path that leads into it", out + "../.thunderbird/Profiles/abcd.main/Mail", false, inside},
        {"the mail program opened the profile", out, true, kInUse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<HeldLock> held;
        // The lock is held for this case only; the unique_ptr releases it at the end of the
        // iteration.
        if (c.held) held = std::make_unique<HeldLock>(profile + ".parentlock");
        boxes.clear();
        Type(c.dest);
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmErrore);
        EXPECT_EQ(boxes[0].testo, "Esportazione non riuscita:\n" + c.error);
        EXPECT_EQ(Text("lblAvanz"), c.error);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());
    }
    EXPECT_EQ(TreeSnapshot(profile), profileBefore);
    EXPECT_EQ(TreeSnapshot(out), outBefore);
    EXPECT_TRUE(reports.empty());
}

// ------------------------------------------------------- Summary and folder

TEST_F(ExportWindow, TheSummaryOffersToOpenTheFolder) {
    // Each case sets the language, the answer to the question, whether opening the folder succeeds
    // and the run's warnings.
    struct Case {
        const char* what;
        bool english;
        bool yes;
        bool opens;
        std::string warnings;
    };
    const Case cases[] = {
        {"yes", false, true, true, ""},
        {"no", false, false, true, ""},
        {"yes, but the folder does not open", false, true, false, ""},
        {"warnings", false, false, true, "Rubrica non leggibile: a.sqlite\nRubrica letta solo in parte: b.sqlite"},
        {"English", true, true, true, "Address book only partly read: b.sqlite"},
    };
    // Characters that a URL must not take as they are: a blank, a non-ASCII
    // letter, "%", "#" and a byte that is no UTF-8.
    const std::string folder = out + "Corvalent-esportazione-main 1 è%#\xff/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImpostaLingua(c.english ? lnInglese : lnItaliano);
        Open();
        Type(out);
        boxes.clear();
        urls.clear();
        // Tells the URL recorder whether opening the folder succeeds.
        urlOpens = c.opens;
        FakeRun([&](const TAvanzamento&, std::string& f, TRisultatoEsterno& r, std::string&) {
            f = folder;
            // 2 folders, 2 messages, 1 deleted, 2 contacts, 1 address book, 1 account, then the
            // warning lines.
            r = {2, 2, 1, 2, 1, 1, c.warnings};
            return true;
        });
        answers = {c.yes};
        Button("btnAvvia")->click();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        EXPECT_EQ(boxes[0].titolo, "Corvalent");
        // Warnings appear after the counts, behind a blank line, only when there are any.
        const std::string warnings = c.warnings.empty() ? "" : "\n\n" + c.warnings;
        EXPECT_EQ(boxes[0].testo,
                  c.english ? "Export created in:\n" + folder +
                                  "\n\nMail: 2 folders, 2 messages (1 deleted ones discarded)\nAddress books: 1, with 2 "
                                  "contacts\nAccounts: 1" +
                                  warnings +
                                  "\n\nThe folder holds README.txt with instructions for importing into Outlook, "
                                  "Apple Mail, Gmail and others. Open the folder?"
                            : "Esportazione creata in:\n" + folder +
                                  "\n\nPosta: 2 cartelle, 2 messaggi (1 cancellati scartati)\nRubriche: 1, con 2 "
                                  "contatti\nAccount: 1" +
                                  warnings +
                                  "\n\nNella cartella c'è LEGGIMI.txt con le istruzioni per importare in Outlook, "
                                  "Apple Mail, Gmail e altri. Aprire la cartella?");
        if (c.yes) {
            // Percent-encoded as bytes: the blank becomes %20, the letter's two UTF-8 bytes become
            // %C3%A8, "%" becomes %25, "#" becomes %23 and the lone byte becomes %FF, while the
            // slashes stay.
            EXPECT_EQ(urls, std::vector<std::string>{"file://" + out + "Corvalent-esportazione-main%201%20%C3%A8%25%23%FF/"});
        } else {
            EXPECT_TRUE(urls.empty());
        }
        // When opening fails, a second box, an error one, names the folder.
        if (c.yes && !c.opens) {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[1].tipo, tmErrore);
            EXPECT_EQ(boxes[1].testo, "Impossibile aprire la cartella:\n" + folder);
        } else {
            EXPECT_EQ(boxes.size(), 1u);
        }
        // Either answer closes the window.
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(w->result(), QDialog::Accepted);
    }
    EXPECT_TRUE(reports.empty());
}

// ---------------------------------------------------- A real, small export

// The export of the small profile with the real run: the progress it shows,
// the choices changed while it runs (which the run ignores), the summary
// with its counts and the folder opened.
TEST_F(ExportWindow, ARealExportShowsItsProgressAndItsCounts) {
    // A larger mailbox, so that the run takes long enough to be watched.
    std::string big;
    // Counts the large messages: the summary then expects bigMessages + 2 messages, these plus
    // "Uno" and "Tre", because "Due" is deleted.
    std::size_t bigMessages = 0;
    for (; big.size() < (std::size_t{24} << 20); ++bigMessages)
        big += Messaggio("Grande " + std::to_string(bigMessages), false, std::string(64 << 10, 'g') + "\n");
    WriteBytes(profile + "Mail/Local Folders/Grande", big);
    Open();
    const auto profileBefore = TreeSnapshot(profile);
    Type(out);
    PickFormat(2);
    std::vector<int> positions;
    std::vector<std::string> lines;
    bool busySeen = false, changed = false;
    QTimer watch;
    // With a zero interval the timer fires whenever the event loop runs, which happens during the
    // run's progress calls, so it samples the bar and the line while the window is busy.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!w->Occupato()) return;
        positions.push_back(C<QProgressBar>("pbAvanz")->value());
        lines.push_back(Text("lblAvanz"));
        // All three must hold at the same tick: Esporta disabled, Close reading "Annulla" and
        // every free input enabled.
        busySeen = busySeen || (!Button("btnAvvia")->isEnabled() && Button("btnChiudi")->text() == "Annulla" &&
                                FreeInputsEnabled() == std::vector<bool>(6, true));
        if (!changed) {
            // What the user changes now reaches neither the run nor its summary.
            changed = true;
            // Changes every choice and the destination once, mid-run; the run already holds its
            // own copy of the options and the path.
            Check("chkPosta")->click();
            Check("chkRubriche")->click();
            Check("chkAccount")->click();
            Type(out + "elsewhere");
        }
    });
    watch.start(0);
    // Yes to the summary, so the folder's URL is recorded.
    answers = {true};
    Button("btnAvvia")->click();
    watch.stop();

    ASSERT_TRUE(busySeen);
    ASSERT_FALSE(positions.empty());
    // The bar only moves forward during one run.
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    for (const std::string& line : lines) {
        if (line.empty()) continue;  // before the first progress call
        // Lines with text must all carry the same 24 MB total: the total does not change during
        // the run.
        EXPECT_TRUE(line.find(" di 24 MB  —  ") != std::string::npos) << line;
    }
    // The unchecked mail box did change the estimate, even though the run ignored it.
    EXPECT_EQ(Text("lblStima"), kSmallEstimate);  // the window's own controls did change

    const std::string folder = ExportFolder(out);
    ASSERT_EQ(boxes.size(), 1u) << boxes[0].testo;
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    // 3 folders (Lavoro's INBOX, the local Inbox and Grande) and one deleted message discarded.
    EXPECT_EQ(boxes[0].testo, "Esportazione creata in:\n" + folder + "\n\nPosta: 3 cartelle, " +
                                  std::to_string(bigMessages + 2) +
                                  " messaggi (1 cancellati scartati)\nRubriche: 1, con 2 contatti\nAccount: 1\n\n"
                                  "Nella cartella c'è LEGGIMI.txt con le istruzioni per importare in Outlook, Apple "
                                  "Mail, Gmail e altri. Aprire la cartella?");
    // Opened with Yes; this folder name has no characters that need encoding.
    EXPECT_EQ(urls, std::vector<std::string>{"file://" + folder});
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(w->result(), QDialog::Accepted);

    // Both formats of the mail, the address book, the account settings and
    // the instructions, as the run writes them.
    EXPECT_EQ(ReadBytes(folder + "Posta/Lavoro/INBOX.mbox"), Messaggio("Uno"));
    // With both formats, each folder gets an .mbox file and a directory of .eml files, each named
    // with a six-digit index and the subject.
    EXPECT_EQ(Albero(folder + "Posta/Lavoro"),
              (std::vector<std::string>{"INBOX.mbox", "INBOX/", "INBOX/000001 - Uno.eml"}));
    // An .eml file is the message without its mbox separator line.
    EXPECT_EQ(ReadBytes(folder + "Posta/Lavoro/INBOX/000001 - Uno.eml"), SenzaSeparatore(Messaggio("Uno")));
    EXPECT_EQ(ReadBytes(folder + "Posta/Cartelle locali/Inbox.mbox"), Messaggio("Tre"));
    EXPECT_EQ(ReadBytes(folder + "Posta/Cartelle locali/Grande.mbox"), big);
    EXPECT_TRUE(Exists(folder + "Rubriche/Rubrica personale.vcf"));
    EXPECT_TRUE(Exists(folder + "Rubriche/Rubrica personale.csv"));
    EXPECT_TRUE(Exists(folder + "Account/impostazioni-account.txt"));
    EXPECT_EQ(ReadBytes(folder + "LEGGIMI.txt").rfind("Esportazione di Corvalent\r\n", 0), 0u);
    // The destination typed mid-run was never used.
    EXPECT_FALSE(Exists(out + "elsewhere"));
    EXPECT_EQ(TreeSnapshot(profile), profileBefore);
    EXPECT_TRUE(reports.empty());
}

// A mail folder whose file holds bytes but no mbox message: the summary
// of the real run names it under its counts, in either language.
TEST_F(ExportWindow, ARealExportNamesAMailboxWithoutMessagesInTheSummary) {
    // The local Inbox is rewritten with bytes but no mbox separator.
    const std::string inbox = profile + "Mail/Local Folders/Inbox";
    WriteBytes(inbox, "Nessun separatore qui.\n" + std::string(5000, 'x') + "\n");
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        Type(out);
        boxes.clear();
        answers = {false};
        Button("btnAvvia")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmConferma);
        const std::string folder =
            out + (lingua == lnItaliano ? "Corvalent-esportazione-main-20260305/" : "Corvalent-export-main-20260305/");
        // Only the IMAP INBOX is counted (1 folder, 1 message, 1 deleted); the unreadable local
        // Inbox is named after the counts by its full path.
        EXPECT_EQ(boxes[0].testo,
                  lingua == lnItaliano
                      ? "Esportazione creata in:\n" + folder +
                            "\n\nPosta: 1 cartelle, 1 messaggi (1 cancellati scartati)\nRubriche: 1, con 2 "
                            "contatti\nAccount: 1\n\nPosta non esportata (il file non contiene messaggi in formato "
                            "mbox): " +
                            inbox +
                            "\n\nNella cartella c'è LEGGIMI.txt con le istruzioni per importare in Outlook, Apple "
                            "Mail, Gmail e altri. Aprire la cartella?"
                      : "Export created in:\n" + folder +
                            "\n\nMail: 1 folders, 1 messages (1 deleted ones discarded)\nAddress books: 1, with 2 "
                            "contacts\nAccounts: 1\n\nMail not exported (the file holds no messages in mbox form): " +
                            inbox +
                            "\n\nThe folder holds README.txt with instructions for importing into Outlook, Apple "
                            "Mail, Gmail and others. Open the folder?");
        // No folder is made in the export for the mailbox that had no messages.
        EXPECT_FALSE(Exists(folder + (lingua == lnItaliano ? "Posta/Cartelle locali" : "Mail/Local Folders")));
    }
    EXPECT_TRUE(reports.empty());
}

// A profile with enough mail to stop the real run half-way, by Cancel, by a
// close request and by Escape: the export's folder under construction goes, no box, the window
// stays open and ready; then the export is made all the same, in the folder
// of the same name.
TEST_F(ExportWindow, ARealExportCancelledHalfWayLeavesNoFolderThenIsMade) {
    // Every progress call shown, so that the timer below runs during the job.
    FakeStopwatch everyCall(1000000, IntervalloAvanzamento);
    std::string big;
    for (int i = 0; big.size() < (std::size_t{24} << 20); ++i)
        big += Messaggio("Grande " + std::to_string(i), false, std::string(64 << 10, 'g') + "\n");
    // Four copies of a mailbox of about 24 MB, so the run lasts long enough to be stopped
    // half-way.
    for (const char* name : {"Uno", "Due", "Tre", "Quattro"}) WriteBytes(profile + "Mail/Local Folders/" + name, big);
    Open();
    Type(out);
    const auto outBefore = TreeSnapshot(out);
    const char* const ways[] = {"Cancel", "close request", "Escape"};
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(ways[way]);
        boxes.clear();
        int stoppedAt = -1;
        bool visible = false, folderMade = false;
        QTimer halfWay;
        QObject::connect(&halfWay, &QTimer::timeout, [&, way] {
            const int position = C<QProgressBar>("pbAvanz")->value();
            // Acts once per run, only while busy and with the bar strictly between 0 and 1000.
            if (!w->Occupato() || position <= 0 || position >= 1000 || stoppedAt >= 0) return;
            stoppedAt = position;
            // Half-way the export is in its folder under construction; the
            // final name is taken only once it is done.
            const std::string building = ExportFolder(out).substr(0, ExportFolder(out).size() - 1) + "." +
                                         std::to_string(::getpid()) + ".corvalent-tmp";
            // The folder under construction is the final name without its slash, followed by "." +
            // the process id + ".corvalent-tmp"; half-way it must exist while the final folder
            // does not.
            folderMade = fs::is_directory(building) && !fs::exists(ExportFolder(out));
            if (way == 0) Button("btnChiudi")->click();
            if (way == 1) w->close();
            if (way == 2) QTest::keyClick(w.get(), Qt::Key_Escape);
            visible = w->isVisible();
        });
        // The bar is reset so a position left from the previous run cannot trigger the timer
        // before this run reports progress.
        C<QProgressBar>("pbAvanz")->setValue(0);
        halfWay.start(0);
        Button("btnAvvia")->click();
        halfWay.stop();

        ASSERT_GT(stoppedAt, 0) << "the export ended before it could be stopped";
        EXPECT_TRUE(folderMade);
        EXPECT_TRUE(visible);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(Text("lblAvanz"), "Esportazione annullata.");
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->Occupato());
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());
        EXPECT_EQ(Button("btnChiudi")->text(), "Chiudi");
        // The folder under construction was removed, so out/ is as before.
        EXPECT_EQ(TreeSnapshot(out), outBefore);  // the export folder is gone
    }

    // After three cancels the full export succeeds under the same final name, so no leftover
    // blocks it.
    answers = {false};
    Button("btnAvvia")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tipo, tmConferma);
    EXPECT_EQ(boxes[0].testo.rfind("Esportazione creata in:\n" + ExportFolder(out) + "\n", 0), 0u);
    EXPECT_FALSE(w->isVisible());
    for (const char* name : {"Uno", "Due", "Tre", "Quattro"})
        EXPECT_EQ(fs::file_size(ExportFolder(out) + "Posta/Cartelle locali/" + name + ".mbox"), big.size()) << name;
    EXPECT_TRUE(urls.empty());
    EXPECT_TRUE(reports.empty());
}

// ------------------------------------------------------------ Folder chooser

TEST_F(ExportWindow, TheFolderChooserStartsAtTheTypedFolder) {
    // a/b exists; a/missing never does.
    MakeDir(home + "a/b");
    Open();
    struct Case {
        std::string typed, start;
    };
    // An empty path starts at home, an existing folder starts at itself with a slash, and a
    // missing one starts at its nearest existing ancestor, home/a/.
    const Case cases[] = {
        {"", home},
        {home + "a/b", home + "a/b/"},
        {home + "a/missing/deeper", home + "a/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Type(c.typed);
        folderDialogs.clear();
        Button("btnSfogliaDest")->click();
        ASSERT_EQ(folderDialogs.size(), 1u);
        EXPECT_EQ(folderDialogs[0].title, "Scegli dove creare l'esportazione");
        EXPECT_EQ(folderDialogs[0].start, c.start);
        // No folder chosen: the typed path is left as it was.
        EXPECT_EQ(Dest(), c.typed);  // cancelled: as it was
    }
    // From now on the dialog returns this folder, which is written without a trailing slash.
    chosenFolder = home + "a/b";
    Button("btnSfogliaDest")->click();
    EXPECT_EQ(Dest(), home + "a/b");  // as the chooser gives it
    // The dialog title follows the language at click time.
    ImpostaLingua(lnInglese);
    Button("btnSfogliaDest")->click();
    EXPECT_EQ(folderDialogs.back().title, "Choose where to create the export");
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

// ---------------------------------------------------------- Window and form

TEST_F(ExportWindow, FormAndTabOrder) {
    Open();
    // A fixed size, since minimum and maximum are the same.
    EXPECT_EQ(w->size(), QSize(720, 440));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_TRUE(Button("btnAvvia")->isDefault());
    EXPECT_EQ(C<QProgressBar>("pbAvanz")->maximum(), 1000);
    EXPECT_TRUE(C<QLabel>("lblStima")->wordWrap());
    EXPECT_TRUE(C<QLabel>("lblAvanz")->wordWrap());
    const std::pair<const char*, QRect> places[] = {
        {"lblOrigine", {12, 12, 696, 15}},    {"chkPosta", {12, 40, 300, 23}},
        {"rgFormato", {36, 66, 672, 92}},     {"chkRubriche", {12, 166, 696, 23}},
        {"chkAccount", {12, 192, 696, 23}},   {"lblStima", {12, 222, 696, 40}},
        {"edDest", {12, 290, 580, 23}},       {"btnSfogliaDest", {600, 288, 108, 27}},
        {"pbAvanz", {12, 330, 696, 20}},      {"lblAvanz", {12, 356, 696, 40}},
        {"btnAvvia", {434, 398, 136, 30}},    {"btnChiudi", {578, 398, 130, 30}},
    };
    for (const auto& [name, place] : places) EXPECT_EQ(C<QWidget>(name)->geometry(), place) << name;
    EXPECT_EQ(C<QLabel>("lblDest")->pos(), QPoint(12, 270));

    // The window must be active before focus and Tab can be checked.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    auto focused = [&] {
        QWidget* f = QApplication::focusWidget();
        if (!f) return std::string("(none)");
        // Focus on a radio button inside rgFormato counts as focus on the group.
        if (qobject_cast<QRadioButton*>(f)) f = f->parentWidget();
        return f->objectName().toStdString();
    };
    EXPECT_EQ(focused(), "chkPosta");
    std::vector<std::string> seen{focused()};
    // Eight Tabs walk the eight focusable controls and come back to chkPosta; the labels and the
    // bar are not in the chain.
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(focused());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"chkPosta", "rgFormato", "chkRubriche", "chkAccount", "edDest",
                                              "btnSfogliaDest", "btnAvvia", "btnChiudi", "chkPosta"}));
}

// MostraEsterno does not return while its window is shown, so the check and the click run from a
// zero-delay timer inside its event loop.
TEST_F(ExportWindow, ClosedWhenIdleItMakesNothing) {
    const auto before = TreeSnapshot(home);
    QTimer::singleShot(0, [&] {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            // The window is found by object name among the visible top-level widgets.
            if (t->objectName() != "FormEsterno" || !t->isVisible()) continue;
            EXPECT_EQ(t->findChild<QLabel*>("lblOrigine")->text().toStdString(), "Profilo da esportare: " + profile);
            t->findChild<QPushButton*>("btnChiudi")->click();
            // Hidden by force if Close failed, so MostraEsterno can return and the test can end.
            if (t->isVisible()) {
                ADD_FAILURE() << "the window stayed open";
                t->hide();
            }
        }
    });
    // Opens the window for the profile and returns once it is closed; the home snapshot must then
    // be unchanged.
    MostraEsterno(profile, "main");
    EXPECT_EQ(TreeSnapshot(home), before);
    EXPECT_TRUE(boxes.empty() && reports.empty());
}

}  // namespace

// Cancel once every message file is written, in each language: the line says
// at once that the export is stopping and Close is disabled; while the
// export folder of many files goes, the window lets events run at least once
// every IntervalloAvanzamento ms (the clock moves 1 ms at each progress call,
// and the removal calls once per entry); then the folder is gone and the
// window ready.
TEST_F(ExportWindow, WhileACancelledExportRemovesItsFilesTheWindowAnswers) {
    FakeStopwatch stepping(1000000, 1);
    std::string mbox;
    // Six hundred messages in eml format give one file each, so the removal has more than 600
    // entries to go through.
    for (int i = 0; i < 600; ++i) mbox += Messaggio("Messaggio " + std::to_string(i));
    WriteBytes(profile + "Mail/Local Folders/Molti", mbox);
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        Type(out);
        PickFormat(1);  // a message file per message
        boxes.clear();
        // watch.pumps gets one record for each time events ran during the removal: the entries
        // left, the progress line, whether Close was enabled and whether the window was busy.
        CancelWhenFull watch(w.get(), out);
        Button("btnAvvia")->click();

        ASSERT_FALSE(watch.pumps.empty()) << "never cancelled";
        // More than 600 entries were left at the first record, so the cancel came after the
        // message files were written.
        EXPECT_GT(watch.pumps.front().left, 600);
        for (const auto& p : watch.pumps) {
            EXPECT_EQ(p.line, lingua == lnItaliano ? "Annullamento in corso..." : "Cancelling...");
            EXPECT_FALSE(p.closeEnabled);
            EXPECT_TRUE(p.busy);
        }
        // The longest gap between two records never exceeds IntervalloAvanzamento.
        EXPECT_LE(watch.LongestStretch(), IntervalloAvanzamento);
        EXPECT_TRUE(boxes.empty());
        // Traduci gives the expected text in the current language.
        EXPECT_EQ(Text("lblAvanz"), Traduci("Esportazione annullata."));
        EXPECT_TRUE(Button("btnChiudi")->isEnabled());
        EXPECT_EQ(Button("btnChiudi")->text().toStdString(), Traduci("Chiudi"));
        EXPECT_TRUE(Button("btnAvvia")->isEnabled());
        // Nothing is left in out/.
        EXPECT_EQ(Albero(out), std::vector<std::string>{});
    }
    EXPECT_TRUE(reports.empty());
}

// A failed export: the window is idle again (Close reads "Chiudi", Esporta
// enabled) when the error box comes, in each language.
TEST_F(ExportWindow, TheErrorBoxComesOnceTheWindowIsIdle) {
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        Open();
        Type(out);
        FakeRun([](const TAvanzamento&, std::string&, TRisultatoEsterno&, std::string& error) {
            error = "x";
            return false;
        });
        boxes.clear();
        // What the window looked like at the moment the box appeared, with starting values the
        // opposite of what the test expects.
        struct {
            bool busy = true;
            std::string close;
            bool avvia = false;
        } atTheBox;
        // Called as each box is recorded, so the state is read before the box is answered.
        onBox = [&](const Box&) {
            atTheBox = {w->Occupato(), Button("btnChiudi")->text().toStdString(), Button("btnAvvia")->isEnabled()};
        };
        Button("btnAvvia")->click();
        // Cleared before atTheBox goes out of scope at the end of the iteration, since the hook
        // holds a reference to it.
        onBox = nullptr;
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].tipo, tmErrore);
        EXPECT_FALSE(atTheBox.busy);
        EXPECT_EQ(atTheBox.close, Traduci("Chiudi"));
        EXPECT_TRUE(atTheBox.avvia);
    }
}
