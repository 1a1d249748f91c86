/*
 * Thin wrappers over POSIX calls for the file jobs: a folder listing without "." and "..", the
 * owner and creation mask a new entry gets, flushes of a folder or a whole file system, a liveness
 * check, writer labels of the form pid-number and their parsing, an exclusive folder lock, and a
 * rename that never replaces. The calls in detail are reached through function pointers that
 * another function can be assigned to.
 */
#include "os/posix_util.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/xattr.h>

namespace corvalent::posix {

TCartellaAperta::TCartellaAperta(int fd) : FDir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed here
    // rather than leaked.
    if (!FDir && fd >= 0) ::close(fd);
}

TCartellaAperta::~TCartellaAperta() {
    if (FDir) ::closedir(FDir);
}

const dirent* TCartellaAperta::Prossima() {
    for (;;) {
        // Cleared so that, after a null return, errno 0 means the listing ended and any other
        // value means reading it failed.
        errno = 0;
        const dirent* voce = detail::LeggiVoceCartella(FDir);
        if (!voce) return nullptr;
        const char* n = voce->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        return voce;
    }
}

TProprietario ProprietarioPer(const std::string& cartella) {
    struct stat st {};
    // An owner is given only when the effective user is root and the folder can be examined; an
    // empty path stands for the current folder.
    if (::geteuid() != 0 || ::stat(cartella.empty() ? "." : cartella.c_str(), &st) != 0) return {};
    return {st.st_uid, st.st_gid};
}

TProprietario ProprietarioDi(const struct stat& vecchio) {
    if (::geteuid() != 0) return {};
    return {vecchio.st_uid, vecchio.st_gid};
}

TProprietario ProprietarioDiCreazione(const struct stat& cartella) {
    // The owner the kernel gives a new entry: the effective user, and the folder's group when the
    // folder has the set-group-id bit, else the effective group.
    return {::geteuid(), (cartella.st_mode & S_ISGID) ? cartella.st_gid : ::getegid()};
}

std::optional<mode_t> MascheraCreazione() {
    // umask(2) cannot be read without setting it, which other threads would
    // see: the kernel shows it in /proc/self/status (since Linux 4.7).
    static const std::optional<mode_t> maschera = []() -> std::optional<mode_t> {
        std::FILE* f = std::fopen("/proc/self/status", "re");
        if (!f) return std::nullopt;
        std::optional<mode_t> trovata;
        char riga[256];
        while (std::fgets(riga, sizeof riga, f)) {
            unsigned valore = 0;
            // The whitespace in the format also skips the tab after the colon, and %o reads the
            // value as octal; only the permission bits are kept, and the result stays cached for
            // the life of the process, empty when the file or the line is missing.
            if (std::sscanf(riga, "Umask: %o", &valore) == 1) {
                trovata = static_cast<mode_t>(valore & 0777);
                break;
            }
        }
        std::fclose(f);
        return trovata;
    }();
    return maschera;
}

bool BitsDaMaschera(int cartella) {
    if (cartella < 0) return false;
    // A size back means the folder has a default ACL, which takes the place of the mask; only
    // ENODATA (none set) or ENOTSUP (no ACL support) confirm the mask applies, and any other error
    // gives false.
    if (::fgetxattr(cartella, "system.posix_acl_default", nullptr, 0) >= 0) return false;
    return errno == ENODATA || errno == ENOTSUP;
}

void Assegna(int fd, const TProprietario& proprietario, const std::string& percorso) {
    if (!proprietario.Attivo()) return;
    if (::fchown(fd, proprietario.FUid, proprietario.FGid) != 0)
        SollevaFile(ofProprietario, percorso, errno);
}

int SincronizzaCartella(const std::string& cartella) {
    Descrittore fd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened also gives 0; only a failed flush gives its errno.
    if (fd.get() < 0 || detail::SincronizzaFile(fd.get()) == 0) return 0;
    return errno;
}

TSincronizzazioneDisco::TSincronizzazioneDisco(const std::string& cartella, const std::string& nome)
    : FCartella(cartella),
      FNome(nome.empty() ? cartella : nome),
      FFd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // FNome, the path named in the error, falls back to the folder when no name is given.
    if (FFd.get() < 0) SollevaFile(ofApriCartella, FNome, errno);
}

void TSincronizzazioneDisco::Conferma() {
    // syncfs reports the write-back errors of the whole file system that
    // happened since this descriptor was opened.
    if (detail::SincronizzaDisco(FFd.get()) != 0) SollevaFile(ofDisco, FNome, errno);
}

