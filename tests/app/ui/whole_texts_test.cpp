// No window of the program shows a one-line text cut, in either language.
#include "ui/error_report.h"
#include "app/ui/main_window.h"
#include "archive/archive_format.h"
#include "archive/ui/archive_export_window.h"
#include "export/ui/export_window.h"
#include "archive/ui/restore_window.h"
#include "app/settings.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/qt_translation.h"
#include "support/test_support.h"
#include "language/ui/window_translation.h"
#include "support/window_fixture.h"
#include "support/window_texts.h"
#include "transfer/plan.h"
#include "transfer/ui/transfer_window.h"

#include <QComboBox>
#include <QMessageBox>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// The longest text of the dictionary in the current language: the worst a
// message box has to show.
std::string LongestText() {
    std::string longest;
    for (const TCoppia& riga : Traduzioni) {
        std::string t = Traduci(riga.TestoItaliano);
        if (t.size() > longest.size()) longest = std::move(t);
    }
    return longest;
}

// Profiles in two roots, so that every list of every window has entries and
// the transfer window has a profile to add mail to; an archive of the first,
// for the restore window. The second profile has no account and a local
// Inbox of its own: adding the first one's mail to it shows the longest
// estimates, with a folder copied beside and the folders that no account
// reads.
struct Profiles {
    std::string home;
    std::string archive;
    TListaProfili list;
    explicit Profiles(const std::string& h) : home(h), archive(h + "archivio.zip") {
        WriteBytes(home + ".thunderbird/profiles.ini",
                   "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/abcd1234.default-release\n"
                   "Default=1\n");
        const std::string source = MakeProfileFolder(home + ".thunderbird/Profiles/abcd1234.default-release");
        for (const char* folder : {"ImapMail/outlook.office365.com/", "Mail/Local Folders/", "Mail/pop.b.test/",
                                   "Mail/pop.c.test/", "Mail/127.0.0.1/"}) {
            WriteBytes(source + folder + "Inbox", std::string(4000, 'm'));
            WriteBytes(source + folder + "Inbox.msf", "index");
        }
        WriteBytes(home + ".var/app/eu.betterbird.Betterbird/.thunderbird/profiles.ini",
                   "[Profile0]\nName=default-release\nIsRelative=1\nPath=abcd1234.default-release\n");
        const std::string target =
            MakeProfileFolder(home + ".var/app/eu.betterbird.Betterbird/.thunderbird/abcd1234.default-release");
        WriteBytes(target + "Mail/Local Folders/Inbox", "its own");
        WriteBytes(target + "Mail/Local Folders/Inbox.msf", "index");
        TrovaProfili(list);
        TPianoTrasferimento plan;
        PreparaPiano(source, mtCompleto, plan);
        std::string error;
        if (!EsportaArchivio(plan, "default-release", "0.4", archive, {}, error)) ADD_FAILURE() << error;
    }
};

// A message box of the kind, with the longest text it may have to show.
std::unique_ptr<QWidget> Box(const std::string& title, TTipoMessaggio kind, bool yesNo) {
    return CostruisciMessaggio(title, LongestText(), kind, yesNo, nullptr);
}

// A job window made as the program makes it, busy with a job whose cancel
// is under way.
template <class W>
std::unique_ptr<QWidget> Cancelling(const std::function<void(W&)>& prepare) {
    auto w = std::make_unique<JobWindowProbe<W>>();
    TraduciForm(w.get());
    prepare(*w);
    w->show();
    w->ImpostaOccupato(true);
    w->ChiediAnnullamento();
    return w;
}

struct WindowToCheck {
    const char* name;
    std::function<std::unique_ptr<QWidget>(const Profiles&)> open;
};

