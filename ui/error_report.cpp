/*
 * Turns an uncaught exception into a modal report. RapportoErrore either asks the replacement set
 * through ImpostaFunzioneRapporto or shows a critical box. When the user does not go on, it closes
 * every window and makes the event loop end with code 1. TApplicazione passes each event through
 * ConRapporto.
 */
#include "ui/error_report.h"

#include "language/translate.h"

#include <QMessageBox>
#include <QPushButton>

namespace corvalent {

namespace {
std::function<bool(const std::string&)>& Sostituto() {
    // Built on first call, so the replacement is usable no matter when other files' static objects
    // run.
    static std::function<bool(const std::string&)> funzione;
    return funzione;
}
}  // namespace

void ImpostaFunzioneRapporto(std::function<bool(const std::string&)> funzione) {
    Sostituto() = std::move(funzione);
}

void RapportoErrore(const std::string& messaggio) {
    bool continua;
    if (Sostituto()) {
        continua = Sostituto()(messaggio);
    } else {
        QMessageBox box(QApplication::activeWindow());
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle("Corvalent");
        // Plain text, so any markup in the message is shown literally.
        box.setTextFormat(Qt::PlainText);
        box.setText(QString::fromStdString(
            messaggio + "\n\n" + Traduci("Premi OK per continuare con il programma, Interrompi per chiuderlo.")));
        QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
        box.addButton(QString::fromStdString(Traduci("Interrompi")), QMessageBox::DestructiveRole);
        box.setDefaultButton(ok);
        // Esc and closing the box count as OK, so only Interrompi ends the program.
        box.setEscapeButton(ok);
        box.exec();
        continua = box.clickedButton() == ok;
    }
    if (!continua) {
        QApplication::closeAllWindows();
        QCoreApplication::exit(1);
    }
}

TApplicazione::TApplicazione(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplicazione::notify(QObject* destinatario, QEvent* evento) {
    bool risultato = false;
    // When the handler throws, risultato stays false and the event is reported as not handled.
    ConRapporto([&] { risultato = QApplication::notify(destinatario, evento); });
    return risultato;
}

}  // namespace corvalent
