#include "export/mail_store.h"

#include "export/export_state.h"
#include "export/mbox.h"
#include "language/translate.h"
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/folder_walk.h"
#include "os/text.h"
#include "transfer/plan.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace corvalent {

namespace {

// The mail stores of a profile, in the order they are exported.
constexpr std::string_view CartelleMessaggi[] = {"ImapMail", "Mail"};

constexpr std::string_view EstensioniSaltate[] = {".msf", ".dat", ".json", ".html", ".sqlite", ".mozmsgs"};

// The part of the name from its last dot on; none when that dot is the
// first character (".hidden" has no extension).
std::string_view Estensione(std::string_view nome) {
    const std::size_t punto = nome.rfind('.');
    if (punto == std::string_view::npos || punto == 0) return {};
    return nome.substr(punto);
}

// A name that begins with "." followed by another character than ".".
bool Nascosta(std::string_view nome) { return nome.size() > 1 && nome[0] == '.' && nome[1] != '.'; }

// The output name of a folder of the mail store: without a final ".sbd",
// and always one path component.
std::string NomeCartellaUscita(std::string_view nome) {
    if (FinisceCon(nome, ".sbd")) nome.remove_suffix(4);
    return ComponenteSicuro(nome);
}

// A maildir message that the mail program moved to the trash: an upper-case
// "T" among the flags after ":2,".
bool Cestinato(std::string_view nome) {
    const std::size_t info = nome.find(":2,");
    return info != std::string_view::npos && nome.find('T', info + 3) != std::string_view::npos;
}

// Makes a folder that nothing has yet: one mkdir, which fails when anything
// has the name. Run as root, the folder takes the owner and group of the
// folder it is made in, as everything the export makes (so do the files
// made in it, after it).
void CreaCartellaNuova(const std::string& percorso) {
    if (::mkdir(percorso.c_str(), 0777) != 0) posix::SollevaFile(ofCreaCartella, percorso, errno);
    const posix::TProprietario proprietario = posix::ProprietarioPer(CartellaDi(percorso));
    if (!proprietario.Attivo()) return;
    posix::Descrittore fd(::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) posix::SollevaFile(ofApriCartella, percorso, errno);
    posix::Assegna(fd.get(), proprietario, percorso);
}

// Removes the folder when it is empty (an output left without messages).
void TogliSeVuota(const std::string& cartella) { ::rmdir(cartella.c_str()); }

// True when anything but a folder is under the folder (links not followed).
// A folder under it that cannot be listed is never taken for empty: what
// this says is what gets removed. Raises EErroreFile naming the folder (or
// the entry that could not be examined) with the system's reason.
bool ContieneFile(const std::string& cartella) {
    TPercorsoCartelle percorso;
    bool trovato = false;
    percorso.FVoce = [&](const TVoceCartella& v) {
        if (v.FTipo != tvCartella) trovato = true;
        return !trovato;
    };
    percorso.FErrore = [&](const std::string& rel, int codice) {
        if (!trovato) posix::SollevaFile(ofLeggi, cartella + rel, codice);
    };
    percorso.Percorri(cartella);
    return trovato;
}

// What a folder met by the walk is, and where its outputs go.
enum TTipoNodo : std::uint8_t {
    tnDeposito,  // ImapMail or Mail: its folders are account folders
    tnAlbero,    // a folder of mailboxes and sub-folders
    tnMaildir,   // a maildir folder
    tnMessaggi,  // the "cur" or "new" folder of a maildir
};

struct TNodo {
    TTipoNodo FTipo = tnAlbero;
    // The output folder, ending with "/" (tnAlbero, tnMaildir).
    std::string FUscita;
    // An account folder: its output is removed when it ends without a file.
    bool FAccount = false;
    // tnMessaggi: the path of its maildir folder.
    std::string FMaildir;
    // tnMaildir: the messages written so far.
    std::int32_t FNumero = 0;
};

TNodo Nodo(TTipoNodo tipo, std::string uscita = {}) {
    TNodo nodo;
    nodo.FTipo = tipo;
    nodo.FUscita = std::move(uscita);
    return nodo;
}

// The export's walk of mail folders. One ordered walk (os/folder_walk.h)
// goes through a whole mail store, so each folder's files are exported
// before its maildir folders and those before its other sub-folders, every
// folder entered from its parent's descriptor; each folder met is noted
// with what it is until the walk leaves it.
class TCamminoPosta {
public:
    TCamminoPosta(TEsportazione& esportazione, TPercorsoCartelle& percorso, std::string radice,
                  const TEtichetteAccount* etichette)
        : FE(esportazione), FPercorso(percorso), FRadice(std::move(radice)), FEtichette(etichette) {
        // The export folder is never walked, also when a link in the mail
        // store leads to a folder that holds it.
        struct stat st {};
        if (!FE.FCartellaUscita.empty() && ::stat(FE.FCartellaUscita.c_str(), &st) == 0) {
            FEsclusa = true;
            FEsclusaDev = st.st_dev;
            FEsclusaIno = st.st_ino;
        }
        FPercorso.FOrdinato = true;
        FPercorso.FVoce = [this](const TVoceCartella& v) { return Voce(v); };
        FPercorso.FRango = [this](const TVoceCartella& v) {
            const auto nodo = FNodi.find(v.FRelativo);
            return nodo != FNodi.end() && nodo->second.FTipo == tnMaildir ? 0 : 1;
        };
        FPercorso.FFineCartella = [this](const std::string& rel) { Fine(rel); };
        // A mail folder that cannot be listed, or an entry that cannot be
        // examined (a link to a disk that is not there), is named: the
        // export must not pass for complete without it.
        FPercorso.FErrore = [this](const std::string& rel, int) {
            FE.AggiungiAvviso(TraduciFormato("Posta non esportata (impossibile leggerla): %s", FRadice + rel));
        };
    }