// Every window of the program, made as the program makes it. A new window
// adds its line here.
const WindowToCheck kWindows[] = {
    {"main window", [](const Profiles&) { return std::make_unique<TFormMain>(); }},
    {"transfer window", [](const Profiles& p) { return CreaTrasferimento(p.list, 0); }},
    {"archive export window",
     [](const Profiles& p) { return CreaEsporta(p.list[0].FPercorso, p.list[0].FNome, "0.4"); }},
    {"export window", [](const Profiles& p) { return CreaEsterno(p.list[0].FPercorso, p.list[0].FNome); }},
    {"restore window", [](const Profiles&) { return CreaRipristino(); }},
    {"restore window with an archive",
     [](const Profiles& p) {
         auto w = CreaRipristino();
         w->CaricaArchivio(p.archive);
         return w;
     }},
    {"export menu",
     [](const Profiles&) {
         auto w = std::make_unique<TFormMain>();
         w->show();
         w->btnEsportaClick();
         return w;
     }},
    {"transfer window, cancelling",
     [](const Profiles& p) {
         return Cancelling<TFormTrasferisci>([&](TFormTrasferisci& w) { w.ImpostaOrigini(p.list, 0); });
     }},
    {"archive export window, cancelling",
     [](const Profiles& p) {
         return Cancelling<TFormEsporta>(
             [&](TFormEsporta& w) { w.Prepara(p.list[0].FPercorso, p.list[0].FNome, "0.4"); });
     }},
    {"export window, cancelling",
     [](const Profiles& p) {
         return Cancelling<TFormEsterno>([&](TFormEsterno& w) { w.Prepara(p.list[0].FPercorso, p.list[0].FNome); });
     }},
    {"restore window, cancelling",
     [](const Profiles&) { return Cancelling<TFormRipristina>([](TFormRipristina& w) { w.Prepara(); }); }},
    {"warning box", [](const Profiles&) { return Box(Traduci("Attenzione"), tmAvviso, false); }},
    {"error box", [](const Profiles&) { return Box(Traduci("Errore"), tmErrore, false); }},
    {"information box", [](const Profiles&) { return Box("Corvalent", tmInfo, false); }},
    {"question box", [](const Profiles&) { return Box(Traduci("Conferma"), tmConferma, true); }},
};

struct WholeTexts : ::testing::Test {
    FakeHome fake;
    EnvGuard lcAll{"LC_ALL", "C"};
    void SetUp() override {
        ImpostaFunzioneMessaggio([](TTipoMessaggio, const std::string&, const std::string&, bool) { return true; });
        ImpostaFunzioneRapporto([](const std::string& m) {
            ADD_FAILURE() << m;
            return true;
        });
    }
    void TearDown() override {
        ImpostaFunzioneMessaggio(nullptr);
        ImpostaFunzioneRapporto(nullptr);
        ImpostaLingua(lnItaliano);
        ImpostaTraduzioneQt(lnInglese);
    }
};

}  // namespace

TEST_F(WholeTexts, NoWindowCutsAOneLineText) {
    Profiles profiles(fake.home());
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        // The main window takes its language from the settings file.
        WriteBytes(PercorsoImpostazioni(), lingua == lnItaliano ? "[Interfaccia]\nLingua=it\n"
                                                                : "[Interfaccia]\nLingua=en\n");
        ImpostaLingua(lingua);
        for (const WindowToCheck& window : kWindows) {
            SCOPED_TRACE(window.name);
            auto w = window.open(profiles);
            ASSERT_EQ(LinguaCorrente, lingua);
            EXPECT_EQ(TestiTagliatiInOgniModo(w.get()), std::vector<std::string>{});
        }
    }
}

// A profile whose folder is longer than the main window's list is wide, found
// in a standard root and chosen by hand: the list shows the start and the end
// of the entry (its name and the "(predefinito)" mark, the last folder), in
// either language and style.
TEST_F(WholeTexts, TheMainWindowsProfileListShowsTheStartAndTheEndOfALongPath) {
    const std::string name = "abcd1234.Lavoro-mario.rossi@studiolegaleassociati.it";
    const std::string deep = fake.home() +
                             "Archivio posta/vecchio computer dell'ufficio di via Roma/copie di sicurezza del 2024/"
                             "profili di Thunderbird/.thunderbird/" + name + "/";
    MakeProfileFolder(deep);
    MakeProfileFolder(fake.home() + ".thunderbird/Profiles/" + name);
    WriteBytes(fake.home() + ".thunderbird/profiles.ini",
               "[Profile0]\nName=Lavoro\nIsRelative=1\nPath=Profiles/" + name + "\nDefault=1\n");
    // Some styles open a list no wider than the list itself.
    const StyleGuard style;
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        WriteBytes(PercorsoImpostazioni(), lingua == lnItaliano ? "[Interfaccia]\nLingua=it\n"
                                                                : "[Interfaccia]\nLingua=en\n");
        style.Use(lingua == lnItaliano ? "Windows" : "Fusion");
        TFormMain w;
        w.show();
        auto* list = w.findChild<QComboBox*>("cbProfili");
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(FaultsOfPathList(list), std::vector<std::string>{});
        w.SelezionaProfilo(deep);
        ASSERT_EQ(list->currentIndex(), 1);
        EXPECT_EQ(FaultsOfPathList(list), std::vector<std::string>{});
    }
}
