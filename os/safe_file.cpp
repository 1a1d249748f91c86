#include "os/safe_file.h"

#include "os/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

// The buffer gathers the many small pieces a writer hands over (headers,
// compressed blocks) into few system calls.
constexpr std::size_t DimensioneBuffer = 1048576;
// One write() of a whole megabyte can be much slower on ext4 than the same
// bytes written in smaller pieces (the kernel throttles large dirtying writes
// harder), so the buffer goes out in pieces of this size.
constexpr std::size_t PezzoScrittura = 131072;

// Opens the temporary file of the target; returns its descriptor.
int ApriTemporaneo(const std::string& destinazione, const std::string& temporaneo) {
    struct stat vecchio {};
    const bool esiste = ::stat(destinazione.c_str(), &vecchio) == 0;
    if (esiste && S_ISDIR(vecchio.st_mode)) posix::SollevaFile("Unable to write file", destinazione, EISDIR);

    // A leftover of an interrupted write is removed rather than opened: a
    // link planted under that name must not lead the write elsewhere.
    ::unlink(temporaneo.c_str());
    const int fd = ::open(temporaneo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) posix::SollevaFile("Unable to create file", temporaneo, errno);
    if (esiste && ::fchmod(fd, vecchio.st_mode & 07777) != 0) {
        const int codice = errno;
        ::close(fd);
        ::unlink(temporaneo.c_str());
        posix::SollevaFile("Unable to set the permissions of", temporaneo, codice);
    }
    return fd;
}

}  // namespace

TFileSicuro::TFileSicuro(std::string destinazione)
    : FDestinazione(std::move(destinazione)),
      FTemporaneo(FDestinazione + std::string(SuffissoTemporaneo)),
      FBuffer(new char[DimensioneBuffer]),
      FFd(ApriTemporaneo(FDestinazione, FTemporaneo)) {}

TFileSicuro::~TFileSicuro() {
    if (FConfermato) return;
    if (FFd.get() >= 0) FFd.chiudi();
    ::unlink(FTemporaneo.c_str());
}

void TFileSicuro::Scrivi(std::string_view dati) {
    if (FFd.get() < 0) posix::SollevaFile("Unable to write file", FTemporaneo, EBADF);
    FScritti += dati.size();
    while (!dati.empty()) {
        if (FPieno == 0 && dati.size() >= DimensioneBuffer) {
            // A large piece goes straight out, without a copy.
            const std::size_t n = dati.size() - dati.size() % PezzoScrittura;
            const char* p = dati.data();
            std::size_t resto = n;
            while (resto > 0) {
                ssize_t w = ::write(FFd.get(), p, std::min(resto, PezzoScrittura));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    posix::SollevaFile("Unable to write file", FTemporaneo, errno);
                }
                if (w == 0) posix::SollevaFile("Unable to write file", FTemporaneo, ENOSPC);
                p += w;
                resto -= static_cast<std::size_t>(w);
            }
            dati.remove_prefix(n);
            continue;
        }
        const std::size_t n = std::min(dati.size(), DimensioneBuffer - FPieno);
        std::memcpy(FBuffer.get() + FPieno, dati.data(), n);
        FPieno += n;
        dati.remove_prefix(n);
        if (FPieno == DimensioneBuffer) Svuota();
    }
}

void TFileSicuro::Svuota() {
    const char* p = FBuffer.get();
    std::size_t resto = FPieno;
    while (resto > 0) {
        ssize_t w = ::write(FFd.get(), p, std::min(resto, PezzoScrittura));
        if (w < 0) {
            if (errno == EINTR) continue;
            posix::SollevaFile("Unable to write file", FTemporaneo, errno);
        }
        if (w == 0) posix::SollevaFile("Unable to write file", FTemporaneo, ENOSPC);
        p += w;
        resto -= static_cast<std::size_t>(w);
    }
    FPieno = 0;
}

void TFileSicuro::Conferma() {
    if (FConfermato) return;
    if (FFd.get() < 0) posix::SollevaFile("Unable to write file", FTemporaneo, EBADF);
    Svuota();
    if (::fsync(FFd.get()) != 0) posix::SollevaFile("Unable to write file", FTemporaneo, errno);
    if (FFd.chiudi() != 0) posix::SollevaFile("Unable to write file", FTemporaneo, errno);
    if (detail::RinominaFile(FTemporaneo.c_str(), FDestinazione.c_str()) != 0) {
        const int codice = errno;
        throw ERinominaFallita("Unable to replace file \"" + FDestinazione + "\": " + TestoErrore(codice));
    }
    FConfermato = true;
    // Make the rename itself durable; the new file is in place either way.
    posix::SincronizzaCartella(CartellaDi(FDestinazione));
}

}  // namespace corvalent
