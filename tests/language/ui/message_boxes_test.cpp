/*
 * Checks message boxes in both interface languages: their titles, button labels, plain-text
 * display and answers given by key. Once a function is installed with ImpostaFunzioneMessaggio,
 * MostraAvviso, MostraErrore, MostraInfo and ChiediConferma pass it their type, title and yes/no
 * flag, so the titles can be recorded. CostruisciMessaggio builds a real QMessageBox, which lets
 * the buttons be inspected. The last test installs no function, so real modal boxes open, and a
 * zero-delay timer answers each one once its event loop runs.
 */
#include "language/translate.h"
#include "language/ui/message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace corvalent;

namespace {

// TearDown clears the installed function so that a later test shows real boxes instead of calling
// a stale lambda.
struct MessageBoxes : ::testing::Test {
    void TearDown() override {
        ImpostaLingua(lnItaliano);
        ImpostaFunzioneMessaggio(nullptr);
    }
};

QStringList Buttons(QMessageBox& box) {
    QStringList out;
    for (auto* b : box.buttons()) out << b->text();
    return out;
}

// Answers the next modal box with a key, once it is shown.
void PressOnNextBox(int key) {
    // The zero-delay timer fires only once the event loop runs, inside the modal box's own loop,
    // when the box is the active modal widget.
    QTimer::singleShot(0, [key] {
        QWidget* w = QApplication::activeModalWidget();
        ASSERT_NE(w, nullptr);
        QTest::keyClick(w, static_cast<Qt::Key>(key));
    });
}

}  // namespace

TEST_F(MessageBoxes, TitlesAndButtonsInBothLanguages) {
    struct Seen {
        TTipoMessaggio tipo;
        std::string titolo;
        bool siNo;
    };
    std::vector<Seen> seen;
    // Returning true stands for the user's answer, so ChiediConferma does not block.
    ImpostaFunzioneMessaggio([&](TTipoMessaggio t, const std::string& titolo, const std::string&, bool siNo) {
        seen.push_back({t, titolo, siNo});
        return true;
    });
    for (TLingua l : {lnItaliano, lnInglese}) {
        ImpostaLingua(l);
        seen.clear();
        MostraAvviso("a");
        MostraErrore("b");
        MostraInfo("c");
        ChiediConferma("d");
        ChiediConferma("e", "Corvalent");
        const bool en = l == lnInglese;
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen[0].titolo, en ? "Warning" : "Attenzione");
        EXPECT_EQ(seen[1].titolo, en ? "Error" : "Errore");
        // MostraInfo's title is the program's name in both languages, like the explicit title
        // passed to the second ChiediConferma.
        EXPECT_EQ(seen[2].titolo, "Corvalent");
        EXPECT_EQ(seen[3].titolo, en ? "Confirm" : "Conferma");
        EXPECT_EQ(seen[4].titolo, "Corvalent");
        EXPECT_EQ(seen[0].tipo, tmAvviso);
        EXPECT_EQ(seen[1].tipo, tmErrore);
        EXPECT_EQ(seen[2].tipo, tmInfo);
        EXPECT_EQ(seen[3].tipo, tmConferma);
        EXPECT_FALSE(seen[0].siNo || seen[1].siNo || seen[2].siNo);
        EXPECT_TRUE(seen[3].siNo && seen[4].siNo);

        auto yesNo = CostruisciMessaggio("t", "x", tmConferma, true, nullptr);
        EXPECT_EQ(Buttons(*yesNo), (QStringList{en ? "Yes" : "Sì", "No"}));
        EXPECT_EQ(yesNo->defaultButton()->text(), en ? "Yes" : "Sì");
        // Escape maps to the second button, No, so dismissing a confirmation never means yes.
        EXPECT_EQ(yesNo->escapeButton(), yesNo->buttons()[1]);
        auto ok = CostruisciMessaggio("t", "x", tmInfo, false, nullptr);
        EXPECT_EQ(Buttons(*ok), QStringList{"OK"});
        EXPECT_EQ(ok->escapeButton(), ok->defaultButton());
    }
}

TEST_F(MessageBoxes, TextIsNeverReadAsMarkup) {
    // The markup must stay literal text, so a profile name containing tags shows as typed.
    auto box = CostruisciMessaggio("t", "<b>profile</b>", tmAvviso, false, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "<b>profile</b>");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
}

TEST_F(MessageBoxes, RealBoxAnswersByKey) {
    PressOnNextBox(Qt::Key_Escape);
    EXPECT_FALSE(ChiediConferma("Escape says no"));
    PressOnNextBox(Qt::Key_Return);
    EXPECT_TRUE(ChiediConferma("Enter says yes"));
    PressOnNextBox(Qt::Key_Escape);
    MostraInfo("closing an OK box still counts");  // returns, nothing to answer
    // Closing the box by its window, with no key pressed, still makes an info box return true.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_TRUE(Messaggio("t", "closed", tmInfo, false));
}
