// The report of an error that no operation caught speaks the interface
// language: the error's message with its reason, and the box's own words.
#include "ui/error_report.h"

#include "language/translate.h"
#include "os/errors.h"
#include "support/language_words.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// Each test installs a report function or switches the language; TearDown undoes both so the next
// test starts from no report function and Italian.
struct ErrorReport : ::testing::Test {
    void TearDown() override {
        // The lambda installed in a test captures a local vector by reference, so it must not stay
        // installed after that vector is gone.
        ImpostaFunzioneRapporto(nullptr);
        ImpostaLingua(lnItaliano);
    }
};

// The path is inserted unchanged into both languages' messages, so the expected texts differ only
// around it.
const std::string Prefs = "/casa/utente/.thunderbird/abcd.default/prefs.js";

TEST_F(ErrorReport, TheMessageIsInTheInterfaceLanguageWithItsReason) {
    std::vector<std::string> reports;
    ImpostaFunzioneRapporto([&](const std::string& m) {
        reports.push_back(m);
        return true;
    });
    // Two languages times two failures give four reports, the Italian pair first, then the English
    // pair, matching the order checked below.
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        ImpostaLingua(lingua);
        // EACCES supplies the reason shown after the colon: "Permesso negato" or "Permission
        // denied".
        ConRapporto([] { posix::SollevaFile(ofApri, Prefs, EACCES); });
        // A thrown int carries no message, so the report falls back to the generic unknown-error
        // text.
        ConRapporto([] { throw 42; });
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"Impossibile aprire " + Prefs + ": Permesso negato",
                                                 "Errore sconosciuto.",
                                                 "Cannot open " + Prefs + ": Permission denied", "Unknown error."}));
}

// The box itself: the message, then what its buttons do, in the language.
TEST_F(ErrorReport, TheBoxSpeaksTheInterfaceLanguage) {
    struct Case {
        TLingua lingua;
        std::string text, abort;
    };
    const Case cases[] = {
        {lnItaliano,
         "Impossibile aprire " + Prefs +
             ": Permesso negato\n\nPremi OK per continuare con il programma, Interrompi per chiuderlo.",
         "Interrompi"},
        {lnInglese,
         "Cannot open " + Prefs + ": Permission denied\n\nPress OK to go on with the program, Abort to end it.",
         "Abort"},
    };
    for (const Case& c : cases) {
        // The abort word differs per language, so it labels which case failed.
        SCOPED_TRACE(c.abort);
        ImpostaLingua(c.lingua);
        std::string text;
        std::vector<std::string> buttons;
        // The box is modal: it is read and closed with OK once it shows.
        QTimer timer;
        // ConRapporto blocks inside the modal box, so only a timer can reach the box; ticks before
        // it appears just return.
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Stopped before clicking, so no later tick touches another box.
            timer.stop();
            text = box->text().toStdString();
            QAbstractButton* ok = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                buttons.push_back(b->text().toStdString());
                // OK is found by its text, which stays "OK" in both languages, as the buttons
                // expectation shows.
                if (b->text() == "OK") ok = b;
            }
            ASSERT_NE(ok, nullptr);
            ok->click();
        });
        timer.start();
        ConRapporto([] { posix::SollevaFile(ofApri, Prefs, EACCES); });
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(buttons, (std::vector<std::string>{"OK", c.abort}));
        EXPECT_EQ(ParoleDellAltraLingua(text, c.lingua, {Prefs}), std::vector<std::string>{}) << text;
    }
}

}  // namespace
