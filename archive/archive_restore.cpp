#include "archive/archive_restore.h"

#include "archive/archive_format.h"
#include "archive/worker_pool.h"
#include "checks/in_use.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/path_tree.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "profiles/prefs.h"
#include "profiles/prefs_rewrite.h"
#include "transfer/copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace corvalent {

namespace {

// The progress step of the extraction: the block copy's block.
constexpr std::uint64_t PassoAvanzamento = BloccoCopia;
// A worker counts the bytes of one entry done after this many of them.
constexpr std::uint64_t PassoRisveglio = 1048576;
// The calling thread of a parallel extraction reports progress this often.
constexpr std::chrono::milliseconds Intervallo{20};
// Workers at most when one per core is asked for: inflating is quick, and
// more threads only queue at the disk.
constexpr unsigned MassimoLavoratori = 8;
// Workers at most in one folder at a time (TCodaCartelle): in one folder, a
// file's making and its rename wait for the folder's lock, about a third of
// its time; more workers there only queue (measured with archive_bench).
constexpr unsigned LavoratoriPerCartella = 4;

std::runtime_error Annullata() { return std::runtime_error(Traduci("Operazione annullata.")); }

// The permission bits the extracted file gets: those of an entry made on
// Unix whose type is a regular file (or unset), less the set-id and sticky
// bits and the write bits of group and others, and always with its owner's
// read and write (a profile's file that its owner cannot read or replace, or
// that others can change, is no use to the mail program); owner-only for
// any other entry.
mode_t PermessiVoce(const TVoceZip& voce) {
    const std::uint32_t modo = voce.Attributi >> 16;
    const std::uint32_t tipo = modo & 0170000;
    if (voce.Sistema == zip::SistemaUnix && (tipo == 0100000 || tipo == 0))
        return static_cast<mode_t>((modo & 0755) | 0600);
    return 0600;
}

// Nothing, or a regular file (links not followed): anything else at the
// target is never replaced.
void ControllaDestinazione(const std::string& destinazione) {
    struct stat st {};
    if (::lstat(destinazione.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        posix::SollevaFile(ofEsamina, destinazione, errno);
    }
    if (!S_ISREG(st.st_mode)) throw EErroreFile(ofSostituisci, destinazione, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

// Refuses a plan that the file system cannot hold, before anything is written.
void ControllaSpazio(const std::string& cartella, std::int64_t servono) {
    const auto libero = SpazioLibero(CartellaEsistentePiuVicina(cartella));
    if (!libero || servono <= 0 || static_cast<std::uint64_t>(servono) <= *libero) return;
    throw std::runtime_error(TraduciFormato("Spazio insufficiente in %s: servono %s, disponibili %s.", cartella,
                                            FormattaDimensione(servono),
                                            FormattaDimensione(static_cast<std::int64_t>(
                                                std::min<std::uint64_t>(*libero, INT64_MAX)))));
}

std::string SenzaBarraFinale(std::string percorso) {
    while (percorso.size() > 1 && percorso.back() == '/') percorso.pop_back();
    return percorso;
}

// True for the "cur" of a maildir mail folder: a folder named "cur" inside a
// folder that lies inside a mail place without being one (a place is a mail
// store or an account's folder, never a maildir folder).
bool CurDiMaildir(const std::string& cartella, const TLuoghiPosta& luoghi) {
    const auto barra = cartella.rfind('/');
    if (barra == std::string::npos || cartella.compare(barra + 1, std::string::npos, "cur") != 0) return false;
    const std::string sopra = cartella.substr(0, barra);
    return luoghi.Dentro(sopra) && !luoghi.Luogo(sopra) && !luoghi.Luogo(cartella);
}

// The plan's own folders, then those the archive gives.
std::vector<TCartellaPosta> CartelleDaFare(const TInfoArchivio& info, const TPianoTrasferimento& piano,
                                           const TLuoghiPosta& luoghi) {
    std::vector<TCartellaPosta> cartelle = piano.FCartelle;
    for (TCartellaPosta& c : CartellePostaDaArchivio(info, piano, luoghi)) cartelle.push_back(std::move(c));
    return cartelle;
}

// The entries of a parallel extraction, handed out folder by folder. Files
// made and renamed in one folder take that folder's lock in turn, so workers
// piled up in one folder mostly wait for each other (on a loaded machine,
// eight of them in one folder went slower than four): a folder takes at most
// a few workers at a time, and the others work in other folders. Within a
// folder the entries go in central-directory order, a few at a time.
class TCodaCartelle {
public:
    // ordine: positions (in the caller's list of entries) grouped by folder;
    // gruppi: where each folder's run in ordine begins, then its end.
    TCodaCartelle(std::vector<std::uint32_t> ordine, const std::vector<std::size_t>& inizi, unsigned limite)
        : FOrdine(std::move(ordine)), FLimite(limite) {
        for (std::size_t g = 0; g + 1 < inizi.size(); ++g) FGruppi.push_back({inizi[g], inizi[g + 1], 0});
    }

    // The next few entries of a folder that has room for one more worker,
    // waiting while every folder with entries left has its share of workers;
    // false once nothing is left or Ferma was called. Rendi gives the folder
    // back once they are done.
    bool Prendi(std::size_t& gruppo, std::size_t& da, std::size_t& a) {
        std::unique_lock<std::mutex> l(FM);
        for (;;) {
            if (FFermo) return false;
            bool resta = false;
            for (std::size_t g = FPrimo; g < FGruppi.size(); ++g) {
                TGruppo& x = FGruppi[g];
                if (x.prossimo == x.fine) {
                    if (g == FPrimo) ++FPrimo;
                    continue;
                }
                resta = true;
                if (x.attivi >= FLimite) continue;
                gruppo = g;
                da = x.prossimo;
                a = std::min(x.fine, x.prossimo + Lotto);
                x.prossimo = a;
                ++x.attivi;
                return true;
            }
            if (!resta) return false;
            FCv.wait(l);
        }
    }
    void Rendi(std::size_t gruppo) {
        {
            std::lock_guard<std::mutex> l(FM);
            --FGruppi[gruppo].attivi;
        }
        FCv.notify_all();
    }
    void Ferma() {
        {
            std::lock_guard<std::mutex> l(FM);
            FFermo = true;
        }
        FCv.notify_all();
    }
    std::uint32_t Voce(std::size_t i) const { return FOrdine[i]; }

private:
    // Entries taken at a time: few enough that the folders' ends are shared
    // out well, enough that the lock is seldom taken.
    static constexpr std::size_t Lotto = 8;
    struct TGruppo {
        std::size_t prossimo, fine;
        unsigned attivi;
    };
    std::vector<std::uint32_t> FOrdine;
    std::vector<TGruppo> FGruppi;
    std::size_t FPrimo = 0;  // the folders before it have nothing left
    unsigned FLimite;
    bool FFermo = false;
    std::mutex FM;
    std::condition_variable FCv;
};

}  // namespace

std::vector<TCartellaPosta> CartellePostaDaArchivio(const TInfoArchivio& info, const TPianoTrasferimento& piano,
                                                    const TLuoghiPosta& luoghi) {
    std::vector<TCartellaPosta> cartelle;
    if (piano.FModo == mtSoloImpostazioni) return cartelle;
    auto Prendi = [&](const std::string& rel) {
        if (!luoghi.Dentro(rel) || ClassificaFile(rel, piano.FModo) == efEscluso) return false;
        // Adding mail writes into the mail stores only.
        return piano.FModo != mtCompletaPosta || rel == "ImapMail" || rel == "Mail" || IniziaCon(rel, "ImapMail/") ||
               IniziaCon(rel, "Mail/");
    };
    for (const TCartellaPosta& c : info.FCartelle)
        if (Prendi(c.FRelativo)) cartelle.push_back(c);
    // Each "cur" once: a maildir folder holds many messages.
    std::unordered_set<std::string> visti;
    for (const TVoceFile& voce : piano.FVoci) {
        std::string cur = CartellaDi(voce.FRelativoDest);
        if (!visti.insert(cur).second || !CurDiMaildir(cur, luoghi)) continue;
        const std::string sopra = CartellaDi(cur);
        for (const char* nome : {"/new", "/tmp"}) {
            const std::string rel = sopra + nome;
            if (Prendi(rel)) cartelle.push_back(TCartellaPosta{rel, 0700, {0, UTIME_NOW}, cur});
        }
    }
    // Parents first (a path sorts before every path it begins), and each
    // path once: a folder entry before a sibling of "cur".
    std::stable_sort(cartelle.begin(), cartelle.end(),
                     [](const TCartellaPosta& a, const TCartellaPosta& b) { return a.FRelativo < b.FRelativo; });
    cartelle.erase(std::unique(cartelle.begin(), cartelle.end(),
                               [](const TCartellaPosta& a, const TCartellaPosta& b) {
                                   return a.FRelativo == b.FRelativo;
                               }),
                   cartelle.end());
    return cartelle;
}

TEstrattore::TEstrattore(const TInfoArchivio& info, TAvanzamento avanzamento, TOpzioniEstrazione opzioni)
    : FInfo(info), FLettore(info.FLettore), FOnAvanzamento(std::move(avanzamento)), FOpzioni(std::move(opzioni)) {
    if (!FLettore) throw std::invalid_argument("TEstrattore: the archive was not accepted");
}

TEstrattore::~TEstrattore() = default;

std::uint64_t TEstrattore::IndiceDi(const std::string& nome) const {
    const std::int64_t indice = FInfo.IndiceVoce(nome);
    if (indice < 0)
        throw std::runtime_error(TraduciFormato("File non estratto dall'archivio: %s", NomeLeggibile(nome)));
    return static_cast<std::uint64_t>(indice);
}

std::size_t TEstrattore::HashDestinazione(const TMappata& m) const {
    // FNV-1a over the whole text, so that one target split in two ways
    // hashes alike.
    std::uint64_t h = 14695981039346656037ull;
    for (const std::string* parte : {&FPrefissi[m.FPrefisso], m.FResto})
        for (const char c : *parte) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ull;
        }
    return static_cast<std::size_t>(h);
}

bool TEstrattore::StessaDestinazione(const TMappata& a, const TMappata& b) const {
    const std::string& pa = FPrefissi[a.FPrefisso];
    const std::string& pb = FPrefissi[b.FPrefisso];
    if (pa.size() + a.FResto->size() != pb.size() + b.FResto->size()) return false;
    if (a.FPrefisso == b.FPrefisso) return *a.FResto == *b.FResto;
    return Destinazione(a) == Destinazione(b);
}

bool TEstrattore::Mappa(const std::string& nome, std::uint32_t prefisso, const std::string* resto, bool controlla) {
    const std::uint64_t indice = IndiceDi(nome);
    // Positions are counted in 32 bits: no machine holds the list of an
    // archive of more entries than that.
    if (indice > UINT32_MAX - 1 || FMappate.size() >= UINT32_MAX - 1)
        throw std::length_error("TEstrattore: too many entries");
    if (FPerVoce.empty()) FPerVoce.assign(static_cast<std::size_t>(FLettore->NumeroVoci()), 0);
    if (FPerVoce[static_cast<std::size_t>(indice)] != 0) return false;
    const TMappata nuova{resto, static_cast<std::uint32_t>(indice), prefisso};
    if (controlla) {
        // At most half full, so that a search meets a free slot soon.
        if (2 * (FMappate.size() + 1) > FDestinazioni.size()) {
            std::size_t caselle = 64;
            while (caselle < 4 * (FMappate.size() + 1)) caselle *= 2;
            std::vector<std::uint32_t> tabella(caselle, 0);
            const std::size_t maschera = tabella.size() - 1;
            for (std::size_t i = 0; i < FMappate.size(); ++i) {
                std::size_t c = HashDestinazione(FMappate[i]) & maschera;
                while (tabella[c] != 0) c = (c + 1) & maschera;
                tabella[c] = static_cast<std::uint32_t>(i + 1);
            }
            FDestinazioni = std::move(tabella);
        }
        const std::size_t maschera = FDestinazioni.size() - 1;
        std::size_t c = HashDestinazione(nuova) & maschera;
        for (; FDestinazioni[c] != 0; c = (c + 1) & maschera)
            if (StessaDestinazione(FMappate[FDestinazioni[c] - 1], nuova))
                throw std::invalid_argument("TEstrattore: two entries for " + Destinazione(nuova));
        FDestinazioni[c] = static_cast<std::uint32_t>(FMappate.size() + 1);
    }
    FMappate.push_back(nuova);
    FPerVoce[static_cast<std::size_t>(indice)] = static_cast<std::uint32_t>(FMappate.size());
    return true;
}

void TEstrattore::AggiungiVoce(const std::string& nome, const std::string& destinazione) {
    FProprie.push_back(destinazione);
    bool mappata = false;
    try {
        mappata = Mappa(nome, 0, &FProprie.back(), true);
    } catch (...) {
        FProprie.pop_back();
        throw;
    }
    if (!mappata) FProprie.pop_back();  // the name was mapped before
}

void TEstrattore::AggiungiPiano(const TPianoTrasferimento& piano, const std::string& cartella) {
    FPrefissi.push_back(cartella);
    const auto prefisso = static_cast<std::uint32_t>(FPrefissi.size() - 1);
    FMappate.reserve(FMappate.size() + piano.FVoci.size());
    if (!FMappate.empty()) {
        for (const TVoceFile& voce : piano.FVoci)
            Mappa(PercorsoInArchivio(voce.FRelativo), prefisso, &voce.FRelativoDest, true);
        return;
    }
    // Into an empty extractor (a restore's one plan), the targets are told
    // apart once all are mapped, by sorting them, in place of a table of
    // them all that a mapping one by one needs.
    for (const TVoceFile& voce : piano.FVoci)
        Mappa(PercorsoInArchivio(voce.FRelativo), prefisso, &voce.FRelativoDest, false);
    std::vector<std::uint32_t> ordine(FMappate.size());
    for (std::size_t i = 0; i < ordine.size(); ++i) ordine[i] = static_cast<std::uint32_t>(i);
    auto Testo = [this](std::uint32_t p) {
        return std::pair<std::string_view, std::string_view>(FPrefissi[FMappate[p].FPrefisso], *FMappate[p].FResto);
    };
    // Compares two targets, each in two parts, as the whole texts compare.
    auto Confronta = [&](std::uint32_t a, std::uint32_t b) {
        const auto [a1, a2] = Testo(a);
        const auto [b1, b2] = Testo(b);
        std::size_t i = 0;
        const std::size_t na = a1.size() + a2.size(), nb = b1.size() + b2.size();
        for (; i < na && i < nb; ++i) {
            const char ca = i < a1.size() ? a1[i] : a2[i - a1.size()];
            const char cb = i < b1.size() ? b1[i] : b2[i - b1.size()];
            if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        }
        return na == nb ? 0 : na < nb ? -1 : 1;
    };
    std::sort(ordine.begin(), ordine.end(), [&](std::uint32_t a, std::uint32_t b) { return Confronta(a, b) < 0; });
    for (std::size_t i = 1; i < ordine.size(); ++i)
        if (Confronta(ordine[i - 1], ordine[i]) == 0)
            throw std::invalid_argument("TEstrattore: two entries for " +
                                        Destinazione(FMappate[std::max(ordine[i - 1], ordine[i])]));
}

bool TEstrattore::ScriviVoce(std::uint64_t indice, TFileSicuro& file,
                             const std::function<bool(std::size_t)>& dopoPezzo) const {
    // One entry object per thread, filled anew for each entry.
    thread_local TVoceZip voce;
    FLettore->Voce(indice, voce);
    // The reader hands over pieces of up to 256 KiB: each goes out at once,
    // without the file's own buffer (a small entry is one piece).
    if (!FLettore->EstraiIndiceIn(indice, TUscitaByte{[&file](std::string_view d) { file.ScriviSubito(d); }},
                                  dopoPezzo))
        return false;
    // The bytes gathered go out first, so that no write comes after the time.
    file.ScriviSubito({});
    file.Permessi(PermessiVoce(voce));
    const struct timespec tempi[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(voce.Data), 0}};
    ::futimens(file.Fd(), tempi);  // a time that cannot be set leaves the time of writing
    return true;
}

void TEstrattore::EstraiIn(const std::string& nome, TFileSicuro& file,
                           const std::function<bool(std::size_t)>& dopoBlocco) const {
    const std::uint64_t indice = IndiceDi(nome);
    std::uint64_t accumulati = 0;
    const bool intera = ScriviVoce(indice, file, [&](std::size_t n) {
        accumulati += n;
        if (accumulati < PassoAvanzamento) return true;
        const std::size_t quanti = static_cast<std::size_t>(accumulati);
        accumulati = 0;
        return !dopoBlocco || dopoBlocco(quanti);
    });
    if (intera && accumulati > 0 && dopoBlocco) dopoBlocco(static_cast<std::size_t>(accumulati));
}

// The folders that one thread of an extraction made or found for its files:
// each is made (or found) once, not for every file it receives. With
// FDestinazioniNuove, also the owner of the files written there, and the
// owner the system gives them by itself (run as root).
struct TEstrattore::TCartellePronte {
    struct TPronta {
        posix::TProprietario FProprietario;
        std::optional<posix::TProprietario> FCreato;
        bool FBitsDaMaschera = false;  // the umask alone decides the bits there
    };
    std::unordered_map<std::string, TPronta> FCartelle;
};

bool TEstrattore::EstraiUna(const TMappata& lavoro, TCartellePronte& pronte,
                            const std::function<bool(std::size_t)>& dopoPezzo) const {
    const std::string destinazione = Destinazione(lavoro);
    std::string sopra = CartellaDi(destinazione);
    auto pronta = pronte.FCartelle.find(sopra);
    if (pronta == pronte.FCartelle.end()) {
        try {
            CreaCartelle(sopra);
        } catch (const EErroreFile& e) {
            throw EErroreFile(ofCreaCartella, sopra, e.Codice());
        }
        TCartellePronte::TPronta p;
        // What this process creates in the folder belongs to the folder's
        // owner (run as root; nothing to look up otherwise).
        struct stat st {};
        if (FOpzioni.FDestinazioniNuove && ::geteuid() == 0 && ::stat(sopra.c_str(), &st) == 0) {
            p.FProprietario = {st.st_uid, st.st_gid};
            p.FCreato = posix::ProprietarioDiCreazione(st);
        }
        p.FBitsDaMaschera = posix::BitsDaMaschera(
            posix::Descrittore(::open(sopra.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)).get());
        pronta = pronte.FCartelle.emplace(std::move(sopra), p).first;
    }
    // In a new folder only the look right before the rename is needed.
    if (!FOpzioni.FDestinazioniNuove) ControllaDestinazione(destinazione);
    TFileSicuro file(destinazione,
                     {.FModo = mfAccanto,
                      .FSincronizza = FOpzioni.FSincronizza,
                      .FPrivato = true,
                      .FProprietario = FOpzioni.FProprietario        ? FOpzioni.FProprietario
                                       : FOpzioni.FDestinazioniNuove ? std::optional(pronta->second.FProprietario)
                                                                     : std::nullopt,
                      .FProprietarioCreato = pronta->second.FCreato,
                      .FBitsDaMaschera = pronta->second.FBitsDaMaschera,
                      .FEsaminaDestinazione = !FOpzioni.FDestinazioniNuove});
    if (!ScriviVoce(lavoro.FIndice, file, dopoPezzo)) return false;  // the file goes with its owner
    file.Completa();
    // Right before the rename: still nothing there, or a regular file.
    ControllaDestinazione(destinazione);
    file.Posa();
    return true;
}

void TEstrattore::Estrai() {
    if (FMappate.empty()) return;
    // The entries in central-directory order: positions in FMappate.
    std::vector<std::uint32_t> lavori;
    lavori.reserve(FMappate.size());
    std::int64_t totale = 0;
    for (std::uint32_t p : FPerVoce)
        if (p != 0) {
            lavori.push_back(p - 1);
            // The declared sizes of all the entries fit a signed 64-bit sum
            // (checked when the archive was opened).
            totale += static_cast<std::int64_t>(FLettore->DimensioneVoce(FMappate[p - 1].FIndice));
        }

    // The table of targets served the mapping only: a mapping made after
    // this builds it again.
    FDestinazioni = {};
    unsigned lavoratori = FOpzioni.FLavoratori > 0 ? static_cast<unsigned>(FOpzioni.FLavoratori)
                                                   : std::clamp(std::thread::hardware_concurrency(), 1u,
                                                                MassimoLavoratori);
    lavoratori = static_cast<unsigned>(std::min<std::size_t>(lavoratori, lavori.size()));
    if (lavoratori <= 1)
        EstraiInOrdine(lavori, totale);
    else
        EstraiInParallelo(std::move(lavori), totale, lavoratori);
}

void TEstrattore::EstraiInOrdine(const std::vector<std::uint32_t>& lavori, std::int64_t totale) {
    std::int64_t fatti = 0;
    TCartellePronte pronte;
    try {
        for (const std::uint32_t p : lavori) {
            const TMappata& l = FMappate[p];
            std::uint64_t accumulati = 0;
            const bool intera = EstraiUna(l, pronte, [&](std::size_t n) {
                fatti += static_cast<std::int64_t>(n);
                accumulati += n;
                if (accumulati >= PassoAvanzamento) {
                    accumulati = 0;
                    if (FOnAvanzamento) FOnAvanzamento(Destinazione(l), fatti, totale, FAnnulla);
                }
                return !FAnnulla;
            });
            if (!intera || FAnnulla) throw Annullata();
            if (FOnAvanzamento) FOnAvanzamento(Destinazione(l), fatti, totale, FAnnulla);
            if (FAnnulla) throw Annullata();
        }
    } catch (const std::exception&) {
        if (FAnnulla) throw Annullata();
        throw;
    }
}

namespace {

// A folder of a parallel extraction: the prefix of its targets and the path
// after it.
struct TChiaveCartella {
    std::uint32_t prefisso;
    std::string_view cartella;
    bool operator==(const TChiaveCartella&) const = default;
};
struct THashCartella {
    std::size_t operator()(const TChiaveCartella& k) const {
        return std::hash<std::string_view>{}(k.cartella) * 31 + k.prefisso;
    }
};

}  // namespace

// What the workers of a parallel extraction share. Each takes the next
// entries (coda) and extracts each whole into its target; the calling thread
// alone calls the progress callback and hears the cancel. The workers count
// what they did without a lock: the lock serves the calling thread's sleep,
// and a worker takes it only to wake that thread for the first entry done,
// every PassoRisveglio bytes of one entry, a failure or the end. Otherwise
// the calling thread looks at the counts every Intervallo and reports what
// changed: woken for every entry, it cost each worker a wake-up and the
// machine two switches per small file.
struct TEstrattore::TParallelo {
    TParallelo(std::vector<std::uint32_t> ordine, const std::vector<std::size_t>& inizi, unsigned quanti)
        : coda(std::move(ordine), inizi, LavoratoriPerCartella),
          lavoratori(quanti),
          inCorso(std::make_unique<std::atomic<std::uint32_t>[]>(quanti)) {
        for (unsigned k = 0; k < lavoratori; ++k) inCorso[k] = 0;
    }

