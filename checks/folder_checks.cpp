/*
 * Reports on the mail folders of the servers the account checks accepted, then on store subfolders
 * that no server reads, stale absolute paths, missing signature files and accounts configured
 * twice. ControllaCartelle and CartelleUsate each build their own TRicollegaCartelle and call
 * Decidi under the same condition, in the server list's order, so both reach the repair's verdict
 * on which server gets which expected folder. Folders are compared as resolved paths without a
 * final "/".
 */
#include "checks/folder_checks.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"

namespace corvalent {

namespace {

// An unset pref reads as "", so every test below treats unset and empty alike.
std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

// Drops one final "/" only: "a//" becomes "a/".
std::string SenzaBarraFinale(std::string s) {
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The server's relative mail folder resolved, without a final "/"; "" when
// it has none.
std::string PercorsoRelativo(const TPrefs& prefs, const std::string& cartella, const std::string& k) {
    const std::string relativo = ValoreDi(prefs, "mail.server." + k + ".directory-rel");
    return relativo.empty() ? "" : SenzaBarraFinale(RisolviPercorso(cartella, relativo));
}

// The folder the mail program uses for the server's messages, without a
// final "/": the relative path when there is one, else the absolute one.
std::string PercorsoEffettivo(const TPrefs& prefs, const std::string& cartella, const std::string& k) {
    const std::string percorsoRel = PercorsoRelativo(prefs, cartella, k);
    // The absolute value is taken as written, not resolved lexically; callers that compare it run
    // PercorsoLessicale on it first.
    return !percorsoRel.empty() ? percorsoRel : SenzaBarraFinale(ValoreDi(prefs, "mail.server." + k + ".directory"));
}

}  // namespace

std::vector<std::string> CartelleUsate(const TPrefs& prefs, const std::string& cartella,
                                       const std::vector<std::string>& server) {
    std::vector<std::string> usate;
    // The repair's own decision on which servers get their folder back.
    TRicollegaCartelle ricollega(prefs, cartella, server);
    for (const std::string& k : server) {
        const std::string effettivo = PercorsoEffettivo(prefs, cartella, k);
        if (effettivo.empty()) continue;
        usate.push_back(SenzaBarraFinale(PercorsoLessicale(effettivo)));
        // Same condition as the check's Decidi call (no relative path, effective folder missing),
        // so this instance asks the same servers in the same order, and the repair's target also
        // counts as used and is never called unused.
        if (ValoreDi(prefs, "mail.server." + k + ".directory-rel").empty() && !EsisteCartella(effettivo)) {
            // The folder the repair points the server at is in use from now on.
            const TCartellaRicollegata r = ricollega.Decidi(k);
            if (r.Ricollegabile()) usate.push_back(SenzaBarraFinale(r.Attesa));
        }
    }
    return usate;
}

bool CartellaUsata(const std::vector<std::string>& usate, const std::string& percorso) {
    // Normalised like the entries of CartelleUsate: "/p/ImapMail/Host/" matches a stored
    // "/p/ImapMail/host".
    return ContieneSenzaMaiuscole(usate, SenzaBarraFinale(PercorsoLessicale(percorso)));
}

void ControllaCartelle(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista,
                       const std::vector<std::string>& server) {
    // The repair's own decision on which servers get their folder back.
    TRicollegaCartelle ricollega(prefs, cartella, server);

    for (const std::string& k : server) {
        const std::string radice = "mail.server." + k;
        const std::string tipo = ValoreDi(prefs, radice + ".type");
        const std::string assoluto = ValoreDi(prefs, radice + ".directory");
        const std::string relativo = ValoreDi(prefs, radice + ".directory-rel");
        const std::string nome = NomeServer(prefs, k);

        const std::string percorsoRel = PercorsoRelativo(prefs, cartella, k);

        // Only when both paths are set: the relative one wins, so an absolute one that names
        // another folder is stale and the repair drops it; a lone trailing "/" does not count as a
        // difference.
        if (!relativo.empty() && !assoluto.empty() && !StessoPercorso(PercorsoLessicale(assoluto), percorsoRel))
            AggiungiProblema(
                lista, gAvviso, nome,
                TraduciFormato("Percorso assoluto diverso da quello relativo (Thunderbird usa il relativo): %s",
                               assoluto),
                true);

        const std::string effettivo = PercorsoEffettivo(prefs, cartella, k);
        if (effettivo.empty()) continue;
        if (EsisteCartella(effettivo)) continue;
        // Only an absolute path that names nothing here: repairable exactly when the shared
        // decision would point the server at its expected folder.
        if (relativo.empty()) {
            const TCartellaRicollegata r = ricollega.Decidi(k);
            AggiungiProblema(
                lista, gAvviso, nome,
                TraduciFormato("Percorso assoluto che non esiste su questa macchina e nessun percorso relativo: %s",
                               effettivo),
                r.Ricollegabile());
        } else if (tipo == "imap") {
            // With a relative path set, a missing IMAP folder is rebuilt from the server; other
            // types get a warning with no repair.
            AggiungiProblema(lista, gInfo, nome,
                             Traduci("Cartella dei messaggi assente: verrà ricreata e riscaricata dal server"),
                             false);
        } else {
            AggiungiProblema(lista, gAvviso, nome, TraduciFormato("Cartella assente: %s", effettivo), false);
        }
    }

    // A subfolder of ImapMail or Mail, such as "ImapMail/old", that matches no entry is reported
    // as unused.
    const std::vector<std::string> usate = CartelleUsate(prefs, cartella, server);
    for (const char* archivio : CartelleMessaggi) {
        const std::string base = cartella + archivio + "/";
        for (const std::string& nome : ElencaSottocartelle(base))
            if (!CartellaUsata(usate, base + nome))
                AggiungiProblema(lista, gInfo, std::string(archivio) + "/" + nome,
                                 Traduci("Cartella non usata da nessun account"), false);
    }
}

void ControllaPercorsi(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista) {
    constexpr std::string_view FileFirma = ".sig_file";
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("", chiavi);
    for (const std::string& chiave : chiavi) {
        std::string gemella;
        // A stale twin is reported on the twin's key and ends this key's checks; CorreggiPercorsi
        // drops the same twins.
        if (PercorsoAssolutoSuperato(prefs, cartella, chiave, gemella)) {
            AggiungiProblema(
                lista, gAvviso, gemella,
                TraduciFormato("Percorso di un altro PC o di un'altra cartella (si usa quello relativo): %s",
                               ValoreDi(prefs, gemella)),
                true);
            continue;
        }
        if (!FinisceCon(chiave, FileFirma)) continue;

        // A signature file that the identity attaches and that is not here.
        const std::string allega = chiave.substr(0, chiave.size() - FileFirma.size()) + ".attach_signature";
        if (!prefs.Has(allega)) continue;
        const std::string percorso = ValoreDi(prefs, chiave);
        if (percorso.empty()) continue;
        // A set "-rel" twin is the path that counts, so the absolute one is not tested.
        if (!ValoreDi(prefs, chiave + "-rel").empty()) continue;
        if (EsisteFile(percorso)) continue;
        // Reported only when the attach pref is exactly "true".
        if (ValoreDi(prefs, allega) != "true") continue;
        AggiungiProblema(lista, gAvviso, chiave,
                         TraduciFormato("La firma usa un file che su questo PC non c'è: %s. Copialo e indicalo di "
                                        "nuovo nelle impostazioni dell'account.",
                                        percorso),
                         false);
    }
}

void ControllaDoppioni(const TPrefs& prefs, TListaProblemi& lista, const std::vector<std::string>& server) {
    std::vector<std::string> visti;
    for (const std::string& k : server) {
        const std::string radice = "mail.server." + k;
        const std::string tipo = ValoreDi(prefs, radice + ".type");
        if (tipo == "none") continue;  // the local folders
        const std::string firma = tipo + "://" + MinuscoloAscii(ValoreDi(prefs, radice + ".userName")) + "@" +
                                  MinuscoloAscii(ValoreDi(prefs, radice + ".hostname"));
        if (ContieneSenzaMaiuscole(visti, firma))
            AggiungiProblema(lista, gAvviso, NomeServer(prefs, k),
                             TraduciFormato("Account configurato più volte: %s", firma), false);
        else
            visti.push_back(firma);
    }
}

}  // namespace corvalent
