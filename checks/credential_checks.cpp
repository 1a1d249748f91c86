#include "checks/credential_checks.h"

#include "checks/repair_plan.h"
#include "checks/saved_logins.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace corvalent {

namespace {

std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

// Counts per text, ignoring letter case; each text keeps the form met first,
// and the entries stay in the order of first appearance.
class TConteggi {
public:
    void Aggiungi(const std::string& testo) {
        auto [it, nuovo] = FIndice.try_emplace(MinuscoloAscii(testo), FVoci.size());
        if (nuovo) FVoci.emplace_back(testo, 0);
        ++FVoci[it->second].second;
    }
    std::int64_t Conta(const std::string& testo) const {
        auto it = FIndice.find(MinuscoloAscii(testo));
        return it == FIndice.end() ? 0 : FVoci[it->second].second;
    }
    const std::vector<std::pair<std::string, std::int64_t>>& Voci() const { return FVoci; }

private:
    std::vector<std::pair<std::string, std::int64_t>> FVoci;
    std::unordered_map<std::string, std::size_t> FIndice;
};

// The authentication methods that need no saved password: none, Kerberos /
// GSSAPI and a TLS certificate. OAuth2 keeps a token instead.
constexpr std::int32_t MetodoOAuth2 = 10;
bool SenzaPassword(std::int32_t metodo) { return metodo == 1 || metodo == 5 || metodo == 7; }

struct TFabbisogno {
    TConteggi Necessarie;                  // address = servers there that need a saved password
    std::vector<std::string> ChiaviOAuth;  // origin|user, one per OAuth2 account
    std::vector<std::string> UtentiOAuth;  // the same accounts' users, as written

