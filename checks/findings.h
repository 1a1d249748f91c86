// The findings of a profile check, and the small routines over prefs values,
// paths and server lists that the checks and the repair planner share, so
// that a repair looks at exactly what the check looked at.
//
// Nothing here writes to the disk. Texts are UTF-8 bytes and compare exactly
// unless a routine says otherwise; "ignoring letter case" folds ASCII letters
// only.
#pragma once

#include "profiles/prefs.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

enum TGravita : std::int32_t { gInfo = 0, gAvviso = 1, gErrore = 2 };

// One finding of the checks.
class TProblema {
public:
    TGravita FGravita = gInfo;
    std::string FDove;         // what it concerns: an account, a server, a key, a file...
    std::string FDescrizione;  // the message, translated when the finding was made
    bool FCorreggibile = false;
};

// A list of findings in the order they were made (or sorted, see OrdinaProblemi).
using TListaProblemi = std::vector<TProblema>;

// The two mail-store folders of a profile: "ImapMail", "Mail".
extern const char* const CartelleMessaggi[2];

// The "hostname" under which the mail program saves OAuth2 tokens in
// logins.json: Google's sign-in service, then Microsoft's.
extern const char* const OriginiOAuth[2];

// "Errore" and "Avviso" translated; every other value "Info", never translated.
std::string TestoGravita(TGravita gravita);

// Appends a finding; duplicates are kept.
void AggiungiProblema(TListaProblemi& lista, TGravita gravita, std::string dove, std::string descrizione,
                      bool correggibile);

// Regroups the list: errors, then warnings, then information, each group in
// the order its findings were made.
void OrdinaProblemi(TListaProblemi& lista);

// What the findings list shows in its status line and repair command.
struct TConteggioProblemi {
    int Errori = 0;
    int Avvisi = 0;
    int Informazioni = 0;  // every severity other than error and warning
    int Correggibili = 0;
};
TConteggioProblemi ContaProblemi(const TListaProblemi& lista);
// "%d errori, %d avvisi, %d informazioni, %d correggibili", translated and filled.
std::string TestoConteggio(const TConteggioProblemi& conteggio);
// The repairable column: "sì" or "no", translated.
std::string TestoCorreggibile(bool correggibile);

// Splits a list value at every comma. Blanks stay part of the items, empty
// items stay, an empty value gives no item. Callers trim and skip empties.
std::vector<std::string> DividiElenco(std::string_view valore);

// True when the list holds the text, ignoring the case of ASCII letters.
bool ContieneSenzaMaiuscole(const std::vector<std::string>& elenco, std::string_view testo);

// A size as "1.5 GB" (from 2^30, one decimal), "3 MB" (from 2^20, rounded) or
// "12 KB" (truncated); the decimal separator is always ".".
std::string TestoDimensione(std::int64_t byte);

// A value beginning with exactly "[ProfD]" is relative to the profile folder
// (given ending in "/"); any other value is taken as it is. An absolute
// result has "." and ".." resolved by its text alone (links are not
// followed) and repeated "/" taken as one, so that one folder written two
// ways compares equal; a trailing "/" stays. Other values come back
// unchanged.
std::string RisolviPercorso(const std::string& cartella, const std::string& valore);

// The size of the file (links followed), or -1 when there is nothing there or
// it cannot be examined.
std::int64_t DimensioneFile(const std::string& percorso);

// The value of "mail.server.<key>.name", or the key itself when that is empty.
std::string NomeServer(const TPrefs& prefs, const std::string& chiave);

// The folder in which the mail program keeps the messages of the server:
// "[ProfD]ImapMail/<host>" for IMAP, "[ProfD]Mail/<host>" for every other
// type, as relative form (out) and resolved against the profile folder
// (result). Both are empty when the server has no host name, or a host name
// that cannot be a single folder name ("/" or a NUL byte in it, "." or "..").
std::string CartellaAttesa(const TPrefs& prefs, const std::string& cartella, const std::string& chiave,
                           std::string& relativo);

