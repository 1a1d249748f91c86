#include "checks/in_use.h"

#include "language/translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

bool ProfiloInUso(const std::string& cartella) {
    std::string percorso = cartella;
    if (percorso.empty() || percorso.back() != '/') percorso += '/';
    percorso += ".parentlock";

    // Never create the file; non-blocking so that a FIFO of that name cannot hang us.
    const int flag = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::open(percorso.c_str(), O_RDWR | flag);
    if (fd < 0) fd = ::open(percorso.c_str(), O_RDONLY | flag);
    if (fd < 0) return false;

    struct flock blocco {};
    blocco.l_type = F_WRLCK;
    blocco.l_whence = SEEK_SET;
    blocco.l_start = 0;
    blocco.l_len = 0;
    const bool inUso = ::fcntl(fd, F_GETLK, &blocco) == 0 && blocco.l_type != F_UNLCK;
    // This process holds no lock on the file, so closing it releases nothing.
    ::close(fd);
    return inUso;
}

void ControllaBlocco(const std::string& cartella, TListaProblemi& lista) {
    if (ProfiloInUso(cartella)) {
        AggiungiProblema(lista, gErrore, "Thunderbird",
                         Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di correggere"), false);
        return;
    }
    std::string percorso = cartella;
    if (percorso.empty() || percorso.back() != '/') percorso += '/';
    // lstat: a dangling link named "lock" is a leftover too.
    struct stat st {};
    if (::lstat((percorso + "lock").c_str(), &st) != 0) return;
    // The mail program leaves its "lock" link behind after a normal quit as
    // well: beside a ".parentlock" that nobody holds, it is the ordinary
    // state of a closed profile.
    struct stat parentlock {};
    if (S_ISLNK(st.st_mode) && ::lstat((percorso + ".parentlock").c_str(), &parentlock) == 0 &&
        S_ISREG(parentlock.st_mode))
        return;
    AggiungiProblema(lista, gInfo, "lock",
                     Traduci("File \"lock\" residuo di una chiusura non regolare: Thunderbird lo sostituisce da solo"),
                     false);
}

}  // namespace corvalent
