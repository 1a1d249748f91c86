// Restoring a profile archive: the extraction of chosen entries into chosen
// files, the restore of an archive as a new profile under a profile root, and
// the adding of an archive's mail to an existing profile.
//
// Everything is extracted from the archive that LeggiArchivio examined and
// keeps open in its TInfoArchivio, entry by entry at the positions it
// recorded: the first regular-file entry of each name, never a later twin or
// one flagged as a folder or a link. Each entry goes into a temporary file
// beside its target (os/safe_file.h) that takes the target's name by
// rename(2) only once the entry is whole and checked (its declared size,
// never more and never less, and its CRC-32); a target that is not a regular
// file is never replaced or deleted. Extracted files get the modification
// time that the archive stores (its extended timestamp where present) and
// the permission bits of an entry made on Unix without set-id, sticky and
// group or other write bits and with the owner's read and write ((bits &
// 0755) | 0600; 0600 for any other entry).
#pragma once

#include "archive/archive_reader.h"
#include "os/posix_util.h"
#include "transfer/add_mail.h"
#include "transfer/plan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalent {

class TFileSicuro;

struct TOpzioniEstrazione {
    // Threads that inflate entries, each its own entry (a large one stays on
    // one thread); 0 means one per core, at most 8. With 1 everything runs
    // on the calling thread. The progress callback is only ever called on
    // the calling thread.
    int FLavoratori = 0;
    // Each file is flushed to the disk before it takes its name. Without it
    // the caller flushes the file system once (TSincronizzazioneDisco)
    // before it makes the files known.
    bool FSincronizza = true;
    // The owner and group of the files (os/posix_util.h); unset: a replaced
    // file's, else those of what this process creates in the file's folder.
    std::optional<posix::TProprietario> FProprietario = std::nullopt;
    // The targets lie in a folder that the caller made empty for them (a new
    // profile) and that nothing else writes into: a target is looked at only
    // right before its file takes its name, not before the file is made.
    bool FDestinazioniNuove = false;
};

// Writes archive entries to target files.
class TEstrattore {
public:
    // The archive is the one open in the info (it must have been accepted by
    // LeggiArchivio); the info must outlive the extractor. The callback may
    // be empty.
    TEstrattore(const TInfoArchivio& info, TAvanzamento avanzamento, TOpzioniEstrazione opzioni = {});
    ~TEstrattore();
    TEstrattore(const TEstrattore&) = delete;
    TEstrattore& operator=(const TEstrattore&) = delete;

    // Maps a listed entry name to a target path; when the name is mapped
    // already, the first target stays. Raises "File non estratto
    // dall'archivio: %s" (translated) when the info lists no file of that
    // name, so a plan that names a file the archive lacks fails before
    // anything is written; raises std::invalid_argument when another name
    // already has that target.
    void AggiungiVoce(const std::string& nome, const std::string& destinazione);
    // Maps every item of the plan in order, as AggiungiVoce would: the entry
    // of its FRelativo (PercorsoInArchivio) to cartella + its FRelativoDest.
    // The plan's paths are not copied: the plan must stay, unchanged, until
    // the extractor goes.
    void AggiungiPiano(const TPianoTrasferimento& piano, const std::string& cartella);
    // The position in the archive of the entry listed under the name; raises
    // as AggiungiVoce does when the info lists no file of that name.
    std::uint64_t IndiceDi(const std::string& nome) const;

    // Extracts every mapped entry into its target, in central-directory
    // order (with more than one worker several at once, folder by folder, at
    // most four in one folder): the target's folder is made with every
    // missing parent (EErroreFile ofCreaCartella), the entry written beside
    // the target and renamed over it once whole (ERinominaFallita); a target
    // that is not a regular file fails the run (ofSostituisci). Every failure
    // names the target. The callback gets the target of the entry under way
    // (with several workers, the largest of those under way, else the one
    // that ended last), the bytes done and the sum of the entries' declared
    // sizes, after every 4 MiB and every entry (with several workers: after
    // the first entry, every MiB of one entry and every 20 ms); a
    // cancel asked through it stops the extraction with "Operazione
    // annullata.", and so turns any failure met after it. Every other
    // failure raises its own message (the reader's for a damaged entry). On
    // any failure the files already in place stay and no temporary file is
    // left. Does nothing when nothing is mapped.
    void Estrai();

