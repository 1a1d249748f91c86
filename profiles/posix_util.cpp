#include "profiles/posix_util.h"

#include "profiles/file_io.h"

#include <fcntl.h>

namespace corvalent::posix {

void SollevaFile(const std::string& cosa, const std::string& percorso, int codice) {
    throw EErroreFile(cosa + " \"" + percorso + "\": " + TestoErrore(codice), codice);
}

void SincronizzaCartella(const std::string& cartella) {
    Descrittore fd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace corvalent::posix
