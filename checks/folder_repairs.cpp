#include "checks/folder_repairs.h"

#include "checks/findings.h"
#include "checks/saved_logins.h"
#include "language/translate.h"
#include "profiles/file_io.h"
#include "profiles/text.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace corvalent {

namespace {

std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

// The folder the mail program uses for a server's messages as prefs.js has
// it: the relative path when there is one, else the absolute one.
std::string CartellaEffettiva(const TPrefs& prefs, const std::string& cartella, const std::string& server) {
    const std::string relativo = ValoreDi(prefs, "mail.server." + server + ".directory-rel");
    if (!relativo.empty()) return RisolviPercorso(cartella, relativo);
    return ValoreDi(prefs, "mail.server." + server + ".directory");
}

// Two mail folders are taken as one when their paths match ignoring the case
// of ASCII letters: when in doubt, no account is pointed at the folder.
bool StessaCartella(const std::string& a, const std::string& b) {
    return StessoPercorso(MinuscoloAscii(a), MinuscoloAscii(b));
}

}  // namespace

void CorreggiCartelle(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                      const std::vector<std::string>& serverUsati) {
    // Folders that this plan has given to a server: no second server may get one.
    std::vector<std::string> assegnate;

    for (const std::string& s : serverUsati) {
        const std::string radice = "mail.server." + s;
        const std::string tipo = ValoreDi(prefs, radice + ".type");
        const std::string assoluto = ValoreDi(prefs, radice + ".directory");
        const std::string relativo = ValoreDi(prefs, radice + ".directory-rel");
        const std::string nome = NomeServer(prefs, s);

        if (!relativo.empty() && !assoluto.empty()) {
            if (!StessoPercorso(assoluto, RisolviPercorso(cartella, relativo))) {
                piano.FDaTogliere.push_back(radice + ".directory");
                piano.FModifiche.push_back(
                    TraduciFormato("%s: tolto il percorso assoluto superato (resta %s)", nome, relativo));
            }
            continue;
        }
        if (!relativo.empty() || assoluto.empty() || EsisteCartella(assoluto)) continue;

        // Only an absolute path, and nothing there: the folder the mail
        // program would use in this profile.
        std::string attesaRel;
        const std::string attesa = CartellaAttesa(prefs, cartella, s, attesaRel);
        const bool presente = !attesa.empty() && EsisteCartella(attesa);
        if (attesa.empty() || (tipo != "imap" && !presente)) {
            piano.FDaSistemareAMano.push_back(
                TraduciFormato("%s: la cartella %s non esiste e nel profilo non c'è %s. Copia lì i messaggi oppure "
                               "indica la cartella da Thunderbird.",
                               nome, assoluto, attesa.empty() ? Traduci("una cartella corrispondente") : attesa));
            continue;
        }

        // Two accounts in one mail folder would mix their messages.
        bool occupata = false;
        for (const std::string& altro : serverUsati)
            if (!UgualeSenzaMaiuscole(altro, s) && StessaCartella(CartellaEffettiva(prefs, cartella, altro), attesa))
                occupata = true;
        for (const std::string& data : assegnate)
            if (StessaCartella(data, attesa)) occupata = true;
        if (occupata) {
            piano.FDaSistemareAMano.push_back(
                TraduciFormato("%s: la cartella %s non esiste e %s è già la cartella di un altro account. Indica la "
                               "cartella da Thunderbird.",
                               nome, assoluto, attesa));
            continue;
        }

        assegnate.push_back(attesa);
        piano.Imposta(radice + ".directory-rel", QuoteJs(attesaRel));
        piano.FDaTogliere.push_back(radice + ".directory");
        piano.FModifiche.push_back(
            presente ? TraduciFormato("%s: percorso impostato su %s (cartella presente nel profilo)", nome, attesaRel)
                     : TraduciFormato("%s: percorso impostato su %s (IMAP: Thunderbird ricrea la cartella e riscarica "
                                      "i messaggi)",
                                      nome, attesaRel));
    }
}

void CorreggiPercorsi(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano) {
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("", chiavi);
    for (const std::string& chiave : chiavi) {
        std::string gemella;
        if (!PercorsoAssolutoSuperato(prefs, cartella, chiave, gemella)) continue;
        if (ContieneSenzaMaiuscole(piano.FDaTogliere, gemella)) continue;
        piano.FDaTogliere.push_back(gemella);
        piano.FModifiche.push_back(
            TraduciFormato("%s: tolto il percorso del vecchio PC (resta %s)", gemella, ValoreDi(prefs, chiave)));
    }
}

void PreparaPuliziaPassword(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                            const std::vector<std::string>& serverUsati) {
    const std::string percorso = cartella + "logins.json";
    if (!EsisteFile(percorso)) return;
    nlohmann::ordered_json documento;
    try {
        documento = CaricaJSON(percorso);
    } catch (const std::exception&) {
        return;  // the check reports the file; the repair leaves it alone
    }
    std::vector<std::string> noti;
    IndirizziServer(prefs, serverUsati, noti);
    for (const auto& [origine, numero] : ContaAccessiDaTogliere(documento, noti)) {
        piano.FPasswordDaTogliere.push_back(origine);
        piano.FModifiche.push_back(TraduciFormato("%s: tolte %s password salvate (server non più configurato)",
                                                  origine, std::to_string(numero)));
    }
}

}  // namespace corvalent
