#include "os/new_file.h"

#include "os/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

// The buffer gathers the many small pieces a format writer hands over
// (a separator line, a header block, a span of body lines) into few system
// calls. Bytes copied into it are still in the processor's cache when it is
// written out; with 1 MiB they no longer were, and a mailbox copy took a
// tenth longer.
constexpr std::size_t DimensioneBuffer = 262144;
// One write() of a whole megabyte can be much slower on ext4 than the same
// bytes written in smaller pieces (the kernel throttles large dirtying writes
// harder), so the bytes go out in pieces of this size.
constexpr std::size_t PezzoScrittura = 131072;

int CreaFile(const std::string& percorso, bool sostituisci) {
    if (sostituisci) {
        struct stat st {};
        if (::lstat(percorso.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) posix::SollevaFile("Unable to create file", percorso, EISDIR);
            if (::unlink(percorso.c_str()) != 0 && errno != ENOENT)
                posix::SollevaFile("Unable to remove file", percorso, errno);
        }
    }
    // Exclusive and without following a link: whatever holds the name (a
    // link, a FIFO) makes the creation fail rather than lead the bytes elsewhere.
    const int fd = ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) posix::SollevaFile("Unable to create file", percorso, errno);
    return fd;
}

}  // namespace

TFileNuovo::TFileNuovo(std::string percorso, TOpzioniFileNuovo opzioni)
    : FPercorso(std::move(percorso)), FOpzioni(opzioni), FFd(CreaFile(FPercorso, opzioni.FSostituisci)) {}

TFileNuovo::~TFileNuovo() {
    if (FConfermato) return;
    if (FFd.get() >= 0) FFd.chiudi();
    ::unlink(FPercorso.c_str());
}

void TFileNuovo::ScriviDiretto(const char* p, std::size_t resto) {
    while (resto > 0) {
        const ssize_t w = ::write(FFd.get(), p, std::min(resto, PezzoScrittura));
        if (w < 0) {
            if (errno == EINTR) continue;
            posix::SollevaFile("Unable to write file", FPercorso, errno);
        }
        if (w == 0) posix::SollevaFile("Unable to write file", FPercorso, ENOSPC);
        p += w;
        resto -= static_cast<std::size_t>(w);
    }
}

void TFileNuovo::Scrivi(std::string_view dati) {
    if (FFd.get() < 0) posix::SollevaFile("Unable to write file", FPercorso, EBADF);
    FScritti += dati.size();
    if (FPieno + dati.size() <= DimensioneBuffer) {
        // Allocated on first need: many message files are written whole by
        // one call, and a file that gets nothing needs no buffer.
        if (!FBuffer) {
            if (dati.empty()) return;
            FBuffer.reset(new char[DimensioneBuffer]);
        }
        std::memcpy(FBuffer.get() + FPieno, dati.data(), dati.size());
        FPieno += dati.size();
        return;
    }
    Svuota();
    if (dati.size() >= DimensioneBuffer / 2) {
        // A large piece goes straight out of the caller's memory, without a copy.
        ScriviDiretto(dati.data(), dati.size());
        return;
    }
    if (!FBuffer) FBuffer.reset(new char[DimensioneBuffer]);
    std::memcpy(FBuffer.get(), dati.data(), dati.size());
    FPieno = dati.size();
}

void TFileNuovo::Svuota() {
    if (FPieno == 0) return;
    ScriviDiretto(FBuffer.get(), FPieno);
    FPieno = 0;
}

void TFileNuovo::Conferma() {
    if (FConfermato) return;
    if (FFd.get() < 0) posix::SollevaFile("Unable to write file", FPercorso, EBADF);
    Svuota();
    if (FOpzioni.FSincronizza && ::fsync(FFd.get()) != 0)
        posix::SollevaFile("Unable to write file", FPercorso, errno);
    if (FFd.chiudi() != 0) posix::SollevaFile("Unable to write file", FPercorso, errno);
    FConfermato = true;
    FBuffer.reset();
}

TSincronizzazioneDisco::TSincronizzazioneDisco(const std::string& cartella)
    : FCartella(cartella), FFd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (FFd.get() < 0) posix::SollevaFile("Unable to open folder", FCartella, errno);
}

void TSincronizzazioneDisco::Conferma() {
    // syncfs reports the write-back errors of the whole file system that
    // happened since this descriptor was opened.
    if (::syncfs(FFd.get()) != 0) posix::SollevaFile("Unable to write to the disk of", FCartella, errno);
}

}  // namespace corvalent
