// The walk of a folder tree, for every job that lists what a profile holds:
// the transfer plans, add-mail's listing of the mail, the export's walk of
// the mail store.
#pragma once

#include "os/errors.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace corvalent {

namespace posix {
class Descrittore;
class TCartellaAperta;
}  // namespace posix

enum TTipoVoce : std::uint8_t {
    tvFile = 0,          // a regular file
    tvCartella = 1,      // a folder
    tvCollegamento = 2,  // a symbolic link the walk did not follow
    tvAltro = 3,         // anything else: a FIFO, a socket, a device
};

// One entry the walk met.
struct TVoceCartella {
    // The path from the walk's base: the walked folder's rel + the name, "/"
    // between levels, no "/" at the end.
    std::string FRelativo;
    // The last component of FRelativo.
    std::string_view FNome;
    TTipoVoce FTipo = tvAltro;
    // The entry is a link that the walk followed: FTipo and FStato describe
    // what it names.
    bool FCollegamento = false;
    // What the system says of the entry (links not followed, unless
    // FCollegamento): size, times, permission bits, device and inode.
    struct stat FStato {};
};

// Walks folders depth first, in the order the file system lists the
// entries, a folder's entry before what it holds. Every folder is opened
// relative to the one above it and never through a link put in its place
// since the listing, so that the walk stays inside the tree it was given.
// Symbolic links are not followed, except where FSegui says so (a mail
// folder moved to another disk, say): a link to a folder is then entered as
// that folder, unless a folder with its device and inode was entered before
// in this walk (so a link back up is no loop, and no folder is listed twice
// through links), and a link to anything else is reported as what it names.
// One object may walk several folders: what was entered by one walk counts
// for the next. A walk holds one open folder per level of depth.
class TPercorsoCartelle {
public:
    // Which entries the walk examines at all: asked with the entry's
    // FRelativo before the system is asked anything of it. Empty: every entry.
    std::function<bool(const std::string& relativo)> FPrendi;
    // Whether a symbolic link is followed. Empty: no link is.
    std::function<bool(const std::string& relativo)> FSegui;
    // Called for every entry examined. For a folder the answer says whether
    // to enter it; for other entries it is not read.
    std::function<bool(const TVoceCartella& voce)> FVoce;
    // Called with the path (relative, as FRelativo) and the system's error
    // number for a folder that cannot be opened or listed, and for an entry
    // that cannot be examined (a followed link that leads nowhere). The walk
    // goes on without it. Empty: such entries are passed over silently.
    std::function<void(const std::string& relativo, int codice)> FErrore;
    // Set: what FErrore would be told raises EErroreFile instead, naming the
    // full path (Percorri's base + the relative path) with the system's
    // reason: ofApriCartella for a folder that cannot be opened, also the
    // one Percorri is given (when it is not there only a link in its place
    // that leads nowhere counts), ofLeggiCartella for one whose listing
    // fails, ofEsamina for an entry that cannot be examined. An entry gone
    // since its folder was listed is passed over; what FPrendi leaves out is
    // never examined, so it raises nothing. For a job that takes all of a
    // tree: what it cannot see must stop it, not make it smaller.
    bool FSollevaErrori = false;
    // Called when the walk leaves a folder it entered (not the one Percorri
    // was given), after everything in it: a job that works folder by folder
    // closes its folder here. Empty: nothing.
    std::function<void(const std::string& relativo)> FFineCartella;

    // The order of the walk. Unset: the order in which the file system lists
    // the entries, each folder entered as soon as FVoce accepts it. Set: each
    // folder's listing is read whole and its entries are examined in byte
    // order of their names; the folders that FVoce accepts are entered only
    // once every entry of their folder was examined, by FRango (lower first,
    // equal ranks in name order). A folder is entered afresh from its parent,
    // and not at all when what is there now is not what was examined (or was
    // entered since, through a link). The same walk then gives the same
    // order on every run, and a job sees all of a folder's files before any
    // of its sub-folders.
    bool FOrdinato = false;
    // The rank of a folder accepted in an ordered walk. Empty: all equal.
    std::function<int(const TVoceCartella& voce)> FRango;

    // Walks the folder base + rel (rel empty or ending with "/"; base ends
    // with "/" unless empty), reporting entries with paths that begin with
    // rel. The folder itself is opened following links, and walked only when
    // it was not entered before. Returns false when it was not walked
    // (nothing there, not a folder, entered before). The walk raises nothing
    // of its own unless FSollevaErrori; what the callbacks raise passes on,
    // with every folder closed.
    bool Percorri(const std::string& base, const std::string& rel = "");
    // Counts the folder (links followed) as entered, so that no link leads
    // into it: the profile folder, for a walk of its mail folders alone.
    void SegnaEntrata(const std::string& cartella);

private:
    // Walks the open folder (the descriptor is taken over).
    void Cammina(int fd, const std::string& rel);
    // An ordered walk of the open folder's listing.
    void CamminaOrdinato(posix::TCartellaAperta& dir, const std::string& rel);
    // Examines the entry nome of the open folder dfd into voce (rel is the
    // folder's path): false when it is not to be reported (FPrendi said no,
    // an error, a linked folder entered before). For a folder, sotto gets its
    // open descriptor.
    bool Esamina(int dfd, const char* nome, unsigned char tipo, const std::string& rel, TVoceCartella& voce,
                 posix::Descrittore& sotto);
    // Notes the folder as entered; false when it was entered before.
    bool Entra(const struct stat& st);
    // Reports (FErrore) or raises (FSollevaErrori) that the path rel failed
    // the operation.
    void Errore(const std::string& rel, int codice, TOperazioneFile operazione) const;
    // True when a failure with this code is an entry gone since the listing,
    // which a walk that raises passes over.
    bool Sparita(int codice) const { return FSollevaErrori && codice == ENOENT; }

    std::set<std::pair<dev_t, ino_t>> FEntrate;
    // The base of the walk under way (Percorri), for the paths it raises with.
    std::string FBase;
};

// Whether this process may open for reading the regular files that a walk
// reports, as far as the system tells without opening them: a job that must
// read all it plans learns so before it starts (a read that fails later
// fails the job all the same). A file of this process's user is judged by
// its owner's permission bits, another's by the system (access(2) with the
// effective ids, which counts ACLs too); run as root, every file counts as
// readable. Made once per walk: the process's user is read once.
class TProvaLettura {
public:
    TProvaLettura();
    // 0 when the file (voce, at base + its FRelativo) may be read, or is
    // gone since; else the system's reason (EACCES).
    int Motivo(const std::string& base, const TVoceCartella& voce) const;

private:
    uid_t FUtente;
};

}  // namespace corvalent
