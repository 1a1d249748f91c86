/*
 * Words the English what() of file errors. DescrizioneOperazione gives the operation's opening
 * words, Descrizione adds the quoted path and, for a nonzero code, the system's C-locale text.
 * EErroreFile stores the operation, code and path beside that message, and SollevaFile throws it.
 */
#include "os/errors.h"

#include <clocale>
#include <cstring>
#include <locale.h>

namespace corvalent {

const char* DescrizioneOperazione(TOperazioneFile operazione) {
    switch (operazione) {
        case ofMessaggio: return "";
        case ofApri: return "Unable to open file";
        case ofLeggi: return "Unable to read file";
        case ofCrea: return "Unable to create file";
        case ofScrivi: return "Unable to write file";
        case ofCancella: return "Unable to remove file";
        case ofRinomina: return "Unable to replace file";
        case ofSostituisci: return "Unable to replace";
        case ofEsamina: return "Unable to examine";
        case ofBlocca: return "Unable to lock file";
        case ofPermessi: return "Unable to set the permissions of";
        case ofProprietario: return "Unable to set the owner of";
        case ofDataModifica: return "Unable to set the modification time of";
        case ofCreaCartella: return "Unable to create folder";
        case ofApriCartella: return "Unable to open folder";
        case ofBloccaCartella: return "Unable to lock folder";
        case ofRinominaCartella: return "Unable to rename folder";
        case ofDisco: return "Unable to write to the disk of";
        case ofNomeLibero: return "No free name for";
        case ofLeggiCartella: return "Unable to read folder";
    }
    // Reached only for a value outside the enumerators, e.g. a number cast in; it gives the same
    // empty words as ofMessaggio.
    return "";
}

namespace {

std::string Descrizione(TOperazioneFile operazione, const std::string& percorso, int codice) {
    // E.g. ofLeggi on "a.txt" with code 0 gives: Unable to read file "a.txt". With ofMessaggio the
    // text starts with a space before the quote.
    std::string testo = std::string(DescrizioneOperazione(operazione)) + " \"" + percorso + "\"";
    if (codice != 0) testo += ": " + TestoErrore(codice);
    return testo;
}

}  // namespace

EErroreFile::EErroreFile(TOperazioneFile operazione, std::string percorso, int codice)
    : std::runtime_error(Descrizione(operazione, percorso, codice)),
      FOperazione(operazione),
      FCodice(codice),
      FPercorso(std::move(percorso)) {}

std::string TestoErrore(int codice) {
    // The C locale always exists; made once and kept for the whole run.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c ? ::strerror_l(codice, c) : std::strerror(codice);
}

namespace posix {

void SollevaFile(TOperazioneFile operazione, const std::string& percorso, int codice) {
    throw EErroreFile(operazione, percorso, codice);
}

}  // namespace posix

}  // namespace corvalent
