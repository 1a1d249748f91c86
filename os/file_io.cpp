#include "os/file_io.h"

#include "os/posix_util.h"
#include "os/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace corvalent {

namespace {

using posix::Descrittore;
using posix::SollevaFile;

// Removes everything in the open folder, deepest first; false when something
// stays. The whole listing is read before anything is removed: a folder
// that changes while it is listed may list an entry twice or not at all.
bool Svuota(posix::TCartellaAperta& dir, const std::function<void()>& vivo) {
    std::vector<TVoceListata> voci;
    while (const dirent* voce = dir.Prossima()) voci.push_back({voce->d_name, voce->d_type});
    bool tutto = errno == 0;
    const int fd = dir.Fd();
    for (const TVoceListata& voce : voci) {
        const char* nome = voce.FNome.c_str();
        bool cartella = voce.FTipo == DT_DIR;
        if (voce.FTipo == DT_UNKNOWN) {
            struct stat st {};
            cartella = ::fstatat(fd, nome, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        int r;
        if (cartella) {
            {
                posix::TCartellaAperta sotto(::openat(fd, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sotto.Aperta()) tutto = Svuota(sotto, vivo) && tutto;
            }
            r = ::unlinkat(fd, nome, AT_REMOVEDIR);
            // Something else took the folder's place since the listing.
            if (r != 0 && errno == ENOTDIR) r = ::unlinkat(fd, nome, 0);
        } else {
            r = ::unlinkat(fd, nome, 0);
            if (r != 0 && errno == EISDIR) {
                posix::TCartellaAperta sotto(::openat(fd, nome, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sotto.Aperta()) tutto = Svuota(sotto, vivo) && tutto;
                r = ::unlinkat(fd, nome, AT_REMOVEDIR);
            }
        }
        if (r != 0 && errno != ENOENT) tutto = false;
        if (vivo) vivo();
    }
    return tutto;
}

}  // namespace

bool RimuoviCartella(const std::string& percorso, const std::function<void()>& vivo) {
    // Without its final "/" the path names a link itself, not what it names.
    std::string p = percorso;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
    bool tutto = true;
    if (S_ISDIR(st.st_mode)) {
        posix::TCartellaAperta dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        tutto = dir.Aperta() && Svuota(dir, vivo);
    }
    int r = S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str());
    if (r != 0 && errno == ENOTDIR) r = ::unlink(p.c_str());
    const bool via = r == 0 || errno == ENOENT;
    if (vivo) vivo();
    return via && tutto;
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
        if (posix::detail::RinominaSenzaSostituire(cartella.c_str(), percorso.c_str()) == 0) return candidato;
        if (errno == EEXIST || errno == ENOTEMPTY) continue;
        if (errno != EINVAL && errno != ENOSYS) SollevaFile(ofRinominaCartella, cartella, errno);
        // Without RENAME_NOREPLACE: rename(2) replaces an empty folder, and
        // only this call's own.
        if (::mkdir(percorso.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            SollevaFile(ofRinominaCartella, cartella, errno);
        }
        if (::rename(cartella.c_str(), percorso.c_str()) == 0) return candidato;
        const int codice = errno;
        ::rmdir(percorso.c_str());
        // Something was put into the name meanwhile.
        if (codice == EEXIST || codice == ENOTEMPTY) continue;
        SollevaFile(ofRinominaCartella, cartella, codice);
    }
    throw ENessunNomeLibero(ofNomeLibero, parent + nome, 0);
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
