/*
 * Runs the checks of one profile folder and collects their findings in one list. ControllaProfilo
 * first makes the folder path end in "/", confirms the folder exists, runs the lock check and
 * loads prefs.js, returning early when either the folder or prefs.js is missing. It then calls the
 * account, folder, path, duplicate, credential and size checks in a fixed order, and all of them
 * append to the same list. ControllaAccount fills the server vector that the later checks read.
 * The list is sorted only when every check has run.
 */
#include "checks/check_driver.h"

#include "checks/credential_checks.h"
#include "checks/folder_checks.h"
#include "checks/in_use.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"

namespace corvalent {

namespace {

// A missing key and an empty value both come back as "", so callers test only empty().
std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

}  // namespace

void ControllaProfilo(const std::string& cartellaData, TListaProblemi& lista) {
    // Clearing first means a list reused from an earlier run holds only this profile's findings.
    lista.clear();
    std::string cartella = cartellaData;
    // Later paths are built by plain concatenation, so "data" becomes "data/" and "data/" stays as
    // it is.
    if (cartella.empty() || cartella.back() != '/') cartella += '/';

    if (!EsisteCartella(cartella)) {
        // The finding names the folder as the caller wrote it, not the form with the added slash.
        AggiungiProblema(lista, gErrore, cartellaData, Traduci("Cartella del profilo non trovata"), false);
        return;
    }

    // Runs before prefs.js is read, so a lock finding is still reported when prefs.js turns out to
    // be missing.
    ControllaBlocco(cartella, lista);

    TPrefs prefs;
    std::vector<std::string> server;
    // A prefs.js that cannot be read ends the check as a missing one does,
    // its finding followed by the reason.
    std::string motivo;
    bool letto = false;
    try {
        letto = prefs.LoadFromFile(cartella + "prefs.js");
    } catch (const EErroreFile& e) {
        // Only a file error thrown by the loader is caught here; a false return leaves the reason
        // empty.
        motivo = ": " + MessaggioErrore(e);
    }
    if (!letto) {
        AggiungiProblema(lista, gErrore, "prefs.js", Traduci("File prefs.js mancante o illeggibile") + motivo, false);
        return;
    }

    // An empty or absent version adds no information finding.
    const std::string versione = ValoreDi(prefs, "extensions.lastAppVersion");
    if (!versione.empty())
        AggiungiProblema(lista, gInfo, Traduci("Versione"),
                         TraduciFormato("Ultima versione di Thunderbird che ha usato il profilo: %s", versione),
                         false);

    // Must come first, because it is the only step that fills server, and the folder, duplicate
    // and credential checks all read it.
    ControllaAccount(prefs, lista, server);
    // Mail folders, stored paths, accounts configured twice.
    ControllaCartelle(prefs, cartella, lista, server);
    ControllaPercorsi(prefs, cartella, lista);
    ControllaDoppioni(prefs, lista, server);
    // Saved logins, then sizes.
    ControllaCredenziali(prefs, cartella, lista, server);
    ControllaDimensioni(cartella, lista);

    // Sorting groups the findings by severity and keeps the order in which the checks added them
    // within each group.
    OrdinaProblemi(lista);
}

void ControllaAccount(const TPrefs& prefs, TListaProblemi& lista, std::vector<std::string>& server) {
    // The items are not trimmed here: "" gives no items, and "a,,b" gives "a", "" and "b".
    const std::vector<std::string> account = DividiElenco(ValoreDi(prefs, "mail.accountmanager.accounts"));

    // A list of commas alone is not empty: it has several empty items.
    if (account.empty() || (account.size() == 1 && TagliaSpazi(account[0]).empty()))
        AggiungiProblema(lista, gErrore, "prefs.js",
                         Traduci("Nessun account configurato (mail.accountmanager.accounts è vuoto)"), false);

    // Compared with the items trimmed, as the repair compares them: a list
    // written "account1, account2" does name account2.
    const std::string predefinito = ValoreDi(prefs, "mail.accountmanager.defaultaccount");
    // An absent default account is not a finding, and no comparison is made.
    if (!predefinito.empty()) {
        bool trovato = false;
        for (const std::string& voce : account)
            if (UgualeSenzaMaiuscole(TagliaSpazi(voce), predefinito)) trovato = true;
        if (!trovato)
            AggiungiProblema(lista, gAvviso, predefinito,
                             Traduci("L'account predefinito non è presente nell'elenco degli account"), true);
    }

    // Names already met, trimmed and compared without regard to case. A repeat such as "Account1"
    // after "account1" gets a warning and is skipped, so its server and identities are checked
    // only once.
    std::vector<std::string> visti;
    for (const std::string& voce : account) {
        const std::string acc(TagliaSpazi(voce));
        if (acc.empty()) continue;
        if (ContieneSenzaMaiuscole(visti, acc)) {
            AggiungiProblema(lista, gAvviso, acc, Traduci("Account ripetuto nell'elenco degli account"), true);
            continue;
        }
        visti.push_back(acc);

        // The key is built from the trimmed name, so " account2" reads
        // mail.account.account2.server.
        const std::string srv = ValoreDi(prefs, "mail.account." + acc + ".server");
        if (srv.empty()) {
            AggiungiProblema(lista, gErrore, acc, Traduci("Account senza server associato"), true);
            continue;
        }
        // A server counts as defined only when its .type key exists, whatever the value.
        if (!prefs.Has("mail.server." + srv + ".type")) {
            AggiungiProblema(lista, gErrore, acc, TraduciFormato("Il server %s non è definito", srv), true);
            continue;
        }
        // Only accounts that pass both checks add a server, so the later checks never see an
        // undefined server key.
        if (!ContieneSenzaMaiuscole(server, srv)) server.push_back(srv);

        // Identities are split and trimmed in the same way as the account list.
        for (const std::string& voceId : DividiElenco(ValoreDi(prefs, "mail.account." + acc + ".identities"))) {
            const std::string id(TagliaSpazi(voceId));
            if (id.empty()) continue;
            const std::string smtp = ValoreDi(prefs, "mail.identity." + id + ".smtpServer");
            // An identity with no outgoing server set is not a finding.
            if (smtp.empty()) continue;
            // An outgoing server exists when its hostname key is present. The finding is filed
            // under the display name of the account's incoming server.
            if (!prefs.Has("mail.smtpserver." + smtp + ".hostname"))
                AggiungiProblema(lista, gErrore, NomeServer(prefs, srv),
                                 TraduciFormato("L'identità %s usa il server SMTP %s, che non esiste", id, smtp),
                                 true);
        }
    }
}

}  // namespace corvalent
