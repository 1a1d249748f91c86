#include "os/block_copy.h"

#include "os/posix_util.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace corvalent {

namespace {

using posix::SollevaFile;

char* BloccoDiCopia() {
    thread_local std::unique_ptr<char[]> blocco;
    if (!blocco) blocco.reset(new char[BloccoCopia]);
    return blocco.get();
}

// Reads until the block is full or the file ends; a read error raises.
std::size_t RiempiBlocco(int fd, char* blocco, const std::string& percorso) {
    std::size_t pieno = 0;
    while (pieno < BloccoCopia) {
        const ssize_t n = ::read(fd, blocco + pieno, BloccoCopia - pieno);
        if (n < 0) {
            if (errno == EINTR) continue;
            SollevaFile("Unable to read file", percorso, errno);
        }
        if (n == 0) break;
        pieno += static_cast<std::size_t>(n);
    }
    return pieno;
}

}  // namespace

bool CopiaInFile(const std::string& sorgente, TFileSicuro& file, const std::function<bool(std::size_t)>& dopoBlocco) {
    char* blocco = BloccoDiCopia();
    // Non-blocking open: a FIFO in place of the file cannot hang the program.
    posix::Descrittore src(::open(sorgente.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (src.get() < 0) SollevaFile("Unable to open file", sorgente, errno);
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) SollevaFile("Unable to read file", sorgente, errno);
    if (S_ISDIR(st.st_mode)) SollevaFile("Unable to read file", sorgente, EISDIR);
    if (!S_ISREG(st.st_mode)) SollevaFile("Unable to read file", sorgente, EINVAL);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    bool completa = true;
    for (;;) {
        const std::size_t n = RiempiBlocco(src.get(), blocco, sorgente);
        if (n == 0) break;
        file.ScriviSubito(std::string_view(blocco, n));
        if (dopoBlocco && !dopoBlocco(n)) {
            completa = false;
            break;
        }
    }

    // The source's times as they are now, after the last read.
    if (::fstat(src.get(), &st) != 0) SollevaFile("Unable to read file", sorgente, errno);
    // A file system without permission bits keeps the file's own.
    ::fchmod(file.Fd(), st.st_mode & 0777);
    const struct timespec tempi[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(file.Fd(), tempi) != 0)
        SollevaFile("Unable to set the modification time of", file.Temporaneo(), errno);
    return completa;
}

void CopiaFileNuovo(const std::string& origine, const std::string& destinazione) {
    TFileSicuro file(destinazione, {.FModo = mfNuovo, .FPrivato = true});
    CopiaInFile(origine, file);
    file.Conferma();
}

}  // namespace corvalent
