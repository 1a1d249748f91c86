// New files written in pieces under their final names, and the output object
// that format code writes into.
#pragma once

#include "os/posix_util.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvalent {

// Where bytes go, in order: a file being written, a string in a test, a
// writer that fails on purpose. Scrivi may raise; the job that writes then
// stops and the exception passes on. An empty function takes nothing: only
// callers that know the output is wanted call it.
struct TUscitaByte {
    std::function<void(std::string_view dati)> Scrivi;
};

struct TOpzioniFileNuovo {
    // An existing file or link of that name is removed first (a folder never
    // is), so that the name gets a new, empty file; without this option an
    // existing entry of that name, even a dangling link, is a failure.
    bool FSostituisci = false;
    // Conferma flushes the file to the disk (fsync) before closing it. A job
    // that writes many files may leave it off and check the whole disk once
    // at its end with TSincronizzazioneDisco instead.
    bool FSincronizza = true;
};

// Owns one new file from its creation to its confirmed end. The file is
// created exclusively under its final name (never through a link), with the
// default permissions of a new file; the bytes are gathered in a large
// buffer and written in pieces. Every write, the flush and the close are
// checked: a failure raises EErroreFile with the file named and the system's
// cause. An object destroyed without a successful Conferma deletes its file,
// so a failed or cancelled job never leaves a short file that looks whole.
class TFileNuovo {
public:
    // Creates the file. Raises when it cannot be created (an entry of that
    // name exists, see FSostituisci; a missing folder; no room).
    explicit TFileNuovo(std::string percorso, TOpzioniFileNuovo opzioni = {});
    ~TFileNuovo();
    TFileNuovo(const TFileNuovo&) = delete;
    TFileNuovo& operator=(const TFileNuovo&) = delete;

    // Appends the bytes; a failed or short write raises.
    void Scrivi(std::string_view dati);

    // Writes what is left, flushes the file to the disk when asked and closes
    // it. Raises on any failure; the file is then deleted (at the latest by
    // the destructor). A second call does nothing.
    void Conferma();

    // An output object that appends to this file; valid while the file lives.
    TUscitaByte Uscita() {
        return {[this](std::string_view d) { Scrivi(d); }};
    }

    const std::string& Percorso() const { return FPercorso; }
    // Bytes passed to Scrivi so far.
    std::uint64_t Scritti() const { return FScritti; }

private:
    void Svuota();
    void ScriviDiretto(const char* dati, std::size_t quanti);

    std::string FPercorso;
    TOpzioniFileNuovo FOpzioni;
    posix::Descrittore FFd;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FPieno = 0;
    std::uint64_t FScritti = 0;
    bool FConfermato = false;
};

// Checks, at the end of a job that wrote many files without flushing each,
// that everything written to one file system reached the disk. Made before
// the first file is written; Conferma then flushes that file system (syncfs)
// and raises EErroreFile when the system reports a write-back error on it
// since this object was made.
class TSincronizzazioneDisco {
public:
    // Opens the folder; raises when it cannot be opened.
    explicit TSincronizzazioneDisco(const std::string& cartella);
    void Conferma();

private:
    std::string FCartella;
    posix::Descrittore FFd;
};

}  // namespace corvalent
