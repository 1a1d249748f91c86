#include "os/block_copy.h"

#include "os/file_io.h"
#include "os/posix_util.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace corvalent {

namespace {

using posix::SollevaFile;

// One block buffer per thread, made on first need and kept.
char* BloccoDiCopia() {
    thread_local std::unique_ptr<char[]> blocco;
    if (!blocco) blocco.reset(new char[BloccoCopia]);
    return blocco.get();
}

}  // namespace

bool CopiaInFile(const std::string& sorgente, TFileSicuro& file, const std::function<bool(std::size_t)>& dopoBlocco) {
    char* blocco = BloccoDiCopia();
    struct stat st {};
    const posix::Descrittore src = ApriDaLeggere(sorgente, st);
    ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    bool completa = true;
    for (;;) {
        // A short block is not taken for the end: only a read that gives no
        // bytes is (a file that grows meanwhile is copied to its new end).
        const std::size_t n = LeggiPieno(src.get(), blocco, BloccoCopia, sorgente);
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
