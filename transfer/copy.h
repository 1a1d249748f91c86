// Copying: the copy of one file with progress and cancel, the choice and
// creation of a new profile's folder name, the marker of an unfinished copy,
// and the copy of a plan into a new profile folder under a profile root.
#pragma once

#include "os/posix_util.h"
#include "transfer/plan.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvalent {

struct TOpzioniCopia {
    // A leftover file or link of the target's name is removed first, so that
    // a link put in its place is never followed (the target is created
    // exclusively either way).
    bool FSostituisci = false;
    // Flush the target to the disk before closing it.
    bool FSincronizza = false;
    // The owner and group the target gets (os/posix_util.h); unset: those of
    // what this process creates in the target's folder.
    std::optional<posix::TProprietario> FProprietario = std::nullopt;
    // The open folders that hold the source and the target, when the caller
    // holds them (a job that copies a folder's files one after the other):
    // the files are opened there under their last names, the folders are not
    // looked up again. Each must be the folder that its path names.
    int FCartellaOrigine = -1;
    int FCartellaDestinazione = -1;
    // The umask alone decides a new file's bits in the target's folder
    // (os/posix_util.h BitsDaMaschera).
    bool FBitsDaMaschera = false;
};

// The block copy of one file (os/block_copy.h) into a new file under its own
// name, reporting progress as every transfer job does: after each block of
// 4 MiB written, fatti grows by its size and the callback (when set) is
// called with the source path, fatti, totale and annulla; the copy stops
// after a block that leaves annulla true. The new file is created
// exclusively, readable by its owner only until it is complete, and gets the
// source's modification time and permission bits (also after a cancel); it is
// closed at the end, also after a cancel (a cancelled copy leaves a partial
// target for the caller to remove), and deleted after a failure.
// Raises EErroreFile when the source cannot be opened or read (a read error
// never passes for the end of the file), the target cannot be created, a
// write, the flush or the close fails, or the time cannot be set.
void CopiaFileConAvanzamento(const std::string& sorgente, const std::string& destinazione,
                             std::int64_t& fatti, std::int64_t totale, const TAvanzamento& avanzamento,
                             bool& annulla, const TOpzioniCopia& opzioni = {});

// Makes in the destination folder (ending with "/") every folder of the list
// that nothing holds the name of, parents first (a missing parent of one is
// made as CreaCartelle makes it), so that the empty folders of a mail store
// are kept: each one made gets, once all are made, its source's permission
// bits (ignored by a file system without them) and modification time, and,
// run as root, proprietario (nothing when inactive). giaFatte are the
// folders that the caller's run made before for the files it wrote (as
// CreaCartelle reports them: destination + the relative path): a folder of
// the list among them is not made again but gets its source's bits and time
// all the same, keeping the owner its making gave it. Any other folder
// already there, made before the run, and anything else of that name, are
// left as they are. Bits and times are set deepest first, after every folder
// is made: the caller calls this once its files are in. A folder with a
// model (FModello) takes its bits and time after every other, from the model
// as it then is in the destination; when the run made it for its files it
// is left as it is. Returns how many it made. Raises EErroreFile
// ofCreaCartella naming the folder, with the system's error number, when one
// cannot be made, and the file layer's error when its owner, bits or time
// cannot be set.
int CreaCartellePosta(const std::vector<TCartellaPosta>& cartelle, const std::string& destinazione,
                      const posix::TProprietario& proprietario = {},
                      const std::vector<std::string>& giaFatte = {});

// The first of name, name-2, name-3, ... for which parent + that name is
// neither an existing folder nor an existing file (links count as what they
// point to) nor a folder that parent's profiles.ini registers (so that two
// sections never name one folder). parent ends with "/". Raises EErroreFile
// when that profiles.ini cannot be read, and "Nessun nome libero per %s"
// (translated) when none of the first MassimoNomiLiberi names is free.
std::string NomeCartellaLibero(const std::string& parent, const std::string& nome);

// The beginning of the hidden name under which a new profile's folder is
// made in its profile root, before it takes its own name: this prefix, then
// the mark of the process that makes it (posix::EtichettaScrittore).
inline constexpr std::string_view PrefissoCartellaIncompleta = ".corvalent-copia-incompleta-";

