/*
 * Builds and shows the program's modal message boxes through Qt, unless a replacement function is
 * set: then Messaggio hands every request to it and shows nothing. CostruisciMessaggio makes the
 * box with an icon picked by type, plain text, and either Sì and No or a single OK button.
 * Messaggio runs it modally over the active window and reads the answer. The four short helpers
 * fix the title and type, and only ChiediConferma asks a yes/no question.
 */
#include "language/ui/message_boxes.h"
#include "language/ui/qt_text.h"

#include "language/translate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace corvalent {

namespace {

// A function-local static, so it exists before the first call from anywhere; it stays empty until
// ImpostaFunzioneMessaggio sets it.
TFunzioneMessaggio& Sostituto() {
    static TFunzioneMessaggio funzione;
    return funzione;
}


}  // namespace

void ImpostaFunzioneMessaggio(TFunzioneMessaggio funzione) { Sostituto() = std::move(funzione); }

std::unique_ptr<QMessageBox> CostruisciMessaggio(const std::string& titolo, const std::string& testo,
                                                 TTipoMessaggio tipo, bool siNo, QWidget* genitore) {
    QMessageBox::Icon icona = QMessageBox::Information;
    switch (tipo) {
        case tmAvviso: icona = QMessageBox::Warning; break;
        case tmErrore: icona = QMessageBox::Critical; break;
        case tmInfo: icona = QMessageBox::Information; break;
        case tmConferma: icona = QMessageBox::Question; break;
    }
    auto box = std::make_unique<QMessageBox>(genitore);
    box->setIcon(icona);
    box->setWindowTitle(Q(titolo));
    // Names and paths from profiles and archives must never be read as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(Q(testo));
    if (siNo) {
        // Both buttons share one role so that every desktop's layout keeps
        // "Sì" on the left of "No".
        QPushButton* si = box->addButton(Q(Traduci("Sì")), QMessageBox::ActionRole);
        QPushButton* no = box->addButton(Q(Traduci("No")), QMessageBox::ActionRole);
        si->setObjectName("btnSi");
        no->setObjectName("btnNo");
        // Enter answers Sì and Escape or closing the window answers No.
        box->setDefaultButton(si);
        box->setEscapeButton(no);
    } else {
        QPushButton* ok = box->addButton("OK", QMessageBox::AcceptRole);
        ok->setObjectName("btnOK");
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
    }
    return box;
}

bool Messaggio(const std::string& titolo, const std::string& testo, TTipoMessaggio tipo, bool siNo) {
    if (Sostituto()) return Sostituto()(tipo, titolo, testo, siNo);
    auto box = CostruisciMessaggio(titolo, testo, tipo, siNo, QApplication::activeWindow());
    box->exec();
    // A box without a question can only be acknowledged, so whatever closes it counts as true.
    if (!siNo) return true;
    auto* premuto = box->clickedButton();
    // Only a click on Sì, the default button, is a yes; clickedButton may be null, which counts as
    // no.
    return premuto != nullptr && premuto == box->defaultButton();
}

void MostraAvviso(const std::string& testo) { Messaggio(Traduci("Attenzione"), testo, tmAvviso, false); }

void MostraErrore(const std::string& testo) { Messaggio(Traduci("Errore"), testo, tmErrore, false); }

void MostraInfo(const std::string& testo) { Messaggio("Corvalent", testo, tmInfo, false); }

bool ChiediConferma(const std::string& testo, const std::string& titolo) {
    // An empty title falls back to the translated "Conferma".
    return Messaggio(titolo.empty() ? Traduci("Conferma") : titolo, testo, tmConferma, true);
}

}  // namespace corvalent
