// Adding the mail of one profile to another existing profile: the plan,
// made against what the destination already holds without writing anything,
// and the run, which puts every file in place through a temporary file and
// leaves a change log in the destination.
//
// Mail files are the files under "ImapMail/" and "Mail/", at any depth,
// except the indexes (".msf"), the filter rules "msgFilterRules.dat" and
// leftover temporary files (".corvalent-tmp"). A mailbox is a mail file with
// an index (its name + ".msf") or one whose name has no extension (outside
// the "cur", "new" and "tmp" of a maildir folder); a mailbox and its index
// count together as one mail folder, and other files with an extension are
// copied when missing but not counted. The message files of a maildir folder
// (in its "cur", "new" and "tmp") are copied when missing, and the folder
// counts as one mail folder: added when the destination lacks it, updated
// when it gets files, else present; the index of an updated one is set aside
// (the mail program would trust it and never show the messages added). A
// folder that one side keeps as a maildir folder and the other as a mailbox
// file of the same name stops the planning: the mail cannot be added. A
// mailbox already in the destination is replaced only when the source's copy
// is a larger IMAP cache or the destination's local folder is empty; a local
// folder that differs is copied beside the existing one as
// "<name> (Thunderbird)", "(Thunderbird 2)", ...; an equal one gets the
// source's index when the destination lacks it (or holds another, older one
// beside this program's copy of the mailbox, left by a run that was stopped;
// the list's times and CRC-32s tell the source's files, so that this holds
// for an archive as for a profile folder). Only
// a regular file is ever replaced: where a folder or a link holds a
// mailbox's name, local mail goes beside it and an IMAP cache is left out,
// and an index whose name such a thing holds is left out.
//
// PreparaCompletamentoDaElenco and the run (EseguiCompletamentoDa) are
// shared with the archive restore.
#pragma once

#include "transfer/plan.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace corvalent {

class TFileSicuro;

// The profile-in-use test on a profile folder (ProfiloInUso for the windows,
// a stand-in for the tests).
using TProvaInUso = std::function<bool(const std::string& cartella)>;

// Appends an item (rel, relDest, size) and adds size to FTotaleByte.
void AggiungiAlPiano(TPianoTrasferimento& piano, const std::string& rel, const std::string& relDest,
                     std::int64_t dimensione);

// The beside name of a local mail folder: "<name> (Thunderbird)", then
// "<name> (Thunderbird 2)", "(Thunderbird 3)", ... The first for which the
// folder (ending with "/") holds no entry of that name, none of that name +
// ".msf" and none of that name + ".sbd". Raises EErroreFile when a name
// cannot be examined (too long, no permission, a loop of links) and when no
// name is free among the first MassimoNomiLiberi (os/file_io.h).
std::string NomeAccantoLibero(const std::string& cartella, const std::string& nome);

// Walks the same sequence of beside names as NomeAccantoLibero up to its
// first free name: true as soon as one of them is a file of exactly that
// size (an earlier run already copied this folder beside). Raises as
// NomeAccantoLibero does when a name cannot be examined.
bool CopiaAccantoPresente(const std::string& cartella, const std::string& nome, std::int64_t dimensione);

// Adds every regular file under base + rel (rel ends with "/"), at any depth,
// to the list under its path relative to base, with its size and
// modification time. Symbolic links inside are skipped, except a link to a
// folder at one of the mail places of the profile folder base (TLuoghiPosta,
// plan.h), walked as that folder. A folder base + rel that is not there adds
// nothing; one inside that cannot be opened or listed, or that cannot be
// opened itself, raises EErroreFile naming it with the system's reason
// (FSollevaErrori, os/folder_walk.h): the mail is never listed in part.
void ElencaFilePosta(const std::string& base, const std::string& rel, TElencoFile& elenco);

// Builds the add-mail plan of the names in the list (profile-relative paths
// with their sizes, and the times and CRC-32s it knows) against the profile
// folder dest. sorgente may be empty
// (a list from an archive). The plan gets no folders (FCartelle): a caller
// that knows the source's folders adds them. Nothing is written. Every item also records what
// planning found at its target, for the run to check again. Raises
// EErroreFile naming the path when a destination name cannot be examined
// (anything but "nothing there"): the plan is then incomplete and must not
// be run. Raises EErroreFile with a message naming the folder (its path in
// the destination) when the destination keeps a mail folder in another form
// than the list (a maildir folder against a mailbox file of the same name):
// no plan of that destination can be run.
void PreparaCompletamentoDaElenco(const TElencoFile& elenco, const std::string& sorgente,
                                  const std::string& dest, TPianoTrasferimento& piano);

// The account folders ("ImapMail/<name>", "Mail/<name>") into which the
// plan writes mail and that no account of the destination profile reads, as
// the profile check tells them (CartelleUsate, checks/folder_checks.h): the
// mail program will not show the mail added there until an account uses the
// folder. In the order of the plan's items, each once. Empty when the
// destination's prefs.js is missing or cannot be read: nothing is known of
// its accounts then. Only reads.
std::vector<std::string> CartelleSenzaAccount(const TPianoTrasferimento& piano);

// Those folders as the windows name them: on one line, joined by ", ", as
// many as take 32 bytes (the first in any case), then how many more; as a
// list, one line "• <folder>" each, at most 25, then how many more. Texts
// translated.
std::string CartelleInRiga(const std::vector<std::string>& cartelle);
std::string CartelleInElenco(const std::vector<std::string>& cartelle);