    // Walks FRadice + rel (empty or ending with "/"), which is what radice says.
    void Percorri(const std::string& rel, TNodo radice) {
        const std::string chiave = rel.empty() ? rel : rel.substr(0, rel.size() - 1);
        FNodi[chiave] = std::move(radice);
        FPercorso.Percorri(FRadice, rel);
        // The folder given, and any maildir folder that the walk could not
        // enter after all, are closed here.
        for (auto& [percorso, nodo] : FNodi)
            if (nodo.FTipo == tnMaildir) ChiudiMaildir(nodo);
        FNodi.clear();
    }

private:
    bool Voce(const TVoceCartella& v);
    void Fine(const std::string& rel);
    void Casella(const TVoceCartella& v, const TNodo& cartella);
    void Messaggio(const TVoceCartella& v, TNodo& maildir);
    void ChiudiMaildir(TNodo& maildir);

    TEsportazione& FE;
    TPercorsoCartelle& FPercorso;
    const std::string FRadice;
    const TEtichetteAccount* FEtichette;
    std::unordered_map<std::string, TNodo> FNodi;
    bool FEsclusa = false;
    dev_t FEsclusaDev = 0;
    ino_t FEsclusaIno = 0;
};

bool TCamminoPosta::Voce(const TVoceCartella& v) {
    const std::size_t barra = v.FRelativo.rfind('/');
    const auto padre = FNodi.find(barra == std::string::npos ? std::string() : v.FRelativo.substr(0, barra));
    if (padre == FNodi.end()) return false;
    // References to the map's elements stay valid while it grows.
    TNodo& p = padre->second;
    const bool cartella = v.FTipo == tvCartella;
    if (cartella && FEsclusa && v.FStato.st_dev == FEsclusaDev && v.FStato.st_ino == FEsclusaIno) return false;

    switch (p.FTipo) {
    case tnDeposito: {
        if (!cartella || Nascosta(v.FNome)) return false;
        const std::string* etichetta = FEtichette ? CercaEtichetta(*FEtichette, v.FRelativo) : nullptr;
        const std::string nome = etichetta ? *etichetta : NomeSicuro(v.FNome, 80);
        // A label that another account has already (a folder without a
        // label of its own named like one) gets a free name of its own.
        const std::string uscita = FE.UscitaLibera(FE.FCartellaUscita + NomeCartellaPosta() + "/", nome);
        TNodo account = Nodo(tnAlbero, uscita + "/");
        account.FAccount = true;
        FNodi[v.FRelativo] = std::move(account);
        return true;
    }
    case tnAlbero: {
        if (!cartella) {
            if (v.FTipo == tvFile && !v.FCollegamento) Casella(v, p);
            return false;
        }
        struct stat cur {};
        const bool maildir = !FinisceCon(v.FNome, ".sbd") &&
                             ::lstat((FRadice + v.FRelativo + "/cur").c_str(), &cur) == 0 && S_ISDIR(cur.st_mode);
        if (!maildir) {
            FNodi[v.FRelativo] = Nodo(tnAlbero, p.FUscita + NomeCartellaUscita(v.FNome) + "/");
            return true;
        }
        CreaCartelle(p.FUscita);
        const std::string uscita = FE.UscitaLibera(p.FUscita, ComponenteSicuro(v.FNome));
        CreaCartellaNuova(uscita);
        FNodi[v.FRelativo] = Nodo(tnMaildir, uscita + "/");
        return true;
    }
    case tnMaildir:
        if (!cartella || v.FCollegamento || (v.FNome != "cur" && v.FNome != "new")) return false;
        {
            // Copied first: the iterator does not outlive the insertion.
            TNodo messaggi = Nodo(tnMessaggi);
            messaggi.FMaildir = padre->first;
            FNodi[v.FRelativo] = std::move(messaggi);
        }
        return true;
    case tnMessaggi:
        if (v.FTipo == tvFile && !v.FCollegamento) {
            const auto maildir = FNodi.find(p.FMaildir);
            if (maildir != FNodi.end()) Messaggio(v, maildir->second);
        }
        return false;
    }
    return false;
}

void TCamminoPosta::Fine(const std::string& rel) {
    const auto trovato = FNodi.find(rel);
    if (trovato == FNodi.end()) return;
    TNodo nodo = std::move(trovato->second);
    FNodi.erase(trovato);
    if (nodo.FTipo == tnMaildir) ChiudiMaildir(nodo);
    if (nodo.FAccount && EsisteCartella(nodo.FUscita) && !ContieneFile(nodo.FUscita)) {
        // Only empty folders: remove_all never follows a link anyway.
        std::error_code ec;
        std::filesystem::remove_all(nodo.FUscita, ec);
    }
}

void TCamminoPosta::Casella(const TVoceCartella& v, const TNodo& cartella) {
    if (FileDaSaltare(v.FNome) || v.FStato.st_size == 0) return;
    const std::string sorgente = FRadice + v.FRelativo;
    if (!Estensione(v.FNome).empty() && !EsisteFile(sorgente + ".msf")) return;

    const TFormatoPosta formato = FE.FOpzioni.FormatoPosta;
    const bool eml = formato == fpEml || formato == fpEntrambi;
    const bool mbox = formato != fpEml;
    CreaCartelle(cartella.FUscita);
    const std::string nome = ComponenteSicuro(v.FNome);
    const std::string base = mbox && eml ? FE.UsciteLibere(cartella.FUscita, nome, {".mbox", ""})
                                         : FE.UsciteLibere(cartella.FUscita, nome, {mbox ? ".mbox" : ""});
    // Not flushed one by one: the run flushes the whole export once at its end.
    std::optional<TFileSicuro> fileMbox;
    TUscitaByte uscitaMbox;
    if (mbox) {
        fileMbox.emplace(base + ".mbox", TOpzioniFile{.FModo = mfNuovo, .FSincronizza = false});
        uscitaMbox = fileMbox->Uscita();
    }
    std::string cartellaEml;
    if (eml) {
        CreaCartellaNuova(base);
        cartellaEml = base + "/";
    }
    std::int32_t conservati = 0, cancellati = 0;
    FE.LeggiMbox(sorgente, mbox ? &uscitaMbox : nullptr, cartellaEml, conservati, cancellati);
    if (conservati > 0) {
        if (fileMbox) fileMbox->Conferma();
        ++FE.FRisultato.NumCartelle;
    } else {
        if (fileMbox) fileMbox->Scarta();
        if (eml) TogliSeVuota(base);
        // Bytes in which not one message begins: whatever the file holds,
        // nothing of it reaches the export, and an export that shows only
        // zeros must not pass for the whole of this mail.
        if (cancellati == 0)
            FE.AggiungiAvviso(TraduciFormato(
                "Posta non esportata (il file non contiene messaggi in formato mbox): %s", sorgente));
    }
    FE.FRisultato.NumMessaggi += conservati;
    FE.FRisultato.NumCancellati += cancellati;
}

void TCamminoPosta::Messaggio(const TVoceCartella& v, TNodo& maildir) {
    const std::string sorgente = FRadice + v.FRelativo;
    if (Cestinato(v.FNome)) {
        ++FE.FRisultato.NumCancellati;
    } else {
        // The number is taken only by a message written: no gaps.
        const std::string destinazione = maildir.FUscita + NomeMessaggio(maildir.FNumero + 1, "") + ".eml";
        try {
            TFileSicuro file(destinazione, {.FModo = mfNuovo, .FSincronizza = false});
            CopiaInFile(sorgente, file);
            file.Conferma();
            ++maildir.FNumero;
        } catch (const EErroreFile& e) {
            // A message that cannot be read is named and left out; an output
            // that cannot be written fails the export.
            if (e.Percorso() != sorgente) throw;
            FE.AggiungiAvviso(TraduciFormato("Messaggio non esportato (impossibile leggerlo): %s", sorgente));
        }
    }
    FE.Avanza(sorgente, v.FStato.st_size);
}

void TCamminoPosta::ChiudiMaildir(TNodo& maildir) {
    if (maildir.FNumero > 0)
        ++FE.FRisultato.NumCartelle;
    else
        TogliSeVuota(maildir.FUscita);
    FE.FRisultato.NumMessaggi += maildir.FNumero;
    // Closed once.
    maildir.FTipo = tnAlbero;
    maildir.FNumero = 0;
}

}  // namespace

