#include "os/posix_util.h"

#include "os/file_io.h"

#include <cerrno>
#include <fcntl.h>

namespace corvalent::posix {

void SollevaFile(const std::string& cosa, const std::string& percorso, int codice) {
    throw EErroreFile(cosa + " \"" + percorso + "\": " + TestoErrore(codice), codice);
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
        SollevaFile("Unable to set the owner of", percorso, errno);
}

void SincronizzaCartella(const std::string& cartella) {
    Descrittore fd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

void SincronizzaFileSystem(const std::string& cartella) {
    Descrittore fd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) SollevaFile("Unable to open folder", cartella, errno);
    if (detail::SincronizzaDisco(fd.get()) != 0) SollevaFile("Unable to write to the disk of", cartella, errno);
}

namespace detail {
int (*SincronizzaDisco)(int fd) = ::syncfs;
}  // namespace detail

}  // namespace corvalent::posix
