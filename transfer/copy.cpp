#include "transfer/copy.h"

#include "language/error_text.h"
#include "language/translate.h"
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/folder_walk.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "profiles/ini_file.h"
#include "profiles/prefs_rewrite.h"
#include "transfer/registration.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unordered_set>

namespace corvalent {

using posix::Descrittore;
using posix::SollevaFile;

namespace {

std::string UltimoNome(std::string cartella) {
    while (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
    auto pos = cartella.find_last_of('/');
    return pos == std::string::npos ? cartella : cartella.substr(pos + 1);
}

// The path with links, "." and ".." resolved as far as it exists.
std::string FormaCanonica(const std::string& percorso) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(percorso, ec);
    return ec ? std::string() : ConBarraFinale(p.string());
}

std::string Candidato(const std::string& nome, int n) {
    return n == 1 ? nome : nome + "-" + std::to_string(n);
}

// The folders that parent's profiles.ini registers, each as a path without
// a trailing "/" (parent + Path for a relative one). Empty without the file;
// raises EErroreFile when it cannot be read.
std::vector<std::string> CartelleRegistrate(const std::string& parent) {
    std::vector<std::string> cartelle;
    const std::string file = parent + "profiles.ini";
    if (!EsisteVoce(file)) return cartelle;
    TIniFile ini(file);
    std::vector<std::string> sezioni;
    ini.ReadSections(sezioni);
    for (const auto& s : sezioni) {
        if (!UgualeSenzaMaiuscole(std::string_view(s).substr(0, 7), "Profile")) continue;
        std::string percorso = ini.ReadString(s, "Path", "");
        while (percorso.size() > 1 && percorso.back() == '/') percorso.pop_back();
        while (IniziaCon(percorso, "./")) percorso.erase(0, 2);
        if (percorso.empty()) continue;
        cartelle.push_back(ini.ReadInteger(s, "IsRelative", 1) == 1 ? parent + percorso : percorso);
    }
    return cartelle;
}

// Taken: something is there (links followed), or profiles.ini names it.
bool NomeOccupato(const std::string& percorso, const std::vector<std::string>& registrate) {
    struct stat st {};
    return ::stat(percorso.c_str(), &st) == 0 ||
           std::find(registrate.begin(), registrate.end(), percorso) != registrate.end();
}

constexpr std::string_view TestoMarca =
    "Copia di Corvalent non finita: questa cartella non è un profilo registrato e si può cancellare.\n"
    "Unfinished Corvalent copy: this folder is not a registered profile and can be deleted.\n";

// The marker's lines for the run that finds it after a crash or a kill.
// The folder it belongs to, by device and inode: a marker copied elsewhere
// with its folder, or a file of that name that this program did not make,
// names no folder it lies in.
constexpr std::string_view RigaCartellaMarca = "cartella ";
// Written right before the registration: profiles.ini as it was then (its
// device, inode, size, modification and change times in nanoseconds; "-"
// for none). While profiles.ini is still that file, the folder was never
// registered; once it changed, the folder may have been a profile since
// (taken off the list later, say), and is never taken for a leftover.
constexpr std::string_view RigaProfiliMarca = "profiles.ini ";

// Device and inode of what the path names (links followed).
std::optional<std::pair<dev_t, ino_t>> Identita(const std::string& percorso) {
    struct stat st {};
    if (::stat(percorso.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

std::int64_t Ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

// profiles.ini (or any file) as the marker records it: "-" when there is none.
std::string ImprontaFile(const std::string& percorso) {
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) != 0) return "-";
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + " " + std::to_string(st.st_size) + " " +
           std::to_string(Ns(st.st_mtim)) + " " + std::to_string(Ns(st.st_ctim));
}

// What the open marker records: the text of each of its lines above, after
// the line's name (nothing for a line it lacks).
struct TMarcaLetta {
    std::optional<std::string> FCartella;
    std::optional<std::string> FProfili;
};

TMarcaLetta LeggiMarca(int fd) {
    TMarcaLetta letta;
    char testo[2048];
    const ssize_t n = ::pread(fd, testo, sizeof testo, 0);
    if (n <= 0) return letta;
    const std::string_view tutto(testo, static_cast<std::size_t>(n));
    for (std::size_t inizio = 0; inizio < tutto.size();) {
        const std::size_t fine = tutto.find('\n', inizio);
        if (fine == std::string_view::npos) break;  // a line not written whole says nothing
        const std::string_view riga = tutto.substr(inizio, fine - inizio);
        if (IniziaCon(riga, RigaCartellaMarca)) letta.FCartella = std::string(riga.substr(RigaCartellaMarca.size()));
        if (IniziaCon(riga, RigaProfiliMarca)) letta.FProfili = std::string(riga.substr(RigaProfiliMarca.size()));
        inizio = fine + 1;
    }
    return letta;
}

std::string IdentitaCartella(const struct stat& st) {
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

}  // namespace

namespace detail {
std::int64_t PassoMarcaMs = 1000;
std::int64_t MargineMarcaMs = 10000;
}  // namespace detail

TMarcaCopia::TMarcaCopia(const std::string& cartella)
    : FPercorso(cartella + std::string(MarcaCopiaIncompleta)),
      FCartella(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    // The marker is this program's own file: a failure names the folder it
    // marks, which cannot become the new profile.
    if (FCartella.get() < 0) posix::SollevaFile(ofCreaCartella, cartella, errno);
    const std::string nome(MarcaCopiaIncompleta);
    FFd = Descrittore(
        ::openat(FCartella.get(), nome.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (FFd.get() < 0) posix::SollevaFile(ofCreaCartella, cartella, errno);
    try {
        posix::Assegna(FFd.get(), posix::ProprietarioPer(cartella), cartella);
        // Held for as long as the copy runs: a cleanup by another run leaves a
        // folder whose marker is locked alone.
        if (::flock(FFd.get(), LOCK_EX | LOCK_NB) != 0) posix::SollevaFile(ofBlocca, cartella, errno);
        // A later run removes only the folder that the marker records: the
        // text explains the folder to a user, the last line is for that run.
        struct stat st {};
        if (::fstat(FCartella.get(), &st) != 0) posix::SollevaFile(ofCreaCartella, cartella, errno);
        Scrivi(std::string(TestoMarca) + std::string(RigaCartellaMarca) + IdentitaCartella(st) + "\n", cartella);
    } catch (...) {
        ::unlinkat(FCartella.get(), nome.c_str(), 0);
        throw;
    }
    // The marker's time follows the copy for as long as it runs.
    FBattito = std::thread([this] {
        std::unique_lock<std::mutex> chiave(FMutex);
        while (!FSveglia.wait_for(chiave, std::chrono::milliseconds(detail::PassoMarcaMs), [this] { return FFine; }))
            ::futimens(FFd.get(), nullptr);
    });
}

TMarcaCopia::~TMarcaCopia() { Ferma(); }

void TMarcaCopia::Ferma() {
    if (!FBattito.joinable()) return;
    {
        std::lock_guard<std::mutex> chiave(FMutex);
        FFine = true;
    }
    FSveglia.notify_all();
    FBattito.join();
}

void TMarcaCopia::Scrivi(const std::string& testo, const std::string& cartella) {
    const ssize_t scritti = ::write(FFd.get(), testo.data(), testo.size());
    if (scritti != static_cast<ssize_t>(testo.size()))
        posix::SollevaFile(ofCreaCartella, cartella, scritti < 0 ? errno : ENOSPC);
}

void TMarcaCopia::AnnotaRegistrazione(const std::string& fileProfili, const std::string& cartella) {
    Scrivi(std::string(RigaProfiliMarca) + ImprontaFile(fileProfili) + "\n", cartella);
    // On the disk before profiles.ini changes: a marker found later without
    // this line says that the folder was never registered.
    if (posix::detail::SincronizzaFile(FFd.get()) != 0) posix::SollevaFile(ofDisco, cartella, errno);
}

void TMarcaCopia::Togli(const std::string& nome) {
    Ferma();
    // By the folder held open: the folder may have been renamed since.
    const std::string cartella = nome.empty() ? CartellaDi(FPercorso) + "/" : nome;
    const std::string marca(MarcaCopiaIncompleta);
    if (posix::detail::TogliMarca(FCartella.get(), marca.c_str(), 0) != 0 && errno != ENOENT)
        posix::SollevaFile(ofCancella, cartella + marca, errno);
    FFd = Descrittore();
}

std::string CreaCartellaProfilo(const std::string& radice, const std::string& nome,
                                std::optional<TMarcaCopia>& marca) {
    // Made under a name that no other job uses and that says what it is, so
    // that from its first moment a later run knows it for a leftover when
    // its process is gone. A failure names the folder the profile would get.
    // Made and marked under the root's lock, under which the removal of
    // leftovers decides: it never meets this folder before its marker is
    // locked, whatever process namespace either job runs in.
    std::optional<posix::TBloccoCartella> blocco;
    try {
        blocco.emplace(radice);
    } catch (const EErroreFile& e) {
        throw EErroreFile(ofCreaCartella, radice + nome, e.Codice());
    }
    std::string nascosta;
    for (int n = 1;; ++n) {
        nascosta = radice + std::string(PrefissoCartellaIncompleta) + posix::EtichettaScrittore();
        if (posix::detail::CreaCartella(nascosta.c_str(), 0700) == 0) break;
        if (errno != EEXIST || n == MassimoNomiLiberi) throw EErroreFile(ofCreaCartella, radice + nome, errno);
    }
    try {
        try {
            Descrittore fd(::open(nascosta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0) SollevaFile(ofApriCartella, nascosta, errno);
            posix::Assegna(fd.get(), posix::ProprietarioPer(radice), nascosta);
            marca.emplace(nascosta + "/");
        } catch (const EErroreFile& e) {
            throw EErroreFile(ofCreaCartella, radice + nome, e.Codice());
        }
        // Only now, marked, does it take its name: the first free one, by a
        // rename that never takes a name another job took meanwhile.
        const auto registrate = CartelleRegistrate(radice);
        try {
            return RinominaInNomeLibero(nascosta, radice, nome, [&](const std::string& percorso) {
                return std::find(registrate.begin(), registrate.end(), percorso) != registrate.end();
            });
        } catch (const ENessunNomeLibero&) {
            throw ENessunNomeLibero(ofNomeLibero, radice + nome, 0);
        } catch (const EErroreFile& e) {
            throw EErroreFile(ofCreaCartella, radice + nome, e.Codice());
        }
    } catch (...) {
        marca.reset();
        RimuoviCartella(nascosta);
        throw;
    }
}

std::string RadiceAssoluta(const std::string& radice) {
    std::string root = radice;
    std::error_code ec;
    auto assoluta = std::filesystem::absolute(radice, ec);
    if (!ec) root = assoluta.string();
    return ConBarraFinale(root);
}

std::string RiempiNuovoProfilo(const std::string& radice, const std::string& cartella, const std::string& nome,
                               bool predefinito, const TContenutoProfilo& contenuto,
                               const std::function<void()>& vivo, std::string* avviso) {
    // The folders of the root's path that this run makes: a run that fails
    // takes them away again.
    std::vector<std::string> fatte;
    auto TogliFatte = [&fatte] {
        // Deepest first; one that holds something (another job's) stays.
        for (auto it = fatte.rbegin(); it != fatte.rend(); ++it) ::rmdir(it->c_str());
    };
    try {
        CreaCartelle(radice, &fatte);
    } catch (const EErroreFile& e) {
        TogliFatte();
        // For the profile's folder, a root that is not a folder is a part of
        // its path that is not one.
        throw EErroreFile(ofCreaCartella, radice + NomeCartellaLibero(radice, cartella),
                          e.Codice() == EEXIST ? ENOTDIR : e.Codice());
    }
    std::string nuova;
    try {
        std::optional<TMarcaCopia> marca;
        const std::string nomeCartella = CreaCartellaProfilo(radice, cartella, marca);
        nuova = radice + nomeCartella + "/";
        contenuto.FScrivi(nuova);
        if (!CartellaProfiloValida(nuova))
            throw std::runtime_error(
                TraduciFormato("La copia in %s non contiene prefs.js: il profilo non viene registrato.", nuova));
        // The new profile must never use the mail store of the one it comes
        // from (still in place when that is a profile of this computer): its
        // prefs.js names the old folders as absolute paths.
        const std::string prefs = nuova + "prefs.js";
        AggiornaPercorsiPrefs(prefs, contenuto.FCartelleVecchie(prefs), nuova);
        contenuto.FFinisciCartelle(nuova);
        // Everything written reaches the disk before profiles.ini names the
        // folder: after a power cut a registered profile never holds empty
        // files. One flush of the file system is much faster than one per
        // file and folder (bench/transfer_bench).
        posix::SincronizzaFileSystem(nuova);
        // A copy stopped from here on may have been registered: a later run
        // tells by profiles.ini whether it was, and removes the folder only
        // if it was not (a profile taken off the list later, and filled with
        // mail, is never taken for a stopped copy).
        marca->AnnotaRegistrazione(radice + "profiles.ini", nuova);
        RegistraProfilo(radice, nomeCartella, nome, predefinito);
        // Registered: the folder is a profile now, whatever becomes of its
        // marker (one left behind goes at the next run into this root, and
        // is never taken for a stopped copy), but the user is told.
        try {
            marca->Togli(nuova);
        } catch (const std::exception& e) {
            if (avviso)
                *avviso = TraduciFormato(
                    "Profilo registrato, ma non si è potuto togliere il file che lo segnava come copia non finita: %s",
                    MessaggioErrore(e));
        }
    } catch (const std::exception&) {
        if (!nuova.empty()) RimuoviCartella(nuova, vivo);
        TogliFatte();
        throw;
    }
    return nuova;
}

namespace {

// What a folder's marker says of the job that made the folder.
enum TStatoMarca {
    smAssente,  // no marker
    smLibera,   // a regular file that no job holds locked
    smTenuta,   // locked by a job still running, or not a regular file, or it cannot be told
};

// The marker of the open folder; when free, marca holds it open (and locked,
// for as long as it is held) and st tells what the system says of it.
TStatoMarca StatoMarca(int dir, Descrittore& marca, struct stat& st) {
    const std::string nome(MarcaCopiaIncompleta);
    marca = Descrittore(::openat(dir, nome.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (marca.get() < 0) return errno == ENOENT ? smAssente : smTenuta;
    if (::fstat(marca.get(), &st) != 0 || !S_ISREG(st.st_mode)) return smTenuta;
    if (::flock(marca.get(), LOCK_EX | LOCK_NB) != 0) return smTenuta;
    return smLibera;
}

// The names the mail program gives its locks in a profile folder: a folder
// that holds one was opened by it.
constexpr std::string_view LucchettiPosta[] = {"lock", ".parentlock", "parent.lock"};

// What a folder directly in the root, not registered, holding a marker that
// no job holds, is.
enum TCopiaFerma {
    cfAltra,          // no copy of this program made it as it is, or the mail program opened it: it stays
    cfForseProfilo,   // a copy stopped once profiles.ini changed: it may have been a profile, it stays
    cfMaiRegistrata,  // a copy stopped before its registration: a leftover, unless written into since
};

// What the open folder is, by its open marker; fileProfili is the root's
// profiles.ini.
TCopiaFerma CopiaFerma(int dir, int marca, const std::string& fileProfili) {
    const TMarcaLetta letta = LeggiMarca(marca);
    struct stat st {};
    if (::fstat(dir, &st) != 0 || letta.FCartella != IdentitaCartella(st)) return cfAltra;
    if (letta.FProfili && *letta.FProfili != ImprontaFile(fileProfili)) return cfForseProfilo;
    for (std::string_view lucchetto : LucchettiPosta)
        if (::fstatat(dir, std::string(lucchetto).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
            return cfAltra;
    return cfMaiRegistrata;
}

// True when nothing in the folder at percorso (the folder included) changed
// later than detail::MargineMarcaMs after the marker's time (statoMarca):
// nothing was written into it after the copy stopped. False also when some
// part of it cannot be examined. vivo is called every few dozen entries.
bool NienteDopoLaCopia(const std::string& percorso, const struct stat& statoMarca,
                       const std::function<void()>& vivo) {
    struct TCambiata {};
    const std::int64_t limite = Ns(statoMarca.st_mtim) + detail::MargineMarcaMs * 1000000;
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) != 0 || Ns(st.st_ctim) > limite) return false;
    std::size_t esaminate = 0;
    TPercorsoCartelle percorsi;
    percorsi.FVoce = [&](const TVoceCartella& voce) {
        if (vivo && ++esaminate % 32 == 0) vivo();
        if (Ns(voce.FStato.st_ctim) > limite) throw TCambiata{};
        return true;
    };
    percorsi.FErrore = [](const std::string&, int) { throw TCambiata{}; };
    try {
        return percorsi.Percorri(percorso + "/");
    } catch (...) {
        return false;
    }
}

}  // namespace

void RimuoviCopieIncomplete(const std::string& radice, const std::string& daTenere, const TAvanzamento& avanzamento,
                            std::int64_t totale) {
    const auto sorgente = daTenere.empty() ? std::nullopt : Identita(daTenere);
    const std::string fileProfili = radice + "profiles.ini";
    const auto Sorgente = [&](const struct stat& st) {
        return sorgente && std::make_pair(st.st_dev, st.st_ino) == *sorgente;
    };

    // First, without the root's lock (a walk of a large folder takes long):
    // the folders of stopped copies that are still as the copy left them.
    // The registered profiles read here only spare them the walk.
    std::vector<std::pair<dev_t, ino_t>> ferme;
    try {
        std::vector<std::pair<dev_t, ino_t>> registrate;
        for (const auto& c : CartelleRegistrate(radice))
            if (auto id = Identita(c)) registrate.push_back(*id);
        for (const std::string& nome : ElencaVoci(radice)) {
            if (IniziaCon(nome, PrefissoCartellaIncompleta)) continue;
            const std::string percorso = radice + nome;
            Descrittore dir(::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {}, statoMarca {};
            if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || Sorgente(st)) continue;
            const auto id = std::make_pair(st.st_dev, st.st_ino);
            if (std::find(registrate.begin(), registrate.end(), id) != registrate.end()) continue;
            Descrittore marca;
            if (StatoMarca(dir.get(), marca, statoMarca) != smLibera) continue;
            if (CopiaFerma(dir.get(), marca.get(), fileProfili) != cfMaiRegistrata) continue;
            if (NienteDopoLaCopia(percorso, statoMarca, AvanzamentoRimozione(avanzamento, radice, nome, totale)))
                ferme.push_back(id);
        }
    } catch (const std::exception&) {
        return;  // without the list of registered profiles nothing is removed
    }

    // Then, under the registration's lock, the decision, and each folder to
    // remove renamed out of the way; the removal itself once the lock is let
    // go, so that no registration waits for it.
    TRimozioniRinviate prese(radice);
    {
        std::optional<posix::TBloccoCartella> blocco;
        std::vector<std::pair<dev_t, ino_t>> registrate;
        try {
            blocco.emplace(radice);
            for (const auto& c : CartelleRegistrate(radice))
                if (auto id = Identita(c)) registrate.push_back(*id);
        } catch (const std::exception&) {
            return;  // without the list of registered profiles nothing is removed
        }
        const std::string nomeMarca(MarcaCopiaIncompleta);
        for (const std::string& nome : ElencaVoci(radice)) {
            const std::string percorso = radice + nome;
            // A real folder, never a link.
            Descrittore dir(::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dir.get() < 0) {
                // What a registration stopped half way leaves beside profiles.ini.
                struct stat st {};
                if (TemporaneoAbbandonato(nome) && ::lstat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    ::unlink(percorso.c_str());
                continue;
            }
            struct stat st {}, statoMarca {};
            if (::fstat(dir.get(), &st) != 0 || Sorgente(st)) continue;
            const auto id = std::make_pair(st.st_dev, st.st_ino);
            const bool registrata = std::find(registrate.begin(), registrate.end(), id) != registrate.end();
            Descrittore marca;
            const TStatoMarca stato = StatoMarca(dir.get(), marca, statoMarca);
            if (IniziaCon(nome, PrefissoCartellaIncompleta)) {
                // Not yet under its own name (or being removed). A job's
                // locked marker says it runs, wherever its process is;
                // without a marker only its process can tell.
                if (registrata || stato == smTenuta) continue;
                if (stato == smAssente) {
                    const auto pid = posix::ProcessoDiEtichetta(
                        std::string_view(nome).substr(PrefissoCartellaIncompleta.size()));
                    if (!pid || posix::ProcessoVivo(*pid)) continue;
                }
            } else {
                if (stato != smLibera) continue;
                const TCopiaFerma ferma = registrata ? cfForseProfilo : CopiaFerma(dir.get(), marca.get(), fileProfili);
                if (ferma == cfForseProfilo) {
                    // Stopped between its registration and the marker's
                    // removal (and maybe taken off the list since): the
                    // folder stays, its marker goes.
                    ::unlinkat(dir.get(), nomeMarca.c_str(), 0);
                    continue;
                }
                if (ferma != cfMaiRegistrata || std::find(ferme.begin(), ferme.end(), id) == ferme.end()) continue;
            }
            prese.Prendi(dir, nome, [&radice] {
                return radice + std::string(PrefissoCartellaIncompleta) + posix::EtichettaScrittore();
            });
        }
    }
    prese.Rimuovi(avanzamento, totale);
}

void CopiaFileConAvanzamento(const std::string& sorgente, const std::string& destinazione,
                             std::int64_t& fatti, std::int64_t totale, const TAvanzamento& avanzamento,
                             bool& annulla, const TOpzioniCopia& opzioni) {
    TFileSicuro file(destinazione, {.FModo = mfNuovo,
                                    .FSostituisci = opzioni.FSostituisci,
                                    .FSincronizza = opzioni.FSincronizza,
                                    .FPrivato = true,
                                    .FProprietario = opzioni.FProprietario,
                                    .FBitsDaMaschera = opzioni.FBitsDaMaschera,
                                    .FCartella = opzioni.FCartellaDestinazione});
    const auto barra = sorgente.find_last_of('/');
    const bool inCartella = opzioni.FCartellaOrigine >= 0 && barra != std::string::npos;
    CopiaInFile(inCartella ? opzioni.FCartellaOrigine : AT_FDCWD, inCartella ? sorgente.substr(barra + 1) : sorgente,
                sorgente, file, [&](std::size_t byte) {
                    fatti += static_cast<std::int64_t>(byte);
                    if (avanzamento) avanzamento(sorgente, fatti, totale, annulla);
                    return !annulla;
                });
    file.Conferma();
}

int CreaCartellePosta(const std::vector<TCartellaPosta>& cartelle, const std::string& destinazione,
                      const posix::TProprietario& proprietario, const std::vector<std::string>& giaFatte) {
    auto NonCreata = [](const std::string& percorso, int codice) {
        throw EErroreFile(ofCreaCartella, percorso, codice);
    };
    const std::unordered_set<std::string_view> prima(giaFatte.begin(), giaFatte.end());
    struct TDaFinire {
        const TCartellaPosta* FCartella;
        bool FFattaQui;  // made here: it takes the owner too
    };
    // Made writable by this process while the others are made inside them;
    // the source's bits come at the end.
    std::vector<TDaFinire> daFinire;
    int fatte = 0;
    for (const TCartellaPosta& c : cartelle) {
        const std::string percorso = destinazione + c.FRelativo;
        if (prima.count(percorso) != 0) {
            // A model stands for the bits and time of a folder made empty.
            if (c.FModello.empty()) daFinire.push_back({&c, false});
            continue;
        }
        int r = ::mkdir(percorso.c_str(), 0700);
        if (r != 0 && errno == ENOENT) {
            try {
                CreaCartelle(CartellaDi(percorso));
            } catch (const EErroreFile& e) {
                NonCreata(e.Percorso(), e.Codice());
            }
            r = ::mkdir(percorso.c_str(), 0700);
        }
        if (r == 0) {
            daFinire.push_back({&c, true});
            ++fatte;
        } else if (errno != EEXIST) {
            NonCreata(percorso, errno);
        }
    }
    auto Finisci = [&](const TDaFinire& f) {
        const TCartellaPosta& c = *f.FCartella;
        const std::string percorso = destinazione + c.FRelativo;
        std::uint32_t permessi = c.FPermessi;
        struct timespec modifica = c.FModifica;
        struct stat modello {};
        if (!c.FModello.empty() && ::stat((destinazione + c.FModello).c_str(), &modello) == 0) {
            permessi = static_cast<std::uint32_t>(modello.st_mode);
            modifica = modello.st_mtim;
        }
        Descrittore fd(::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) SollevaFile(ofApriCartella, percorso, errno);
        // The owner first: a change of owner may clear the set-id bits. One
        // made before for files has the owner its making gave it.
        if (f.FFattaQui) posix::Assegna(fd.get(), proprietario, percorso);
        ::fchmod(fd.get(), static_cast<mode_t>(permessi & 07777));
        const struct timespec tempi[2] = {{0, UTIME_OMIT}, modifica};
        if (::futimens(fd.get(), tempi) != 0) SollevaFile(ofDataModifica, percorso, errno);
    };
    // Deepest first (a path sorts after every folder above it), so that no
    // folder loses the search permission of this process while the ones
    // inside it still wait; a folder with a model once its model is finished.
    std::stable_sort(daFinire.begin(), daFinire.end(), [](const TDaFinire& a, const TDaFinire& b) {
        return a.FCartella->FRelativo > b.FCartella->FRelativo;
    });
    for (const TDaFinire& f : daFinire)
        if (f.FCartella->FModello.empty()) Finisci(f);
    for (const TDaFinire& f : daFinire)
        if (!f.FCartella->FModello.empty()) Finisci(f);
    return fatte;
}

std::string NomeCartellaLibero(const std::string& parent, const std::string& nome) {
    const auto registrate = CartelleRegistrate(parent);
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        std::string candidato = Candidato(nome, n);
        if (!NomeOccupato(parent + candidato, registrate)) return candidato;
    }
    throw ENessunNomeLibero(ofNomeLibero, parent + nome, 0);
}

namespace {

// Copies the plan's files into the new profile's folder (ending with "/"),
// owned by proprietario when active; fatte gets the folders made for them
// (as CreaCartelle reports them). Raises on any failure, and "Trasferimento
// annullato." (translated) on a cancel.
void CopiaFilePiano(const TPianoTrasferimento& piano, const std::string& cartella,
                    const posix::TProprietario& proprietario, const TAvanzamento& progresso,
                    std::vector<std::string>& fatte) {
    std::int64_t fatti = 0;
    bool annulla = false;
    // Files come folder by folder: each folder pair is looked up once and
    // held open while its files are copied.
    std::string cartellaPronta;  // the target folder of the file before
    Descrittore origine, destinazione;
    bool soloMaschera = false;  // the umask alone decides the bits there
    for (const auto& voce : piano.FVoci) {
        const std::string bersaglio = cartella + voce.FRelativo;
        std::string sopra = CartellaDi(bersaglio);
        if (sopra != cartellaPronta) {
            try {
                CreaCartelle(sopra, &fatte);
            } catch (const EErroreFile& e) {
                throw EErroreFile(ofCreaCartella, sopra, e.Codice());
            }
            // A folder that cannot be held open is looked up by each
            // file's path, which then names what fails.
            destinazione = Descrittore(::open(sopra.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            origine = Descrittore(::open(CartellaDi(piano.FSorgente + voce.FRelativo).c_str(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            soloMaschera = posix::BitsDaMaschera(destinazione.get());
            cartellaPronta = std::move(sopra);
        }
        const std::string sorgente = piano.FSorgente + voce.FRelativo;
        CopiaFileConAvanzamento(sorgente, bersaglio, fatti, piano.FTotaleByte, progresso, annulla,
                                {.FSostituisci = true,
                                 .FProprietario = proprietario,
                                 .FCartellaOrigine = origine.get(),
                                 .FCartellaDestinazione = destinazione.get(),
                                 .FBitsDaMaschera = soloMaschera});
        if (!annulla && progresso) progresso(sorgente, fatti, piano.FTotaleByte, annulla);
        if (annulla) throw std::runtime_error(Traduci("Trasferimento annullato."));
    }
}

// Once every file is in: the mail folders that no file made (maildir's
// empty "new" and "tmp", empty ".sbd" folders), and the source's bits and
// times for them and for every folder made for the files (fatte), mail or
// settings. The new folder itself stays private.
void FinisciCartelleCopia(const TPianoTrasferimento& piano, const std::string& cartella,
                          const posix::TProprietario& proprietario, const std::vector<std::string>& fatte) {
    std::vector<TCartellaPosta> cartelle = piano.FCartelle;
    const std::unordered_set<std::string_view> fattePerFile(fatte.begin(), fatte.end());
    for (const TCartellaPosta& c : piano.FAltreCartelle)
        if (fattePerFile.count(cartella + c.FRelativo) != 0) cartelle.push_back(c);
    CreaCartellePosta(cartelle, cartella, proprietario, fatte);
}

}  // namespace

bool TrasferisciProfilo(const TPianoTrasferimento& piano, const std::string& radice,
                        const std::string& nome, bool predefinito, const TAvanzamento& avanzamento,
                        std::string& nuovaCartella, std::string& errore, std::string* avviso) {
    nuovaCartella.clear();
    errore.clear();
    if (avviso) avviso->clear();

    const std::string root = RadiceAssoluta(radice);
    // The source stays unwritten: a root inside it is refused, by its text
    // and by the folders it names once links, "." and ".." are resolved.
    const std::string sorgenteVera = FormaCanonica(piano.FSorgente);
    const std::string radiceVera = FormaCanonica(root);
    if (IniziaCon(root, piano.FSorgente) ||
        (!sorgenteVera.empty() && !radiceVera.empty() && IniziaCon(radiceVera, sorgenteVera))) {
        errore = Traduci("La destinazione non può stare dentro il profilo da trasferire.");
        return false;
    }

    // Only a profile with a usable prefs.js is copied: without one the mail
    // program would start the new profile empty. A link to a regular file is
    // copied as that file; anything else is refused before anything is made.
    {
        const std::string prefs = piano.FSorgente + "prefs.js";
        struct stat st {};
        if (::stat(prefs.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            errore = TraduciFormato("Il prefs.js del profilo di origine manca o non è un file normale: %s", prefs);
            return false;
        }
    }

    // Called again while a failed or cancelled copy is removed, so that the
    // window keeps answering.
    TAvanzamentoRipetibile ultimo(avanzamento);
    const TAvanzamento progresso = ultimo.Callback();
    posix::TProprietario proprietario;
    std::vector<std::string> fatte;  // the folders made for the files
    TContenutoProfilo contenuto;
    contenuto.FScrivi = [&](const std::string& cartella) {
        // Run as root, the copy belongs to the owner of the root it goes into.
        proprietario = posix::ProprietarioPer(cartella);
        CopiaFilePiano(piano, cartella, proprietario, progresso, fatte);
    };
    // The copy must never use the source's mail store, named by its path
    // as given and as it resolves.
    contenuto.FCartelleVecchie = [&](const std::string&) {
        return std::vector<std::string>{piano.FSorgente, sorgenteVera};
    };
    contenuto.FFinisciCartelle = [&](const std::string& cartella) {
        FinisciCartelleCopia(piano, cartella, proprietario, fatte);
    };
    try {
        // What an earlier run stopped by a crash or a kill left in this root.
        RimuoviCopieIncomplete(root, piano.FSorgente, avanzamento, piano.FTotaleByte);
        nuovaCartella = RiempiNuovoProfilo(root, UltimoNome(piano.FSorgente), nome, predefinito, contenuto,
                                           [&] { ultimo.Ripeti(); }, avviso);
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        return false;
    }
    return true;
}

}  // namespace corvalent
