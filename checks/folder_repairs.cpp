/*
 * Adds to the repair plan the steps after the account step: mail-folder paths of kept servers,
 * stale absolute twins of other "-rel" prefs, and saved logins of servers no kept account uses.
 * Each step asks the routines the check uses, so the plan touches what the check reported. Files
 * are only read here; each change is recorded in piano with a line in FModifiche, or becomes a
 * line in FDaSistemareAMano.
 */
#include "checks/folder_repairs.h"

#include "checks/findings.h"
#include "checks/saved_logins.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace corvalent {

namespace {

std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

}  // namespace

void CorreggiCartelle(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                      const std::vector<std::string>& serverUsati) {
    // Decidi is called under the same condition as in the check, so a folder given to an earlier
    // server is Occupata for later ones here as well.
    TRicollegaCartelle ricollega(prefs, cartella, serverUsati);

    for (const std::string& s : serverUsati) {
        const std::string radice = "mail.server." + s;
        const std::string assoluto = ValoreDi(prefs, radice + ".directory");
        const std::string relativo = ValoreDi(prefs, radice + ".directory-rel");
        const std::string nome = NomeServer(prefs, s);

        // Both set: the relative path wins, the absolute one goes only when it names another
        // folder, and the server needs nothing more either way.
        if (!relativo.empty() && !assoluto.empty()) {
            if (!StessoPercorso(PercorsoLessicale(assoluto), RisolviPercorso(cartella, relativo))) {
                piano.FDaTogliere.push_back(radice + ".directory");
                piano.FModifiche.push_back(
                    TraduciFormato("%s: tolto il percorso assoluto superato (resta %s)", nome, relativo));
            }
            continue;
        }
        // Left alone: a relative path only, no path, or an absolute path whose folder is here.
        if (!relativo.empty() || assoluto.empty() || EsisteCartella(assoluto)) continue;

        // Only an absolute path, and nothing there: the folder the mail
        // program would use in this profile.
        const TCartellaRicollegata r = ricollega.Decidi(s);
        // The negation of Ricollegabile split in two so the message can say why.
        if (r.Attesa.empty() || (!r.Imap && !r.Presente)) {
            piano.FDaSistemareAMano.push_back(
                TraduciFormato("%s: la cartella %s non esiste e nel profilo non c'è %s. Copia lì i messaggi oppure "
                               "indica la cartella da Thunderbird.",
                               nome, assoluto, r.Attesa.empty() ? Traduci("una cartella corrispondente") : r.Attesa));
            continue;
        }
        if (r.Occupata) {
            piano.FDaSistemareAMano.push_back(
                TraduciFormato("%s: la cartella %s non esiste e %s è già la cartella di un altro account. Indica la "
                               "cartella da Thunderbird.",
                               nome, assoluto, r.Attesa));
            continue;
        }

        // Setting the relative path and dropping the absolute together leaves the server a single
        // path.
        piano.Imposta(radice + ".directory-rel", QuoteJs(r.AttesaRel));
        piano.FDaTogliere.push_back(radice + ".directory");
        piano.FModifiche.push_back(
            r.Presente ? TraduciFormato("%s: percorso impostato su %s (cartella presente nel profilo)", nome,
                                        r.AttesaRel)
                       : TraduciFormato("%s: percorso impostato su %s (IMAP: Thunderbird ricrea la cartella e "
                                        "riscarica i messaggi)",
                                        nome, r.AttesaRel));
    }
}

void CorreggiPercorsi(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano) {
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("", chiavi);
    for (const std::string& chiave : chiavi) {
        std::string gemella;
        if (!PercorsoAssolutoSuperato(prefs, cartella, chiave, gemella)) continue;
        // A twin already queued, here or by an earlier step, is not queued or logged again.
        if (ContieneSenzaMaiuscole(piano.FDaTogliere, gemella)) continue;
        piano.FDaTogliere.push_back(gemella);
        piano.FModifiche.push_back(
            TraduciFormato("%s: tolto il percorso del vecchio PC (resta %s)", gemella, ValoreDi(prefs, chiave)));
    }
}

void PreparaPuliziaPassword(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                            const std::vector<std::string>& serverUsati) {
    const std::string percorso = cartella + "logins.json";
    // When logins.json exists, logins.db is never read.
    if (EsisteFile(percorso)) {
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
        return;
    }

    // logins.db is never written: its stale logins are the user's to remove.
    const std::string database = cartella + "logins.db";
    if (!EsisteFile(database)) return;
    std::vector<std::string> origini;
    if (LeggiOriginiLoginsDb(database, origini) != TLetturaLoginsDb::Letti) return;
    std::vector<std::string> noti;
    IndirizziServer(prefs, serverUsati, noti);
    // Same counting rule as for logins.json, but each origin becomes an item for the user, not a
    // removal.
    for (const auto& [origine, numero] : ContaOriginiDaTogliere(origini, noti))
        piano.FDaSistemareAMano.push_back(
            TraduciFormato("%s: %s password salvate in logins.db per un server non più configurato. Toglile da "
                           "Thunderbird (Impostazioni > Privacy e sicurezza > Password salvate).",
                           origine, std::to_string(numero)));
}

}  // namespace corvalent
