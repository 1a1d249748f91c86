/*
 * Tests TraduciForm, which translates a window's texts from those it had when first translated,
 * together with ImpostaLingua and the Traduci dictionary. TestWindow builds a window with Italian
 * design texts across several widget kinds; each test first calls TraduciForm so those texts are
 * remembered under the window's object name, then switches language and translates again. The
 * fixture sets Italian back after each test. ExpectDesignTexts compares each remembered text with
 * its current translation, so it holds in either language. A last test checks FiltroQt.
 */
#include "language/translate.h"
#include "language/ui/radio_group.h"
#include "language/ui/window_translation.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

using namespace corvalent;

namespace {

// Translates through the dictionary into a QString, so expectations follow whichever language is
// set.
QString T(const char* s) { return QString::fromStdString(Traduci(s)); }

// A window designed with Italian texts, like the program's dialogs.
struct TestWindow {
    // The window is the Qt parent of every child below, so destroying it frees them; the pointers
    // only serve the checks.
    QWidget w;
    QLabel* design;
    // Gets no design text, standing for a label the code fills in later.
    QLabel* runtime;
    QPushButton* button;
    QGroupBox* group;
    TRadioGroup* radio;
    QTreeWidget* tree;
    // Carries a text the dictionary has no entry for.
    QLabel* foreign;

    explicit TestWindow(const char* name) {
        w.setObjectName(name);
        w.setWindowTitle("Conferma");
        auto* lay = new QVBoxLayout(&w);
        design = new QLabel("Profilo:", &w);
        design->setObjectName("lblProfilo");
        runtime = new QLabel(&w);
        runtime->setObjectName("lblStima");
        button = new QPushButton("Correggi", &w);
        button->setObjectName("btnCorreggi");
        button->setToolTip("Guida e informazioni (F1)");
        group = new QGroupBox("Errore", &w);
        group->setObjectName("grpDest");
        radio = new TRadioGroup(&w);
        radio->setObjectName("rgModo");
        radio->setTitle("Attenzione");
        // An empty item sits among the radio items and must stay empty; the selection on it must
        // survive translation.
        radio->setItems({"Sì", "", "Posta"});
        radio->setItemIndex(1);
        tree = new QTreeWidget(&w);
        tree->setObjectName("lvProblemi");
        tree->setHeaderLabels({"Gravità", "Dove"});
        foreign = new QLabel("Testo che il dizionario non conosce", &w);
        foreign->setObjectName("lblAltro");
        for (QWidget* c : std::initializer_list<QWidget*>{design, runtime, button, group, radio, tree, foreign})
            lay->addWidget(c);
    }
};

struct WindowTranslation : ::testing::Test {
    void TearDown() override { ImpostaLingua(lnItaliano); }
};

// Every expectation goes through T except the last, whose text is unknown to the dictionary and so
// stays as written.
void ExpectDesignTexts(TestWindow& t) {
    EXPECT_EQ(t.w.windowTitle(), T("Conferma"));
    EXPECT_EQ(t.design->text(), T("Profilo:"));
    EXPECT_EQ(t.button->text(), T("Correggi"));
    EXPECT_EQ(t.button->toolTip(), T("Guida e informazioni (F1)"));
    EXPECT_EQ(t.group->title(), T("Errore"));
    EXPECT_EQ(t.radio->title(), T("Attenzione"));
    EXPECT_EQ(t.radio->items(), (QStringList{T("Sì"), "", T("Posta")}));
    EXPECT_EQ(t.tree->headerItem()->text(0), T("Gravità"));
    EXPECT_EQ(t.tree->headerItem()->text(1), T("Dove"));
    EXPECT_EQ(t.foreign->text(), "Testo che il dizionario non conosce");
}

}  // namespace

TEST_F(WindowTranslation, EnglishItalianEnglishFromTheDesignTexts) {
    TestWindow t("FormProvaA");
    TraduciForm(&t.w);  // remembers the Italian design texts
    // Set after the first TraduciForm, so it is not among the remembered texts.
    t.runtime->setText("12 MB");

    ImpostaLingua(lnInglese);
    TraduciForm(&t.w);
    ExpectDesignTexts(t);
    // Fixed English words prove the language really changed, not just that T agrees with itself.
    EXPECT_EQ(t.button->text(), "Fix");
    EXPECT_EQ(t.radio->items()[0], "Yes");
    const QString english = t.w.windowTitle();

    // A text changed by code is overwritten on the next translation, because the source is always
    // the remembered design text.
    t.design->setText("changed by the code");
    ImpostaLingua(lnItaliano);
    TraduciForm(&t.w);
    ExpectDesignTexts(t);
    EXPECT_EQ(t.button->text(), "Correggi");

    ImpostaLingua(lnInglese);
    TraduciForm(&t.w);
    ExpectDesignTexts(t);
    EXPECT_EQ(t.w.windowTitle(), english);
    EXPECT_EQ(t.runtime->text(), "12 MB");  // empty design text: left alone
    EXPECT_EQ(t.radio->itemIndex(), 1);     // selection kept
}

TEST_F(WindowTranslation, WindowsKeepTheirOwnRememberedTexts) {
    TestWindow a("FormProvaB");
    TraduciForm(&a.w);
    TestWindow b("FormProvaC");
    // Changed before b's first translation, so Controlla is what b remembers.
    b.button->setText("Controlla");
    TraduciForm(&b.w);
    ImpostaLingua(lnInglese);
    TraduciForm(&a.w);
    TraduciForm(&b.w);
    EXPECT_EQ(a.button->text(), T("Correggi"));
    EXPECT_EQ(b.button->text(), T("Controlla"));

    // A window made again is translated from the texts remembered first.
    TestWindow again("FormProvaB");
    again.button->setText("set before the first translation of this instance");
    // Remembering is keyed by object name: this new FormProvaB gets the text remembered for the
    // first one, not the one just set.
    TraduciForm(&again.w);
    EXPECT_EQ(again.button->text(), T("Correggi"));
}

TEST_F(WindowTranslation, UnnamedAndInternalChildrenAreNotTranslated) {
    TestWindow t("FormProvaD");
    // No object name: left untouched.
    auto* unnamed = new QLabel("Correggi", &t.w);
    auto* internal = new QLabel("Correggi", &t.w);
    // An internal name such as qt_internal is skipped.
    internal->setObjectName("qt_internal");
    auto* optOut = new QLabel("Correggi", &t.w);
    optOut->setObjectName("lblNo");
    // The nonTradurre property opts a named widget out.
    optOut->setProperty("nonTradurre", true);
    ImpostaLingua(lnInglese);
    TraduciForm(&t.w);
    EXPECT_EQ(unnamed->text(), "Correggi");
    EXPECT_EQ(internal->text(), "Correggi");
    EXPECT_EQ(optOut->text(), "Correggi");
    // The window's own button still changes, proving TraduciForm did run.
    EXPECT_EQ(t.button->text(), "Fix");
}

TEST(FileDialogFilter, PipeFormBecomesQtForm) {
    // Each description|pattern pair becomes description (pattern), and pairs are joined with ;; as
    // Qt expects.
    EXPECT_EQ(FiltroQt("Archivi zip|*.zip"), "Archivi zip (*.zip)");
    EXPECT_EQ(FiltroQt("Archivi zip|*.zip|Tutti i file|*"), "Archivi zip (*.zip);;Tutti i file (*)");
}