    // Writes the entry listed under the name into the file (neither completed
    // nor put in place) and gives the file the entry's time and permission
    // bits. dopoBlocco gets the bytes written after every 4 MiB and at the
    // end; when it returns false the extraction stops there. Raises as
    // AggiungiVoce does for a name not listed, and the reader's error for a
    // damaged entry.
    void EstraiIn(const std::string& nome, TFileSicuro& file,
                  const std::function<bool(std::size_t byte)>& dopoBlocco) const;

private:
    // One mapped entry: its position in the archive and its target, the
    // text of FPrefissi[FPrefisso] followed by *FResto. An archive may hold
    // hundreds of thousands of files: a target is not copied, and the one
    // folder that a whole plan goes into is held once.
    struct TMappata {
        const std::string* FResto;
        std::uint32_t FIndice;  // (FPerVoce counts entries in 32 bits as well)
        std::uint32_t FPrefisso;
    };
    // Maps the entry of the name unless it is mapped already (false then);
    // with controlla, raises when another entry has that target.
    bool Mappa(const std::string& nome, std::uint32_t prefisso, const std::string* resto, bool controlla);
    std::string Destinazione(const TMappata& m) const { return FPrefissi[m.FPrefisso] + *m.FResto; }
    std::size_t HashDestinazione(const TMappata& m) const;
    bool StessaDestinazione(const TMappata& a, const TMappata& b) const;
    struct TCartellePronte;
    bool EstraiUna(const TMappata& lavoro, TCartellePronte& pronte,
                   const std::function<bool(std::size_t)>& dopoPezzo) const;
    bool ScriviVoce(std::uint64_t indice, TFileSicuro& file, const std::function<bool(std::size_t)>& dopoPezzo) const;
    void EstraiInOrdine(const std::vector<std::uint32_t>& lavori, std::int64_t totale);
    void EstraiInParallelo(std::vector<std::uint32_t> lavori, std::int64_t totale, unsigned lavoratori);
    // The steps of EstraiInParallelo: the entries grouped by folder (their
    // positions in FMappate, and in inizi where each folder's run begins,
    // then the end); one worker's part; the calling thread's part, which
    // reports progress until the workers end, one fails or the callback
    // cancels; and the entry the progress names: of those under way the
    // largest, whose bytes make most of what the calls count, or the one
    // that ended last when none is.
    struct TParallelo;
    std::vector<std::uint32_t> PerCartella(const std::vector<std::uint32_t>& lavori,
                                           std::vector<std::size_t>& inizi) const;
    void Lavoratore(TParallelo& c, unsigned chi) const;
    void Sorveglia(TParallelo& c, std::int64_t totale);
    std::string Nominata(const TParallelo& c) const;

    const TInfoArchivio& FInfo;
    std::shared_ptr<TLettoreZip> FLettore;
    std::vector<TMappata> FMappate;  // in the order mapped
    std::vector<std::string> FPrefissi{std::string()};
    std::deque<std::string> FProprie;  // the targets given to AggiungiVoce, whose addresses stay
    // For each entry of the archive, 1 + the position of its mapping in
    // FMappate, or 0: an entry is mapped once.
    std::vector<std::uint32_t> FPerVoce;
    // The targets, each once: an open-addressing table of 1 + positions in
    // FMappate, at most half full; made by the first mapping one by one.
    std::vector<std::uint32_t> FDestinazioni;
    TAvanzamento FOnAvanzamento;
    TOpzioniEstrazione FOpzioni;
    bool FAnnulla = false;
};

// The folders in which the archived profile lay, as its prefs.js (the file
// at that path) shows them, for AggiornaPercorsiPrefs. Each absolute path
// value is taken with "." and ".." resolved by its text (where it leads),
// its twin's path as PercorsiAssoluti gives it (prefs.h: a twin that climbs
// out of the profile is none):
// - every value whose "-rel" twin is "[ProfD]" + a path that the value ends
//   with (after a "/") and that the archive (info) holds, as a file or a
//   folder, gives the value without that path: the mail program wrote both
//   for one place of the profile (a folder with the same tail that the
//   archive lacks proves nothing);
// - with nomeCartella (the folder name the manifest gave; empty when it gave
//   none), every absolute path value that has a component of exactly that
//   name gives its leading part up to the last such component that the
//   value shows to be the profile's folder: what follows it (without the
//   "/" around it) is the path of its "[ProfD]" twin (empty when the twin is
//   "[ProfD]" alone), or a file or folder that the archive (info) holds. A
//   value that merely ends in a folder of that name, or goes on to
//   something the archive lacks, gives nothing.
// Each folder once, without a trailing "/"; "/" alone never. Empty when
// prefs.js cannot be read. What each value costs does not grow with the
// number of values, of folders found or of the archive's files.
std::vector<std::string> CartelleArchiviate(const std::string& prefs, const std::string& nomeCartella,
                                            const TInfoArchivio& info);