    TCodaCartelle coda;
    const unsigned lavoratori;  // asked for
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::size_t> posati{0};
    std::atomic<unsigned> attivi{0};
    std::atomic<std::uint64_t> generazione{0};  // grows at every news
    std::atomic<bool> inAttesa{false};          // the calling thread sleeps, or is about to
    // For each worker, 1 + the entry it extracts (a position in FMappate),
    // 0 between entries; and 1 + the entry that ended last.
    std::unique_ptr<std::atomic<std::uint32_t>[]> inCorso;
    std::atomic<std::uint32_t> finita{0};
    std::atomic<std::int64_t> fatti{0};
    bool sveglia = false;  // under m: a worker asked for a call
    // The workers: stopped and joined on every path, also when the callback
    // raises; declared last, so that they are gone before the rest. A stop
    // also stops the handing out of entries.
    TSquadra squadra{[this] { coda.Ferma(); }};

    void Notizia(bool urgente = false) {
        ++generazione;
        if (urgente && inAttesa) {
            std::lock_guard<std::mutex> l(m);
            sveglia = true;
            cv.notify_one();
        }
    }
};

std::string TEstrattore::Nominata(const TParallelo& c) const {
    std::uint32_t scelta = 0;
    std::uint64_t maggiore = 0;
    for (unsigned k = 0; k < c.lavoratori; ++k) {
        const std::uint32_t p = c.inCorso[k];
        if (p == 0) continue;
        const std::uint64_t dimensione = FLettore->DimensioneVoce(FMappate[p - 1].FIndice);
        if (scelta == 0 || dimensione > maggiore) {
            scelta = p;
            maggiore = dimensione;
        }
    }
    if (scelta == 0) scelta = c.finita;
    return scelta == 0 ? std::string() : Destinazione(FMappate[scelta - 1]);
}

std::vector<std::uint32_t> TEstrattore::PerCartella(const std::vector<std::uint32_t>& lavori,
                                                    std::vector<std::size_t>& inizi) const {
    auto Chiave = [this](std::uint32_t p) {
        const TMappata& m = FMappate[p];
        const std::string_view resto = *m.FResto;
        const auto barra = resto.rfind('/');
        return TChiaveCartella{m.FPrefisso,
                               barra == std::string_view::npos ? std::string_view() : resto.substr(0, barra)};
    };
    // Each folder's number, in order of first entry, and its count.
    std::unordered_map<TChiaveCartella, std::uint32_t, THashCartella> gruppi;
    std::vector<std::size_t> quanti;
    for (const std::uint32_t p : lavori) {
        const auto [it, nuovo] = gruppi.emplace(Chiave(p), static_cast<std::uint32_t>(quanti.size()));
        if (nuovo) quanti.push_back(0);
        ++quanti[it->second];
    }
    inizi.assign(quanti.size() + 1, 0);
    for (std::size_t g = 0; g < quanti.size(); ++g) inizi[g + 1] = inizi[g] + quanti[g];
    std::vector<std::size_t> posto(inizi.begin(), inizi.end() - 1);
    std::vector<std::uint32_t> ordine(lavori.size());
    for (const std::uint32_t p : lavori) ordine[posto[gruppi.at(Chiave(p))]++] = p;
    return ordine;
}

void TEstrattore::Lavoratore(TParallelo& c, unsigned chi) const {
    TCartellePronte pronte;
    std::size_t gruppo = 0, da = 0, a = 0;
    while (c.coda.Prendi(gruppo, da, a)) {
        for (std::size_t k = da; k < a && !c.squadra.Fermo(); ++k) {
            const std::uint32_t p = c.coda.Voce(k);
            c.inCorso[chi] = p + 1;
            try {
                std::uint64_t accumulati = 0;
                const bool intera = EstraiUna(FMappate[p], pronte, [&](std::size_t n) {
                    c.fatti += static_cast<std::int64_t>(n);
                    accumulati += n;
                    if (accumulati >= PassoRisveglio) {
                        accumulati = 0;
                        c.Notizia(true);
                    }
                    return !c.squadra.Fermo();
                });
                c.inCorso[chi] = 0;
                c.finita = p + 1;
                c.Notizia(intera && c.posati++ == 0);
            } catch (...) {
                c.inCorso[chi] = 0;
                c.finita = p + 1;
                c.squadra.Fallisce(std::current_exception());
                c.Notizia(true);
            }
        }
        c.coda.Rendi(gruppo);
    }
    c.Notizia(--c.attivi == 0);
}

void TEstrattore::Sorveglia(TParallelo& c, std::int64_t totale) {
    std::uint64_t visto = 0;
    bool chiamato = false;  // the callback was called
    for (;;) {
        {
            std::unique_lock<std::mutex> l(c.m);
            c.inAttesa = true;
            // Every Intervallo, and at a worker's news.
            c.cv.wait_for(l, Intervallo, [&] {
                return c.sveglia || (!chiamato && c.posati != 0) || c.squadra.Errore() || c.attivi == 0;
            });
            c.sveglia = false;
            c.inAttesa = false;
            if (c.squadra.Errore() || c.attivi == 0) return;
        }
        if (c.generazione == visto) continue;  // nothing new
        visto = c.generazione;
        chiamato = true;
        if (FOnAvanzamento) {
            FOnAvanzamento(Nominata(c), c.fatti.load(), totale, FAnnulla);
            if (FAnnulla) return;
        }
    }
}

void TEstrattore::EstraiInParallelo(std::vector<std::uint32_t> lavori, std::int64_t totale,
                                    unsigned lavoratori) {
    // The entries by folder take the place of lavori.
    std::vector<std::size_t> inizi;
    std::vector<std::uint32_t> ordine = PerCartella(lavori, inizi);
    const std::uint32_t ultima = lavori.back();
    const std::size_t numero = lavori.size();
    lavori = {};
    TParallelo c(std::move(ordine), inizi, lavoratori);

    // The workers word their failures: the dictionary is built here, before
    // any of them may look a text up.
    CaricaDizionario();
    c.attivi = lavoratori;
    const unsigned avviati = c.squadra.Avvia(lavoratori, [this, &c](unsigned chi) { Lavoratore(c, chi); }, 1);
    c.attivi -= lavoratori - avviati;  // fewer workers than asked for do the same work
    Sorveglia(c, totale);
    c.squadra.Ferma();
    c.squadra.Unisci();

    if (FAnnulla) throw Annullata();
    if (const std::exception_ptr errore = c.squadra.Errore()) std::rethrow_exception(errore);
    if (c.posati != numero)
        throw std::runtime_error(TraduciFormato("File non estratto dall'archivio: %s", Destinazione(FMappate[ultima])));
    // The last call, at the end: a cancel asked now still counts.
    if (FOnAvanzamento) {
        FOnAvanzamento(Nominata(c), c.fatti.load(), totale, FAnnulla);
        if (FAnnulla) throw Annullata();
    }
}

std::vector<std::string> CartelleArchiviate(const std::string& prefs, const std::string& nomeCartella,
                                            const TInfoArchivio& info) {
    std::vector<std::string> cartelle;
    TPrefs valori;
    if (!valori.LoadFromFile(prefs)) return cartelle;
    std::unordered_set<std::string> viste;
    auto Aggiungi = [&](std::string c) {
        c = SenzaBarraFinale(std::move(c));
        if (c.size() < 2 || c.front() != '/') return;
        if (viste.insert(c).second) cartelle.push_back(std::move(c));
    };
    // The files and folders the archive holds: its files, the folders above
    // them and its folder entries, as one tree, with the length of the
    // longest, beyond which no path can be one of them. Made once, when a
    // value first needs them.
    TAlberoPercorsi tenute;
    std::size_t piuLungo = 0;
    bool tenuteFatte = false;
    auto Tenuto = [&](std::string_view percorso) {
        if (!tenuteFatte) {
            tenuteFatte = true;
            for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i) {
                tenute.Aggiungi(info.FElenco.Nome(i));
                piuLungo = std::max(piuLungo, info.FElenco.Nome(i).size());
            }
            for (const TCartellaPosta& c : info.FCartelle) {
                tenute.Aggiungi(c.FRelativo);
                piuLungo = std::max(piuLungo, c.FRelativo.size());
            }
        }
        return !percorso.empty() && percorso.size() <= piuLungo && tenute.Nodo(percorso) != TAlberoPercorsi::Assente;
    };
    for (const TPercorsoPref& p : PercorsiAssoluti(valori)) {
        // Where the value leads: "/old/p/../q" is no place of "/old/p".
        const std::string valore = PercorsoLessicale(p.FValore);
        if (valore.size() < 2) continue;

        // The same place given both ways: "/old/profile/ImapMail/x" and
        // "[ProfD]ImapMail/x" say the profile was "/old/profile", when the
        // archive holds ImapMail/x: any folder with the same tail would
        // otherwise pass for the profile's.
        const bool conGemello = p.FNelProfilo.has_value();
        const std::string_view dentro = conGemello ? std::string_view(*p.FNelProfilo) : std::string_view();
        if (conGemello && !dentro.empty()) {
            const std::string v = SenzaBarraFinale(valore);
            if (v.size() > dentro.size() + 1 && FinisceCon(v, dentro) && v[v.size() - dentro.size() - 1] == '/' &&
                Tenuto(dentro))
                Aggiungi(v.substr(0, v.size() - dentro.size() - 1));
        }

        if (nomeCartella.empty()) continue;
        // A component of that name is the archived profile's folder only when
        // what follows it is the twin's path, or names a file or folder that
        // the archive holds: a folder elsewhere that happens to share the
        // name ("/home/u/Downloads/Posta") is no place of the profile. The
        // last such component wins.
        std::vector<std::size_t> fini;
        for (std::size_t p = valore.find("/" + nomeCartella); p != std::string::npos;
             p = valore.find("/" + nomeCartella, p + 1)) {
            const std::size_t dopo = p + 1 + nomeCartella.size();
            if (dopo == valore.size() || valore[dopo] == '/') fini.push_back(dopo);
        }
        for (auto it = fini.rbegin(); it != fini.rend(); ++it) {
            std::string_view coda = std::string_view(valore).substr(*it);
            if (!coda.empty()) coda.remove_prefix(1);
            while (!coda.empty() && coda.back() == '/') coda.remove_suffix(1);
            if ((conGemello && coda == dentro) || Tenuto(coda)) {
                Aggiungi(valore.substr(0, *it));
                break;
            }
        }
    }
    return cartelle;
}