// The folder that the mail program uses for a server's messages as prefs.js
// has it: the relative path resolved when there is one, else the absolute
// path; "" when neither is set.
std::string CartellaEffettiva(const TPrefs& prefs, const std::string& cartella, const std::string& chiave);

// What the repair does with a server whose only mail-folder path is an
// absolute one that names no folder here: it points the server at the folder
// the mail program would use in this profile (CartellaAttesa) when there is
// one, the server is IMAP or that folder is here, and no other server has
// the folder already.
struct TCartellaRicollegata {
    std::string Attesa;     // the expected folder, resolved; "" when there is none
    std::string AttesaRel;  // its "[ProfD]" form
    bool Imap = false;
    bool Presente = false;  // the expected folder exists
    bool Occupata = false;  // another server has it already (see TRicollegaCartelle)
    // The repair points the server at the expected folder.
    bool Ricollegabile() const { return !Attesa.empty() && (Imap || Presente) && !Occupata; }
};

// The one decision, for the check and for the repair alike, of which servers
// get their expected folder back. Ask for the servers in the list's order:
// a folder given to one server is taken for the later ones.
class TRicollegaCartelle {
public:
    // The servers whose folders count: the accounts' servers that stay.
    TRicollegaCartelle(const TPrefs& prefs, std::string cartella, std::vector<std::string> server);
    // The decision for one server of the list; a folder it gets is recorded.
    TCartellaRicollegata Decidi(const std::string& chiave);

private:
    const TPrefs& FPrefs;
    std::string FCartella;
    std::vector<std::string> FServer;
    std::vector<std::string> FAssegnate;  // folders given to servers so far
};

// True when the two paths name the same folder: one trailing "/" is ignored,
// and the second path also matches when it is the first seen from inside a
// Flatpak sandbox ("/home/u/.var/app/<id>/x" matches "/home/u/x").
bool StessoPercorso(std::string_view a, std::string_view b);

// True when the key is a "-rel" pref (not a server's ".directory-rel") whose
// value is "[ProfD]..." and whose absolute twin (the key without "-rel")
// holds a value naming another place. chiaveAssoluta gets the twin's key as
// soon as the relative value qualifies, else "".
bool PercorsoAssolutoSuperato(const TPrefs& prefs, const std::string& cartella, const std::string& chiave,
                              std::string& chiaveAssoluta);

// The addresses under which saved logins name the configured servers:
// "imap://host" or "mailbox://host" for each listed server key, then
// "smtp://host" for every outgoing server in the store's key order; each once,
// ignoring letter case.
void IndirizziServer(const TPrefs& prefs, const std::vector<std::string>& server,
                     std::vector<std::string>& elenco);

// The OAuth2 origin of a host name: Google for "gmail"/"google", else
// Microsoft for "outlook"/"office365"/"hotmail" (ASCII letter case ignored),
// else "".
std::string OrigineOAuth(std::string_view host);

// Records an OAuth2 account once: the key is origin + "|" + the user in lower
// case; when it is new it is appended to chiavi and the user, as written, to
// utenti.
void AggiungiAccessoOAuth(std::string_view host, std::string_view utente, std::vector<std::string>& chiavi,
                          std::vector<std::string>& utenti);

// The "hostname" of one element of the "logins" array of logins.json, the
// login's origin ("imap://host", "smtp://host", "oauth://...", a web site).
// False for an element that is not an object, has no member named exactly
// "hostname", or holds a value other than a string there: such elements are
// passed over everywhere (not counted, never removed).
bool HostnameLogin(const nlohmann::ordered_json& elemento, std::string& hostname);

// The outgoing-server id of a key "mail.smtpserver.<id>.hostname". False for
// every other key, and for one with nothing between the prefix and the
// suffix: "mail.smtpserver.hostname" names no server.
bool IdServerSmtp(std::string_view chiave, std::string& id);

}  // namespace corvalent
