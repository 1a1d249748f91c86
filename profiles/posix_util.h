// Small POSIX helpers shared by the code that reads and writes files.
#pragma once

#include <string>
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

// Raises EErroreFile: what + " \"" + path + "\": " + the text of the code.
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
