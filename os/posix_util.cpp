#include "os/posix_util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>

namespace corvalent::posix {

TCartellaAperta::TCartellaAperta(int fd) : FDir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (!FDir && fd >= 0) ::close(fd);
}

TCartellaAperta::~TCartellaAperta() {
    if (FDir) ::closedir(FDir);
}

const dirent* TCartellaAperta::Prossima() {
    for (;;) {
        errno = 0;
        const dirent* voce = ::readdir(FDir);
        if (!voce) return nullptr;
        const char* n = voce->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        return voce;
    }
}

TProprietario ProprietarioPer(const std::string& cartella) {
    struct stat st {};
    if (::geteuid() != 0 || ::stat(cartella.empty() ? "." : cartella.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid};
}

TProprietario ProprietarioDi(const struct stat& vecchio) {
    if (::geteuid() != 0) return {};
    return {vecchio.st_uid, vecchio.st_gid};
}

void Assegna(int fd, const TProprietario& proprietario, const std::string& percorso) {
    if (!proprietario.Attivo()) return;
    if (::fchown(fd, proprietario.FUid, proprietario.FGid) != 0)
        SollevaFile(ofProprietario, percorso, errno);
}

void SincronizzaCartella(const std::string& cartella) {
    Descrittore fd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) detail::SincronizzaFile(fd.get());
}

TSincronizzazioneDisco::TSincronizzazioneDisco(const std::string& cartella, const std::string& nome)
    : FCartella(cartella),
      FNome(nome.empty() ? cartella : nome),
      FFd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (FFd.get() < 0) SollevaFile(ofApriCartella, FNome, errno);
}

void TSincronizzazioneDisco::Conferma() {
    // syncfs reports the write-back errors of the whole file system that
    // happened since this descriptor was opened.
    if (detail::SincronizzaDisco(FFd.get()) != 0) SollevaFile(ofDisco, FNome, errno);
}

void SincronizzaFileSystem(const std::string& cartella) { TSincronizzazioneDisco(cartella).Conferma(); }

bool ProcessoVivo(pid_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

namespace detail {
int (*RinominaFile)(const char*, const char*) = ::rename;
int (*SincronizzaFile)(int fd) = ::fsync;
int (*SincronizzaDisco)(int fd) = ::syncfs;
decltype(&::copy_file_range) CopiaIntervallo = ::copy_file_range;
int (*RinominaSenzaSostituire)(const char*, const char*) = [](const char* da, const char* a) {
    return ::renameat2(AT_FDCWD, da, AT_FDCWD, a, RENAME_NOREPLACE);
};
}  // namespace detail

}  // namespace corvalent::posix
