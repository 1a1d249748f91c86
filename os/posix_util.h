// Small POSIX pieces shared by the code that reads and writes files: owners
// of descriptors and open folders, the owner that created files get, the
// flushes to the disk, and the system calls that tests replace.
#pragma once

#include "os/errors.h"

#include <dirent.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace corvalent::posix {

// Owns a file descriptor; closes it unless closed before.
class Descrittore {
public:
    explicit Descrittore(int fd = -1) : fd_(fd) {}
    ~Descrittore() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descrittore(const Descrittore&) = delete;
    Descrittore& operator=(const Descrittore&) = delete;
    Descrittore(Descrittore&& altro) noexcept : fd_(altro.rilascia()) {}
    Descrittore& operator=(Descrittore&& altro) noexcept {
        if (this != &altro) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = altro.rilascia();
        }
        return *this;
    }
    int get() const { return fd_; }
    // Closes now and gives close's result.
    int chiudi() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }
    // Gives the descriptor up without closing it.
    int rilascia() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Owns an open folder listing (a DIR*); closes it unless taken back.
class TCartellaAperta {
public:
    // Takes over the descriptor of an open folder (also when fdopendir
    // fails: it is closed then). Aperta() tells whether it worked.
    explicit TCartellaAperta(int fd);
    ~TCartellaAperta();
    TCartellaAperta(const TCartellaAperta&) = delete;
    TCartellaAperta& operator=(const TCartellaAperta&) = delete;
    bool Aperta() const { return FDir != nullptr; }
    // The folder's descriptor, for the calls relative to it (openat, fstatat).
    int Fd() const { return ::dirfd(FDir); }
    // The next entry other than "." and ".."; nullptr at the end (errno
    // then tells an error from the end: 0 at the end).
    const dirent* Prossima();

private:
    DIR* FDir;
};

// The owner and group that what this process creates should get. A program
// run as root (through sudo, say) must not leave a user's profile with files
// the user's mail program cannot read or replace: then what it creates
// inside a folder takes that folder's owner and group, and a file that
// replaces another takes the old file's. Otherwise it is inactive: what the
// process creates is its own, as usual.
struct TProprietario {
    uid_t FUid = static_cast<uid_t>(-1);
    gid_t FGid = static_cast<gid_t>(-1);
    bool Attivo() const { return FUid != static_cast<uid_t>(-1); }
};

// The owner for what this process creates in the folder (links followed):
// the folder's own when the process runs as root; inactive otherwise or when
// the folder cannot be examined.
TProprietario ProprietarioPer(const std::string& cartella);

// The owner of a file that replaces the one described by vecchio: the old
// file's when the process runs as root; inactive otherwise.
TProprietario ProprietarioDi(const struct stat& vecchio);

// The owner and group that the system gives a file this process creates in
// the folder that cartella describes: the process's effective user, and the
// folder's group when the folder has the set-group-ID bit, else the
// process's effective group.
TProprietario ProprietarioDiCreazione(const struct stat& cartella);

// The process's umask, which takes bits away from every file it creates;
// read once, from the system's status of the process (this program never
// changes it). nullopt when the system does not tell.
std::optional<mode_t> MascheraCreazione();

// True when the umask alone decides the bits of a file created in this open
// folder: the folder has no default ACL (which takes the umask's place), or
// its file system has no ACLs. False also when that cannot be told.
bool BitsDaMaschera(int cartella);

// Gives the open file or folder the owner and group (nothing when inactive).
// Raises EErroreFile naming the path when that fails.
void Assegna(int fd, const TProprietario& proprietario, const std::string& percorso);

// Flushes a folder's entries to the disk (after a rename into it). "" is the
// current folder. Returns 0, or the error (errno) the flush reported; a
// folder that cannot be opened is not flushed, and gives 0 too.
int SincronizzaCartella(const std::string& cartella);