bool RipristinaInNuovoProfilo(const TInfoArchivio& info, const TPianoTrasferimento& piano, const std::string& radice,
                              const std::string& cartella, const std::string& nome, bool predefinito,
                              const TAvanzamento& avanzamento, std::string& nuovaCartella, std::string& errore,
                              const TOpzioniEstrazione& opzioni, std::string* avviso) {
    nuovaCartella.clear();
    errore.clear();
    if (avviso) avviso->clear();
    if (!info.FLettore) throw std::invalid_argument("RipristinaInNuovoProfilo: the archive was not accepted");

    const std::string root = RadiceAssoluta(radice);
    // Nothing from the archive leads outside the root: the folder is one
    // plain name directly under it.
    const std::string base = CartellaValida(cartella) ? cartella : std::string(CartellaPredefinita);

    // Called again while a failed or cancelled restore is removed, so that
    // the window keeps answering.
    TAvanzamentoRipetibile ultimo(avanzamento);
    try {
        TOpzioniEstrazione o = opzioni;
        // Flushed once, before the registration (RiempiNuovoProfilo).
        o.FSincronizza = false;
        // The new folder is this run's, made empty by one mkdir.
        o.FDestinazioniNuove = true;
        // Gone once its entries are out: what follows (the folders, the
        // flush) needs nothing of it.
        std::optional<TEstrattore> estrattore(std::in_place, info, ultimo.Callback(), o);
        // The targets are known once the folder is; the names are checked
        // now, before anything is written.
        for (const TVoceFile& voce : piano.FVoci) estrattore->IndiceDi(PercorsoInArchivio(voce.FRelativo));

        // What an earlier run stopped by a crash or a kill left in this root.
        if (EsisteCartella(root)) RimuoviCopieIncomplete(root, "", avanzamento, piano.FTotaleByte);
        ControllaSpazio(root, piano.FTotaleByte);

        TContenutoProfilo contenuto;
        contenuto.FScrivi = [&](const std::string& nuova) {
            estrattore->AggiungiPiano(piano, nuova);
            estrattore->Estrai();
            estrattore.reset();
        };
        // The restored profile must never use the mail store of the profile
        // it was archived from (still in place when the archive was made on
        // this computer).
        contenuto.FCartelleVecchie = [&](const std::string& prefs) {
            return CartelleArchiviate(prefs, info.FCartellaDalManifesto ? info.FCartella : "", info);
        };
        // The mail folders that no file made: a maildir folder's "new" and
        // "tmp", the empty folders of an archive that holds folder entries.
        contenuto.FFinisciCartelle = [&](const std::string& nuova) {
            CreaCartellePosta(CartelleDaFare(info, piano, TLuoghiPosta(nuova)), nuova,
                              o.FProprietario.value_or(posix::ProprietarioPer(nuova)));
        };
        nuovaCartella =
            RiempiNuovoProfilo(root, base, nome, predefinito, contenuto, [&] { ultimo.Ripeti(); }, avviso);
    } catch (const EChiaveInPiuGrafie& e) {
        // No one can mend by hand a prefs.js inside an archive: the message
        // names the archive's.
        errore = TraduciFormato("Nel prefs.js dell'archivio %s la chiave %s è scritta in più modi (maiuscole e "
                                "minuscole diverse) e Thunderbird le legge come chiavi distinte: il profilo non viene "
                                "ripristinato.",
                                NomeLeggibile(info.FArchivio), NomeLeggibile(e.Chiave()));
        return false;
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }
    return true;
}

