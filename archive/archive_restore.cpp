#include "archive/archive_restore.h"

#include "archive/archive_format.h"
#include "checks/in_use.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "profiles/prefs.h"
#include "transfer/copy.h"
#include "transfer/registration.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace corvalent {

namespace {

// The progress step of the extraction: the block copy's block.
constexpr std::uint64_t PassoAvanzamento = BloccoCopia;
// A worker wakes the calling thread after this many bytes of one entry.
constexpr std::uint64_t PassoRisveglio = 1048576;
// Workers at most when one per core is asked for: inflating is quick, and
// more threads only queue at the disk.
constexpr unsigned MassimoLavoratori = 8;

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

struct TEstrattore::TLavoro {
    std::uint64_t FIndice = 0;
    std::string FDestinazione;
    std::uint64_t FDimensione = 0;  // declared
};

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

void TEstrattore::AggiungiVoce(const std::string& nome, const std::string& destinazione) {
    IndiceDi(nome);
    if (FNomi.count(nome)) return;
    if (!FDestinazioniViste.insert(destinazione).second)
        throw std::invalid_argument("TEstrattore: two entries for " + destinazione);
    FNomi.emplace(nome, FDestinazioni.size());
    FDestinazioni.push_back(destinazione);
}

bool TEstrattore::ScriviVoce(std::uint64_t indice, TFileSicuro& file,
                             const std::function<bool(std::size_t)>& dopoPezzo) const {
    const TVoceZip& voce = FLettore->Esamina().at(static_cast<std::size_t>(indice));
    if (!FLettore->EstraiIndiceIn(indice, TUscitaByte{[&file](std::string_view d) { file.Scrivi(d); }}, dopoPezzo))
        return false;
    // The bytes gathered go out first, so that no write comes after the time.
    file.ScriviSubito({});
    ::fchmod(file.Fd(), PermessiVoce(voce));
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

bool TEstrattore::EstraiUna(const TLavoro& lavoro, const std::function<bool(std::size_t)>& dopoPezzo) const {
    const std::string sopra = CartellaDi(lavoro.FDestinazione);
    try {
        CreaCartelle(sopra);
    } catch (const EErroreFile& e) {
        throw EErroreFile(ofCreaCartella, sopra, e.Codice());
    }
    ControllaDestinazione(lavoro.FDestinazione);
    TFileSicuro file(lavoro.FDestinazione, {.FModo = mfAccanto,
                                            .FSincronizza = FOpzioni.FSincronizza,
                                            .FPrivato = true,
                                            .FProprietario = FOpzioni.FProprietario});
    if (!ScriviVoce(lavoro.FIndice, file, dopoPezzo)) return false;  // the file goes with its owner
    file.Completa();
    // Right before the rename: still nothing there, or a regular file.
    ControllaDestinazione(lavoro.FDestinazione);
    file.Posa();
    return true;
}

void TEstrattore::Estrai() {
    if (FNomi.empty()) return;
    std::vector<TLavoro> lavori;
    lavori.reserve(FNomi.size());
    std::int64_t totale = 0;
    for (const auto& [nome, posizione] : FNomi) {
        TLavoro l;
        l.FIndice = IndiceDi(nome);
        l.FDestinazione = FDestinazioni[posizione];
        l.FDimensione = FLettore->Esamina()[static_cast<std::size_t>(l.FIndice)].Dimensione;
        // The declared sizes of all the entries fit a signed 64-bit sum
        // (checked when the archive was opened).
        totale += static_cast<std::int64_t>(l.FDimensione);
        lavori.push_back(std::move(l));
    }
    std::sort(lavori.begin(), lavori.end(), [](const TLavoro& a, const TLavoro& b) { return a.FIndice < b.FIndice; });

    unsigned lavoratori = FOpzioni.FLavoratori > 0 ? static_cast<unsigned>(FOpzioni.FLavoratori)
                                                   : std::clamp(std::thread::hardware_concurrency(), 1u,
                                                                MassimoLavoratori);
    lavoratori = static_cast<unsigned>(std::min<std::size_t>(lavoratori, lavori.size()));
    if (lavoratori <= 1)
        EstraiInOrdine(lavori, totale);
    else
        EstraiInParallelo(lavori, totale, lavoratori);
}

void TEstrattore::EstraiInOrdine(const std::vector<TLavoro>& lavori, std::int64_t totale) {
    std::int64_t fatti = 0;
    try {
        for (const TLavoro& l : lavori) {
            std::uint64_t accumulati = 0;
            const bool intera = EstraiUna(l, [&](std::size_t n) {
                fatti += static_cast<std::int64_t>(n);
                accumulati += n;
                if (accumulati >= PassoAvanzamento) {
                    accumulati = 0;
                    if (FOnAvanzamento) FOnAvanzamento(l.FDestinazione, fatti, totale, FAnnulla);
                }
                return !FAnnulla;
            });
            if (!intera || FAnnulla) throw Annullata();
            if (FOnAvanzamento) FOnAvanzamento(l.FDestinazione, fatti, totale, FAnnulla);
            if (FAnnulla) throw Annullata();
        }
    } catch (const std::exception&) {
        if (FAnnulla) throw Annullata();
        throw;
    }
}

void TEstrattore::EstraiInParallelo(const std::vector<TLavoro>& lavori, std::int64_t totale, unsigned lavoratori) {
    // What the workers share. Each takes the next entry, extracts it whole
    // into its target and wakes the calling thread now and then; the calling
    // thread alone calls the progress callback and hears the cancel.
    struct TComune {
        std::mutex m;
        std::condition_variable cv;
        std::size_t prossimo = 0;
        std::size_t posati = 0;
        unsigned attivi = 0;
        std::uint64_t generazione = 0;  // grows at every news
        std::vector<std::size_t> inCorso;  // the entries being extracted
        std::size_t finita = 0;            // the entry that ended last
        std::exception_ptr errore;
        std::atomic<std::int64_t> fatti{0};
        std::atomic<bool> ferma{false};
        void Notizia() {
            ++generazione;
            cv.notify_all();
        }
        void Fine(std::size_t i) {
            inCorso.erase(std::find(inCorso.begin(), inCorso.end(), i));
            finita = i;
        }
        // The entry that the progress names: of those under way the largest,
        // whose bytes make most of what the calls count; the one that ended
        // last when none is.
        const std::string& Nominata(const std::vector<TLavoro>& l) const {
            std::size_t scelta = finita;
            for (std::size_t i : inCorso)
                if (scelta == finita || l[i].FDimensione > l[scelta].FDimensione) scelta = i;
            return l[scelta].FDestinazione;
        }
    } c;

    auto Lavoratore = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> l(c.m);
                if (c.ferma || c.errore || c.prossimo == lavori.size()) {
                    --c.attivi;
                    c.Notizia();
                    return;
                }
                i = c.prossimo++;
                c.inCorso.push_back(i);
            }
            try {
                std::uint64_t accumulati = 0;
                const bool intera = EstraiUna(lavori[i], [&](std::size_t n) {
                    c.fatti += static_cast<std::int64_t>(n);
                    accumulati += n;
                    if (accumulati >= PassoRisveglio) {
                        accumulati = 0;
                        std::lock_guard<std::mutex> l(c.m);
                        c.Notizia();
                    }
                    return !c.ferma.load();
                });
                std::lock_guard<std::mutex> l(c.m);
                if (intera) ++c.posati;
                c.Fine(i);
                c.Notizia();
            } catch (...) {
                std::lock_guard<std::mutex> l(c.m);
                if (!c.errore) c.errore = std::current_exception();
                c.Fine(i);
                c.ferma = true;
                c.Notizia();
            }
        }
    };

    // The workers word their failures: the dictionary is built here, before
    // any of them may look a text up.
    CaricaDizionario();
    // The workers are stopped and joined on every path, also when the
    // callback raises.
    std::vector<std::thread> fili;
    struct TUnione {
        std::vector<std::thread>& fili;
        TComune& c;
        ~TUnione() {
            c.ferma = true;
            for (auto& f : fili)
                if (f.joinable()) f.join();
        }
    } unione{fili, c};
    fili.reserve(lavoratori);
    for (unsigned k = 0; k < lavoratori; ++k) {
        {
            std::lock_guard<std::mutex> l(c.m);
            ++c.attivi;
        }
        try {
            fili.emplace_back(Lavoratore);
        } catch (...) {
            std::lock_guard<std::mutex> l(c.m);
            --c.attivi;
            if (fili.empty()) throw;
            break;  // fewer workers than asked for do the same work
        }
    }

    std::uint64_t visto = 0;
    for (;;) {
        std::string file;
        bool finito;
        {
            std::unique_lock<std::mutex> l(c.m);
            c.cv.wait(l, [&] { return c.generazione != visto; });
            visto = c.generazione;
            if (c.errore) break;
            finito = c.attivi == 0;
            file = c.Nominata(lavori);
        }
        if (finito) break;
        if (FOnAvanzamento) {
            FOnAvanzamento(file, c.fatti.load(), totale, FAnnulla);
            if (FAnnulla) {
                c.ferma = true;
                break;
            }
        }
    }
    c.ferma = true;
    for (auto& f : fili) f.join();

    if (FAnnulla) throw Annullata();
    if (c.errore) std::rethrow_exception(c.errore);
    if (c.posati != lavori.size())
        throw std::runtime_error(TraduciFormato("File non estratto dall'archivio: %s", lavori.back().FDestinazione));
    // The last call, at the end: a cancel asked now still counts.
    if (FOnAvanzamento) {
        FOnAvanzamento(c.Nominata(lavori), c.fatti.load(), totale, FAnnulla);
        if (FAnnulla) throw Annullata();
    }
}