    void Server(const std::string& indirizzo, const std::string& host, const std::string& utente,
                std::int32_t metodo) {
        if (metodo == MetodoOAuth2)
            AggiungiAccessoOAuth(host, utente, ChiaviOAuth, UtentiOAuth);
        else if (!utente.empty() && !SenzaPassword(metodo))
            Necessarie.Aggiungi(indirizzo);
    }
};

std::string Unisci(const std::vector<std::string>& voci, std::string_view separatore) {
    std::string testo;
    for (std::size_t i = 0; i < voci.size(); ++i) {
        if (i > 0) testo += separatore;
        testo += voci[i];
    }
    return testo;
}

// A mail folder: a file without extension (no "." but a leading one) with a
// file of the same name + ".msf" beside it.
bool SenzaEstensione(const std::string& nome) { return nome.find('.', 1) == std::string::npos; }

// The origin of each saved login, from logins.json or else logins.db; only
// the origins are read, nothing is decrypted. False when the logins cannot be
// read (and the finding says so).
bool LeggiLoginSalvati(const std::string& cartella, bool haLogin, TListaProblemi& lista, TConteggi& salvate) {
    if (haLogin) {
        nlohmann::ordered_json documento;
        try {
            documento = CaricaJSON(cartella + "logins.json");
        } catch (const std::exception& e) {
            AggiungiProblema(lista, gErrore, "logins.json", TraduciFormato("File non valido: %s", MessaggioErrore(e)),
                             false);
            return false;
        }
        const auto elenco = documento.is_object() ? documento.find("logins") : documento.end();
        if (documento.is_object() && elenco != documento.end() && elenco->is_array()) {
            std::string hostname;
            for (const auto& elemento : *elenco)
                if (HostnameLogin(elemento, hostname)) salvate.Aggiungi(hostname);
        } else {
            AggiungiProblema(lista, gErrore, "logins.json",
                             Traduci("Struttura inattesa: manca l'elenco \"logins\""), false);
        }
        return true;
    }
    std::vector<std::string> origini;
    switch (LeggiOriginiLoginsDb(cartella + "logins.db", origini)) {
        case TLetturaLoginsDb::Letti: break;
        case TLetturaLoginsDb::SenzaSQLite:
            AggiungiProblema(lista, gInfo, "logins.db",
                             Traduci("Le password salvate sono in logins.db, ma manca la libreria SQLite per "
                                     "leggerlo: non vengono controllate"),
                             false);
            return false;
        case TLetturaLoginsDb::Illeggibile:
            AggiungiProblema(
                lista, gInfo, "logins.db",
                Traduci("Le password salvate sono in logins.db, che non si può leggere: non vengono controllate"),
                false);
            return false;
    }
    for (const std::string& origine : origini) salvate.Aggiungi(origine);
    return true;
}

// The servers of the accounts (incoming ones of an IMAP or POP3 type, and
// every outgoing one) and what each needs saved.
TFabbisogno FabbisognoDeiServer(const TPrefs& prefs, const std::vector<std::string>& server) {
    TFabbisogno fabbisogno;
    for (const std::string& k : server) {
        const std::string radice = "mail.server." + k;
        const std::string tipo = ValoreDi(prefs, radice + ".type");
        const std::string host = ValoreDi(prefs, radice + ".hostname");
        std::string indirizzo;
        if (tipo == "imap")
            indirizzo = "imap://" + host;
        else if (tipo == "pop3")
            indirizzo = "mailbox://" + host;
        else
            continue;
        fabbisogno.Server(indirizzo, host, ValoreDi(prefs, radice + ".userName"),
                          prefs.GetInt(radice + ".authMethod", 0));
    }

    constexpr std::string_view PrefissoSmtp = "mail.smtpserver.";
    std::vector<std::string> chiaviSmtp;
    prefs.KeysWithPrefix(PrefissoSmtp, chiaviSmtp);
    for (const std::string& chiave : chiaviSmtp) {
        // Only keys with an id name a server ("mail.smtpserver.hostname" does not).
        std::string id;
        if (!IdServerSmtp(chiave, id)) continue;
        const std::string host = ValoreDi(prefs, chiave);
        const std::string radice = std::string(PrefissoSmtp) + id;
        // Outgoing servers write "username" with a lower-case n.
        fabbisogno.Server("smtp://" + host, host, ValoreDi(prefs, radice + ".username"),
                          prefs.GetInt(radice + ".authMethod", 0));
    }
    return fabbisogno;
}

// OAuth2 accounts: fewer saved tokens than accounts of a provider, and the
// list of the accounts that sign in that way.
void SegnalaOAuth(const TFabbisogno& fabbisogno, const TConteggi& salvate, TListaProblemi& lista) {
    for (const char* origine : OriginiOAuth) {
        const std::string prefisso = std::string(origine) + "|";
        std::int64_t account = 0;
        for (const std::string& chiave : fabbisogno.ChiaviOAuth)
            if (IniziaCon(chiave, prefisso)) ++account;
        const std::int64_t ci = salvate.Conta(origine);
        if (account > 0 && ci < account)
            AggiungiProblema(lista, gAvviso, origine,
                             TraduciFormato("Accessi OAuth2 salvati: %d, account che li usano: %d. Gli account senza "
                                            "token chiederanno un nuovo accesso dal browser",
                                            ci, account),
                             false);
    }

    if (!fabbisogno.UtentiOAuth.empty())
        AggiungiProblema(lista, gInfo, "OAuth2",
                         TraduciFormato("Account con accesso OAuth2 (se il token non è valido serve un nuovo "
                                        "accesso): %s",
                                        Unisci(fabbisogno.UtentiOAuth, ", ")),
                         false);
}

}  // namespace

void ControllaCredenziali(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista,
                          const std::vector<std::string>& server) {
    // Saved logins live in logins.json, or in logins.db for a current mail
    // program; logins.json, when there is one, is what is read.
    const bool haLogin = EsisteFile(cartella + "logins.json");
    const bool haDb = !haLogin && EsisteFile(cartella + "logins.db");
    const bool haChiave = EsisteFile(cartella + "key4.db");
    if (haLogin && !haChiave)
        AggiungiProblema(lista, gErrore, "key4.db",
                         Traduci("Esiste logins.json ma manca key4.db: le password salvate non si possono leggere"),
                         false);
    else if (haChiave && !haLogin && !haDb)
        AggiungiProblema(lista, gInfo, "logins.json",
                         Traduci("Esiste key4.db ma non logins.json: nessuna password salvata"), false);
    else if (!haLogin && !haChiave && !haDb)
        AggiungiProblema(lista, gInfo, "logins.json", Traduci("Nessuna credenziale salvata nel profilo"), false);
    if (!haLogin && !haDb) return;

    TConteggi salvate;
    if (!LeggiLoginSalvati(cartella, haLogin, lista, salvate)) return;

    const TFabbisogno fabbisogno = FabbisognoDeiServer(prefs, server);
    for (const auto& [indirizzo, servono] : fabbisogno.Necessarie.Voci()) {
        const std::int64_t ci = salvate.Conta(indirizzo);
        if (ci < servono)
            AggiungiProblema(lista, gAvviso, indirizzo,
                             TraduciFormato("Password salvate: %d, account che le usano: %d (se non hai scelto di "
                                            "ricordare la password è normale)",
                                            ci, servono),
                             false);
    }

    std::vector<std::string> configurati;
    IndirizziServer(prefs, server, configurati);
    for (const auto& [hostname, conta] : salvate.Voci())
        if (OrigineDiServerPosta(hostname) && !ContieneSenzaMaiuscole(configurati, hostname))
            // The repair removes them from logins.json; logins.db it never
            // writes, so there they are the user's to remove.
            AggiungiProblema(lista, gInfo, hostname,
                             Traduci("Password salvate per un server che non è più configurato in nessun account"),
                             haLogin);

    SegnalaOAuth(fabbisogno, salvate, lista);
}

