#include "transfer/add_mail.h"

#include "checks/check_driver.h"
#include "checks/folder_checks.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "os/block_copy.h"
#include "os/folder_walk.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "transfer/copy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <zlib.h>

namespace corvalent {

namespace {

constexpr std::string_view CartellaImap = "ImapMail/";
constexpr std::string_view CartellaLocale = "Mail/";
constexpr std::string_view SuffissoIndice = ".msf";
// The folder of the profile where this program keeps its change logs.
constexpr std::string_view CartellaBackup = "corvalent-backup";

// What is at a path, links not followed.
struct TStatoVoce {
    bool FPresente = false;
    bool FRegolare = false;
    std::int64_t FDimensione = -1;
    std::int64_t FModifica = 0;
};

// A time in nanoseconds since the epoch.
std::int64_t Nanosecondi(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A name that cannot be examined (too long, no search permission, a loop of
// links, a read error) raises: taking it for present or absent would make a
// search for a free name go on for ever or plan over something unknown.
TStatoVoce StatoVoce(const std::string& percorso) {
    TStatoVoce stato;
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return stato;
        posix::SollevaFile(ofEsamina, percorso, errno);
    }
    stato.FPresente = true;
    stato.FRegolare = S_ISREG(st.st_mode);
    stato.FDimensione = st.st_size;
    stato.FModifica = Nanosecondi(st.st_mtim);
    return stato;
}

// What planning finds at the targets. Most mail added goes into folders
// that the destination lacks: one look at such a folder answers for every
// file planned inside it, and a file in a folder that is there is looked at
// by itself.
class TEsameDestinazione {
public:
    TStatoVoce Stato(const std::string& percorso) {
        const std::string cartella = CartellaDi(percorso);
        auto it = FCartelle.find(cartella);
        if (it == FCartelle.end()) {
            struct stat st {};
            // Links followed, as the look at the file follows those above it;
            // a folder that cannot be examined leaves the answer to that look.
            const int esito = cartella.empty() ? 0 : ::stat(cartella.c_str(), &st) == 0 ? 0 : errno;
            const bool assente = esito == ENOENT || esito == ENOTDIR || (esito == 0 && !cartella.empty() &&
                                                                          !S_ISDIR(st.st_mode));
            if (esito != 0 && !assente) return StatoVoce(percorso);
            it = FCartelle.emplace(cartella, assente).first;
        }
        return it->second ? TStatoVoce{} : StatoVoce(percorso);
    }

private:
    std::unordered_map<std::string, bool> FCartelle;  // true: nothing there, nor inside
};

// True when the name has no extension: no dot, or its only dot first (the
// rule of the export's mail walk). Such a file is a mailbox whether or not
// its index is there.
bool SenzaEstensione(const std::string& nome) {
    const auto punto = nome.rfind('.');
    return punto == std::string::npos || punto == 0;
}

// True for a message file of a maildir folder: one directly in the "cur",
// "new" or "tmp" of a mail folder, below an account folder (a mailbox of that
// name keeps its subfolders in "<name>.sbd", never in a folder "<name>"; an
// account folder may have any name).
bool MessaggioMaildir(const std::string& cartellaRel) {
    if (std::count(cartellaRel.begin(), cartellaRel.end(), '/') < 4) return false;
    for (std::string_view sotto : {"/cur/", "/new/", "/tmp/"})
        if (FinisceCon(cartellaRel, sotto)) return true;
    return false;
}

// True when the path (links followed) is a maildir folder: a folder that
// holds the folder "cur" of its message files. One that cannot be examined
// is neither taken for one nor for something else: EErroreFile (ofEsamina)
// names it with the system's reason.
bool CartellaDiMessaggi(const std::string& percorso) {
    const auto Cartella = [](const std::string& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
        if (errno != ENOENT && errno != ENOTDIR) posix::SollevaFile(ofEsamina, p, errno);
        return false;
    };
    return Cartella(percorso) && Cartella(percorso + "/cur");
}

// What the source tells of a listed file: the list's knowledge, with the
// time read from the source folder when the list lacks it and there is one.
TImprontaFile ImprontaSorgente(const TElencoFile& elenco, const std::string& sorgente, const std::string& rel) {
    TImprontaFile impronta = elenco.ImprontaDi(rel);
    struct stat st {};
    if (!impronta.FModifica && !sorgente.empty() && ::stat((sorgente + rel).c_str(), &st) == 0)
        impronta.FModifica = Nanosecondi(st.st_mtim);
    return impronta;
}

// The CRC-32 of a file's bytes; nothing when it cannot be read.
std::optional<std::uint32_t> CrcDi(const std::string& percorso) {
    try {
        struct stat st {};
        posix::Descrittore fd = ApriDaLeggere(percorso, st);
        uLong crc = crc32(0L, Z_NULL, 0);
        std::vector<char> blocco(262144);
        while (const std::size_t n = LeggiPieno(fd.get(), blocco.data(), blocco.size(), percorso)) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(blocco.data()), static_cast<uInt>(n));
            if (n < blocco.size()) break;
        }
        return static_cast<std::uint32_t>(crc);
    } catch (const EErroreFile&) {
        return std::nullopt;
    }
}

// A mailbox of the destination that equals the source's keeps the index that
// goes with it: true when the destination's index is missing, or when the
// mailbox is this program's copy of the source's (same size and modification
// time, which a copy and an extraction both give it) put in place after its
// index was last written, and that index is not the source's own (another
// size, or, with another modification time, other bytes: the CRC-32 that an
// archive lists, or that of the source folder's file). The second case is a
// run stopped between a mailbox and its index, from a profile folder or from
// an archive alike; an index that the mail program wrote since is left alone,
// and so is one whose source cannot be told.
bool IndiceDaDare(const TElencoFile& elenco, const std::string& sorgente, const std::string& dest,
                  const std::string& rel) {
    const std::string indice = rel + std::string(SuffissoIndice);
    struct stat di {};
    if (::lstat((dest + indice).c_str(), &di) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;
        posix::SollevaFile(ofEsamina, dest + indice, errno);
    }
    if (!S_ISREG(di.st_mode)) return false;
    const TImprontaFile casella = ImprontaSorgente(elenco, sorgente, rel);
    struct stat dm {};
    if (!casella.FModifica || ::lstat((dest + rel).c_str(), &dm) != 0 || !S_ISREG(dm.st_mode)) return false;
    if (dm.st_size != elenco.DimensioneDi(rel) || Nanosecondi(dm.st_mtim) != *casella.FModifica ||
        Nanosecondi(di.st_mtim) >= Nanosecondi(dm.st_ctim))
        return false;
    if (di.st_size != elenco.DimensioneDi(indice)) return true;
    const TImprontaFile proprio = ImprontaSorgente(elenco, sorgente, indice);
    if (proprio.FModifica && Nanosecondi(di.st_mtim) == *proprio.FModifica) return false;
    const std::optional<std::uint32_t> crcSorgente =
        proprio.FCrc ? proprio.FCrc : sorgente.empty() ? std::nullopt : CrcDi(sorgente + indice);
    if (!crcSorgente) return false;
    const std::optional<std::uint32_t> crcDest = CrcDi(dest + indice);
    return crcDest && *crcDest != *crcSorgente;
}

// Size of what the path names, links followed; -1 when nothing is there.
std::int64_t DimensioneDestinazione(const std::string& percorso) {
    struct stat st {};
    return ::stat(percorso.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool Presente(const std::string& percorso) { return StatoVoce(percorso).FPresente; }

std::string NomeAccanto(const std::string& nome, int n) {
    return n == 1 ? nome + " (Thunderbird)" : nome + " (Thunderbird " + std::to_string(n) + ")";
}

bool AccantoLibero(const std::string& cartella, const std::string& candidato) {
    const std::string p = cartella + candidato;
    return !Presente(p) && !Presente(p + std::string(SuffissoIndice)) && !Presente(p + ".sbd");
}

template <typename Riservato>
std::string PrimoAccantoLibero(const std::string& cartella, const std::string& nome, Riservato riservato) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        std::string candidato = NomeAccanto(nome, n);
        if (AccantoLibero(cartella, candidato) && !riservato(candidato)) return candidato;
    }
    throw ENessunNomeLibero(ofNomeLibero, cartella + nome, 0);
}

// stato: what is at the target, when already known.
void AggiungiVoce(TPianoTrasferimento& piano, const std::string& rel, const std::string& relDest,
                  std::int64_t dimensione, TConteggio conteggio, bool indice, const TStatoVoce* noto = nullptr) {
    AggiungiAlPiano(piano, rel, relDest, dimensione);
    TVoceFile& voce = piano.FVoci.back();
    const TStatoVoce stato = noto ? *noto : StatoVoce(piano.FDestinazione + relDest);
    voce.FDestPresente = stato.FPresente;
    voce.FDestDimensione = stato.FDimensione;
    voce.FDestModifica = stato.FModifica;
    voce.FConteggio = conteggio;
    voce.FIndice = indice;
}

void AggiungiCoppia(TPianoTrasferimento& piano, const TElencoFile& elenco, const std::string& rel,
                    const std::string& relDest, std::int64_t dimensione, bool conIndice, TConteggio conteggio,
                    const TStatoVoce* noto = nullptr, TEsameDestinazione* esame = nullptr) {
    AggiungiVoce(piano, rel, relDest, dimensione, conteggio, false, noto);
    const std::string indice = rel + std::string(SuffissoIndice);
    if (!conIndice || !elenco.Contiene(indice)) return;
    // An index whose name something other than a regular file holds is left
    // out: the mail program rebuilds a missing index.
    const std::string relIndice = relDest + std::string(SuffissoIndice);
    const std::string destinazioneIndice = piano.FDestinazione + relIndice;
    const TStatoVoce stato = esame ? esame->Stato(destinazioneIndice) : StatoVoce(destinazioneIndice);
    if (stato.FPresente && !stato.FRegolare) return;
    AggiungiVoce(piano, indice, relIndice, elenco.DimensioneDi(indice), cnNessuno, true, &stato);
}

// Adds the regular files under base + rel to the list, and, when asked, the
// folders to cartelle and the files this process may not read, with the
// reason (TProvaLettura), to illeggibili: a walk of the mail places
// (TLuoghiPosta::Prepara), which may walk several places in turn. A folder
// that cannot be opened or listed raises EErroreFile (FSollevaErrori): the
// mail is listed whole or not at all.
void ElencaCon(TPercorsoCartelle& percorso, const std::string& base, const std::string& rel, TElencoFile& elenco,
               std::vector<TCartellaPosta>* cartelle = nullptr,
               std::unordered_map<std::string, int>* illeggibili = nullptr) {
    percorso.FSollevaErrori = true;
    const TProvaLettura lettura;
    percorso.FVoce = [&](const TVoceCartella& v) {
        // A link at a mail place is followed to a folder only.
        if (v.FTipo == tvFile && !v.FCollegamento) {
            elenco.Aggiungi(v.FRelativo, v.FStato.st_size, {Nanosecondi(v.FStato.st_mtim), std::nullopt});
            if (illeggibili)
                if (const int motivo = lettura.Motivo(base, v)) (*illeggibili)[v.FRelativo] = motivo;
        }
        if (v.FTipo == tvCartella && cartelle)
            cartelle->push_back(CartellaPostaDa(v.FRelativo, v.FStato));
        return v.FTipo == tvCartella;
    };
    percorso.Percorri(base, rel);
}

// True when the two paths name the same folder (the same one reached by
// another text, through a link for instance).
bool StessaCartella(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// True when the target is still as the plan found it. A target planned as
// present that is not a regular file now raises: it is never replaced.
bool ComePianificato(const std::string& destinazione, const TVoceFile& voce, struct stat* trovato = nullptr) {
    struct stat st {};
    if (::lstat(destinazione.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) posix::SollevaFile(ofEsamina, destinazione, errno);
        return !voce.FDestPresente;
    }
    if (!voce.FDestPresente) return false;
    if (!S_ISREG(st.st_mode)) throw EErroreFile(ofSostituisci, destinazione, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (trovato) *trovato = st;
    return st.st_size == voce.FDestDimensione && Nanosecondi(st.st_mtim) == voce.FDestModifica;
}

// Removes what an interrupted run left in the folders this plan writes into
// and in the dated folders of the change logs: temporary files of writers
// that have ended (the mail program might take those among the mail for
// mail folders; a log's is never finished by anyone); those of a run still
// going (another process) stay. Best effort: what cannot be removed stays.
void RimuoviTemporaneiRimasti(const TPianoTrasferimento& piano) {
    std::set<std::string> cartelle;
    for (const auto& v : piano.FVoci) cartelle.insert(CartellaDi(piano.FDestinazione + v.FRelativoDest) + "/");
    // Only real folders directly in a real backup folder: never through a link.
    const std::string backup = piano.FDestinazione + std::string(CartellaBackup) + "/";
    struct stat st {};
    if (::lstat((piano.FDestinazione + std::string(CartellaBackup)).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        for (const std::string& nome : ElencaVoci(backup))
            if (::lstat((backup + nome).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                cartelle.insert(backup + nome + "/");
    for (const auto& cartella : cartelle) {
        for (const std::string& nome : ElencaVoci(cartella)) {
            if (!TemporaneoAbbandonato(nome)) continue;
            struct stat st {};
            const std::string percorso = cartella + nome;
            if (::lstat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(percorso.c_str());
        }
    }
}

}  // namespace

void AggiungiAlPiano(TPianoTrasferimento& piano, const std::string& rel, const std::string& relDest,
                     std::int64_t dimensione) {
    piano.FVoci.push_back(TVoceFile{rel, relDest, dimensione});
    piano.FTotaleByte += dimensione;
}

std::string NomeAccantoLibero(const std::string& cartella, const std::string& nome) {
    return PrimoAccantoLibero(cartella, nome, [](const std::string&) { return false; });
}

bool CopiaAccantoPresente(const std::string& cartella, const std::string& nome, std::int64_t dimensione) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        const std::string candidato = NomeAccanto(nome, n);
        const TStatoVoce stato = StatoVoce(cartella + candidato);
        if (stato.FRegolare && stato.FDimensione == dimensione) return true;
        if (AccantoLibero(cartella, candidato)) return false;
    }
    return false;
}

void ElencaFilePosta(const std::string& base, const std::string& rel, TElencoFile& elenco) {
    TPercorsoCartelle percorso;
    TLuoghiPosta(base).Prepara(percorso);
    ElencaCon(percorso, base, rel, elenco);
}

namespace {

// The planning of an add-mail list against the destination
// (PreparaCompletamentoDaElenco): the items go into the plan, each target
// once.
class TPianificazione {
public:
    TPianificazione(const TElencoFile& elenco, TPianoTrasferimento& piano) : FElenco(elenco), FPiano(piano) {}

    // Plans the listed file (its position in the list).
    void File(std::int32_t i);
    // Once every file is planned: counts the maildir folders and names the
    // indexes to set aside.
    void Fine();

private:
    void Pianifica(const std::string& rel, const std::string& relDest, std::int64_t dimensione, bool conIndice,
                   TConteggio conteggio, const TStatoVoce* noto = nullptr);
    void Presente(const std::string& rel, const std::string& cartellaRel, const std::string& nome,
                  std::int64_t dimensione, bool conIndice, bool imap, const TStatoVoce& stato);
    void Messaggio(const std::string& rel, const std::string& cartellaRel, std::int64_t dimensione, bool conIndice,
                   const TStatoVoce& stato);

    const TElencoFile& FElenco;
    TPianoTrasferimento& FPiano;
    // Destination names already planned: two items never get the same target.
    std::unordered_set<std::string> FPianificati;
    TEsameDestinazione FEsame;
    // The maildir folders of the source (by their path, "<...>/Inbox"), in
    // the order first met: one is a mail folder as a mailbox is, however many
    // message files it holds.
    struct TCartellaMessaggi {
        bool FNellaDestinazione = false;  // the destination has the folder
        bool FRiceve = false;             // a message file of it is planned
    };
    std::unordered_map<std::string, TCartellaMessaggi> FCartelleMessaggi;
    std::vector<std::string> FOrdineMessaggi;
};

void TPianificazione::Pianifica(const std::string& rel, const std::string& relDest, std::int64_t dimensione,
                                bool conIndice, TConteggio conteggio, const TStatoVoce* noto) {
    const std::size_t prima = FPiano.FVoci.size();
    AggiungiCoppia(FPiano, FElenco, rel, relDest, dimensione, conIndice, conteggio, noto, &FEsame);
    for (std::size_t i = prima; i < FPiano.FVoci.size(); ++i) FPianificati.insert(FPiano.FVoci[i].FRelativoDest);
}

void TPianificazione::File(std::int32_t i) {
    const std::string& rel = FElenco.NomeVoce(i);
    const std::int64_t dimensione = FElenco.DimensioneVoce(i);
    const bool imap = IniziaCon(rel, CartellaImap);
    if (!imap && !IniziaCon(rel, CartellaLocale)) return;
    const auto barra = rel.rfind('/');
    const std::string nome = rel.substr(barra + 1);
    const std::string cartellaRel = rel.substr(0, barra + 1);
    const std::string minuscolo = MinuscoloAscii(nome);
    if (FinisceCon(minuscolo, SuffissoIndice) || nome == "msgFilterRules.dat" ||
        FinisceCon(minuscolo, SuffissoTemporaneo))
        return;

    const TStatoVoce stato = FEsame.Stato(FPiano.FDestinazione + rel);
    const bool presente = stato.FPresente;
    if (nome == "popstate.dat") {
        if (!presente) Pianifica(rel, rel, dimensione, false, cnNessuno, &stato);
        return;
    }
    const bool conIndice = FElenco.Contiene(rel + std::string(SuffissoIndice));
    if (MessaggioMaildir(cartellaRel)) {
        Messaggio(rel, cartellaRel, dimensione, conIndice, stato);
        return;
    }
    // A mailbox is a mail file with its index, or one whose name has no
    // extension: indexes go missing (never opened since an import, deleted
    // to have them rebuilt) and the mail is there all the same.
    const bool casella = conIndice || SenzaEstensione(nome);
    if (!presente) {
        Pianifica(rel, rel, dimensione, conIndice, casella ? cnAggiunta : cnNessuno, &stato);
        if (casella) ++FPiano.FDaAggiungere;
        return;
    }
    if (!casella) return;
    // The destination keeps this folder as a maildir folder: a mailbox put
    // beside it, or an IMAP cache left out, would be mail the mail program
    // never shows.
    if (!stato.FRegolare && CartellaDiMessaggi(FPiano.FDestinazione + rel))
        throw EErroreFile(TraduciFormato("La cartella %s è una cartella di messaggi (maildir) nel profilo di "
                                         "destinazione e un file di posta (mbox) nella posta da aggiungere: i due "
                                         "profili tengono la posta in forme diverse, e la posta non si può "
                                         "aggiungere.",
                                         NomeLeggibile(FPiano.FDestinazione + rel)),
                          0, FPiano.FDestinazione + rel);
    Presente(rel, cartellaRel, nome, dimensione, conIndice, imap, stato);
}

// A message file of a maildir folder (its folder part ends with "/cur/",
// "/new/" or "/tmp/"): copied when missing; its folder is what is counted.
void TPianificazione::Messaggio(const std::string& rel, const std::string& cartellaRel, std::int64_t dimensione,
                                bool conIndice, const TStatoVoce& stato) {
    // The maildir folder: the folder part without its last component and "/".
    const std::string cartella = CartellaDi(cartellaRel.substr(0, cartellaRel.size() - 1));
    auto it = FCartelleMessaggi.find(cartella);
    if (it == FCartelleMessaggi.end()) {
        const std::string percorso = FPiano.FDestinazione + cartella;
        struct stat st {};
        TCartellaMessaggi nuova;
        if (::stat(percorso.c_str(), &st) == 0) {
            // The destination keeps it as a mailbox: the message files would
            // need a folder where a file is.
            if (S_ISREG(st.st_mode))
                throw EErroreFile(TraduciFormato("La cartella %s è un file di posta (mbox) nel profilo di "
                                                 "destinazione e una cartella di messaggi (maildir) nella posta da "
                                                 "aggiungere: i due profili tengono la posta in forme diverse, e la "
                                                 "posta non si può aggiungere.",
                                                 NomeLeggibile(percorso)),
                                  0, percorso);
            nuova.FNellaDestinazione = true;
        } else if (errno != ENOENT && errno != ENOTDIR) {
            posix::SollevaFile(ofEsamina, percorso, errno);
        }
        it = FCartelleMessaggi.emplace(cartella, nuova).first;
        FOrdineMessaggi.push_back(cartella);
    }
    if (stato.FPresente) return;
    Pianifica(rel, rel, dimensione, conIndice, cnNessuno, &stato);
    it->second.FRiceve = true;
}

void TPianificazione::Fine() {
    for (const std::string& cartella : FOrdineMessaggi) {
        const TCartellaMessaggi& c = FCartelleMessaggi.at(cartella);
        if (!c.FRiceve) {
            ++FPiano.FGiaPresenti;
        } else if (!c.FNellaDestinazione) {
            ++FPiano.FDaAggiungere;
        } else {
            ++FPiano.FDaAggiornare;
            // Only a regular file is ever moved.
            const std::string indice = cartella + std::string(SuffissoIndice);
            if (StatoVoce(FPiano.FDestinazione + indice).FRegolare) FPiano.FIndiciDaParte.push_back(indice);
        }
    }
}

// A mailbox whose name the destination already holds (stato).
void TPianificazione::Presente(const std::string& rel, const std::string& cartellaRel, const std::string& nome,
                               std::int64_t dimensione, bool conIndice, bool imap, const TStatoVoce& stato) {
    TPianoTrasferimento& piano = FPiano;
    // A name held by something other than a regular file (a folder, a link)
    // is never replaced: local mail goes beside it, an IMAP cache (the
    // server keeps that mail) is left out.
    const bool conflitto = !stato.FRegolare;
    const std::int64_t dimensioneDest = conflitto ? -1 : DimensioneDestinazione(piano.FDestinazione + rel);
    // An equal mailbox still gets its index when the destination lacks it.
    auto Uguale = [&] {
        const std::string indice = rel + std::string(SuffissoIndice);
        if (conIndice && IndiceDaDare(FElenco, piano.FSorgente, piano.FDestinazione, rel)) {
            Pianifica(indice, indice, FElenco.DimensioneDi(indice), false, cnAggiornata);
            ++piano.FDaAggiornare;
        } else {
            ++piano.FGiaPresenti;
        }
    };
    if (imap) {
        if (conflitto) {
            ++piano.FGiaPresenti;
        } else if (dimensione > dimensioneDest) {
            Pianifica(rel, rel, dimensione, true, cnAggiornata, &stato);
            ++piano.FDaAggiornare;
        } else if (dimensione == dimensioneDest) {
            Uguale();
        } else {
            ++piano.FGiaPresenti;
        }
        return;
    }
    const std::string cartellaDest = piano.FDestinazione + cartellaRel;
    if (!conflitto && dimensioneDest == 0 && dimensione > 0) {
        Pianifica(rel, rel, dimensione, true, cnAggiornata, &stato);
        ++piano.FDaAggiornare;
    } else if (!conflitto && dimensione == dimensioneDest) {
        Uguale();
    } else if (dimensione == 0 || CopiaAccantoPresente(cartellaDest, nome, dimensione)) {
        ++piano.FGiaPresenti;
    } else {
        // A name that another item of this plan will take, or that the
        // source itself uses for a folder here, is not free either.
        const std::string accanto = PrimoAccantoLibero(cartellaDest, nome, [&](const std::string& c) {
            const std::string r = cartellaRel + c;
            return FPianificati.count(r) != 0 || FPianificati.count(r + std::string(SuffissoIndice)) != 0 ||
                   FElenco.Contiene(r);
        });
        Pianifica(rel, cartellaRel + accanto, dimensione, false, cnAccanto);
        piano.FRinominate.push_back(cartellaRel + accanto);
    }
}

}  // namespace

void PreparaCompletamentoDaElenco(const TElencoFile& elenco, const std::string& sorgente,
                                  const std::string& dest, TPianoTrasferimento& piano) {
    piano.FVoci.clear();
    piano.FRinominate.clear();
    piano.FIndiciDaParte.clear();
    piano.FCartelle.clear();
    piano.FAltreCartelle.clear();
    piano.FSorgente = ConBarraFinale(sorgente);
    piano.FDestinazione = ConBarraFinale(dest);
    piano.FModo = mtCompletaPosta;
    piano.FTotaleByte = piano.FImapEscluso = piano.FLocaleEscluso = 0;
    piano.FDaAggiungere = piano.FDaAggiornare = piano.FGiaPresenti = 0;

    TPianificazione pianificazione(elenco, piano);
    for (std::int32_t i = 0; i < elenco.Conta(); ++i) pianificazione.File(i);
    pianificazione.Fine();
}

std::vector<std::string> CartelleSenzaAccount(const TPianoTrasferimento& piano) {
    std::vector<std::string> senza;
    if (piano.FVoci.empty()) return senza;
    TPrefs prefs;
    try {
        if (!prefs.LoadFromFile(piano.FDestinazione + "prefs.js")) return senza;
    } catch (const EErroreFile&) {
        return senza;
    }
    // The servers of the accounts, as the check takes them; its findings
    // are not wanted here.
    TListaProblemi scarto;
    std::vector<std::string> server;
    ControllaAccount(prefs, scarto, server);
    const std::vector<std::string> usate = CartelleUsate(prefs, piano.FDestinazione, server);
    for (const TVoceFile& voce : piano.FVoci) {
        // The account folder is the item's first two components; a file
        // directly in a mail store belongs to no account folder.
        const std::string& rel = voce.FRelativoDest;
        const std::size_t deposito = rel.find('/');
        const std::size_t account = deposito == std::string::npos ? deposito : rel.find('/', deposito + 1);
        if (account == std::string::npos) continue;
        std::string cartella = rel.substr(0, account);
        if (std::find(senza.begin(), senza.end(), cartella) != senza.end()) continue;
        if (!CartellaUsata(usate, piano.FDestinazione + cartella)) senza.push_back(std::move(cartella));
    }
    return senza;
}

namespace {

// The bytes of folder names that the estimate's line takes (the first name
// always): with one typical name and the count of the others, the warning
// stays one line of the estimate, whose height is fixed.
constexpr std::size_t MassimoInRiga = 32;
// How many folders the confirmation's list names.
constexpr std::size_t MassimoInElenco = 25;

}  // namespace

std::string CartelleInRiga(const std::vector<std::string>& cartelle) {
    std::string testo;
    std::size_t mostrate = 0;
    for (; mostrate < cartelle.size(); ++mostrate) {
        const std::string nome = NomeLeggibile(cartelle[mostrate]);
        const std::string prossimo = mostrate == 0 ? nome : testo + ", " + nome;
        if (mostrate > 0 && prossimo.size() > MassimoInRiga) break;
        testo = prossimo;
    }
    if (mostrate < cartelle.size()) testo += " " + TraduciFormato("… e altre %d", cartelle.size() - mostrate);
    return testo;
}

std::string CartelleInElenco(const std::vector<std::string>& cartelle) {
    std::string testo;
    for (std::size_t i = 0; i < cartelle.size() && i < MassimoInElenco; ++i)
        testo += (i > 0 ? "\n• " : "• ") + NomeLeggibile(cartelle[i]);
    if (cartelle.size() > MassimoInElenco)
        testo += "\n" + TraduciFormato("… e altre %d", cartelle.size() - MassimoInElenco);
    return testo;
}

void PreparaCompletamento(const std::string& sorgente, const std::string& dest, TPianoTrasferimento& piano) {
    const std::string base = ConBarraFinale(sorgente);
    TElencoFile elenco;
    // One walk for both places: a folder linked from both is listed once.
    TPercorsoCartelle percorso;
    TLuoghiPosta(base).Prepara(percorso);
    // The folders themselves too: the run makes those the destination lacks,
    // empty ones included.
    std::vector<TCartellaPosta> cartelle;
    std::unordered_map<std::string, int> illeggibili;
    for (std::string_view luogo : {CartellaImap, CartellaLocale}) {
        // The place itself, as the walk of a complete plan lists it.
        std::string rel(luogo);
        rel.pop_back();
        struct stat st {};
        if (::stat((base + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            cartelle.push_back(CartellaPostaDa(rel, st));
        ElencaCon(percorso, base, std::string(luogo), elenco, &cartelle, &illeggibili);
    }
    PreparaCompletamentoDaElenco(elenco, base, dest, piano);
    piano.FCartelle = std::move(cartelle);
    // A file the run would read and may not stops the plan here; one that
    // the plan leaves out (already in the destination, say) does not.
    if (!illeggibili.empty())
        for (const TVoceFile& voce : piano.FVoci)
            if (const auto trovato = illeggibili.find(voce.FRelativo); trovato != illeggibili.end())
                throw EErroreFile(ofApri, base + voce.FRelativo, trovato->second);
}

namespace {

// The add-mail source of a profile folder (ending with "/"): each item read
// from the folder + its FRelativo.
TOrigineCompletamento OrigineDaCartella(const std::string& sorgente) {
    TOrigineCompletamento origine;
    // Files come folder by folder: each source folder is looked up once and
    // held open while its files are read (one that cannot be held open is
    // looked up by each file's path, which then names what fails).
    auto cartella = std::make_shared<std::pair<std::string, posix::Descrittore>>();
    origine.FCopia = [sorgente, cartella](const TVoceFile& v, TFileSicuro& file,
                                          const std::function<bool(std::size_t)>& dopoBlocco) {
        const std::string percorso = sorgente + v.FRelativo;
        const auto barra = percorso.rfind('/');
        const std::string sopra = percorso.substr(0, barra);
        if (sopra != cartella->first) {
            cartella->second = posix::Descrittore(::open(sopra.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            cartella->first = sopra;
        }
        if (cartella->second.get() >= 0)
            CopiaInFile(cartella->second.get(), percorso.substr(barra + 1), percorso, file, dopoBlocco);
        else
            CopiaInFile(percorso, file, dopoBlocco);
    };
    origine.FCartella = sorgente;
    origine.FRigaOrigine = TraduciFormato("Da: %s", NomeLeggibile(sorgente));
    origine.FTitoloAccanto = Traduci("Cartelle locali presenti in entrambi i profili, copiate accanto:");
    origine.FAnnullato = Traduci("Completamento interrotto.");
    origine.FInUso = Traduci("Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova.");
    origine.FSecondaRiga = Traduci("I file già copiati restano validi: rilancia per completare.");
    return origine;
}

}  // namespace

bool EseguiCompletamento(const TPianoTrasferimento& piano, const TAvanzamento& avanzamento,
                         std::string& errore, const TProvaInUso& profiloInUso) {
    errore.clear();
    // Faults of the caller, not of the profiles: a plan of another kind would
    // overwrite the destination's settings, one from an archive has no source
    // folder to read.
    if (!profiloInUso) throw std::invalid_argument("EseguiCompletamento: no profile-in-use test");
    if (piano.FModo != mtCompletaPosta || piano.FSorgente.empty() || piano.FDestinazione.empty())
        throw std::invalid_argument("EseguiCompletamento: not an add-mail plan of a profile folder");

    const std::string& sorgente = piano.FSorgente;
    const std::string& dest = piano.FDestinazione;
    if (sorgente == dest || StessaCartella(sorgente, dest)) {
        errore = Traduci("Origine e destinazione sono lo stesso profilo.");
        return false;
    }
    return EseguiCompletamentoDa(piano, OrigineDaCartella(sorgente), avanzamento, errore, profiloInUso);
}

namespace {

// The mail program holds the destination: the run stops, and the files
// waiting under their temporary names are not put in place.
struct EInUso : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What became of an item of the run.
enum TEsitoVoce {
    evScritto,   // put in place, or waiting to be (a new target)
    evLasciato,  // its target changed since planning: left alone
    evFuori,     // another item of the plan takes its place: left out
};

// One add-mail run (EseguiCompletamentoDa): the plan's items in order, a
// mail file and the index after it as one unit, then the folders, the flush
// and the change log.
//
// A file whose target is new is copied under its temporary name without a
// flush and waits there; the waiting files are put in place together, after
// one flush of the destination's file system, at the end of the run or when
// it stops. A crash leaves either whole files or temporary files (removed by
// the next run), never a new mail file cut short. A file that replaces
// another is flushed and renamed at once: the old file stays the target
// until the new one is whole on the disk, and no two copies of a large mail
// file wait side by side.
class TCorsaCompletamento {
public:
    TCorsaCompletamento(const TPianoTrasferimento& piano, const TOrigineCompletamento& origine,
                        const TAvanzamento& avanzamento, const TProvaInUso& profiloInUso);

    // Writes every item, makes the folders and writes the change log (with
    // avviso, the warning of the files left out). Raises on any failure, and
    // the source's FAnnullato on a cancel.
    void Esegui(std::string* avviso);
    // After a failure raised by Esegui: the file being written goes; whole
    // files waiting are put in place unless the mail program now holds the
    // profile (e is EInUso then); the folders made for files get their bits
    // and times. Best effort: raises no std::exception.
    void Interrompi(const std::exception& e);

private:
    TEsitoVoce Scrivi(std::size_t i);
    bool PreparaCartella(const std::string& sopra, const TVoceFile& v);
    void Posa();
    void FinisciFatte();
    void ScriviRegistro(std::string* avviso);
    std::string CartellaRegistro();
    void MettiDaParteIndici();
    void LasciaStare(const TVoceFile& v);
    void LasciaFuori(const TVoceFile& v);
    bool FattaDaQuestaCorsa(const std::string& percorso);
    bool SottoUnBersaglio(const std::string& relativo) const;

    const TPianoTrasferimento& FPiano;
    const TOrigineCompletamento& FOrigine;
    const TAvanzamento& FAvanzamento;
    const TProvaInUso& FProfiloInUso;
    const std::string& FDest;
    const posix::TProprietario FProprietario;
    const std::vector<TCartellaPosta>& FCartelleDaFare;

    // The counters as the run finds them: a target left alone because it
    // changed since planning counts as already present.
    std::int32_t FAggiunte, FAggiornate, FPresenti;
    std::vector<std::string> FRinominate;
    // The files that two items of the plan itself make impossible (an
    // archive that holds a file "Inbox" and a file "Inbox/x": the folder
    // made for one takes the other's name): left out, named, and counted
    // neither as written nor as present.
    std::vector<std::string> FLasciati;
    // The folders this run made for its files: they take their source's bits
    // and time once the files are in, also when the run stops; the folders
    // that were there before stay as they are.
    std::vector<std::string> FFatte;
    std::unordered_set<std::string> FFatteInsieme;  // the same, for lookups
    std::size_t FFatteViste = 0;
    // The targets of the plan's items: a folder that cannot be made because
    // one of them holds its name is a conflict within the plan.
    std::unordered_set<std::string> FBersagli;
    // The dated folder of the change log (ending with "/"), once made, and
    // the time it is named after; the indexes this run moved into it.
    std::string FCartellaRegistro;
    std::optional<TMomento> FMomentoRegistro;
    std::vector<std::string> FMessiDaParte;

    // The new files waiting under their temporary names (dropping one
    // deletes it), and the file being written.
    struct TInAttesa {
        std::size_t FVoce;
        std::unique_ptr<TFileSicuro> FFile;
    };
    std::vector<TInAttesa> FInAttesa;
    std::unique_ptr<TFileSicuro> FInSospeso;
    bool FPosatoQualcosa = false;

    std::int64_t FFatti = 0;
    bool FAnnulla = false;
    bool FRinviato = false;    // cancel asked while an index was being copied
    bool FUnitaNuova = false;  // the unit's mail file had nothing at its target
    // While the index of a mail file already copied is copied, a cancel is
    // noted and takes effect after it.
    TAvanzamento FDifferito;
    std::string FCartellaPronta;  // the folder made or found for the file before
    // Whether this run made that folder (then nothing was in it), and, run
    // as root, the owner that the system gives a file created there.
    bool FCartellaFatta = false;
    std::optional<posix::TProprietario> FCreatoQui;
    bool FBitsDaMascheraQui = false;  // the umask alone decides the bits there
    // That folder held open, for creating its files without looking it up
    // again (-1 when it cannot be: each file's path is used then).
    posix::Descrittore FCartellaAperta;
};

TCorsaCompletamento::TCorsaCompletamento(const TPianoTrasferimento& piano, const TOrigineCompletamento& origine,
                                         const TAvanzamento& avanzamento, const TProvaInUso& profiloInUso)
    : FPiano(piano),
      FOrigine(origine),
      FAvanzamento(avanzamento),
      FProfiloInUso(profiloInUso),
      FDest(piano.FDestinazione),
      FProprietario(posix::ProprietarioPer(piano.FDestinazione)),
      FCartelleDaFare(origine.FCartelle ? *origine.FCartelle : piano.FCartelle),
      FAggiunte(piano.FDaAggiungere),
      FAggiornate(piano.FDaAggiornare),
      FPresenti(piano.FGiaPresenti),
      FRinominate(piano.FRinominate) {
    for (const TVoceFile& v : piano.FVoci) FBersagli.insert(v.FRelativoDest);
    if (FAvanzamento)
        FDifferito = [this](const std::string& f, std::int64_t a, std::int64_t t, bool& ann) {
            bool chiesto = FAnnulla;
            FAvanzamento(f, a, t, chiesto);
            FRinviato = FRinviato || chiesto;
            ann = false;
        };
}

void TCorsaCompletamento::LasciaStare(const TVoceFile& v) {
    switch (v.FConteggio) {
        case cnAggiunta: --FAggiunte; ++FPresenti; break;
        case cnAggiornata: --FAggiornate; ++FPresenti; break;
        case cnAccanto: {
            auto it = std::find(FRinominate.begin(), FRinominate.end(), v.FRelativoDest);
            if (it != FRinominate.end()) FRinominate.erase(it);
            ++FPresenti;
            break;
        }
        case cnNessuno: break;
    }
}

void TCorsaCompletamento::LasciaFuori(const TVoceFile& v) {
    FLasciati.push_back(v.FRelativoDest);
    switch (v.FConteggio) {
        case cnAggiunta: --FAggiunte; break;
        case cnAggiornata: --FAggiornate; break;
        case cnAccanto: {
            auto it = std::find(FRinominate.begin(), FRinominate.end(), v.FRelativoDest);
            if (it != FRinominate.end()) FRinominate.erase(it);
            break;
        }
        case cnNessuno: break;
    }
}

bool TCorsaCompletamento::FattaDaQuestaCorsa(const std::string& percorso) {
    for (; FFatteViste < FFatte.size(); ++FFatteViste) FFatteInsieme.insert(FFatte[FFatteViste]);
    return FFatteInsieme.count(percorso) != 0;
}

bool TCorsaCompletamento::SottoUnBersaglio(const std::string& relativo) const {
    for (std::size_t b = relativo.find('/'); b != std::string::npos; b = relativo.find('/', b + 1))
        if (FBersagli.count(relativo.substr(0, b)) != 0) return true;
    return false;
}

void TCorsaCompletamento::Esegui(std::string* avviso) {
    MettiDaParteIndici();
    const auto& voci = FPiano.FVoci;
    bool principaleFatto = false;  // the mail file of the unit is in place or waiting
    for (std::size_t i = 0; i < voci.size(); ++i) {
        const TVoceFile& v = voci[i];
        if (v.FIndice && !principaleFatto) continue;  // its mail file was left alone
        if (!v.FIndice) {
            principaleFatto = false;
            FUnitaNuova = !v.FDestPresente;
        }
        const TEsitoVoce esito = Scrivi(i);
        if (esito == evFuori) continue;
        // A waiting file is counted when it is put in place (Posa).
        if (esito != evScritto && !v.FIndice) LasciaStare(v);
        if (!v.FIndice) principaleFatto = esito == evScritto;

        const bool indiceInArrivo = principaleFatto && !v.FIndice && i + 1 < voci.size() && voci[i + 1].FIndice;
        if ((FAnnulla || FRinviato) && !indiceInArrivo) throw std::runtime_error(FOrigine.FAnnullato);
    }
    Posa();
    // The mail folders that no file made (maildir's empty "new" and "tmp",
    // empty ".sbd" folders), and the bits and times of those the files
    // needed.
    const int cartelleFatte = CreaCartellePosta(FCartelleDaFare, FDest, FProprietario, FFatte);
    // The renames themselves reach the disk before the log says done.
    if (FPosatoQualcosa || cartelleFatte > 0) posix::SincronizzaFileSystem(FDest);
    ScriviRegistro(avviso);
}

// Makes (or finds) the folder of the item's target, unless it is the folder
// of the item before; false when another item of the plan holds a name on
// its way.
bool TCorsaCompletamento::PreparaCartella(const std::string& sopra, const TVoceFile& v) {
    if (sopra == FCartellaPronta) return true;
    try {
        CreaCartelle(sopra, &FFatte);
        FCartellaPronta = sopra;
    } catch (const EErroreFile& e) {
        // A file of this plan (one put in place, or one the destination
        // already held as planned) has the name of a folder on the way.
        if (!SottoUnBersaglio(v.FRelativoDest)) throw EErroreFile(ofCreaCartella, sopra, e.Codice());
        return false;
    }
    FCartellaFatta = FattaDaQuestaCorsa(sopra);
    FCreatoQui.reset();
    FCartellaAperta = posix::Descrittore(::open(sopra.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    FBitsDaMascheraQui = posix::BitsDaMaschera(FCartellaAperta.get());
    struct stat st {};
    if (FProprietario.Attivo() && FCartellaAperta.get() >= 0 && ::fstat(FCartellaAperta.get(), &st) == 0)
        FCreatoQui = posix::ProprietarioDiCreazione(st);
    return true;
}

TEsitoVoce TCorsaCompletamento::Scrivi(std::size_t i) {
    const TVoceFile& v = FPiano.FVoci[i];
    const bool protetto = v.FIndice;
    const std::string destinazione = FDest + v.FRelativoDest;
    // A new file is checked against the plan when it takes its name (Posa);
    // a replacement both before the copy and before the rename.
    struct stat vecchio {};
    vecchio.st_uid = static_cast<uid_t>(-1);
    if (!FUnitaNuova && !ComePianificato(destinazione, v, &vecchio)) return evLasciato;
    // Or the target is a folder made for another item.
    if (!PreparaCartella(CartellaDi(destinazione), v) || FattaDaQuestaCorsa(destinazione)) {
        LasciaFuori(v);
        return evFuori;
    }
    // The progress names the file read, or the one written when the source
    // has no folder.
    const std::string inCorso = FOrigine.FCartella.empty() ? destinazione : FOrigine.FCartella + v.FRelativo;
    // Run as root: a new file takes the profile's owner, a replacement the
    // old file's. The target was examined just now (a replacement), or lies
    // in a folder that this run made empty: it needs no look before the
    // copy; every target gets one before its rename.
    FInSospeso = std::make_unique<TFileSicuro>(
        destinazione, TOpzioniFile{.FSincronizza = !FUnitaNuova,
                                   .FPrivato = true,
                                   .FProprietario = vecchio.st_uid != static_cast<uid_t>(-1)
                                                        ? posix::ProprietarioDi(vecchio)
                                                        : FProprietario,
                                   .FProprietarioCreato = FCreatoQui,
                                   .FBitsDaMaschera = FBitsDaMascheraQui,
                                   .FEsaminaDestinazione = !FUnitaNuova ? false : !FCartellaFatta,
                                   .FCartella = FCartellaAperta.get()});
    // After each block: the bytes done, the progress call, the cancel (put
    // off while an index is copied).
    bool mai = false;
    const TAvanzamento& chiamata = protetto ? FDifferito : FAvanzamento;
    bool& ferma = protetto ? mai : FAnnulla;
    FOrigine.FCopia(v, *FInSospeso, [&](std::size_t byte) {
        FFatti += static_cast<std::int64_t>(byte);
        if (chiamata) chiamata(inCorso, FFatti, FPiano.FTotaleByte, ferma);
        return !ferma;
    });
    if (!protetto && FAnnulla) throw std::runtime_error(FOrigine.FAnnullato);
    FInSospeso->Completa();
    bool fatto = false;
    if (FUnitaNuova) {
        FInAttesa.push_back({i, std::move(FInSospeso)});
        fatto = true;
    } else {
        // Right before the replacement: the mail program must not have the
        // profile open, and the target must still be as planned. A completed
        // file takes its target's name; a failed rename stops the run (the
        // file is deleted with its owner), naming the target.
        if (FProfiloInUso(FDest)) throw EInUso(FOrigine.FInUso);
        if (ComePianificato(destinazione, v)) {
            FInSospeso->Posa();
            fatto = FPosatoQualcosa = true;
        } else {
            FInSospeso->Scarta();
        }
        FInSospeso.reset();
    }
    if (fatto && FAvanzamento) {
        if (protetto) {
            FDifferito(inCorso, FFatti, FPiano.FTotaleByte, mai);
        } else {
            FAvanzamento(inCorso, FFatti, FPiano.FTotaleByte, FAnnulla);
        }
    }
    return fatto ? evScritto : evLasciato;
}

// Puts the waiting files in place, after one flush of the file system.
void TCorsaCompletamento::Posa() {
    if (FInAttesa.empty()) return;
    try {
        posix::SincronizzaFileSystem(FDest);
        if (FProfiloInUso(FDest)) throw EInUso(FOrigine.FInUso);
        bool principale = false;
        for (TInAttesa& a : FInAttesa) {
            const TVoceFile& v = FPiano.FVoci[a.FVoce];
            bool posato = false;
            bool inConflitto = false;
            // An index follows its mail file; a target changed since
            // planning is left alone.
            if ((!v.FIndice || principale) && ComePianificato(FDest + v.FRelativoDest, v)) {
                a.FFile->Posa();
                posato = FPosatoQualcosa = true;
            } else {
                inConflitto = (!v.FIndice || principale) && FattaDaQuestaCorsa(FDest + v.FRelativoDest);
                a.FFile->Scarta();
            }
            if (inConflitto) LasciaFuori(v);
            if (!v.FIndice) {
                principale = posato;
                if (!posato && !inConflitto) LasciaStare(v);
            }
        }
        FInAttesa.clear();
    } catch (...) {
        FInAttesa.clear();
        throw;
    }
}

// The plan's folders that the run made for its files get their bits and
// times.
void TCorsaCompletamento::FinisciFatte() {
    std::vector<TCartellaPosta> cartelle;
    const std::unordered_set<std::string_view> fattePerFile(FFatte.begin(), FFatte.end());
    for (const TCartellaPosta& c : FCartelleDaFare)
        if (fattePerFile.count(FDest + c.FRelativo) != 0) cartelle.push_back(c);
    CreaCartellePosta(cartelle, FDest, FProprietario, FFatte);
}

// The new dated folder of the backup folder that holds this run's change
// log, made on first need. Raises when it cannot be made.
std::string TCorsaCompletamento::CartellaRegistro() {
    if (FCartellaRegistro.empty()) {
        if (!FMomentoRegistro) FMomentoRegistro = OraCorrente();
        const std::string backup = FDest + std::string(CartellaBackup) + "/";
        CreaCartelle(backup);
        FCartellaRegistro = backup + CreaCartellaLibera(backup, TimbroTempo(*FMomentoRegistro), 0777) + "/";
    }
    return FCartellaRegistro;
}

// Before any message file lands: the indexes of the maildir folders that
// get messages go into the change log's folder (under their path in the
// profile), copied whole and flushed before they leave the folder. A run
// stopped after this leaves the mail program an index to rebuild, never one
// that hides what was added. An index gone or no longer a regular file is
// left as it is.
void TCorsaCompletamento::MettiDaParteIndici() {
    if (FPiano.FIndiciDaParte.empty()) return;
    if (FProfiloInUso(FDest)) throw EInUso(FOrigine.FInUso);
    for (const std::string& indice : FPiano.FIndiciDaParte) {
        const std::string percorso = FDest + indice;
        if (!StatoVoce(percorso).FRegolare) continue;
        const std::string copia = CartellaRegistro() + indice;
        CreaCartelle(CartellaDi(copia));
        CopiaFileNuovo(percorso, copia);
        if (::unlink(percorso.c_str()) != 0) posix::SollevaFile(ofCancella, percorso, errno);
        FMessiDaParte.push_back(indice);
        FPosatoQualcosa = true;  // the removal reaches the disk before the log says done
    }
}

// The change log "modifiche.txt" in a new dated folder of the backup folder;
// with avviso, the files left out for the caller's warning. Names are shown
// as messages show them: a name never makes a line of its own.
void TCorsaCompletamento::ScriviRegistro(std::string* avviso) {
    if (!FMomentoRegistro) FMomentoRegistro = OraCorrente();
    const TMomento ora = *FMomentoRegistro;
    std::string testo = TraduciFormato("Corvalent - posta aggiunta il %s", DataOraTesto(ora)) + "\n";
    testo += FOrigine.FRigaOrigine + "\n";
    testo += TraduciFormato("A:  %s", NomeLeggibile(FDest)) + "\n";
    testo += TraduciFormato("Cartelle aggiunte: %d, aggiornate: %d, già presenti: %d, copiate con nome nuovo: %d",
                            FAggiunte, FAggiornate, FPresenti, static_cast<std::int64_t>(FRinominate.size())) +
             "\n";
    if (!FRinominate.empty()) {
        testo += '\n';
        testo += FOrigine.FTitoloAccanto;
        testo += '\n';
        for (const auto& r : FRinominate) {
            testo += NomeLeggibile(r);
            testo += '\n';
        }
    }
    if (!FMessiDaParte.empty()) {
        testo += '\n';
        testo += TraduciFormato("Indici messi da parte in questa cartella (il programma di posta li ricostruisce "
                                "con i messaggi aggiunti): %d",
                                static_cast<std::int64_t>(FMessiDaParte.size()));
        testo += '\n';
        for (const auto& indice : FMessiDaParte) {
            testo += NomeLeggibile(indice);
            testo += '\n';
        }
    }
    const std::string titoloLasciati = TraduciFormato(
        "Lasciati fuori per un conflitto di nomi (un file e una cartella con lo stesso nome): %d",
        static_cast<std::int64_t>(FLasciati.size()));
    if (!FLasciati.empty()) {
        testo += '\n';
        testo += titoloLasciati;
        testo += '\n';
        for (const auto& l : FLasciati) {
            testo += NomeLeggibile(l);
            testo += '\n';
        }
        if (avviso) {
            *avviso = titoloLasciati;
            for (const auto& l : FLasciati) *avviso += "\n• " + NomeLeggibile(l);
        }
    }
    std::string cartellaLog;
    try {
        cartellaLog = CartellaRegistro();
    } catch (const std::exception&) {
        cartellaLog.clear();  // no folder, no log: the mail is in place all the same
    }
    if (!cartellaLog.empty()) ScriviFileSostituendo(cartellaLog + "modifiche.txt", testo);
}

void TCorsaCompletamento::Interrompi(const std::exception& e) {
    FInSospeso.reset();
    FCartellaAperta = posix::Descrittore();
    // Whole files waiting under their temporary names are put in place, as
    // they would have been one by one, unless the mail program now holds the
    // profile.
    if (dynamic_cast<const EInUso*>(&e) == nullptr) {
        try {
            Posa();
            if (FPosatoQualcosa) posix::SincronizzaFileSystem(FDest);
        } catch (const std::exception&) {
        }
    }
    FInAttesa.clear();
    try {
        FinisciFatte();
    } catch (const std::exception&) {
    }
}

}  // namespace

bool EseguiCompletamentoDa(const TPianoTrasferimento& piano, const TOrigineCompletamento& origine,
                           const TAvanzamento& avanzamento, std::string& errore, const TProvaInUso& profiloInUso,
                           std::string* avviso) {
    errore.clear();
    if (avviso) avviso->clear();
    if (!profiloInUso) throw std::invalid_argument("EseguiCompletamentoDa: no profile-in-use test");
    if (piano.FModo != mtCompletaPosta || piano.FDestinazione.empty())
        throw std::invalid_argument("EseguiCompletamentoDa: not an add-mail plan");

    if (profiloInUso(piano.FDestinazione)) {
        errore = origine.FInUso;
        return false;
    }
    RimuoviTemporaneiRimasti(piano);
    TCorsaCompletamento corsa(piano, origine, avanzamento, profiloInUso);
    try {
        corsa.Esegui(avviso);
    } catch (const std::exception& e) {
        if (avviso) avviso->clear();
        corsa.Interrompi(e);
        errore = MessaggioErrore(e) + "\n" + origine.FSecondaRiga;
        return false;
    }
    return true;
}

}  // namespace corvalent
