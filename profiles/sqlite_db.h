// SQLite, loaded at run time, and the private copies through which the
// program reads the mail program's databases (saved logins, address books).
//
// The mail program keeps its databases open, and may lock them, while it
// runs; the program never opens one in place. It copies the database, with
// its "-wal" file, into a folder of its own in the user's temporary folder,
// opens the copy (read and write, so that SQLite can take in what the -wal
// file holds), reads it with a query written in the program, and removes
// the folder. Without the library nothing is read and the caller says so.
#pragma once

#include "os/posix_util.h"

#include <optional>
#include <string>
#include <vector>

namespace corvalent {

// True when the SQLite library is loaded, loading it on the first call that
// finds it missing: "libsqlite3.so.0", then "libsqlite3.so". Once loaded it
// stays loaded; after a failure the next call tries again.
bool SQLiteDisponibile();

// A private copy of a database file: a new folder made with mkdtemp in the
// user's temporary folder ("corvalent-<process id>-XXXXXX", readable by the
// user alone) holding a copy of the database under its own file name and,
// when "<database>-wal" is beside it, a copy of that as well. No other file
// is copied. The folder goes, with everything in it, when the object goes.
// No copy outlives its process for long: the folder is held locked (flock)
// while the object lives, and each new copy first removes the copies that a
// process stopped by a crash or a kill left (RimuoviCopieOrfane).
class TCopiaPrivata {
public:
    // Raises EErroreFile when the folder or a copy cannot be made (naming
    // the database or its "-wal" file when that cannot be read, else what
    // could not be made in the temporary folder); the folder is gone again
    // by then.
    explicit TCopiaPrivata(const std::string& database);
    ~TCopiaPrivata();
    TCopiaPrivata(const TCopiaPrivata&) = delete;
    TCopiaPrivata& operator=(const TCopiaPrivata&) = delete;

    // The folder (ending in "/") and the copy of the database in it.
    const std::string& Cartella() const { return FCartella; }
    const std::string& Percorso() const { return FPercorso; }

private:
    std::string FCartella;
    std::string FPercorso;
    posix::Descrittore FBlocco;  // the folder, held locked
};

// The folder in which private copies are made: the user's temporary folder
// as the platform reports it ("/tmp" when it reports none), ending with "/".
std::string CartellaCopiePrivate();

// Removes from the temporary folder (ending with "/") the private copies that
// processes stopped by a crash or a kill left: real folders (never links,
// never followed) named "corvalent-<process id>-XXXXXX", owned by this user,
// whose process is gone and which no process holds locked. Every other
// entry stays. Best effort: raises nothing.
void RimuoviCopieOrfane(const std::string& cartellaTemporanea);

// A query written in the program. Only a constant text can make one, so no
// text that comes from a file or from the user ever becomes SQL.
class TQuerySQL {
public:
    consteval TQuerySQL(const char* testo) : FTesto(testo) {}
    const char* Testo() const { return FTesto; }

private:
    const char* FTesto;
};

// One connection to a database file, opened read and write
// (SQLITE_OPEN_READWRITE alone: a missing file is never created). Meant for
// private copies only. Closed when the object goes; a query prepared on it
// must go first (declare the query after the connection).
class TDatabaseSQLite {
public:
    TDatabaseSQLite() = default;
    ~TDatabaseSQLite();
    TDatabaseSQLite(const TDatabaseSQLite&) = delete;
    TDatabaseSQLite& operator=(const TDatabaseSQLite&) = delete;

    // False when SQLite is not available or the file cannot be opened (the
    // connection is then closed again).
    bool Apri(const std::string& percorso);
    bool Aperto() const { return FConnessione != nullptr; }
    void Chiudi();

private:
    friend class TInterrogazione;
    void* FConnessione = nullptr;
};

// A query prepared on an open connection; finalized when the object goes.
class TInterrogazione {
public:
    // Pronta() tells whether the query could be prepared (a file that is no
    // database, a missing table or column: not ready).
    TInterrogazione(TDatabaseSQLite& database, TQuerySQL query);
    ~TInterrogazione();
    TInterrogazione(const TInterrogazione&) = delete;
    TInterrogazione& operator=(const TInterrogazione&) = delete;

    bool Pronta() const { return FIstruzione != nullptr; }
    // Moves to the next row: true while there is one. False at the end of
    // the rows and at an error; Completa() tells them apart.
    bool Passo();
    // True once the rows ended without an error.
    bool Completa() const { return FCompleta; }
    // The bytes of a column of the current row; nothing for NULL.
    std::optional<std::string> Colonna(int indice) const;

private:
    void* FIstruzione = nullptr;
    bool FFinita = false;
    bool FCompleta = false;
};

namespace detail {
// The file names tried, in order, when SQLite is loaded; tests give names
// that do not exist to stand for a system without the library. Setting them
// forgets a library loaded before (tests only: no connection may be open).
void ImpostaLibrerieSQLite(std::vector<std::string> nomi);
// The names the program uses.
std::vector<std::string> LibrerieSQLite();
}  // namespace detail

}  // namespace corvalent