// Checks, at the end of a job that wrote many files without flushing each,
// that everything written to one file system reached the disk: one flush of
// the whole file system (syncfs(2)) in place of a flush per file and folder,
// before what was written is made known (registered, renamed into place).
// Made before the first file is written, Conferma also reports the
// write-back errors that the system met on that file system since then.
class TSincronizzazioneDisco {
public:
    // Opens the folder; raises EErroreFile when it cannot be opened. nome,
    // when given, is the path the errors name in the folder's place (a
    // folder that takes another name once done).
    explicit TSincronizzazioneDisco(const std::string& cartella, const std::string& nome = {});
    // Flushes; raises EErroreFile when the system reports an error.
    void Conferma();

private:
    std::string FCartella;
    std::string FNome;
    Descrittore FFd;
};

// TSincronizzazioneDisco made and confirmed at once.
void SincronizzaFileSystem(const std::string& cartella);

// True while a process of that id runs on this system (one this process may
// not signal counts too): what a leftover named after the process that made
// it is tested with before it is removed.
bool ProcessoVivo(pid_t pid);

// A mark unique to one writer: "<process id>-<number>", the number growing
// at each call in this process. A name that carries it is no other writer's,
// in this process or in any other running one, and its process id tells a
// later run whether its writer may still be at work (ProcessoVivo). Costs
// no system call: the process id is read once per process.
std::string EtichettaScrittore();

// The process id of a mark of EtichettaScrittore that ends the text
// ("...<pid>-<number>"), when the text ends so.
std::optional<pid_t> ProcessoDiEtichetta(std::string_view testo);

// Holds an exclusive advisory lock (flock(2)) on a folder while it lives, so
// that the jobs that change what a folder holds in common (a profile root's
// profiles.ini and installs.ini, its free folder names) run one after the
// other, in this process or in others: each takes the lock on a descriptor of
// its own. Waits until the lock is free. Raises EErroreFile when the folder
// cannot be opened; where its file system takes no such lock (some network
// file systems), the holder goes on without it.
class TBloccoCartella {
public:
    explicit TBloccoCartella(const std::string& cartella);

private:
    Descrittore FFd;
};

// Renames the file da to a only when nothing has the name a (a dangling
// link neither): otherwise fails with EEXIST and changes nothing. By
// renameat2(2) with RENAME_NOREPLACE (detail::RinominaSenzaSostituire);
// where the file system cannot rename so, the file is linked under the new
// name and then unlinked under the old one. Returns 0, or -1 with errno.
int RinominaFileSeLibero(const char* da, const char* a);

namespace detail {
// The system calls that put written files in place, as every caller makes
// them, the block copy's and those that open and list folders; tests swap
// them to make a flush, a rename, the copy in the kernel or a folder fail,
// or to see their order. rename(2) of the replacements and of the repair's moves:
extern int (*RinominaFile)(const char* da, const char* a);
// close(2) of a file written through TFileSicuro:
extern int (*ChiudiFile)(int fd);
// futimens(2) that gives a copy its source's times:
extern int (*ImpostaTempi)(int fd, const struct timespec tempi[2]);
// mkdir(2) of the folder of a new profile:
extern int (*CreaCartella)(const char* percorso, mode_t permessi);
// fsync(2) of a file or a folder:
extern int (*SincronizzaFile)(int fd);
// syncfs(2):
extern int (*SincronizzaDisco)(int fd);
// copy_file_range(2) of the block copy (a file system may refuse it):
extern decltype(&::copy_file_range) CopiaIntervallo;
// renameat2(2) with RENAME_NOREPLACE, which puts a finished folder in place
// (a file system may refuse the flag: EINVAL):
extern int (*RinominaSenzaSostituire)(const char* da, const char* a);
// unlinkat(2) of the removal of a job's partial output (RimuoviCartella):
extern int (*RimuoviVoce)(int cartella, const char* nome, int opzioni);
// readdir(3) of every folder listing (TCartellaAperta::Prossima):
extern struct dirent* (*LeggiVoceCartella)(DIR* cartella);
// openat(2) of every folder the folder walk opens (os/folder_walk.h), the
// folder it is given from the current folder (AT_FDCWD), the others from
// the folder above them:
extern int (*ApriCartellaIn)(int cartella, const char* nome, int opzioni);
// unlinkat(2) of the marker that a job removes from the folder it filled,
// once the folder is registered:
extern int (*TogliMarca)(int cartella, const char* nome, int opzioni);
}  // namespace detail

}  // namespace corvalent::posix
