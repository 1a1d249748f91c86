/*
 * Shared helpers for the profile checks. They build, sort and count the findings list, split the
 * comma lists found in prefs, format sizes, and resolve paths stored relative to the "[ProfD]"
 * marker. From a server's type and host they work out its expected and current mail folders, and
 * compare paths for equality. TRicollegaCartelle keeps the folders handed out by earlier Decidi
 * calls, so the order of those calls decides which server gets a contested folder. The remaining
 * functions build the address, OAuth and outgoing-server keys that the credential check compares
 * with the saved logins.
 */
#include "checks/findings.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "os/text.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace corvalent {

// Index 0 is the store used for servers of type "imap", and index 1 is used for every other type.
const char* const CartelleMessaggi[2] = {"ImapMail", "Mail"};

// OrigineOAuth returns one of these two entries by index, so their order must match the host tests
// there.
const char* const OriginiOAuth[2] = {"oauth://accounts.google.com", "oauth://login.microsoftonline.com"};

namespace {

// A stored path that starts with this marker is relative to the profile folder. RisolviPercorso
// replaces the marker with that folder.
constexpr std::string_view MarcaProfilo = "[ProfD]";

std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

// A number with a fixed count of decimals and "." as separator, whatever the locale.
std::string NumeroFisso(double valore, int decimali) {
    char buf[64];
    // Fixed notation with the given number of decimals. The output does not depend on the locale.
    auto r = std::to_chars(buf, buf + sizeof buf, valore, std::chars_format::fixed, decimali);
    return std::string(buf, r.ptr);
}

std::string ConBarra(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

std::string_view SenzaBarraFinale(std::string_view s) {
    if (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool Contiene(std::string_view s, std::string_view parte) { return s.find(parte) != std::string_view::npos; }

// A host name that can stand as one folder name inside a mail store.
bool NomeCartellaSicuro(std::string_view host) {
    // Rejects ".", "..", any slash and any NUL, so a host such as "a/../x" cannot name a path
    // outside its store.
    return host != "." && host != ".." && host.find('/') == std::string_view::npos &&
           host.find('\0') == std::string_view::npos;
}

}  // namespace

std::string TestoGravita(TGravita gravita) {
    switch (gravita) {
        case gErrore: return Traduci("Errore");
        case gAvviso: return Traduci("Avviso");
        // Any value other than error or warning is shown as information, as OrdinaProblemi and
        // ContaProblemi also treat it.
        default: return "Info";
    }
}

void AggiungiProblema(TListaProblemi& lista, TGravita gravita, std::string dove, std::string descrizione,
                      bool correggibile) {
    TProblema p;
    p.FGravita = gravita;
    p.FDove = std::move(dove);
    p.FDescrizione = std::move(descrizione);
    p.FCorreggibile = correggibile;
    lista.push_back(std::move(p));
}

void OrdinaProblemi(TListaProblemi& lista) {
    TListaProblemi ordinata;
    ordinata.reserve(lista.size());
    // One pass per severity, each walking the list in order, so each group keeps the order of
    // insertion. The groups do not overlap, so each finding is moved exactly once before the old
    // list is replaced.
    for (TGravita g : {gErrore, gAvviso})
        for (TProblema& p : lista)
            if (p.FGravita == g) ordinata.push_back(std::move(p));
    // Everything else counts as information and goes last.
    for (TProblema& p : lista)
        if (p.FGravita != gErrore && p.FGravita != gAvviso) ordinata.push_back(std::move(p));
    lista = std::move(ordinata);
}

TConteggioProblemi ContaProblemi(const TListaProblemi& lista) {
    TConteggioProblemi c;
    for (const TProblema& p : lista) {
        if (p.FGravita == gErrore)
            ++c.Errori;
        else if (p.FGravita == gAvviso)
            ++c.Avvisi;
        else
            ++c.Informazioni;
        // Counted apart from severity, so a fixable error adds to both Errori and Correggibili.
        if (p.FCorreggibile) ++c.Correggibili;
    }
    return c;
}

std::string TestoConteggio(const TConteggioProblemi& c) {
    return TraduciFormato("%d errori, %d avvisi, %d informazioni, %d correggibili", c.Errori, c.Avvisi,
                          c.Informazioni, c.Correggibili);
}

std::string TestoCorreggibile(bool correggibile) { return Traduci(correggibile ? "sì" : "no"); }

std::vector<std::string> DividiElenco(std::string_view valore) {
    std::vector<std::string> elenco;
    // An empty value gives no items. A trailing comma gives a final empty item: "a," gives "a" and
    // "".
    if (valore.empty()) return elenco;
    std::size_t inizio = 0;
    for (;;) {
        std::size_t virgola = valore.find(',', inizio);
        if (virgola == std::string_view::npos) {
            elenco.emplace_back(valore.substr(inizio));
            return elenco;
        }
        elenco.emplace_back(valore.substr(inizio, virgola - inizio));
        inizio = virgola + 1;
    }
}

bool ContieneSenzaMaiuscole(const std::vector<std::string>& elenco, std::string_view testo) {
    for (const std::string& voce : elenco)
        if (UgualeSenzaMaiuscole(voce, testo)) return true;
    return false;
}

// 1610612736 bytes gives "1.5 GB" and 3145728 gives "3 MB". Kilobytes are truncated, so 1023 bytes
// gives "0 KB".
std::string TestoDimensione(std::int64_t byte) {
    if (byte >= 1073741824LL) return NumeroFisso(static_cast<double>(byte) / 1073741824.0, 1) + " GB";
    if (byte >= 1048576LL) return NumeroFisso(static_cast<double>(byte) / 1048576.0, 0) + " MB";
    return std::to_string(byte / 1024) + " KB";
}

std::string RisolviPercorso(const std::string& cartella, const std::string& valore) {
    // Callers pass the folder with its trailing slash: "/p/" and "[ProfD]Mail/pop" give
    // "/p/Mail/pop". A value without the marker is used as it stands. Both forms are normalized
    // lexically.
    if (IniziaCon(valore, MarcaProfilo)) return PercorsoLessicale(cartella + valore.substr(MarcaProfilo.size()));
    return PercorsoLessicale(valore);
}

std::int64_t DimensioneFile(const std::string& percorso) {
    struct stat st {};
    // -1 when stat fails. Since stat follows links, a link reports the size of its target.
    if (::stat(percorso.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::string NomeServer(const TPrefs& prefs, const std::string& chiave) {
    std::string nome = ValoreDi(prefs, "mail.server." + chiave + ".name");
    // Falls back to the key itself when the server has no display name.
    return nome.empty() ? chiave : nome;
}

std::string CartellaAttesa(const TPrefs& prefs, const std::string& cartella, const std::string& chiave,
                           std::string& relativo) {
    const std::string tipo = ValoreDi(prefs, "mail.server." + chiave + ".type");
    const std::string host = ValoreDi(prefs, "mail.server." + chiave + ".hostname");
    relativo.clear();
    // A host name that is not a plain folder name would lead out of the mail store.
    if (host.empty() || !NomeCartellaSicuro(host)) return "";
    const char* archivio = tipo == "imap" ? CartelleMessaggi[0] : CartelleMessaggi[1];
    // Host "mail.x" of type imap gives "[ProfD]ImapMail/mail.x", which resolves to
    // "/p/ImapMail/mail.x" for folder "/p".
    relativo = std::string(MarcaProfilo) + archivio + "/" + host;
    return RisolviPercorso(ConBarra(cartella), relativo);
}

std::string CartellaEffettiva(const TPrefs& prefs, const std::string& cartella, const std::string& chiave) {
    const std::string relativo = ValoreDi(prefs, "mail.server." + chiave + ".directory-rel");
    // directory-rel takes precedence. The absolute directory is returned unnormalized, and
    // StessaCartella normalizes it when comparing.
    if (!relativo.empty()) return RisolviPercorso(ConBarra(cartella), relativo);
    return ValoreDi(prefs, "mail.server." + chiave + ".directory");
}

namespace {

// Two mail folders are taken as one when their paths match ignoring the case
// of ASCII letters: when in doubt, no server is pointed at the folder.
bool StessaCartella(const std::string& a, const std::string& b) {
    // Lowercasing both sides means "Mail/X" and "mail/x" are treated as one folder.
    return StessoPercorso(MinuscoloAscii(PercorsoLessicale(a)), MinuscoloAscii(PercorsoLessicale(b)));
}

}  // namespace

TRicollegaCartelle::TRicollegaCartelle(const TPrefs& prefs, std::string cartella, std::vector<std::string> server)
    : FPrefs(prefs), FCartella(ConBarra(std::move(cartella))), FServer(std::move(server)) {}

TCartellaRicollegata TRicollegaCartelle::Decidi(const std::string& chiave) {
    TCartellaRicollegata r;
    r.Imap = ValoreDi(FPrefs, "mail.server." + chiave + ".type") == "imap";
    r.Attesa = CartellaAttesa(FPrefs, FCartella, chiave, r.AttesaRel);
    // Without an expected folder, the other fields keep their defaults and nothing is recorded in
    // FAssegnate.
    if (r.Attesa.empty()) return r;
    r.Presente = EsisteCartella(r.Attesa);
    // Two servers in one mail folder would mix their messages.
    for (const std::string& altro : FServer)
        if (!UgualeSenzaMaiuscole(altro, chiave) &&
            StessaCartella(CartellaEffettiva(FPrefs, FCartella, altro), r.Attesa))
            r.Occupata = true;
    // Folders given out by earlier Decidi calls on this object. A later server whose expected
    // folder matches one of them is marked Occupata.
    for (const std::string& data : FAssegnate)
        if (StessaCartella(data, r.Attesa)) r.Occupata = true;
    // Only results that are reconnectable are recorded, so a refused folder stays free for a later
    // server.
    if (r.Ricollegabile()) FAssegnate.push_back(r.Attesa);
    return r;
}

// A trailing slash is ignored. Only b is rewritten: "/home/u/.var/app/org.app/x" loses
// "/.var/app/" and the name after it, giving "/home/u/x", which equals a = "/home/u/x".
bool StessoPercorso(std::string_view a, std::string_view b) {
    a = SenzaBarraFinale(a);
    b = SenzaBarraFinale(b);
    if (a == b) return true;
    constexpr std::string_view Flatpak = "/.var/app/";
    std::size_t inizio = b.find(Flatpak);
    if (inizio == std::string_view::npos) return false;
    std::size_t barra = b.find('/', inizio + Flatpak.size());
    if (barra == std::string_view::npos) return false;
    std::string unito(b.substr(0, inizio + 1));
    unito += b.substr(barra + 1);
    return a == unito;
}

bool PercorsoAssolutoSuperato(const TPrefs& prefs, const std::string& cartella, const std::string& chiave,
                              std::string& chiaveAssoluta) {
    chiaveAssoluta.clear();
    // Applies only to keys ending in "-rel", except the server folder keys, whose precedence
    // CartellaEffettiva already handles.
    if (!FinisceCon(chiave, "-rel")) return false;
    if (IniziaCon(chiave, "mail.server.") && FinisceCon(chiave, ".directory-rel")) return false;
    const std::string rel = ValoreDi(prefs, chiave);
    if (!IniziaCon(rel, MarcaProfilo)) return false;
    // Dropping the four characters of "-rel" gives the absolute twin, so "x.dir-rel" gives
    // "x.dir".
    chiaveAssoluta = chiave.substr(0, chiave.size() - 4);
    const std::string assoluto = ValoreDi(prefs, chiaveAssoluta);
    if (assoluto.empty()) return false;
    // True only when the twin is set and points somewhere other than the resolved relative path.
    return !StessoPercorso(PercorsoLessicale(assoluto), RisolviPercorso(ConBarra(cartella), rel));
}

void IndirizziServer(const TPrefs& prefs, const std::vector<std::string>& server,
                     std::vector<std::string>& elenco) {
    // Addresses are added once each, ignoring case. Incoming servers count only for types imap and
    // pop3, and are written as the login origins that the credential check compares against.
    elenco.clear();
    auto aggiungi = [&elenco](std::string forma) {
        if (!ContieneSenzaMaiuscole(elenco, forma)) elenco.push_back(std::move(forma));
    };
    for (const std::string& chiave : server) {
        const std::string tipo = ValoreDi(prefs, "mail.server." + chiave + ".type");
        const std::string host = ValoreDi(prefs, "mail.server." + chiave + ".hostname");
        if (tipo == "imap")
            aggiungi("imap://" + host);
        else if (tipo == "pop3")
            aggiungi("mailbox://" + host);
    }
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("mail.smtpserver.", chiavi);
    for (const std::string& chiave : chiavi)
        if (FinisceCon(chiave, ".hostname")) aggiungi("smtp://" + ValoreDi(prefs, chiave));
}

std::string OrigineOAuth(std::string_view host) {
    const std::string h = MinuscoloAscii(host);
    // Matches substrings in the lowercased host, so "imap.gmail.com" gives index 0. An unknown
    // host gives "".
    if (Contiene(h, "gmail") || Contiene(h, "google")) return OriginiOAuth[0];
    if (Contiene(h, "outlook") || Contiene(h, "office365") || Contiene(h, "hotmail")) return OriginiOAuth[1];
    return "";
}

void AggiungiAccessoOAuth(std::string_view host, std::string_view utente, std::vector<std::string>& chiavi,
                          std::vector<std::string>& utenti) {
    // The key is the origin, "|" and the lowercased user. An unknown host gives "|user". utenti
    // keeps the user as written, in step with chiavi.
    std::string chiave = OrigineOAuth(host) + "|" + MinuscoloAscii(utente);
    if (ContieneSenzaMaiuscole(chiavi, chiave)) return;
    chiavi.push_back(std::move(chiave));
    utenti.emplace_back(utente);
}

}  // namespace corvalent

namespace corvalent {

bool HostnameLogin(const nlohmann::ordered_json& elemento, std::string& hostname) {
    hostname.clear();
    // On every false return hostname is left empty, and an entry without a string "hostname" is
    // skipped.
    if (!elemento.is_object()) return false;
    const auto membro = elemento.find("hostname");
    if (membro == elemento.end() || !membro->is_string()) return false;
    hostname = membro->get_ref<const std::string&>();
    return true;
}

}  // namespace corvalent

namespace corvalent {

bool IdServerSmtp(std::string_view chiave, std::string& id) {
    constexpr std::string_view Prefisso = "mail.smtpserver.";
    constexpr std::string_view Suffisso = ".hostname";
    id.clear();
    // Prefix and suffix may share the dot: a shorter key has no id at all.
    if (chiave.size() <= Prefisso.size() + Suffisso.size()) return false;
    if (!IniziaCon(chiave, Prefisso) || !FinisceCon(chiave, Suffisso)) return false;
    id = chiave.substr(Prefisso.size(), chiave.size() - Prefisso.size() - Suffisso.size());
    return true;
}

}  // namespace corvalent
