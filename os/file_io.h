// File access as bytes, with every failure raised as EErroreFile.
#pragma once

#include "os/errors.h"
#include "os/posix_util.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// The whole file; raises when it cannot be opened or read (a folder too).
std::string LeggiFile(const std::string& percorso);

// Opens a regular file (links followed) for reading; anything else is refused,
// before it is opened where a stat can tell, and without blocking on a FIFO
// put in its place, and gives what fstat says of it. Raises EErroreFile
// naming the path: ofApri with the system's cause, ofLeggi with EISDIR for a
// folder and EINVAL for anything but a regular file.
posix::Descrittore ApriDaLeggere(const std::string& percorso, struct stat& st);
// The same for the entry nome of the open folder cartella (a descriptor, or
// AT_FDCWD), without looking that folder up again; percorso names the file in
// errors.
posix::Descrittore ApriDaLeggereIn(int cartella, const std::string& nome, const std::string& percorso,
                                   struct stat& st);

// Reads from fd until the buffer holds quanti bytes or the file ends, and
// gives how many it holds. A read error raises EErroreFile naming the path:
// it never passes for the end of the file.
std::size_t LeggiPieno(int fd, char* dove, std::size_t quanti, const std::string& percorso);
// The same from an offset of the file, without moving its position.
std::size_t LeggiPienoDa(int fd, char* dove, std::size_t quanti, std::uint64_t posizione,
                         const std::string& percorso);

// Writes the bytes beside the target and puts them in its place through
// TFileSicuro (os/safe_file.h), so the target is either the old file or the
// whole new one. A replaced file keeps its permission bits, and, when the
// program runs as root, its owner and group (a new file then takes its
// folder's). Raises on any failure, leaving the target untouched (the rename
// failing raises ERinominaFallita).
void ScriviFileSostituendo(const std::string& percorso, std::string_view dati);

// Existence tests that follow symbolic links.
bool EsisteFile(const std::string& percorso);
bool EsisteCartella(const std::string& percorso);
// True unless the path (links followed) names nothing; an entry that cannot
// be examined counts as existing, so that reading it reports the error.
bool EsisteVoce(const std::string& percorso);
// For a caller that does not go on to read the entry: true when the path
// (links followed) names something, false when it names nothing (ENOENT,
// ENOTDIR); an entry that cannot be examined (a name too long, a folder on
// the way without search permission) raises EErroreFile (ofEsamina) with
// the system's reason.
bool EsisteVoceVerificata(const std::string& percorso);

// Creates the folder with every missing parent; raises on failure. Run as
// root, every folder made takes the owner and group of the folder above the
// first one made. With fatte, the path of every folder that this call made
// is appended to it, parents first (the paths as percorso spells them, no
// "/" at the end); a folder that was there already is never among them.
void CreaCartelle(const std::string& percorso, std::vector<std::string>* fatte = nullptr);

// Removes the folder with everything in it, as a failed or cancelled job
// removes what it made. A link is never followed: a link inside is removed
// and what it names stays, a link (or a file) given as the folder is removed
// itself; each folder is opened relative to the one above it and never
// through a link put in its place. vivo, when set, is called after every
// entry removed, so that a caller that must keep answering (a window's
// progress handler) is called every few microseconds to milliseconds also
// while a tree of many thousand files goes; it must not raise. Best effort:
// what cannot be removed stays and the rest goes all the same. A call that
// may take long (the removal of a folder that held many thousand entries,
// of a file given as the path) runs on a thread of its own while vivo is
// called every few milliseconds on the calling thread. Returns true when
// nothing is left at the path (also when nothing was there).
bool RimuoviCartella(const std::string& percorso, const std::function<void()>& vivo = {});
// Deletes the file (a link itself; never a folder) as RimuoviCartella deletes
// one: the deletion on a thread of its own while vivo is called every few
// milliseconds, then once more. True when nothing is left at the path.
bool RimuoviFile(const std::string& percorso, const std::function<void()>& vivo = {});