void MisuraCartellePosta(const std::string& cartella, TListaProblemi& lista, std::int32_t& numero,
                         std::int64_t& totale) {
    // The listing tells folders, links and files apart: only a name that can
    // be a mail folder (no extension, an index beside it) needs a stat, for
    // its size. A store of many message files (maildir, the IMAP cache of
    // offline messages) is measured without one stat per message.
    const std::vector<TVoceListata> voci = ElencaVociConTipo(cartella);
    std::unordered_map<std::string_view, unsigned char> indici;
    for (const TVoceListata& v : voci)
        if (FinisceCon(v.FNome, ".msf")) indici.emplace(v.FNome, v.FTipo);

    for (const TVoceListata& v : voci) {
        const std::string percorso = cartella + v.FNome;
        unsigned char tipo = v.FTipo;
        struct stat st {};
        bool esaminata = false;
        if (tipo == DT_UNKNOWN) {
            if (::lstat(percorso.c_str(), &st) != 0) continue;  // cannot be examined: not counted
            esaminata = true;
            tipo = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (tipo == DT_LNK) continue;
        if (tipo == DT_DIR) {
            MisuraCartellePosta(percorso + "/", lista, numero, totale);
            continue;
        }
        if (!SenzaEstensione(v.FNome)) continue;
        // Its index, a file (links followed; a folder of that name does not count).
        const auto indice = indici.find(v.FNome + ".msf");
        if (indice == indici.end()) continue;
        if (indice->second != DT_REG && !EsisteFile(percorso + ".msf")) continue;
        if (!esaminata) {
            if (::lstat(percorso.c_str(), &st) != 0) continue;
            // Replaced since the listing: examined as what it is now.
            if (S_ISLNK(st.st_mode)) continue;
            if (S_ISDIR(st.st_mode)) {
                MisuraCartellePosta(percorso + "/", lista, numero, totale);
                continue;
            }
        }
        const std::int64_t dimensione = st.st_size;
        ++numero;
        totale += dimensione;
        if (dimensione >= 2147483648LL)
            AggiungiProblema(lista, gAvviso, percorso,
                             TraduciFormato("Cartella molto grande (%s): conviene archiviare o compattare",
                                            TestoDimensione(dimensione)),
                             false);
    }
}

void ControllaDimensioni(const std::string& cartella, TListaProblemi& lista) {
    const std::int64_t db = DimensioneFile(cartella + "global-messages-db.sqlite");
    if (db >= 1073741824LL)
        AggiungiProblema(lista, gAvviso, "global-messages-db.sqlite",
                         TraduciFormato("Database di ricerca globale molto grande (%s): con molti messaggi può "
                                        "rallentare Thunderbird",
                                        TestoDimensione(db)),
                         true);
    else if (db >= 0)
        AggiungiProblema(lista, gInfo, "global-messages-db.sqlite",
                         TraduciFormato("Database di ricerca globale: %s", TestoDimensione(db)), false);

    std::int32_t numero = 0;
    std::int64_t totale = 0;
    for (const char* archivio : CartelleMessaggi)
        MisuraCartellePosta(cartella + archivio + "/", lista, numero, totale);
    AggiungiProblema(lista, gInfo, Traduci("Archivio messaggi"),
                     TraduciFormato("%d cartelle, %s in totale", numero, TestoDimensione(totale)), false);
}

}  // namespace corvalent