TEtichetteAccount EtichetteAccount(const TPrefs& prefs) {
    TEtichetteAccount etichette;
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("mail.server.", chiavi);
    std::vector<std::string> date;  // the labels given, lower-cased
    constexpr std::string_view Prefisso = "mail.server.", Suffisso = ".directory-rel";
    for (const std::string& chiave : chiavi) {
        if (chiave.size() < Prefisso.size() + Suffisso.size() || !FinisceCon(chiave, Suffisso)) continue;
        const std::string id = chiave.substr(Prefisso.size(), chiave.size() - Prefisso.size() - Suffisso.size());
        std::string cartella = prefs.GetString(chiave, "");
        if (!IniziaCon(cartella, "[ProfD]")) continue;
        cartella.erase(0, 7);
        if (!cartella.empty() && cartella.back() == '/') cartella.pop_back();

        const std::string server = "mail.server." + id;
        std::string etichetta;
        if (prefs.GetString(server + ".type", "") == "none") {
            etichetta = Traduci("Cartelle locali");
        } else {
            etichetta = prefs.GetString(server + ".name", "");
            if (etichetta.empty()) etichetta = prefs.GetString(server + ".hostname", "");
        }
        const std::string base = NomeSicuro(etichetta, 80);
        etichetta = base;
        for (int n = 2; std::find(date.begin(), date.end(), MinuscoloAscii(etichetta)) != date.end(); ++n)
            etichetta = base + " (" + std::to_string(n) + ")";
        date.push_back(MinuscoloAscii(etichetta));

        bool sostituita = false;
        for (TEtichettaAccount& e : etichette)
            if (UgualeSenzaMaiuscole(e.Cartella, cartella)) {
                e.Etichetta = etichetta;
                sostituita = true;
                break;
            }
        if (!sostituita) etichette.push_back({std::move(cartella), std::move(etichetta)});
    }
    return etichette;
}

