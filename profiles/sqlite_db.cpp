/*
 * Loads the system SQLite library at run time with dlopen and reads databases through it, on
 * private copies. One process-wide TStatoSQLite, guarded by its mutex, holds the library names to
 * try, the loaded handle and the resolved function pointers. SQLiteDisponibile loads the library
 * on first use, and later calls read the pointers without the lock. TCopiaPrivata copies a
 * database and its -wal file into a new locked folder under the temporary directory, after
 * removing the folders that dead processes left behind. TDatabaseSQLite opens a connection on such
 * a copy; a TInterrogazione then prepares one statement, steps through its rows and reads text
 * columns.
 */
#include "profiles/sqlite_db.h"

#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalent {

namespace {

// The values of the SQLite interface that are relied on.
constexpr int SqliteOk = 0;
// The step results for another row and for the end; any other result ends a query as failed.
constexpr int SqliteRow = 100;
constexpr int SqliteDone = 101;
// Read-write without the create flag, so a missing file fails to open instead of being made.
constexpr int SqliteOpenReadWrite = 2;

// The functions, resolved from the library; the handles stay opaque.
struct TFunzioniSQLite {
    int (*open_v2)(const char*, void**, int, const char*) = nullptr;
    int (*prepare_v2)(void*, const char*, int, void**, const char**) = nullptr;
    int (*step)(void*) = nullptr;
    const unsigned char* (*column_text)(void*, int) = nullptr;
    int (*column_bytes)(void*, int) = nullptr;
    int (*finalize)(void*) = nullptr;
    int (*close)(void*) = nullptr;
};

// The library's file names, in the order they are tried.
std::vector<std::string> NomiLibreria() { return {"libsqlite3.so.0", "libsqlite3.so"}; }

// Nomi is read by Carica and replaced only by ImpostaLibrerieSQLite, both under Blocco.
struct TStatoSQLite {
    std::mutex Blocco;
    std::vector<std::string> Nomi = NomiLibreria();
    void* Libreria = nullptr;
    TFunzioniSQLite Funzioni;
};

// A function-local static: C++11 builds it once, on first use, in a thread-safe way.
TStatoSQLite& Stato() {
    static TStatoSQLite stato;
    return stato;
}

// Casts dlsym's void* to the pointer type F; false when the library lacks the symbol.
template <typename F>
bool Risolvi(void* libreria, const char* nome, F& funzione) {
    funzione = reinterpret_cast<F>(::dlsym(libreria, nome));
    return funzione != nullptr;
}

// Loads the first library that has every function. Called with the lock held.
bool Carica(TStatoSQLite& s) {
    // A loaded library stays loaded; the names are not tried again until ImpostaLibrerieSQLite
    // resets the state.
    if (s.Libreria != nullptr) return true;
    for (const std::string& nome : s.Nomi) {
        // RTLD_LOCAL keeps the library's symbols out of later symbol lookups.
        void* libreria = ::dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (libreria == nullptr) continue;
        TFunzioniSQLite f;
        // All seven functions must resolve; otherwise the library is closed and the next name is
        // tried.
        if (Risolvi(libreria, "sqlite3_open_v2", f.open_v2) && Risolvi(libreria, "sqlite3_prepare_v2", f.prepare_v2) &&
            Risolvi(libreria, "sqlite3_step", f.step) && Risolvi(libreria, "sqlite3_column_text", f.column_text) &&
            Risolvi(libreria, "sqlite3_column_bytes", f.column_bytes) &&
            Risolvi(libreria, "sqlite3_finalize", f.finalize) && Risolvi(libreria, "sqlite3_close", f.close)) {
            s.Libreria = libreria;
            s.Funzioni = f;
            return true;
        }
        ::dlclose(libreria);
    }
    // Libreria stays null, so the next call tries every name again.
    return false;
}

// The functions of the loaded library; only called once it is loaded.
const TFunzioniSQLite& Funzioni() { return Stato().Funzioni; }

// The last path component; e.g. "/a/b/x.sqlite" gives "x.sqlite", while an empty path or one
// ending in "/" gives "database".
std::string NomeFile(const std::string& percorso) {
    const auto barra = percorso.find_last_of('/');
    std::string nome = barra == std::string::npos ? percorso : percorso.substr(barra + 1);
    return nome.empty() ? "database" : nome;
}

// A copy that SQLite may write to: the folder is private anyway.
void CopiaScrivibile(const std::string& origine, const std::string& destinazione) {
    // The mode is set after the copy; a chmod failure is ignored.
    CopiaFileNuovo(origine, destinazione);
    ::chmod(destinazione.c_str(), 0600);
}

}  // namespace

