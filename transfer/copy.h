// Copying: the copy of one file with progress and cancel, the choice and
// creation of a new profile's folder name, the marker of an unfinished copy,
// and the copy of a plan into a new profile folder under a profile root.
#pragma once

#include "os/posix_util.h"
#include "transfer/plan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
// the copy runs, removed once the folder is registered. A folder that still
// holds it after a crash or a kill is a leftover that RimuoviCopieIncomplete
// removes (or, when the folder was registered meanwhile, a leftover marker
// that it removes alone).
class TMarcaCopia {
public:
    // Creates the marker in the folder (ending with "/"; never through a
    // link) and locks it; raises EErroreFile when it cannot be created or
    // locked. Destroying the object releases the lock; the marker stays
    // unless removed. The marker stays the folder's when the folder is renamed.
    explicit TMarcaCopia(const std::string& cartella);
    TMarcaCopia(const TMarcaCopia&) = delete;
    TMarcaCopia& operator=(const TMarcaCopia&) = delete;
    // Removes the marker: the folder is complete. Raises EErroreFile.
    void Togli();

private:
    std::string FPercorso;
    posix::Descrittore FCartella;
    posix::Descrittore FFd;
};

// Creates the folder of a new profile in the profile root (ending with "/"),
// marked from its first moment as an unfinished copy that a later run
// recognises: it is made readable by its owner only under a hidden name of
// its own (PrefissoCartellaIncompleta and this process's mark), the marker
// is put in it and locked (marca, which the caller holds until the folder is
// registered), and only then does it take the first free name of
// NomeCartellaLibero, by RinominaInNomeLibero (os/file_io.h): two jobs
// never take one name, and the name never holds a folder without the marker.
// Returns the folder's name (not its path). Raises EErroreFile
// ofCreaCartella naming the folder the profile would get (radice + nome),
// with the system's error number, when the folder cannot be made, and
// ENessunNomeLibero when no name is free; nothing is left then.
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
// flushes everything in the folder to the disk, registers the folder in the
// root under the profile name (RegistraProfilo; the default profile with
// predefinito) and removes the marker. Returns the new folder's path (ending
// with "/"). When anything fails before the folder is registered, the folder
// is deleted with everything in it (RimuoviCartella, with vivo called after
// every entry removed), and so are the folders of the root's path that this
// call made (when still empty: never a folder that was there before); the
// exception is then raised again.
std::string RiempiNuovoProfilo(const std::string& radice, const std::string& cartella, const std::string& nome,
                               bool predefinito, const TContenutoProfilo& contenuto,
                               const std::function<void()>& vivo = {});

// Removes from the profile root (ending with "/") what interrupted jobs of
// this program left there, never following a link:
// - a real folder directly in the root that holds the marker as a regular
//   file not locked by a copy still running, and that the root's
//   profiles.ini does not register (daTenere, a source folder, is never
//   removed either);
// - a real folder under the hidden name of a new profile's folder
//   (PrefissoCartellaIncompleta) whose process has ended;
// - the marker alone, when not locked, in a folder that profiles.ini
//   registers (a copy stopped right after its registration);
// - a temporary file directly in the root whose writer has ended
//   (TemporaneoAbbandonato, os/safe_file.h), as a registration stopped half
//   way leaves.
// Nothing is removed when profiles.ini cannot be read. Best effort: raises
// nothing.
void RimuoviCopieIncomplete(const std::string& radice, const std::string& daTenere);

// Copies the plan into a new folder under the profile root and registers it
// there under the given profile name (the default profile with
// predefinito), with the plan's mail folders (CreaCartellePosta), empty ones
// too. Every folder made inside the new one, mail or settings, gets its
// source's permission bits and modification time once the files are in; an
// empty folder outside the mail stores is not made. The new folder is
// readable by its owner only; its prefs.js
// no longer names the source folder (AggiornaPercorsiPrefs). While the copy
// runs, the folder holds the marker (TMarcaCopia); leftovers of interrupted
// copies in the root are removed first (RimuoviCopieIncomplete); everything
// copied is flushed to the disk before the registration. A source whose
// prefs.js is not a regular file (links followed) is refused before anything
// is made, and a copy that holds no prefs.js is never registered. Returns true
// with nuovaCartella the new profile's folder (ending with "/"); otherwise
// false with errore the reason, after removing the new folder when this run
// made it (a folder that existed before is never touched); while it is
// removed, the callback gets the last progress call again after every entry
// (TAvanzamentoRipetibile). The source
// profile is never written: a root inside it is refused, also through links.
bool TrasferisciProfilo(const TPianoTrasferimento& piano, const std::string& radice,
                        const std::string& nome, bool predefinito, const TAvanzamento& avanzamento,
                        std::string& nuovaCartella, std::string& errore);

}  // namespace corvalent