const std::string* CercaEtichetta(const TEtichetteAccount& etichette, std::string_view cartella) {
    for (const TEtichettaAccount& e : etichette)
        if (UgualeSenzaMaiuscole(e.Cartella, cartella)) return &e.Etichetta;
    return nullptr;
}

bool FileDaSaltare(std::string_view nome) {
    const std::string estensione = MinuscoloAscii(Estensione(nome));
    for (std::string_view saltata : EstensioniSaltate)
        if (estensione == saltata) return true;
    return FinisceCon(MinuscoloAscii(nome), SuffissoTemporaneo);
}

std::string SenzaSbd(std::string_view relativo) {
    std::string uscita;
    while (!relativo.empty()) {
        const std::size_t barra = relativo.find('/');
        if (barra == std::string_view::npos) {
            // The last component, a file's name.
            uscita += ComponenteSicuro(relativo);
            break;
        }
        uscita += NomeCartellaUscita(relativo.substr(0, barra));
        uscita += '/';
        relativo.remove_prefix(barra + 1);
    }
    return uscita;
}

namespace {

// The bytes of the files the walk reports that the export would look at.
std::int64_t Misura(TPercorsoCartelle& percorso, const std::string& base,
                    std::initializer_list<std::string> cartelle) {
    std::int64_t totale = 0;
    // In the export's order, so that a folder reached both as itself and
    // through a link counts where the export reads it, once.
    percorso.FOrdinato = true;
    percorso.FVoce = [&](const TVoceCartella& v) {
        if (v.FTipo == tvCartella) return true;
        if (v.FTipo == tvFile && !v.FCollegamento && !FileDaSaltare(v.FNome)) totale += v.FStato.st_size;
        return false;
    };
    for (const std::string& cartella : cartelle) percorso.Percorri(base, cartella);
    return totale;
}

}  // namespace