// Falls back to /tmp when std::filesystem finds no temporary directory; the result always ends
// with "/", so names can be appended to it.
std::string CartellaCopiePrivate() {
    std::error_code ec;
    std::string cartella = std::filesystem::temp_directory_path(ec).string();
    if (ec || cartella.empty()) cartella = "/tmp";
    if (cartella.back() != '/') cartella += '/';
    return cartella;
}

bool SQLiteDisponibile() {
    TStatoSQLite& s = Stato();
    // Loading runs under the lock, so two threads never load at once.
    std::lock_guard<std::mutex> blocco(s.Blocco);
    return Carica(s);
}

namespace detail {

// Any open TDatabaseSQLite or TInterrogazione would then call through the emptied pointers, so
// none may be open here.
void ImpostaLibrerieSQLite(std::vector<std::string> nomi) {
    TStatoSQLite& s = Stato();
    std::lock_guard<std::mutex> blocco(s.Blocco);
    if (s.Libreria != nullptr) ::dlclose(s.Libreria);
    s.Libreria = nullptr;
    s.Funzioni = {};
    s.Nomi = std::move(nomi);
}

// The default list, not the one now held in the state.
std::vector<std::string> LibrerieSQLite() { return NomiLibreria(); }

}  // namespace detail

// Removes a folder only when its name has the "corvalent-<id>-XXXXXX" form, its process is not
// reported alive, it is owned by this user, and no one holds its lock.
void RimuoviCopieOrfane(const std::string& cartellaTemporanea) {
    for (const std::string& nome : ElencaVoci(cartellaTemporanea)) {
        // "corvalent-", the process id, "-", the six letters and digits of mkdtemp.
        constexpr std::string_view Prefisso = "corvalent-";
        if (!IniziaCon(nome, Prefisso)) continue;
        const std::string resto = nome.substr(Prefisso.size());
        const std::size_t trattino = resto.find('-');
        // At most nine id digits and exactly six characters after the dash; e.g. "4321-a1B2c3"
        // gives trattino 4 and a length of 11 = 4 + 7.
        if (trattino == std::string::npos || trattino == 0 || trattino > 9 || resto.size() != trattino + 7) continue;
        const std::string id = resto.substr(0, trattino);
        const std::string lettere = resto.substr(trattino + 1);
        auto alfanumerico = [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        };
        if (id.find_first_not_of("0123456789") != std::string::npos ||
            !std::all_of(lettere.begin(), lettere.end(), alfanumerico))
            continue;
        // Nine digits at most fit in a long, so stol cannot overflow.
        if (posix::ProcessoVivo(static_cast<pid_t>(std::stol(id)))) continue;
        const std::string cartella = cartellaTemporanea + nome;
        // O_NOFOLLOW refuses a link in place of the folder; fstat then checks the same folder that
        // gets locked.
        posix::Descrittore fd(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        // A TCopiaPrivata holds this exclusive lock for its whole life.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use after all
        // remove_all never follows a link: what the folder links to stays.
        std::error_code ec;
        // Errors are ignored; fd releases the lock after the removal, when the loop's iteration
        // ends.
        std::filesystem::remove_all(cartella, ec);
    }
}

// Old folders are removed first; then mkdtemp creates a new, unique folder from the pattern, with
// mode 0700.
TCopiaPrivata::TCopiaPrivata(const std::string& database) {
    const std::string temporanea = CartellaCopiePrivate();
    RimuoviCopieOrfane(temporanea);
    std::string modello = temporanea + "corvalent-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(modello.data()) == nullptr) posix::SollevaFile(ofCreaCartella, modello, errno);
    // FCartella ends with "/"; the copy keeps the database's file name.
    FCartella = modello + "/";
    FPercorso = FCartella + NomeFile(database);
    try {
        // Locked for as long as the copy is used: a process in another
        // namespace that cannot see this one's id leaves it alone too.
        FBlocco = posix::Descrittore(::open(modello.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (FBlocco.get() < 0) posix::SollevaFile(ofApriCartella, modello, errno);
        // LOCK_NB: a lock held elsewhere raises at once instead of waiting.
        if (::flock(FBlocco.get(), LOCK_EX | LOCK_NB) != 0) posix::SollevaFile(ofBloccaCartella, modello, errno);
        CopiaScrivibile(database, FPercorso);
        try {
            // The log is copied beside the copy under the same name + "-wal", where SQLite looks
            // for it.
            if (EsisteVoce(database + "-wal")) CopiaScrivibile(database + "-wal", FPercorso + "-wal");
        } catch (const EErroreFile& e) {
            // Gone since it was seen: the mail program folded it in.
            if (e.Codice() != ENOENT) throw;
        }
    } catch (...) {
        // Any failure removes the new folder, with any partial copy in it, before rethrowing.
        std::error_code ec;
        std::filesystem::remove_all(FCartella, ec);
        throw;
    }
}

// Removal errors are ignored; the member FBlocco closes after this body, so the lock is released
// only once the folder is gone.
TCopiaPrivata::~TCopiaPrivata() {
    std::error_code ec;
    std::filesystem::remove_all(FCartella, ec);
}

TDatabaseSQLite::~TDatabaseSQLite() { Chiudi(); }

// Closes any earlier connection first; false when no library loads or the open fails.
bool TDatabaseSQLite::Apri(const std::string& percorso) {
    Chiudi();
    if (!SQLiteDisponibile()) return false;
    void* connessione = nullptr;
    const int esito = Funzioni().open_v2(percorso.c_str(), &connessione, SqliteOpenReadWrite, nullptr);
    // Stored even on failure, since SQLite may hand back a connection that must still be closed.
    FConnessione = connessione;
    if (esito != SqliteOk) {
        Chiudi();
        return false;
    }
    return true;
}

// The handle is cleared, so a second call does nothing.
void TDatabaseSQLite::Chiudi() {
    if (FConnessione == nullptr) return;
    Funzioni().close(FConnessione);
    FConnessione = nullptr;
}

TInterrogazione::TInterrogazione(TDatabaseSQLite& database, TQuerySQL query) {
    if (!database.Aperto()) return;
    void* istruzione = nullptr;
    // Length -1 makes SQLite read the query up to its NUL; on failure FIstruzione stays null, and
    // Passo and Colonna then give nothing.
    if (Funzioni().prepare_v2(database.FConnessione, query.Testo(), -1, &istruzione, nullptr) == SqliteOk)
        FIstruzione = istruzione;
    else if (istruzione != nullptr)
        Funzioni().finalize(istruzione);
}

TInterrogazione::~TInterrogazione() {
    if (FIstruzione != nullptr) Funzioni().finalize(FIstruzione);
}

// Once finished, the statement is never stepped again; FCompleta tells an end at SQLITE_DONE from
// an error.
bool TInterrogazione::Passo() {
    if (FIstruzione == nullptr || FFinita) return false;
    const int esito = Funzioni().step(FIstruzione);
    if (esito == SqliteRow) return true;
    FFinita = true;
    FCompleta = esito == SqliteDone;
    return false;
}

std::optional<std::string> TInterrogazione::Colonna(int indice) const {
    if (FIstruzione == nullptr) return std::nullopt;
    // column_bytes is asked after column_text, as SQLite wants, so the length matches the text
    // given; a NULL column gives nothing.
    const unsigned char* testo = Funzioni().column_text(FIstruzione, indice);
    if (testo == nullptr) return std::nullopt;
    const int lunghezza = Funzioni().column_bytes(FIstruzione, indice);
    return std::string(reinterpret_cast<const char*>(testo), static_cast<std::size_t>(lunghezza > 0 ? lunghezza : 0));
}

}  // namespace corvalent