// Lists the mail of the profile folder sorgente and builds the add-mail
// plan against dest, with every folder of its ImapMail and Mail trees
// (FCartelle). Raises EErroreFile, the plan then being incomplete and not
// to be run, as ElencaFilePosta and PreparaCompletamentoDaElenco do, and
// ofApri naming a file of the plan that this process may not read
// (TProvaLettura, os/folder_walk.h).
void PreparaCompletamento(const std::string& sorgente, const std::string& dest, TPianoTrasferimento& piano);

// Runs an add-mail plan made from a profile folder. Returns true with errore
// empty on success; otherwise false with errore the reason (and, once
// something may have been written, a second line saying that the files
// already copied stay valid).
//
// No mail of the destination is lost, whatever happens during the run:
// - the destination is tested with profiloInUso before the first write and
//   again before each replacement; in use, the run stops;
// - right before a target is written, it is checked against what the plan
//   found (absent, or a regular file of the same size and modification
//   time); one that changed since is left alone and counted as already
//   present;
// - a file is copied to a temporary name of its own beside the target
//   (NomeTemporaneo, os/safe_file.h) and renamed to the target only once it is whole on the
//   disk: a file that replaces another is flushed and renamed at once; new
//   files wait under their temporary names and are put in place together
//   after one flush of the destination's file system (syncfs), at the end of
//   the run or when it stops (also after a cancel or an error, unless the
//   profile is in use then); the renames are flushed again before the log is
//   written. A target that is not a regular file (a folder, a link) is never
//   touched: the run fails naming it;
// - temporary files that an interrupted run left in the folders the plan
//   writes into and in the dated folders of the change logs (regular files
//   whose writer has ended: TemporaneoAbbandonato, os/safe_file.h) are
//   removed first; those of a run still going (another process) stay;
// - a mail file and its index are one unit for cancelling: a cancel asked
//   while the index of a mail file just copied is still to come takes effect
//   once that index is copied too.
// When every file has been handled, the plan's folders that the destination
// lacks are made (CreaCartellePosta, copy.h: the empty folders of the mail
// stores are kept); they and the plan's folders that the run made for its
// files get their source's permission bits and modification times (those it
// made for files also when the run stops), while a folder that was there
// before the run is never changed; and the change log "modifiche.txt" goes into
// a new folder dest + "corvalent-backup/yyyymmdd-hhnnss/" ("-2", "-3", ...
// when that name is taken); when that folder cannot be created, no log is
// written and the run still succeeds. Before the first file, the indexes of
// the plan's FIndiciDaParte that are still regular files go into that
// folder, under their path in the profile (copied, flushed, then removed
// from the profile; the folder cannot be made: the run fails, nothing
// written), and the log lists them. Every name the log and the warning show
// is shown as messages show names (NomeLeggibile, os/text.h).
bool EseguiCompletamento(const TPianoTrasferimento& piano, const TAvanzamento& avanzamento,
                         std::string& errore, const TProvaInUso& profiloInUso);

// Where an add-mail run takes the bytes of its items, and how it words what
// it reports: a profile folder (EseguiCompletamento) or an open archive (the
// restore, archive/archive_restore.cpp).
struct TOrigineCompletamento {
    // Writes the item's bytes into the file, which it neither completes nor
    // puts in place, and gives the file its modification time and permission
    // bits; after each block written it calls dopoBlocco with the block's
    // size and stops there when that returns false. Raises on any failure (a
    // read error never passes for the end of the data).
    std::function<void(const TVoceFile& voce, TFileSicuro& file,
                       const std::function<bool(std::size_t byte)>& dopoBlocco)>
        FCopia;
    // The folder (ending with "/") that the items' FRelativo lie in: the
    // progress calls name the file read there. Empty (an archive): they name
    // the file being written.
    std::string FCartella;
    // Texts, already translated: the change log's line that names the
    // source, the title of its list of beside copies, the failure of a
    // cancel, that of a destination the mail program holds open, and the
    // line added to every failure once something may have been written.
    std::string FRigaOrigine;
    std::string FTitoloAccanto;
    std::string FAnnullato;
    std::string FInUso;
    std::string FSecondaRiga;
    // When set, the folders the run makes in place of the plan's FCartelle
    // (the restore adds those the archive gives), so that the plan need not
    // be copied for them.
    const std::vector<TCartellaPosta>* FCartelle = nullptr;
};

// Runs an add-mail plan (FSorgente may be empty) with its bytes from
// origine, as EseguiCompletamento does; the same profile on both sides is
// the caller's to refuse.
//
// Two items of the plan itself may exclude each other (a list from an
// archive that holds a file "Inbox" and a file "Inbox/x"): the one whose
// target has become a folder this run made for the other, or whose folder
// cannot be made because another item's target holds a name on the way, is
// left out. It is counted neither as written nor as already present, and the
// change log lists it under "Lasciati fuori per un conflitto di nomi ...".
// With avviso, the same text with those files as "• " entries is put there
// on success (empty when nothing was left out), for the caller to show as a
// warning.
bool EseguiCompletamentoDa(const TPianoTrasferimento& piano, const TOrigineCompletamento& origine,
                           const TAvanzamento& avanzamento, std::string& errore, const TProvaInUso& profiloInUso,
                           std::string* avviso = nullptr);

}  // namespace corvalent