// The mail folders that a restore of the plan makes once its files are in
// place (CreaCartellePosta, copy.h), so that a restored mail store has the
// folders it had, empty ones included; luoghi are the mail places of the
// profile restored into. In this order, parents before what they hold:
// - every folder entry of the archive (TInfoArchivio::FCartelle) at or
//   inside a mail place, unless ClassificaFile in the plan's mode excludes
//   it, with the entry's bits and time;
// - for every folder named "cur" that the plan writes files into
//   (FRelativoDest), inside a mail folder (a folder inside a mail place that
//   is no place itself: an account's folder is no maildir folder), its
//   siblings "new" and "tmp", which a maildir folder needs as well: they
//   take the permission bits and modification time that "cur" has when they
//   are made (0700 and the time of making when it cannot be examined), unless
//   a folder entry gives them their own.
// Nothing for a settings-only plan, whose mail stays in the archive; for an
// add-mail plan only what lies in "ImapMail" and "Mail", the only places it
// writes into. A name that something already holds in the profile is left
// as it is when the folders are made.
std::vector<TCartellaPosta> CartellePostaDaArchivio(const TInfoArchivio& info, const TPianoTrasferimento& piano,
                                                    const TLuoghiPosta& luoghi);

// Restores the plan (PianoDaArchivio of the info) as a new profile under the
// profile root and registers it there under the profile name (the default
// profile with predefinito). cartella is the folder name wanted (the
// manifest's; one that CartellaValida refuses becomes "profilo"); the folder
// made is the first free one of cartella, cartella-2, ... (NomeCartellaLibero),
// made by one mkdir, readable by its owner only.
//
// Before anything is written: every item must be a file the info lists, and
// the file system must have room for the plan's bytes ("Spazio insufficiente
// ..."); this program's unfinished folders in the root are removed first
// (RimuoviCopieIncomplete, reporting to the callback with the plan's
// total). While the entries are extracted (TEstrattore) the
// folder holds the marker of an unfinished copy (TMarcaCopia); the restored
// prefs.js is made to name the new folder in place of the archived one
// (AggiornaPercorsiPrefs with CartelleArchiviate), the mail folders made (the
// plan's own FCartelle, then CartellePostaDaArchivio with the places that the
// restored prefs.js names), everything is flushed to the disk, the folder
// registered (RegistraProfilo) and the marker removed (RiempiNuovoProfilo:
// avviso, when given, is emptied first and gets the warning of a marker that
// could not be removed). A folder without prefs.js is never registered, nor
// one whose prefs.js writes a path key to change in two letter cases
// (EChiaveInPiuGrafie): the message then names the archive ("Nel prefs.js
// dell'archivio %s la chiave %s ...", translated).
//
// Returns true with nuovaCartella the new folder (ending with "/");
// otherwise false with errore the reason, after deleting the folder this run
// made, by the path it made, with everything in it (the callback gets its
// last call again after every entry removed); nothing else is touched.
bool RipristinaInNuovoProfilo(const TInfoArchivio& info, const TPianoTrasferimento& piano, const std::string& radice,
                              const std::string& cartella, const std::string& nome, bool predefinito,
                              const TAvanzamento& avanzamento, std::string& nuovaCartella, std::string& errore,
                              const TOpzioniEstrazione& opzioni = {}, std::string* avviso = nullptr);

// Extracts an add-mail plan (PreparaCompletamentoDaElenco of the info's list
// against an existing profile) into its destination, through the run of the
// transfer's add-mail (EseguiCompletamentoDa): the destination tested with
// profiloInUso (empty: ProfiloInUso) before the first write and before each
// replacement, each target checked again right before it is replaced, never
// a folder or a link replaced, the mail folders that the destination lacks
// made once every file is handled (the plan's own FCartelle, then
// CartellePostaDaArchivio with the destination's mail places; no line of the
// change log for them), and the change log "modifiche.txt" in a new dated
// folder of "corvalent-backup" ("Dall'archivio: %s" names the archive).
// Every item must be a file the info lists and the file system must have
// room for the plan's bytes, or nothing is written. Returns true
// with errore empty; otherwise false with errore the reason, followed, once
// something may have been written, by the line "I file già estratti restano
// validi: rilancia per completare."; the files already in place stay. An
// archive whose files exclude each other (a file "Inbox" and a file
// "Inbox/x") has the one that cannot be written left out and named in the
// log and, with avviso, in the warning put there (EseguiCompletamentoDa).
bool AggiungiPostaDaArchivio(const TInfoArchivio& info, const TPianoTrasferimento& piano,
                             const TAvanzamento& avanzamento, std::string& errore,
                             const TProvaInUso& profiloInUso = {}, std::string* avviso = nullptr);

}  // namespace corvalent