// The bytes that this process may still write on the file system that holds
// the path (links followed): what statvfs gives an unprivileged user.
// nullopt when the path cannot be examined.
std::optional<std::uint64_t> SpazioLibero(const std::string& percorso);

// The folder part of a path ("" when it has none), without the last "/".
std::string CartellaDi(const std::string& percorso);

// The path with a trailing "/" added when missing; an empty path stays empty.
std::string ConBarraFinale(std::string percorso);

// An absolute path with "." and ".." resolved by its text alone and repeated
// "/" taken as one (a trailing "/" stays); any other text unchanged.
std::string PercorsoLessicale(const std::string& percorso);

// Every search for a free name tries at most this many names.
inline constexpr int MassimoNomiLiberi = 10000;

// Creates a new folder in parent (an existing folder, ending with "/") with
// the first free name of nome, nome-2, nome-3, ..., by one mkdir per name
// that fails when anything already has that name (a dangling link too; the
// next name is then tried), so the folder returned was made by this call and
// by nothing else. A name whose path (parent + name) occupato answers true
// for is skipped untried. Run as root, the folder takes parent's owner and
// group. Returns the name, not the path. Raises EErroreFile with the
// system's error number and the path when a folder cannot be made for
// another reason than a taken name, ENessunNomeLibero when none of the first
// MassimoNomiLiberi names is free.
std::string CreaCartellaLibera(const std::string& parent, const std::string& nome, unsigned permessi,
                               const std::function<bool(const std::string& percorso)>& occupato = {});

// Gives the folder at the path cartella the first free name of nome,
// nome-2, nome-3, ... in parent (an existing folder on the same file system,
// ending with "/"), by one rename per name that never replaces anything
// already there (renameat2 with RENAME_NOREPLACE; where the file system
// cannot do that, the rename replaces an empty folder that an exclusive
// mkdir made for it just before). So the name is taken by this call alone,
// also when another folder got one of these names meanwhile. Returns the
// name. A name whose path (parent + name) occupato answers true for is
// skipped untried. Raises EErroreFile with the system's error number and
// cartella when the rename fails for another reason than a taken name,
// ENessunNomeLibero when none of the first MassimoNomiLiberi names is free;
// the folder keeps its name then.
std::string RinominaInNomeLibero(const std::string& cartella, const std::string& parent, const std::string& nome,
                                 const std::function<bool(const std::string& percorso)>& occupato = {});

// Moves the folder at percorso, held open as dir, out of the way of a job
// that is about to remove it: to the path that nuovoPercorso gives (a new
// one at each try, a name of this process's own in the same folder), by a
// rename that never replaces anything (where the file system cannot rename
// so, the rename replaces an empty folder that an exclusive mkdir made for
// it just before). Returns the new path;
// empty when it could not be moved, or when what the rename moved is not
// the folder held open (which then gets its name back).
std::string SpostaPerRimuovere(const std::string& percorso, int dir,
                               const std::function<std::string()>& nuovoPercorso);

}  // namespace corvalent

namespace corvalent {

// The names in a folder, in the order the directory gives them, without "."
// and "..": every entry, hidden ones included. Nothing when the folder does
// not exist or cannot be listed; what was read before a failure is kept.
std::vector<std::string> ElencaVoci(const std::string& cartella);

// One entry of a folder listing: its name and the type the listing gives
// (a d_type of dirent.h: DT_REG, DT_DIR, DT_LNK, ...; DT_UNKNOWN where the
// file system does not tell, and the entry must then be examined).
struct TVoceListata {
    std::string FNome;
    unsigned char FTipo = DT_UNKNOWN;
};

// ElencaVoci with each entry's type, as the listing gives it: no entry is
// examined.
std::vector<TVoceListata> ElencaVociConTipo(const std::string& cartella);

// The sub-folders of a folder (a link to a folder counts), in directory
// order, leaving out hidden ones: a name that begins with "." followed by
// a character other than "." (so "..x" is listed, ".x" is not).
std::vector<std::string> ElencaSottocartelle(const std::string& cartella);

}  // namespace corvalent