// The marker of a profile folder that this program is filling: the file
// MarcaCopiaIncompleta (plan.h), created in the folder and held locked while
// the copy runs, removed once the folder is registered. It records the
// folder it belongs to (its device and inode) and, right before the
// registration, profiles.ini as it is then; its modification time follows
// the copy: while the object lives it is set to the present every
// detail::PassoMarcaMs milliseconds, so that a file of the folder changed
// well after that time was written by someone else, after the copy had
// stopped. A folder that still holds it after a crash or a kill is what
// RimuoviCopieIncomplete looks at (see there).
class TMarcaCopia {
public:
    // Creates the marker in the folder (ending with "/"; never through a
    // link), locks it and writes into it what it is and the folder's
    // identity; raises EErroreFile naming the folder when it cannot be
    // created, locked or written. Destroying the object releases the lock;
    // the marker stays unless removed. The marker stays the folder's when
    // the folder is renamed.
    explicit TMarcaCopia(const std::string& cartella);
    ~TMarcaCopia();
    TMarcaCopia(const TMarcaCopia&) = delete;
    TMarcaCopia& operator=(const TMarcaCopia&) = delete;
    // Records profiles.ini (fileProfili) as it is now, and flushes the
    // marker to the disk: called right before the registration changes that
    // file. Raises EErroreFile naming cartella (the folder's path as the
    // messages name it) when it cannot be written or flushed.
    void AnnotaRegistrazione(const std::string& fileProfili, const std::string& cartella);
    // Removes the marker: the folder is a profile now. Raises EErroreFile
    // ofCancella naming the marker in the folder nome (its path as the
    // messages name it, ending with "/"; the one given at the creation when
    // empty) when it cannot be removed.
    void Togli(const std::string& nome = {});

private:
    // Appends the text to the marker; raises as the constructor does.
    void Scrivi(const std::string& testo, const std::string& cartella);
    // Stops the keeping of the marker's time; waits for it.
    void Ferma();

    std::string FPercorso;
    posix::Descrittore FCartella;
    posix::Descrittore FFd;
    std::mutex FMutex;
    std::condition_variable FSveglia;
    bool FFine = false;
    std::thread FBattito;
};

namespace detail {
// How often a running copy sets its marker's time to the present, and how
// much later than that time a file of a stopped copy's folder may have
// changed and still count as the copy's own: the second is well above the
// first, so that a copy that is slow to set the time (a loaded machine) is
// never taken for someone else's writes. Tests shorten them.
extern std::int64_t PassoMarcaMs;
extern std::int64_t MargineMarcaMs;
}  // namespace detail

// Creates the folder of a new profile in the profile root (ending with "/"),
// marked from its first moment as an unfinished copy that a later run
// recognises: it is made readable by its owner only under a hidden name of
// its own (PrefissoCartellaIncompleta and this process's mark), the marker
// is put in it and locked (marca, which the caller holds until the folder is
// registered), and only then does it take the first free name of
// NomeCartellaLibero, by RinominaInNomeLibero (os/file_io.h): two jobs
// never take one name, and the name never holds a folder without the marker.
// All of this under the root's lock (posix::TBloccoCartella), which the
// removal of leftovers holds while it decides: it never meets a hidden folder
// whose marker is not locked yet. Returns the folder's name (not its path).
// Raises EErroreFile ofCreaCartella naming the folder the profile would get
// (radice + nome), with the system's error number, when the folder cannot be
// made, and ENessunNomeLibero when no name is free; nothing is left then.
std::string CreaCartellaProfilo(const std::string& radice, const std::string& nome,
                                std::optional<TMarcaCopia>& marca);

// The profile root as an absolute path ending with "/" (as given, with the
// "/", when it cannot be made absolute).
std::string RadiceAssoluta(const std::string& radice);

// What fills a new profile's folder (RiempiNuovoProfilo): the copy of a
// profile folder (TrasferisciProfilo) or the entries of an archive (the
// restore). Each is called once, in this order.
struct TContenutoProfilo {
    // Writes the files into the new folder (its path, ending with "/"), with
    // the folders they need. Raises on any failure and on a cancel.
    std::function<void(const std::string& cartella)> FScrivi;
    // The folders in which the profile lay, as the prefs.js written (the
    // file at that path) may name them: AggiornaPercorsiPrefs
    // (profiles/prefs_rewrite.h) makes it name the new folder instead.
    std::function<std::vector<std::string>(const std::string& prefs)> FCartelleVecchie;
    // Makes the mail folders that no file made and gives the folders their
    // bits and times (CreaCartellePosta), once prefs.js names the new folder
    // (given its path, ending with "/").
    std::function<void(const std::string& cartella)> FFinisciCartelle;
};

