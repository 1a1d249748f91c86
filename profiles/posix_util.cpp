/*
 * Implements the POSIX helpers: an error becomes an EErroreFile naming the path and the error's
 * text, and both flushes open the folder through a Descrittore, so it is closed on every return or
 * throw.
 */
#include "profiles/posix_util.h"

#include "profiles/file_io.h"

#include <cerrno>
#include <fcntl.h>

namespace corvalent::posix {

void SollevaFile(const std::string& cosa, const std::string& percorso, int codice) {
    throw EErroreFile(cosa + " \"" + percorso + "\": " + TestoErrore(codice));
}

void SincronizzaCartella(const std::string& cartella) {
    // An empty name flushes the current folder; an open or fsync failure is ignored.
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
