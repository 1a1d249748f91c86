#include "os/safe_file.h"

#include "os/file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

// The buffer gathers the many small pieces a format writer hands over (a
// separator line, a header block, a compressed block) into few system
// calls. Bytes copied into it are still in the processor's cache when it is
// written out; with 1 MiB they no longer were, and a mailbox copy took a
// tenth longer.
constexpr std::size_t DimensioneBuffer = 262144;
// One write() of a whole megabyte can be much slower on ext4 than the same
// bytes written in smaller pieces (the kernel throttles large dirtying writes
// harder), as cp's own 128 KiB writes show: the bytes go out in pieces of
// this size.
constexpr std::size_t PezzoScrittura = 131072;

// Removes a regular file or a link that holds the name (mfNuovo with
// FSostituisci). A folder or anything else is left for the creation to fail on.
void TogliVecchio(const std::string& percorso) {
    struct stat st {};
    if (::lstat(percorso.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) posix::SollevaFile(ofCrea, percorso, EISDIR);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    if (::unlink(percorso.c_str()) != 0 && errno != ENOENT) posix::SollevaFile(ofCancella, percorso, errno);
}

// Creates the file and gives it its owner and, for a replacement, the old
// file's bits; returns its descriptor and sets permessiNoti to the bits it
// has, when known (-1 otherwise). A temporary name that something holds
// already is left to it (it may be another writer's file) and another name
// is taken in its place. Leaves nothing behind on failure.
int Crea(const std::string& destinazione, std::string& temporaneo, const TOpzioniFile& opzioni, int& permessiNoti) {
    struct stat vecchio {};
    bool esiste = false;
    if (opzioni.FModo == mfAccanto && opzioni.FEsaminaDestinazione) {
        esiste = ::stat(destinazione.c_str(), &vecchio) == 0;
        if (esiste && S_ISDIR(vecchio.st_mode)) posix::SollevaFile(ofScrivi, destinazione, EISDIR);
    }
    // Exclusive and without following a link: whatever holds the name (a
    // link, a FIFO) makes the creation fail rather than lead the bytes elsewhere.
    const int modi = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t permessi = opzioni.FPrivato ? 0600 : static_cast<mode_t>(opzioni.FPermessiNuovo & 07777);
    const int cartella = opzioni.FCartella >= 0 ? opzioni.FCartella : AT_FDCWD;
    auto Nome = [&] {
        const char* nome = temporaneo.c_str();
        if (opzioni.FCartella >= 0)
            if (const char* barra = std::strrchr(nome, '/')) nome = barra + 1;
        return nome;
    };
    posix::Descrittore fd(::openat(cartella, Nome(), modi, permessi));
    if (fd.get() < 0 && errno == EEXIST) {
        if (opzioni.FModo != mfNuovo) {
            // Looked for only when the name is taken: most files are new.
            for (int n = 1; fd.get() < 0 && errno == EEXIST && n < MassimoNomiTemporanei; ++n) {
                temporaneo = NomeTemporaneo(destinazione);
                fd = posix::Descrittore(::openat(cartella, Nome(), modi, permessi));
            }
        } else if (opzioni.FSostituisci) {
            TogliVecchio(temporaneo);
            fd = posix::Descrittore(::openat(cartella, Nome(), modi, permessi));
        }
    }
    if (fd.get() < 0) posix::SollevaFile(ofCrea, destinazione, errno);
    const std::optional<mode_t> maschera = posix::MascheraCreazione();
    permessiNoti = maschera && opzioni.FBitsDaMaschera ? static_cast<int>(permessi & ~*maschera) : -1;
    try {
        // The owner first: a change of owner may clear the set-id bits.
        const posix::TProprietario proprietario =
            opzioni.FProprietario ? *opzioni.FProprietario
            : esiste              ? posix::ProprietarioDi(vecchio)
                                  : posix::ProprietarioPer(CartellaDi(destinazione));
        const bool giaSuo = opzioni.FProprietarioCreato && opzioni.FProprietarioCreato->FUid == proprietario.FUid &&
                            opzioni.FProprietarioCreato->FGid == proprietario.FGid;
        if (!giaSuo) posix::Assegna(fd.get(), proprietario, destinazione);
        if (esiste && !opzioni.FPrivato) {
            if (::fchmod(fd.get(), vecchio.st_mode & 07777) != 0) posix::SollevaFile(ofPermessi, destinazione, errno);
            permessiNoti = static_cast<int>(vecchio.st_mode & 07777);
        }
    } catch (...) {
        ::unlink(temporaneo.c_str());
        throw;
    }
    return fd.rilascia();
}

// The target's path followed by the ending (".", a writer's mark,
// ".corvalent-tmp"), its name cut where the whole would not fit in a file
// name, as NomeTemporaneo's contract says.
std::string NomeConCoda(std::string_view destinazione, std::string_view coda) {
    const auto barra = destinazione.rfind('/');
    const std::size_t inizio = barra == std::string::npos ? 0 : barra + 1;
    const std::size_t lunghezza = destinazione.size() - inizio;
    // A name that cannot exist keeps the plain form: its creation fails
    // naming it.
    if (lunghezza + coda.size() <= NAME_MAX || lunghezza > NAME_MAX)
        return std::string(destinazione) + std::string(coda);
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (std::size_t i = inizio; i < destinazione.size(); ++i) {
        hash ^= static_cast<unsigned char>(destinazione[i]);
        hash *= 1099511628211ull;
    }
    char segno[18];
    std::snprintf(segno, sizeof segno, "-%016llx", static_cast<unsigned long long>(hash));
    std::size_t tieni = NAME_MAX - coda.size() - (sizeof segno - 1);
    while (tieni > 0 && (static_cast<unsigned char>(destinazione[inizio + tieni]) & 0xC0) == 0x80) --tieni;
    return std::string(destinazione.substr(0, inizio + tieni)) + segno + std::string(coda);
}

// True for a writer's mark as EtichettaScrittore makes it: digits, "-",
// digits, nothing else.
bool EtichettaValida(std::string_view testo) {
    const auto trattino = testo.find('-');
    auto Cifre = [](std::string_view t) {
        return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return trattino != std::string_view::npos && Cifre(testo.substr(0, trattino)) &&
           Cifre(testo.substr(trattino + 1));
}

}  // namespace

std::string NomeTemporaneo(const std::string& destinazione) {
    return NomeConCoda(destinazione, "." + posix::EtichettaScrittore() + std::string(SuffissoTemporaneo));
}

bool NomeFileTemporaneo(std::string_view nome) {
    return nome.size() > SuffissoTemporaneo.size() && nome.ends_with(SuffissoTemporaneo) &&
           nome.find('/') == std::string_view::npos;
}

bool TemporaneoAbbandonato(std::string_view nome) {
    if (!NomeFileTemporaneo(nome)) return false;
    const auto pid = posix::ProcessoDiEtichetta(nome.substr(0, nome.size() - SuffissoTemporaneo.size()));
    return !pid || !posix::ProcessoVivo(*pid);
}

std::optional<std::string_view> DestinazioneDelTemporaneo(std::string_view nome) {
    if (!NomeFileTemporaneo(nome)) return std::nullopt;
    const std::string_view resto = nome.substr(0, nome.size() - SuffissoTemporaneo.size());
    const auto punto = resto.rfind('.');
    if (punto != std::string_view::npos && punto > 0 && EtichettaValida(resto.substr(punto + 1)))
        return resto.substr(0, punto);
    return resto;
}

bool TemporaneoDi(std::string_view nome, std::string_view destinazione) {
    const auto bersaglio = DestinazioneDelTemporaneo(nome);
    if (!bersaglio) return false;
    if (*bersaglio == destinazione) return true;
    // A name too long to take the whole ending was cut before its hash:
    // made again with this name's mark, it must give this name.
    const std::string_view coda = nome.substr(bersaglio->size());
    return coda.size() > SuffissoTemporaneo.size() && !destinazione.empty() &&
           destinazione.find('/') == std::string_view::npos && NomeConCoda(destinazione, coda) == nome;
}

void RimuoviTemporaneiAbbandonati(const std::string& cartella, const std::function<bool(std::string_view)>& scelto,
                                  const std::function<void()>& vivo) {
    const std::string dove = cartella.empty() ? "." : cartella;
    const std::string prima = ConBarraFinale(cartella);
    for (const std::string& nome : ElencaVoci(dove)) {
        if (!NomeFileTemporaneo(nome) || (scelto && !scelto(nome)) || !TemporaneoAbbandonato(nome)) continue;
        const std::string percorso = prima + nome;
        struct stat st {};
        if (::lstat(percorso.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        RimuoviFile(percorso, vivo);
    }
}

TFileSicuro::TFileSicuro(std::string destinazione, TOpzioniFile opzioni)
    : FDestinazione(std::move(destinazione)),
      FTemporaneo(opzioni.FModo == mfNuovo ? FDestinazione : NomeTemporaneo(FDestinazione)),
      FOpzioni(std::move(opzioni)),
      FFd(Crea(FDestinazione, FTemporaneo, FOpzioni, FPermessi)) {}

void TFileSicuro::Permessi(mode_t bits) {
    if (FPermessi >= 0 && static_cast<mode_t>(FPermessi) == bits) return;
    FPermessi = ::fchmod(FFd.get(), bits) == 0 ? static_cast<int>(bits) : -1;
}

TFileSicuro::~TFileSicuro() { Scarta(); }

void TFileSicuro::Scarta(const std::function<void()>& vivo) {
    if (FStato == stPosato || FStato == stScartato) return;
    if (FFd.get() >= 0) FFd.chiudi();
    if (vivo)
        RimuoviFile(FTemporaneo, vivo);
    else
        ::unlink(FTemporaneo.c_str());
    FStato = stScartato;
    FBuffer.reset();
}

void TFileSicuro::Verifica(TStato atteso) const {
    if (FStato != atteso) posix::SollevaFile(ofScrivi, FDestinazione, EBADF);
}

void TFileSicuro::ScriviDiretto(const char* p, std::size_t resto) {
    while (resto > 0) {
        const ssize_t w = ::write(FFd.get(), p, std::min(resto, PezzoScrittura));
        if (w < 0) {
            if (errno == EINTR) continue;
            posix::SollevaFile(ofScrivi, FDestinazione, errno);
        }
        if (w == 0) posix::SollevaFile(ofScrivi, FDestinazione, ENOSPC);
        p += w;
        resto -= static_cast<std::size_t>(w);
    }
}

void TFileSicuro::Scrivi(std::string_view dati) {
    Verifica(stAperto);
    FScritti += dati.size();
    if (FPieno + dati.size() <= DimensioneBuffer) {
        // Allocated on first need: many files are written whole by one call,
        // and a file that gets nothing needs no buffer.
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

void TFileSicuro::ScriviSubito(std::string_view dati) {
    Verifica(stAperto);
    FScritti += dati.size();
    Svuota();
    ScriviDiretto(dati.data(), dati.size());
}

int TFileSicuro::DescrittoreDiretto() {
    Verifica(stAperto);
    Svuota();
    return FFd.get();
}

void TFileSicuro::Svuota() {
    if (FPieno == 0) return;
    ScriviDiretto(FBuffer.get(), FPieno);
    FPieno = 0;
}

void TFileSicuro::Completa() {
    if (FStato == stCompleto || FStato == stPosato) return;
    Verifica(stAperto);
    Svuota();
    FBuffer.reset();
    if (FOpzioni.FSincronizza && posix::detail::SincronizzaFile(FFd.get()) != 0)
        posix::SollevaFile(ofScrivi, FDestinazione, errno);
    // A file system may report a failed write only here (NFS does).
    if (posix::detail::ChiudiFile(FFd.rilascia()) != 0) posix::SollevaFile(ofScrivi, FDestinazione, errno);
    FStato = FOpzioni.FModo == mfNuovo ? stPosato : stCompleto;
}

void TFileSicuro::Posa() {
    if (FStato == stPosato) return;
    Verifica(stCompleto);
    if (FOpzioni.FModo == mfAccantoNuovo) {
        if (posix::RinominaFileSeLibero(FTemporaneo.c_str(), FDestinazione.c_str()) != 0) {
            const int codice = errno;
            throw ERinominaFallita(ofCrea, FDestinazione, codice);
        }
    } else if (posix::detail::RinominaFile(FTemporaneo.c_str(), FDestinazione.c_str()) != 0) {
        const int codice = errno;
        throw ERinominaFallita(ofRinomina, FDestinazione, codice);
    }
    FStato = stPosato;
    // Make the rename itself durable. The new file is in place either way,
    // but a disk that could not store the folder may give the old one back
    // after a crash: the write fails, as a failed flush of the file does, and
    // no job reports done what a crash may undo. A file system that cannot
    // flush a folder at all (EINVAL, EROFS) has nothing to report.
    if (!FOpzioni.FSincronizza) return;
    const int codice = posix::SincronizzaCartella(CartellaDi(FDestinazione));
    if (codice != 0 && codice != EINVAL && codice != EROFS) posix::SollevaFile(ofScrivi, FDestinazione, codice);
}

void TFileSicuro::Conferma() {
    Completa();
    Posa();
}

}  // namespace corvalent
