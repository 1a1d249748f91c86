#include "os/file_io.h"

#include "os/posix_util.h"
#include "os/safe_file.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvalent {

namespace {

using posix::Descrittore;
using posix::SollevaFile;

// A folder that held at least this many entries is removed by
// ChiamataLunga: its removal frees all the blocks of its listing at once
// (about 0.1 s for 50,000 entries on ext4).
constexpr std::size_t VociCartellaGrande = 1024;
// A file of at least this many bytes is removed by ChiamataLunga.
constexpr off_t FileGrande = off_t{64} << 20;
// While a long call runs, vivo is called this often (milliseconds).
constexpr int PassoVivo = 10;

// Makes the system call on a thread of its own while this thread calls vivo
// every PassoVivo ms, so that a caller that must keep answering is not held
// by one call that takes long. Gives the call's result, with errno as the
// call left it; without vivo, or when no thread can be started, it is made
// here.
int ChiamataLunga(const std::function<int()>& chiamata, const std::function<void()>& vivo) {
    if (!vivo) return chiamata();
    std::mutex m;
    std::condition_variable cv;
    bool fatta = false;
    int r = 0, codice = 0;
    std::thread filo;
    try {
        filo = std::thread([&] {
            const int esito = chiamata();
            const int e = errno;
            std::lock_guard<std::mutex> l(m);
            r = esito;
            codice = e;
            fatta = true;
            cv.notify_all();
        });
    } catch (const std::system_error&) {
        return chiamata();
    }
    // The call's thread uses what lies here: it is waited for also when
    // vivo raises.
    struct TAttesa {
        std::thread& filo;
        ~TAttesa() {
            if (filo.joinable()) filo.join();
        }
    } attesa{filo};
    {
        std::unique_lock<std::mutex> l(m);
        while (!cv.wait_for(l, std::chrono::milliseconds(PassoVivo), [&] { return fatta; })) {
            l.unlock();
            vivo();
            l.lock();
        }
    }
    filo.join();
    errno = codice;
    return r;
}

// Removes the folder nome of the open folder fd (everything in it, deepest
// first, then itself); false when something stays. The whole listing of a
// folder is read before anything in it is removed: a folder that changes
// while it is listed may list an entry twice or not at all.
bool TogliCartella(int fd, const char* nome, const std::function<void()>& vivo);

bool Svuota(posix::TCartellaAperta& dir, const std::function<void()>& vivo, std::size_t& quante) {
    std::vector<TVoceListata> voci;
    while (const dirent* voce = dir.Prossima()) {
        voci.push_back({voce->d_name, voce->d_type});
        // A folder of many thousand entries takes a while to list.
        if (vivo && voci.size() % 256 == 0) {
            const int codice = errno;
            vivo();
            errno = codice;
        }
    }
    bool tutto = errno == 0;
    quante = voci.size();
    const int fd = dir.Fd();
    for (const TVoceListata& voce : voci) {
        const char* nome = voce.FNome.c_str();
        bool cartella = voce.FTipo == DT_DIR;
        if (voce.FTipo == DT_UNKNOWN) {
            struct stat st {};
            cartella = ::fstatat(fd, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (cartella) {
            tutto = TogliCartella(fd, nome, vivo) && tutto;
            continue;
        }
        // A large file frees all its blocks at once: about 0.4 s a GiB once
        // written back to the disk.
        struct stat st {};
        const bool grande = vivo && (voce.FTipo == DT_REG || voce.FTipo == DT_UNKNOWN) &&
                            ::fstatat(fd, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                            st.st_size >= FileGrande;
        int r = grande ? ChiamataLunga([fd, nome] { return posix::detail::RimuoviVoce(fd, nome, 0); }, vivo)
                       : posix::detail::RimuoviVoce(fd, nome, 0);
        // Something else took the entry's place since the listing.
        if (r != 0 && errno == EISDIR) {
            tutto = TogliCartella(fd, nome, vivo) && tutto;
            continue;
        }
        if (r != 0 && errno != ENOENT) tutto = false;
        if (vivo) vivo();
    }
    return tutto;
}

bool TogliCartella(int fd, const char* nome, const std::function<void()>& vivo) {
    bool tutto = true;
    std::size_t quante = 0;
    {
        posix::TCartellaAperta sotto(::openat(fd, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sotto.Aperta()) tutto = Svuota(sotto, vivo, quante);
    }
    int r = quante >= VociCartellaGrande
                ? ChiamataLunga([fd, nome] { return posix::detail::RimuoviVoce(fd, nome, AT_REMOVEDIR); }, vivo)
                : posix::detail::RimuoviVoce(fd, nome, AT_REMOVEDIR);
    // Something else took the folder's place since the listing.
    if (r != 0 && errno == ENOTDIR) r = posix::detail::RimuoviVoce(fd, nome, 0);
    if (r != 0 && errno != ENOENT) tutto = false;
    if (vivo) vivo();
    return tutto;
}

}  // namespace

bool RimuoviCartella(const std::string& percorso, const std::function<void()>& vivo) {
    // Without its final "/" the path names a link itself, not what it names.
    std::string p = percorso;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return TogliCartella(AT_FDCWD, p.c_str(), vivo);
    return RimuoviFile(p, vivo);
}

bool RimuoviFile(const std::string& percorso, const std::function<void()>& vivo) {
    // A large file frees all its blocks at once.
    const char* nome = percorso.c_str();
    const bool via =
        ChiamataLunga([nome] { return posix::detail::RimuoviVoce(AT_FDCWD, nome, 0); }, vivo) == 0 || errno == ENOENT;
    if (vivo) vivo();
    return via;
}

posix::Descrittore ApriDaLeggere(const std::string& percorso, struct stat& st) {
    return ApriDaLeggereIn(AT_FDCWD, percorso, percorso, st);
}

posix::Descrittore ApriDaLeggereIn(int cartella, const std::string& nome, const std::string& percorso,
                                   struct stat& st) {
    // What can be told before opening is refused before: opening a device
    // can have effects of its own.
    if (::fstatat(cartella, nome.c_str(), &st, 0) == 0) {
        if (S_ISDIR(st.st_mode)) SollevaFile(ofLeggi, percorso, EISDIR);
        if (!S_ISREG(st.st_mode)) SollevaFile(ofLeggi, percorso, EINVAL);
    }
    Descrittore fd(::openat(cartella, nome.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) SollevaFile(ofApri, percorso, errno);
    if (::fstat(fd.get(), &st) != 0) SollevaFile(ofLeggi, percorso, errno);
    if (S_ISDIR(st.st_mode)) SollevaFile(ofLeggi, percorso, EISDIR);
    if (!S_ISREG(st.st_mode)) SollevaFile(ofLeggi, percorso, EINVAL);
    return fd;
}

std::size_t LeggiPieno(int fd, char* dove, std::size_t quanti, const std::string& percorso) {
    std::size_t pieno = 0;
    while (pieno < quanti) {
        const ssize_t n = ::read(fd, dove + pieno, quanti - pieno);
        if (n < 0) {
            if (errno == EINTR) continue;
            SollevaFile(ofLeggi, percorso, errno);
        }
        if (n == 0) break;
        pieno += static_cast<std::size_t>(n);
    }
    return pieno;
}

std::size_t LeggiPienoDa(int fd, char* dove, std::size_t quanti, std::uint64_t posizione,
                         const std::string& percorso) {
    std::size_t pieno = 0;
    while (pieno < quanti) {
        const ssize_t n = ::pread(fd, dove + pieno, quanti - pieno, static_cast<off_t>(posizione + pieno));
        if (n < 0) {
            if (errno == EINTR) continue;
            SollevaFile(ofLeggi, percorso, errno);
        }
        if (n == 0) break;
        pieno += static_cast<std::size_t>(n);
    }
    return pieno;
}

std::string LeggiFile(const std::string& percorso) {
    struct stat st {};
    const Descrittore fd = ApriDaLeggere(percorso, st);
    std::string dati;
    if (st.st_size > 0) dati.reserve(static_cast<std::size_t>(st.st_size));
    char blocco[65536];
    while (const std::size_t n = LeggiPieno(fd.get(), blocco, sizeof blocco, percorso)) {
        dati.append(blocco, n);
        if (n < sizeof blocco) break;
    }
    return dati;
}

void ScriviFileSostituendo(const std::string& percorso, std::string_view dati) {
    TFileSicuro file(percorso);
    file.Scrivi(dati);
    file.Conferma();
}

bool EsisteFile(const std::string& percorso) {
    struct stat st {};
    return ::stat(percorso.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool EsisteVoce(const std::string& percorso) {
    struct stat st {};
    return ::stat(percorso.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool EsisteVoceVerificata(const std::string& percorso) {
    struct stat st {};
    if (::stat(percorso.c_str(), &st) == 0) return true;
    const int codice = errno;
    if (codice == ENOENT || codice == ENOTDIR) return false;
    posix::SollevaFile(ofEsamina, percorso, codice);
}

bool EsisteCartella(const std::string& percorso) {
    struct stat st {};
    return ::stat(percorso.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreaCartelle(const std::string& percorso, std::vector<std::string>* fatte) {
    if (percorso.empty() || EsisteCartella(percorso)) return;
    const bool radice = ::geteuid() == 0;
    if (!radice && fatte == nullptr) {
        std::error_code ec;
        std::filesystem::create_directories(percorso, ec);
        if (ec && !EsisteCartella(percorso))
            throw EErroreFile(ofCreaCartella, percorso, ec.value());
        return;
    }
    // Which folders are missing, deepest first; each is then made by one
    // mkdir, so that what this call made is known: run as root, those take
    // the owner of the folder they are made in, and the caller may want
    // their names. One made meanwhile by someone else is not this call's.
    std::vector<std::string> mancanti;
    std::string p = percorso;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    int esame = 0;
    while (!p.empty() && p != "/" && (esame = ::lstat(p.c_str(), &st) != 0 ? errno : 0) != 0 &&
           (esame == ENOENT || esame == ENOTDIR)) {
        mancanti.push_back(p);
        p = CartellaDi(p);
    }
    // The first name that is there must be a folder (links followed): the
    // path itself is taken, or a part of it is not a folder.
    if (esame == 0 && !p.empty() && !EsisteCartella(p))
        SollevaFile(ofCreaCartella, percorso, mancanti.empty() ? EEXIST : ENOTDIR);
    const posix::TProprietario proprietario = radice ? posix::ProprietarioPer(p) : posix::TProprietario{};
    for (auto it = mancanti.rbegin(); it != mancanti.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) != 0) {
            if (errno == EEXIST && EsisteCartella(*it)) continue;
            SollevaFile(ofCreaCartella, percorso, errno);
        }
        if (proprietario.Attivo()) {
            Descrittore fd(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0) SollevaFile(ofApriCartella, *it, errno);
            posix::Assegna(fd.get(), proprietario, *it);
        }
        if (fatte) fatte->push_back(*it);
    }
    // A folder that cannot be examined.
    if (!EsisteCartella(percorso))
        SollevaFile(ofCreaCartella, percorso, ::stat(percorso.c_str(), &st) != 0 ? errno : EEXIST);
}

std::optional<std::uint64_t> SpazioLibero(const std::string& percorso) {
    struct statvfs sv {};
    if (::statvfs(percorso.c_str(), &sv) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

std::string CartellaDi(const std::string& percorso) {
    auto pos = percorso.find_last_of('/');
    if (pos == std::string::npos) return "";
    if (pos == 0) return "/";
    return percorso.substr(0, pos);
}

std::string ConBarraFinale(std::string percorso) {
    if (!percorso.empty() && percorso.back() != '/') percorso += '/';
    return percorso;
}

std::string PercorsoLessicale(const std::string& percorso) {
    if (percorso.empty() || percorso[0] != '/') return percorso;
    std::vector<std::string_view> parti;
    std::string_view resto(percorso);
    while (!resto.empty()) {
        const std::size_t barra = resto.find('/');
        const std::string_view parte = resto.substr(0, barra);
        resto = barra == std::string_view::npos ? std::string_view() : resto.substr(barra + 1);
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            if (!parti.empty()) parti.pop_back();
            continue;
        }
        parti.push_back(parte);
    }
    std::string risultato;
    for (std::string_view parte : parti) {
        risultato += '/';
        risultato += parte;
    }
    // ".." at the root stays at the root.
    if (risultato.empty() || percorso.back() == '/') risultato += '/';
    return risultato;
}

namespace {

// Renames the folder da to a only when a names nothing, by senzaSostituire
// (a rename with RENAME_NOREPLACE); where the file system cannot rename so,
// by rename(2) over an empty folder that an exclusive mkdir made for it just
// before, so that it replaces only this call's own. 0, or -1 with errno
// (EEXIST or ENOTEMPTY when something has the name a).
int RinominaCartellaSeLibera(const char* da, const char* a, int (*senzaSostituire)(const char*, const char*)) {
    if (senzaSostituire(da, a) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::mkdir(a, 0700) != 0) return -1;
    if (::rename(da, a) == 0) return 0;
    const int codice = errno;
    ::rmdir(a);
    errno = codice;
    return -1;
}

}  // namespace

std::string CreaCartellaLibera(const std::string& parent, const std::string& nome, unsigned permessi,
                               const std::function<bool(const std::string& percorso)>& occupato) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        std::string candidato = n == 1 ? nome : nome + "-" + std::to_string(n);
        const std::string percorso = parent + candidato;
        if (occupato && occupato(percorso)) continue;
        if (::mkdir(percorso.c_str(), static_cast<mode_t>(permessi)) == 0) {
            Descrittore fd(::open(percorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0) SollevaFile(ofApriCartella, percorso, errno);
            posix::Assegna(fd.get(), posix::ProprietarioPer(parent), percorso);
            return candidato;
        }
        if (errno != EEXIST) SollevaFile(ofCreaCartella, percorso, errno);
    }
    throw ENessunNomeLibero(ofNomeLibero, parent + nome, 0);
}

std::string RinominaInNomeLibero(const std::string& cartella, const std::string& parent, const std::string& nome,
                                 const std::function<bool(const std::string& percorso)>& occupato) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        std::string candidato = n == 1 ? nome : nome + "-" + std::to_string(n);
        const std::string percorso = parent + candidato;
        if (occupato && occupato(percorso)) continue;
        if (RinominaCartellaSeLibera(cartella.c_str(), percorso.c_str(), posix::detail::RinominaSenzaSostituire) == 0)
            return candidato;
        // Something has the name, or was put into it meanwhile.
        if (errno == EEXIST || errno == ENOTEMPTY) continue;
        SollevaFile(ofRinominaCartella, cartella, errno);
    }
    throw ENessunNomeLibero(ofNomeLibero, parent + nome, 0);
}

std::string SpostaPerRimuovere(const std::string& percorso, int dir,
                               const std::function<std::string()>& nuovoPercorso) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        const std::string nuovo = nuovoPercorso();
        if (RinominaCartellaSeLibera(percorso.c_str(), nuovo.c_str(), [](const char* da, const char* a) {
                return ::renameat2(AT_FDCWD, da, AT_FDCWD, a, RENAME_NOREPLACE);
            }) != 0) {
            if (errno == EEXIST || errno == ENOTEMPTY) continue;
            return {};
        }
        // Something else may have taken the old name since the folder was
        // opened: only the folder examined is removed.
        struct stat aperta {}, spostata {};
        if (::fstat(dir, &aperta) == 0 && ::lstat(nuovo.c_str(), &spostata) == 0 &&
            aperta.st_dev == spostata.st_dev && aperta.st_ino == spostata.st_ino)
            return nuovo;
        ::renameat2(AT_FDCWD, nuovo.c_str(), AT_FDCWD, percorso.c_str(), RENAME_NOREPLACE);
        return {};
    }
    return {};
}

}  // namespace corvalent

namespace corvalent {

std::vector<std::string> ElencaVoci(const std::string& cartella) {
    std::vector<std::string> nomi;
    posix::TCartellaAperta dir(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Aperta()) return nomi;
    // The whole listing is read before anything is done with it, so that a
    // walk holds one open folder at a time however deep it goes.
    while (const dirent* voce = dir.Prossima()) nomi.emplace_back(voce->d_name);
    return nomi;
}

std::vector<TVoceListata> ElencaVociConTipo(const std::string& cartella) {
    std::vector<TVoceListata> voci;
    posix::TCartellaAperta dir(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Aperta()) return voci;
    while (const dirent* voce = dir.Prossima()) voci.push_back({voce->d_name, voce->d_type});
    return voci;
}

std::vector<std::string> ElencaSottocartelle(const std::string& cartella) {
    std::string base = cartella;
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<std::string> cartelle;
    for (std::string& nome : ElencaVoci(cartella)) {
        if (nome.size() > 1 && nome[0] == '.' && nome[1] != '.') continue;
        if (EsisteCartella(base + nome)) cartelle.push_back(std::move(nome));
    }
    return cartelle;
}

}  // namespace corvalent