namespace {

// The add-mail source of an open archive: each item extracted from the
// entry of its FRelativo; the run makes cartelle, the plan's folders and
// those the archive gives. Both must outlive the run.
TOrigineCompletamento OrigineDaArchivio(const TInfoArchivio& info, const TEstrattore& estrattore,
                                        const std::vector<TCartellaPosta>& cartelle) {
    TOrigineCompletamento origine;
    origine.FCartelle = &cartelle;
    origine.FCopia = [&estrattore](const TVoceFile& v, TFileSicuro& file,
                                   const std::function<bool(std::size_t)>& dopoBlocco) {
        estrattore.EstraiIn(PercorsoInArchivio(v.FRelativo), file, dopoBlocco);
    };
    // During a restore the progress names the file being written: the
    // source has no folder (FCartella).
    origine.FRigaOrigine = TraduciFormato("Dall'archivio: %s", NomeLeggibile(info.FArchivio));
    origine.FTitoloAccanto = Traduci("Cartelle locali presenti in entrambi, copiate accanto:");
    origine.FAnnullato = Traduci("Operazione annullata.");
    origine.FInUso = Traduci("Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova.");
    origine.FSecondaRiga = Traduci("I file già estratti restano validi: rilancia per completare.");
    return origine;
}

}  // namespace

