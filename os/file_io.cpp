#include "os/file_io.h"

#include "os/posix_util.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

using posix::Descrittore;

[[noreturn]] void Solleva(const std::string& cosa, const std::string& percorso, int codice) {
    posix::SollevaFile(cosa, percorso, codice);
}

void ScriviTutto(int fd, std::string_view dati, const std::string& percorso) {
    const char* p = dati.data();
    std::size_t resto = dati.size();
    while (resto > 0) {
        ssize_t n = ::write(fd, p, resto);
        if (n < 0) {
            if (errno == EINTR) continue;
            Solleva("Unable to write file", percorso, errno);
        }
        p += n;
        resto -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string TestoErrore(int codice) { return std::strerror(codice); }

std::string LeggiFile(const std::string& percorso) {
    // Non-blocking, so that a FIFO in place of the file cannot hang the program.
    Descrittore fd(::open(percorso.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) Solleva("Unable to open file", percorso, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) Solleva("Unable to read file", percorso, errno);
    if (S_ISDIR(st.st_mode)) Solleva("Unable to read file", percorso, EISDIR);
    if (!S_ISREG(st.st_mode)) Solleva("Unable to read file", percorso, EINVAL);
    std::string dati;
    if (st.st_size > 0) dati.reserve(static_cast<std::size_t>(st.st_size));
    char blocco[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), blocco, sizeof blocco);
        if (n < 0) {
            if (errno == EINTR) continue;
            Solleva("Unable to read file", percorso, errno);
        }
        if (n == 0) break;
        dati.append(blocco, static_cast<std::size_t>(n));
    }
    return dati;
}

void ScriviFileSostituendo(const std::string& percorso, std::string_view dati) {
    const std::string temporaneo = percorso + std::string(SuffissoTemporaneo);
    struct stat vecchio {};
    const bool esiste = ::stat(percorso.c_str(), &vecchio) == 0;
    if (esiste && S_ISDIR(vecchio.st_mode)) Solleva("Unable to write file", percorso, EISDIR);

    // A leftover of an interrupted write is removed rather than opened: a
    // link planted under that name must not lead the write elsewhere.
    ::unlink(temporaneo.c_str());
    Descrittore fd(::open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) Solleva("Unable to create file", temporaneo, errno);
    try {
        // The owner first: a change of owner may clear the set-id bits.
        posix::Assegna(fd.get(), esiste ? posix::ProprietarioDi(vecchio) : posix::ProprietarioPer(CartellaDi(percorso)),
                       temporaneo);
        if (esiste && ::fchmod(fd.get(), vecchio.st_mode & 07777) != 0)
            Solleva("Unable to set the permissions of", temporaneo, errno);
        ScriviTutto(fd.get(), dati, temporaneo);
        if (::fsync(fd.get()) != 0) Solleva("Unable to write file", temporaneo, errno);
        if (fd.chiudi() != 0) Solleva("Unable to write file", temporaneo, errno);
        if (detail::RinominaFile(temporaneo.c_str(), percorso.c_str()) != 0) {
            const int codice = errno;
            throw ERinominaFallita("Unable to replace file \"" + percorso + "\": " + TestoErrore(codice), codice);
        }
    } catch (...) {
        ::unlink(temporaneo.c_str());
        throw;
    }
    // Make the rename itself durable; the new file is in place either way.
    posix::SincronizzaCartella(CartellaDi(percorso));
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

void CreaCartelle(const std::string& percorso) {
    if (percorso.empty() || EsisteCartella(percorso)) return;
    // Run as root, the folders made take the owner of the folder they are
    // made in: first find which are missing, deepest first.
    std::vector<std::string> mancanti;
    posix::TProprietario proprietario;
    if (::geteuid() == 0) {
        std::string p = percorso;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        struct stat st {};
        while (!p.empty() && p != "/" && ::lstat(p.c_str(), &st) != 0 && errno == ENOENT) {
            mancanti.push_back(p);
            p = CartellaDi(p);
        }
        proprietario = posix::ProprietarioPer(p);
    }
    std::error_code ec;
    std::filesystem::create_directories(percorso, ec);
    if (ec && !EsisteCartella(percorso))
        throw EErroreFile("Unable to create folder \"" + percorso + "\": " + ec.message(), ec.value());
    for (auto it = mancanti.rbegin(); it != mancanti.rend(); ++it) {
        Descrittore fd(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) Solleva("Unable to open folder", *it, errno);
        posix::Assegna(fd.get(), proprietario, *it);
    }
}

std::string CartellaDi(const std::string& percorso) {
    auto pos = percorso.find_last_of('/');
    if (pos == std::string::npos) return "";
    if (pos == 0) return "/";
    return percorso.substr(0, pos);
}

namespace detail {
int (*RinominaFile)(const char*, const char*) = ::rename;
}  // namespace detail

void CopiaFileNuovo(const std::string& origine, const std::string& destinazione) {
    Descrittore da(::open(origine.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (da.get() < 0) Solleva("Unable to open file", origine, errno);
    struct stat st {};
    if (::fstat(da.get(), &st) != 0) Solleva("Unable to read file", origine, errno);
    if (S_ISDIR(st.st_mode)) Solleva("Unable to read file", origine, EISDIR);
    if (!S_ISREG(st.st_mode)) Solleva("Unable to read file", origine, EINVAL);

    // Owner-only until the source's permission bits are set, before any byte
    // is written.
    Descrittore a(::open(destinazione.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (a.get() < 0) Solleva("Unable to create file", destinazione, errno);
    try {
        posix::Assegna(a.get(), posix::ProprietarioPer(CartellaDi(destinazione)), destinazione);
        if (::fchmod(a.get(), st.st_mode & 07777) != 0)
            Solleva("Unable to set the permissions of", destinazione, errno);
        std::string blocco(BloccoCopia, '\0');
        for (;;) {
            ssize_t n = ::read(da.get(), blocco.data(), blocco.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                Solleva("Unable to read file", origine, errno);
            }
            if (n == 0) break;
            ScriviTutto(a.get(), std::string_view(blocco.data(), static_cast<std::size_t>(n)), destinazione);
        }
        const struct timespec tempi[2] = {st.st_atim, st.st_mtim};
        if (::futimens(a.get(), tempi) != 0) Solleva("Unable to set the time of", destinazione, errno);
        if (::fsync(a.get()) != 0) Solleva("Unable to write file", destinazione, errno);
        if (a.chiudi() != 0) Solleva("Unable to write file", destinazione, errno);
    } catch (...) {
        // The file is ours: an incomplete copy must not pass for a good one.
        ::unlink(destinazione.c_str());
        throw;
    }
}

}  // namespace corvalent

namespace corvalent {

std::vector<std::string> ElencaVoci(const std::string& cartella) {
    std::vector<std::string> nomi;
    DIR* dir = ::opendir(cartella.c_str());
    if (!dir) return nomi;
    // The whole listing is read before anything is done with it, so that a
    // walk holds one open folder at a time however deep it goes.
    while (const dirent* voce = ::readdir(dir)) {
        const std::string_view nome = voce->d_name;
        if (nome == "." || nome == "..") continue;
        nomi.emplace_back(nome);
    }
    ::closedir(dir);
    return nomi;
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
