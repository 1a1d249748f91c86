#include "os/block_copy.h"

#include "os/file_io.h"
#include "os/posix_util.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

using posix::SollevaFile;

// The buffer of a copy made by read and write, one per thread, made on first
// need and kept. Pieces of this size stay in the processor's cache between
// the read and the write; a whole 4 MiB block did not, and cost a tenth
// against cp.
char* PezzoDiCopia() {
    thread_local std::unique_ptr<char[]> pezzo;
    if (!pezzo) pezzo.reset(new char[PezzoCopia]);
    return pezzo.get();
}

// The copy of one file's bytes, at the current offsets of both descriptors:
// in the kernel (copy_file_range, which on btrfs or XFS may share the blocks
// instead of copying them) while the file systems take it, by read and write
// otherwise.
class TTrasferimento {
public:
    TTrasferimento(int src, const std::string& sorgente, TFileSicuro& file)
        : FSrc(src), FSorgente(sorgente), FFile(file), FOut(file.DescrittoreDiretto()) {}

    // Copies up to quanti bytes (at least 1); gives how many, 0 only at the
    // end of the source. A read error raises: it never passes for the end.
    // gia: the bytes copied so far; noto: the source's size at the last look.
    std::size_t Copia(std::size_t quanti, std::uint64_t gia, std::uint64_t noto) {
        while (FNelKernel) {
            const ssize_t n = posix::detail::CopiaIntervallo(FSrc, nullptr, FOut, nullptr, quanti, 0);
            if (n > 0) {
                FFile.Aggiunti(static_cast<std::uint64_t>(n));
                return static_cast<std::size_t>(n);
            }
            if (n < 0 && errno == EINTR) continue;
            // Nothing copied where the source has bytes left: the end, or a
            // file system that gives nothing rather than refusing. Any error
            // (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP for a pair the kernel cannot
            // copy; a read or write error too) sends the rest of the file the
            // ordinary way, which copies it or reports the error naming the
            // file it belongs to. Nothing was copied by the failed call.
            if (n == 0 && gia >= noto) return 0;
            FNelKernel = false;
        }
        char* pezzo = PezzoDiCopia();
        for (;;) {
            const ssize_t n = ::read(FSrc, pezzo, std::min(quanti, PezzoCopia));
            if (n < 0) {
                if (errno == EINTR) continue;
                SollevaFile(ofLeggi, FSorgente, errno);
            }
            if (n > 0) FFile.ScriviSubito(std::string_view(pezzo, static_cast<std::size_t>(n)));
            return static_cast<std::size_t>(n);
        }
    }

private:
    int FSrc;
    const std::string& FSorgente;
    TFileSicuro& FFile;
    int FOut;
    bool FNelKernel = true;
};

}  // namespace

bool CopiaInFile(const std::string& sorgente, TFileSicuro& file, const std::function<bool(std::size_t)>& dopoBlocco) {
    return CopiaInFile(AT_FDCWD, sorgente, sorgente, file, dopoBlocco);
}

bool CopiaInFile(int cartella, const std::string& nome, const std::string& sorgente, TFileSicuro& file,
                 const std::function<bool(std::size_t)>& dopoBlocco) {
    struct stat st {};
    const posix::Descrittore src = ApriDaLeggereIn(cartella, nome, sorgente, st);
    // Read-ahead pays only past a piece or two.
    if (st.st_size > static_cast<off_t>(PezzoCopia)) ::posix_fadvise(src.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    TTrasferimento trasferimento(src.get(), sorgente, file);
    std::uint64_t copiati = 0;
    std::uint64_t noto = static_cast<std::uint64_t>(st.st_size);  // the source's size at the last look
    bool statoDopo = false;  // st describes the source after the last read
    bool completa = true;
    for (bool fine = false; !fine;) {
        // One progress step: BloccoCopia bytes, or what is left.
        std::size_t passo = 0;
        while (passo < BloccoCopia) {
            const std::size_t n = trasferimento.Copia(BloccoCopia - passo, copiati + passo, noto);
            if (n == 0) {
                fine = true;
                break;
            }
            passo += n;
            if (copiati + passo < noto || passo == BloccoCopia) continue;
            // As many bytes as the source had, in a short step: the end,
            // unless it grew. Looking again at once (the file's times are
            // wanted anyway) spares a read that would find nothing; a file
            // that grew meanwhile is copied to its new end.
            if (::fstat(src.get(), &st) != 0) SollevaFile(ofLeggi, sorgente, errno);
            noto = static_cast<std::uint64_t>(st.st_size);
            if (copiati + passo >= noto) {
                statoDopo = fine = true;
                break;
            }
        }
        copiati += passo;
        if (passo > 0 && dopoBlocco && !dopoBlocco(passo)) {
            completa = false;
            break;
        }
    }

    // The source's times as they are now, after the last read.
    if (!statoDopo && ::fstat(src.get(), &st) != 0) SollevaFile(ofLeggi, sorgente, errno);
    // A file system without permission bits keeps the file's own.
    file.Permessi(st.st_mode & 0777);
    const struct timespec tempi[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (posix::detail::ImpostaTempi(file.Fd(), tempi) != 0)
        SollevaFile(ofDataModifica, file.Destinazione(), errno);
    return completa;
}

void CopiaFileNuovo(const std::string& origine, const std::string& destinazione) {
    TFileSicuro file(destinazione, {.FModo = mfNuovo, .FPrivato = true});
    CopiaInFile(origine, file);
    file.Conferma();
}

}  // namespace corvalent