// Makes the profile root (ending with "/") with its missing parents, raising
// EErroreFile ofCreaCartella with the folder the profile would get and the
// system's reason when it cannot be made; then makes the folder of a new
// profile in it by CreaCartellaProfilo with the folder name wanted and,
// while the folder holds the marker (TMarcaCopia), fills it: the content's
// files; a folder without prefs.js then stops the job ("La copia in %s non
// contiene prefs.js: il profilo non viene registrato.", translated); the
// prefs.js paths that name the folders the profile lay in are made to name
// the new folder (AggiornaPercorsiPrefs); the content's folders. Then it
// flushes everything in the folder to the disk, has the marker record
// profiles.ini as it is (TMarcaCopia::AnnotaRegistrazione), registers the
// folder in the root under the profile name (RegistraProfilo; the default
// profile with predefinito) and removes the marker. Returns the new folder's
// path (ending with "/"). A marker that cannot be removed leaves the job
// done: avviso (when given) then gets "Profilo registrato, ma non si è
// potuto togliere il file che lo segnava come copia non finita: %s"
// (translated, with the failure's message); otherwise it is left as it is.
// When anything fails before the folder is registered, the folder is deleted
// with everything in it (RimuoviCartella, with vivo called after every entry
// removed), and so are the folders of the root's path that this call made
// (when still empty: never a folder that was there before); the exception is
// then raised again.
std::string RiempiNuovoProfilo(const std::string& radice, const std::string& cartella, const std::string& nome,
                               bool predefinito, const TContenutoProfilo& contenuto,
                               const std::function<void()>& vivo = {}, std::string* avviso = nullptr);

// Removes from the profile root (ending with "/") what interrupted jobs of
// this program left there, never following a link:
// - a real folder directly in the root that holds the marker as a regular
//   file that no copy holds locked, that the root's profiles.ini does not
//   register (daTenere, a source folder, is never removed either), and that
//   is a stopped copy as the copy left it: the marker records this folder;
//   the copy stopped before its registration (the marker records no
//   profiles.ini, or the one there still is); the folder holds no lock of
//   the mail program ("lock", ".parentlock", "parent.lock": it was never
//   opened); and nothing in it changed later than detail::MargineMarcaMs
//   after the marker's time (nothing was written into it after the copy
//   stopped). A folder without a marker is never removed;
// - a real folder under the hidden name of a new profile's folder
//   (PrefissoCartellaIncompleta) that no job holds: its marker, when it has
//   one, is not locked (whatever its process id says: a job of another
//   process namespace holds its lock all the same), and, without a marker,
//   its process has ended; and that no other run is removing (a removal
//   holds a lock on the folder itself);
// - the marker alone, when not locked, in a folder that profiles.ini
//   registers, or that a copy stopped after profiles.ini had changed (a
//   profile taken off the list since, maybe): the folder stays;
// - a temporary file directly in the root whose writer has ended
//   (TemporaneoAbbandonato, os/safe_file.h), as a registration stopped half
//   way leaves.
// The root's lock (posix::TBloccoCartella) is held only while it decides:
// each folder to remove, locked, is renamed under the lock to a hidden name
// of this process's own (PrefissoCartellaIncompleta), then removed once the
// lock is let go, so that a registration in that root never waits for the
// removal. While a folder is examined and removed, avanzamento (when set)
// is called every few milliseconds with fatti 0 and totale, naming what is
// being removed (AvanzamentoRimozione, plan.h). Nothing is removed when
// profiles.ini cannot be read. Best effort: raises nothing.
void RimuoviCopieIncomplete(const std::string& radice, const std::string& daTenere,
                            const TAvanzamento& avanzamento = {}, std::int64_t totale = 0);

// Copies the plan into a new folder under the profile root and registers it
// there under the given profile name (the default profile with
// predefinito), with the plan's mail folders (CreaCartellePosta), empty ones
// too. Every folder made inside the new one, mail or settings, gets its
// source's permission bits and modification time once the files are in; an
// empty folder outside the mail stores is not made. The new folder is
// readable by its owner only; its prefs.js
// no longer names the source folder (AggiornaPercorsiPrefs). While the copy
// runs, the folder holds the marker (TMarcaCopia); leftovers of interrupted
// copies in the root are removed first (RimuoviCopieIncomplete, reporting to
// the callback with the plan's total); everything
// copied is flushed to the disk before the registration. A source whose
// prefs.js is not a regular file (links followed) is refused before anything
// is made, and a copy that holds no prefs.js is never registered. Returns true
// with nuovaCartella the new profile's folder (ending with "/"); otherwise
// false with errore the reason, after removing the new folder when this run
// made it (a folder that existed before is never touched); while it is
// removed, the callback gets the last progress call again after every entry
// (TAvanzamentoRipetibile). avviso (when given) is emptied first; a copy
// done whose marker could not be removed gives it its warning
// (RiempiNuovoProfilo). The source
// profile is never written: a root inside it is refused, also through links.
bool TrasferisciProfilo(const TPianoTrasferimento& piano, const std::string& radice,
                        const std::string& nome, bool predefinito, const TAvanzamento& avanzamento,
                        std::string& nuovaCartella, std::string& errore, std::string* avviso = nullptr);

}  // namespace corvalent