std::vector<std::string> CartelleArchiviate(const std::string& prefs, const std::string& nomeCartella,
                                            const TInfoArchivio& info) {
    std::vector<std::string> cartelle;
    TPrefs valori;
    if (!valori.LoadFromFile(prefs)) return cartelle;
    auto Aggiungi = [&](std::string c) {
        c = SenzaBarraFinale(std::move(c));
        if (c.size() < 2 || c.front() != '/') return;
        if (std::find(cartelle.begin(), cartelle.end(), c) == cartelle.end()) cartelle.push_back(std::move(c));
    };
    // The folders the archive holds: those above its files, and its folder
    // entries. Made once, when a value first needs them.
    std::unordered_set<std::string> tenute;
    bool tenuteFatte = false;
    auto Tenuto = [&](const std::string& percorso) {
        if (info.FElenco.Contiene(percorso)) return true;
        if (!tenuteFatte) {
            tenuteFatte = true;
            for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i) {
                const std::string& nome = info.FElenco.NomeVoce(i);
                for (std::size_t b = nome.find('/'); b != std::string::npos; b = nome.find('/', b + 1))
                    tenute.insert(nome.substr(0, b));
            }
            for (const TCartellaPosta& c : info.FCartelle) tenute.insert(c.FRelativo);
        }
        return tenute.count(percorso) != 0;
    };
    std::vector<std::string> chiavi;
    valori.KeysWithPrefix("", chiavi);
    for (const auto& chiave : chiavi) {
        std::string raw;
        valori.GetRaw(chiave, raw);
        if (raw.size() < 2 || raw.front() != '"') continue;  // not a string
        const std::string valore = valori.GetString(chiave, "");
        if (valore.size() < 2 || valore.front() != '/') continue;

        // The same place given both ways: "/old/profile/ImapMail/x" and
        // "[ProfD]ImapMail/x" say the profile was "/old/profile".
        const std::string gemello = valori.GetString(chiave + "-rel", "");
        const bool conGemello = IniziaCon(gemello, "[ProfD]");
        const std::string dentro = conGemello ? SenzaBarraFinale(gemello.substr(7)) : std::string();
        if (conGemello) {
            const std::string v = SenzaBarraFinale(valore);
            if (!dentro.empty() && dentro != "/" && v.size() > dentro.size() + 1 && FinisceCon(v, dentro) &&
                v[v.size() - dentro.size() - 1] == '/')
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
            std::string coda = valore.substr(*it);
            if (!coda.empty()) coda.erase(0, 1);
            while (!coda.empty() && coda.back() == '/') coda.pop_back();
            if ((conGemello && coda == dentro) || (!coda.empty() && Tenuto(coda))) {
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
                              const TOpzioniEstrazione& opzioni) {
    nuovaCartella.clear();
    errore.clear();
    if (!info.FLettore) throw std::invalid_argument("RipristinaInNuovoProfilo: the archive was not accepted");

    std::string root = radice;
    {
        std::error_code ec;
        auto assoluta = std::filesystem::absolute(radice, ec);
        if (!ec) root = assoluta.string();
        root = ConBarraFinale(root);
    }
    // Nothing from the archive leads outside the root: the folder is one
    // plain name directly under it.
    const std::string base = CartellaValida(cartella) ? cartella : std::string(CartellaPredefinita);

    // Called again while a failed or cancelled restore is removed, so that
    // the window keeps answering.
    TAvanzamentoRipetibile ultimo(avanzamento);
    try {
        TOpzioniEstrazione o = opzioni;
        // Flushed once, before the registration (see below).
        o.FSincronizza = false;
        TEstrattore estrattore(info, ultimo.Callback(), o);
        // The targets are known once the folder is; the names are checked
        // now, before anything is written.
        for (const TVoceFile& voce : piano.FVoci) estrattore.IndiceDi(PercorsoInArchivio(voce.FRelativo));

        // What an earlier run stopped by a crash or a kill left in this root.
        if (EsisteCartella(root)) RimuoviCopieIncomplete(root, "");
        ControllaSpazio(root, piano.FTotaleByte);
        nuovaCartella = RiempiNuovoProfilo(root, base, nome, predefinito, [&](const std::string& nuova) {
            for (const TVoceFile& voce : piano.FVoci)
                estrattore.AggiungiVoce(PercorsoInArchivio(voce.FRelativo), nuova + voce.FRelativoDest);
            estrattore.Estrai();

            if (!CartellaProfiloValida(nuova))
                throw std::runtime_error(
                    TraduciFormato("La copia in %s non contiene prefs.js: il profilo non viene registrato.", nuova));
            // The restored profile must never use the mail store of the profile
            // it was archived from (still in place when the archive was made on
            // this computer).
            const std::string prefs = nuova + "prefs.js";
            AggiornaPercorsiPrefs(
                prefs, CartelleArchiviate(prefs, info.FCartellaDalManifesto ? info.FCartella : "", info), nuova);
            // The mail folders that no file made: a maildir folder's "new" and
            // "tmp", the empty folders of an archive that holds folder entries.
            CreaCartellePosta(CartelleDaFare(info, piano, TLuoghiPosta(nuova)), nuova,
                              o.FProprietario.value_or(posix::ProprietarioPer(nuova)));
        }, [&] { ultimo.Ripeti(); });
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }
    return true;
}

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

    // The run makes the plan's folders once the files are in place.
    TPianoTrasferimento conCartelle;
    const TPianoTrasferimento* daEseguire = &piano;
    try {
        std::vector<TCartellaPosta> cartelle = CartelleDaFare(info, piano, TLuoghiPosta(piano.FDestinazione));
        if (cartelle.size() != piano.FCartelle.size()) {
            conCartelle = piano;
            conCartelle.FCartelle = std::move(cartelle);
            daEseguire = &conCartelle;
        }
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }

    TOrigineCompletamento origine;
    origine.FCopia = [&estrattore](const TVoceFile& v, TFileSicuro& file,
                                   const std::function<bool(std::size_t)>& dopoBlocco) {
        estrattore.EstraiIn(PercorsoInArchivio(v.FRelativo), file, dopoBlocco);
    };
    // During a restore the progress names the file being written.
    origine.FFileAvanzamento = [](const TVoceFile&, const std::string& destinazione) { return destinazione; };
    origine.FRigaOrigine = TraduciFormato("Dall'archivio: %s", info.FArchivio);
    origine.FTitoloAccanto = Traduci("Cartelle locali presenti in entrambi, copiate accanto:");
    origine.FAnnullato = Traduci("Operazione annullata.");
    origine.FInUso = Traduci("Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova.");
    origine.FSecondaRiga = Traduci("I file già estratti restano validi: rilancia per completare.");
    return EseguiCompletamentoDa(*daEseguire, origine, avanzamento, errore,
                                 profiloInUso ? profiloInUso : ProfiloInUso, avviso);
}

}  // namespace corvalent
