// Small POSIX helpers shared by the code that reads and writes files.
#pragma once

#include <string>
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
    int get() const { return fd_; }
    // Closes now and gives close's result.
    int chiudi() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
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

// Gives the open file or folder the owner and group (nothing when inactive).
// Raises EErroreFile naming the path when that fails.
void Assegna(int fd, const TProprietario& proprietario, const std::string& percorso);

// Raises EErroreFile: what + " \"" + path + "\": " + the text of the code,
// carrying the code.
[[noreturn]] void SollevaFile(const std::string& cosa, const std::string& percorso, int codice);

// Flushes a folder's entries to the disk (after a rename into it); best effort.
void SincronizzaCartella(const std::string& cartella);

// Flushes everything written to the file system that holds the folder
// (syncfs(2)): one call in place of a flush per file and per folder, before
// a copy is made known (registered, renamed into place). Raises EErroreFile
// when the folder cannot be opened or the flush reports an error.
void SincronizzaFileSystem(const std::string& cartella);

namespace detail {
// The syncfs(2) that SincronizzaFileSystem uses; tests swap it.
extern int (*SincronizzaDisco)(int fd);
}  // namespace detail

}  // namespace corvalent::posix
