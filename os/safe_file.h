// A file written in pieces that replaces its target only once it is whole.
#pragma once

#include "os/posix_util.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvalent {

// Owns the whole cycle of a large file that replaces, or may replace, another:
// it is written beside the target under the target's name + ".corvalent-tmp",
// and only Conferma puts it in the target's place (flushed to the disk, then
// renamed over the target, so the target is at every moment either the old
// file or the whole new one). An object destroyed without Conferma deletes
// its temporary file: a failed or cancelled write leaves nothing behind and
// the target untouched.
//
// A leftover of an interrupted write under the temporary name is removed
// first, never followed if it is a link. A replaced file's permission bits
// are kept; a new one gets the default permissions of a new file.
// Every failure raises EErroreFile with the file named and the system's cause;
// a failed rename raises ERinominaFallita (the target is then untouched).
class TFileSicuro {
public:
    // Creates the temporary file. Raises when the target is a folder or the
    // temporary file cannot be made.
    explicit TFileSicuro(std::string destinazione);
    ~TFileSicuro();
    TFileSicuro(const TFileSicuro&) = delete;
    TFileSicuro& operator=(const TFileSicuro&) = delete;

    // Appends the bytes. They are gathered in a large buffer and written in
    // pieces; a failed or short write raises.
    void Scrivi(std::string_view dati);

    // Writes what is left, flushes the file to the disk, closes it and renames
    // it over the target, then flushes the folder. After a failure the
    // temporary file is deleted (at the latest by the destructor).
    void Conferma();

    const std::string& Destinazione() const { return FDestinazione; }
    const std::string& Temporaneo() const { return FTemporaneo; }
    // Bytes passed to Scrivi so far.
    std::uint64_t Scritti() const { return FScritti; }

private:
    void Svuota();

    std::string FDestinazione;
    std::string FTemporaneo;
    std::unique_ptr<char[]> FBuffer;
    posix::Descrittore FFd;
    std::size_t FPieno = 0;
    std::uint64_t FScritti = 0;
    bool FConfermato = false;
};

}  // namespace corvalent
