#include "os/errors.h"

#include <cstring>

namespace corvalent {

std::string TestoErrore(int codice) { return std::strerror(codice); }

namespace posix {

void SollevaFile(const std::string& cosa, const std::string& percorso, int codice) {
    throw EErroreFile(cosa + " \"" + percorso + "\": " + TestoErrore(codice), codice, percorso);
}

}  // namespace posix

}  // namespace corvalent