bool AggiungiPostaDaArchivio(const TInfoArchivio& info, const TPianoTrasferimento& piano,
                             const TAvanzamento& avanzamento, std::string& errore, const TProvaInUso& profiloInUso,
                             std::string* avviso) {
    errore.clear();
    if (avviso) avviso->clear();
    if (!info.FLettore) throw std::invalid_argument("AggiungiPostaDaArchivio: the archive was not accepted");
    if (piano.FModo != mtCompletaPosta || piano.FDestinazione.empty())
        throw std::invalid_argument("AggiungiPostaDaArchivio: not an add-mail plan");

    TEstrattore estrattore(info, {}, {.FLavoratori = 1});
    try {
        for (const TVoceFile& voce : piano.FVoci) estrattore.IndiceDi(PercorsoInArchivio(voce.FRelativo));
        ControllaSpazio(piano.FDestinazione, piano.FTotaleByte);
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }

    // The run makes the plan's folders once the files are in place, and
    // those the archive gives: the plan itself is not copied for them.
    std::vector<TCartellaPosta> cartelle;
    try {
        cartelle = CartelleDaFare(info, piano, TLuoghiPosta(piano.FDestinazione));
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }

    return EseguiCompletamentoDa(piano, OrigineDaArchivio(info, estrattore, cartelle), avanzamento, errore,
                                 profiloInUso ? profiloInUso : ProfiloInUso, avviso);
}

}  // namespace corvalent
