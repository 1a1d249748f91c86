// The program's modal message boxes: warning, error, information and the
// yes/no question. Callers pass texts already translated; the boxes translate
// only their titles and buttons.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QMessageBox;
class QWidget;

namespace corvalent {

enum TTipoMessaggio { tmAvviso, tmErrore, tmInfo, tmConferma };

// Builds the box without showing it (the buttons: "Sì"/"No" or "OK").
std::unique_ptr<QMessageBox> CostruisciMessaggio(const std::string& titolo, const std::string& testo,
                                                 TTipoMessaggio tipo, bool siNo, QWidget* genitore);

// Shows the box modally; with siNo true only when the user answers yes,
// otherwise always true.
bool Messaggio(const std::string& titolo, const std::string& testo, TTipoMessaggio tipo, bool siNo);

void MostraAvviso(const std::string& testo);
void MostraErrore(const std::string& testo);
void MostraInfo(const std::string& testo);
bool ChiediConferma(const std::string& testo, const std::string& titolo = "");

// Replaces the real boxes (tests record and answer them); an empty function
// brings the real boxes back.
using TFunzioneMessaggio =
    std::function<bool(TTipoMessaggio tipo, const std::string& titolo, const std::string& testo, bool siNo)>;
void ImpostaFunzioneMessaggio(TFunzioneMessaggio funzione);

}  // namespace corvalent
