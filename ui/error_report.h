// The report of an error that no operation caught: a modal box with the
// error's message, in the interface language (MessaggioErrore), from which
// the user goes on with the program or ends it.
// Every handler of a window runs inside ConRapporto, so that no exception
// ever crosses Qt's event loop.
#pragma once

#include "language/error_text.h"
#include "language/translate.h"

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

namespace corvalent {

// Shows the report; ends the program when the user chooses so.
void RapportoErrore(const std::string& messaggio);

// Replaces the report box (tests record the messages); the function returns
// true to go on. An empty function brings the real box back.
void ImpostaFunzioneRapporto(std::function<bool(const std::string&)> funzione);

template <typename F>
void ConRapporto(F&& azione) {
    try {
        azione();
    } catch (const std::exception& e) {
        RapportoErrore(MessaggioErrore(e));
    } catch (...) {
        RapportoErrore(Traduci("Errore sconosciuto."));
    }
}

// The application object: a last safety net for exceptions that escape an
// event handler outside ConRapporto.
class TApplicazione : public QApplication {
public:
    TApplicazione(int& argc, char** argv);
    bool notify(QObject* destinatario, QEvent* evento) override;
};

}  // namespace corvalent