std::int64_t DimensionePosta(const std::string& cartella) {
    TPercorsoCartelle percorso;
    return Misura(percorso, ConBarraFinale(cartella), {""});
}

std::int64_t DimensioneProfilo(const std::string& cartellaProfilo) {
    const std::string profilo = ConBarraFinale(cartellaProfilo);
    TPercorsoCartelle percorso;
    TLuoghiPosta(profilo).Prepara(percorso);
    return Misura(percorso, profilo, {std::string(CartelleMessaggi[0]) + "/", std::string(CartelleMessaggi[1]) + "/"});
}

void TEsportazione::EsportaPosta() {
    const TEtichetteAccount etichette = EtichetteAccount(FPrefs);
    TPercorsoCartelle percorso;
    TLuoghiPosta(FCartellaProfilo).Prepara(percorso);
    TCamminoPosta cammino(*this, percorso, FCartellaProfilo, &etichette);
    for (std::string_view deposito : CartelleMessaggi) {
        const std::string rel = std::string(deposito) + "/";
        // A mail store moved to another disk that is not there now.
        struct stat st {};
        const std::string percorsoDeposito = FCartellaProfilo + std::string(deposito);
        if (::lstat(percorsoDeposito.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            ::stat(percorsoDeposito.c_str(), &st) != 0)
            AggiungiAvviso(TraduciFormato("Posta non esportata (impossibile leggerla): %s", percorsoDeposito));
        cammino.Percorri(rel, Nodo(tnDeposito));
    }
}

void TEsportazione::EsportaAlbero(const std::string& radice, const std::string& rel, const std::string& uscita) {
    TPercorsoCartelle percorso;
    TCamminoPosta cammino(*this, percorso, radice, nullptr);
    cammino.Percorri(rel, Nodo(tnAlbero, uscita + SenzaSbd(rel)));
}

void TEsportazione::EsportaMaildir(const std::string& sorgente, const std::string& uscita) {
    CreaCartelle(uscita);
    TPercorsoCartelle percorso;
    TCamminoPosta cammino(*this, percorso, sorgente + "/", nullptr);
    cammino.Percorri("", Nodo(tnMaildir, uscita));
}

}  // namespace corvalent