// The descriptor is opened right before the flush, so only write-back errors recorded from that
// moment count.
void SincronizzaFileSystem(const std::string& cartella) { TSincronizzazioneDisco(cartella).Conferma(); }

bool ProcessoVivo(pid_t pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks the process: EPERM means it exists but belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

namespace {

// The process id, read once: a forked child reads its own afresh.
std::atomic<pid_t> PidLetto{0};
std::atomic<std::uint64_t> ContatoreEtichette{0};

// The child handler clears the cache in a forked child, so the next call there reads the child's
// own pid.
pid_t PidCorrente() {
    static const bool registrato = [] {
        ::pthread_atfork(nullptr, nullptr, [] { PidLetto = 0; });
        return true;
    }();
    (void)registrato;
    pid_t pid = PidLetto.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        PidLetto.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace

std::string EtichettaScrittore() {
    // Labels such as "4321-1" stay distinct after a fork even though the counter is inherited,
    // because the pid part changes.
    const std::uint64_t numero = ContatoreEtichette.fetch_add(1, std::memory_order_relaxed) + 1;
    char testo[48];
    const int n = std::snprintf(testo, sizeof testo, "%ld-%llu", static_cast<long>(PidCorrente()),
                                static_cast<unsigned long long>(numero));
    return std::string(testo, static_cast<std::size_t>(n));
}

std::optional<pid_t> ProcessoDiEtichetta(std::string_view testo) {
    auto Cifre = [&](std::size_t fine) {  // where the digits ending at fine begin
        std::size_t inizio = fine;
        while (inizio > 0 && testo[inizio - 1] >= '0' && testo[inizio - 1] <= '9') --inizio;
        return inizio;
    };
    const std::size_t numero = Cifre(testo.size());
    // The label must end in digits preceded by "-"; for "x-4321-17", numero points at "17" and the
    // digits before the "-", 4321, are the pid.
    if (numero == testo.size() || numero == 0 || testo[numero - 1] != '-') return std::nullopt;
    const std::size_t inizio = Cifre(numero - 1);
    const std::size_t cifre = numero - 1 - inizio;
    // At most 9 digits, so the value fits in a long without overflow.
    if (cifre == 0 || cifre > 9) return std::nullopt;
    long pid = 0;
    for (std::size_t i = inizio; i < numero - 1; ++i) pid = pid * 10 + (testo[i] - '0');
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

TBloccoCartella::TBloccoCartella(const std::string& cartella)
    : FFd(::open(cartella.empty() ? "." : cartella.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (FFd.get() < 0) SollevaFile(ofApriCartella, cartella, errno);
    // Waits until no other holder keeps an exclusive lock on the folder; the lock lasts while FFd
    // stays open.
    while (::flock(FFd.get(), LOCK_EX) != 0) {
        // Interrupted: wait again. Any other answer is a file system that
        // cannot lock: the jobs then run as they would without the lock.
        if (errno != EINTR) break;
    }
}

int RinominaFileSeLibero(const char* da, const char* a) {
    if (detail::RinominaSenzaSostituire(da, a) == 0) return 0;
    // Only an unsupported call falls back; any other failure, EEXIST included, is returned as -1
    // with errno set.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // link(2) never replaces anything; the old name goes once the new one
    // holds the file.
    if (::link(da, a) != 0) return -1;
    ::unlink(da);
    return 0;
}

namespace detail {
int (*RinominaFile)(const char*, const char*) = ::rename;
int (*ChiudiFile)(int fd) = ::close;
int (*ImpostaTempi)(int fd, const struct timespec tempi[2]) = ::futimens;
int (*CreaCartella)(const char* percorso, mode_t permessi) = ::mkdir;
int (*SincronizzaFile)(int fd) = ::fsync;
int (*SincronizzaDisco)(int fd) = ::syncfs;
decltype(&::copy_file_range) CopiaIntervallo = ::copy_file_range;
// Wrapped so that both paths are relative to the current folder and the no-replace flag is fixed.
int (*RinominaSenzaSostituire)(const char*, const char*) = [](const char* da, const char* a) {
    return ::renameat2(AT_FDCWD, da, AT_FDCWD, a, RENAME_NOREPLACE);
};
int (*RimuoviVoce)(int, const char*, int) = ::unlinkat;
struct dirent* (*LeggiVoceCartella)(DIR*) = ::readdir;
// openat is variadic; the lambda gives it the fixed three-argument type of the pointer.
int (*ApriCartellaIn)(int, const char*, int) = [](int cartella, const char* nome, int opzioni) {
    return ::openat(cartella, nome, opzioni);
};
int (*TogliMarca)(int, const char*, int) = ::unlinkat;
}  // namespace detail

}  // namespace corvalent::posix
