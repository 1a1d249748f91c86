// The profile archive: its layout, the names of its entries, its manifest,
// its default file name, and the export that writes it from a plan.
//
// An archive is a ZIP file whose first entry is the manifest "corvalent.ini"
// (deflated at zlib's default level, dated with the moment of writing),
// followed by one entry per plan item in the plan's order, named by the
// item's profile-relative path ("/" between components, no leading "/"),
// deflated at the fastest level and dated with the file's modification time.
// No folder entries; every name carries the UTF-8 flag.
#pragma once

#include "archive/zip_writer.h"
#include "os/clock.h"
#include "transfer/add_mail.h"
#include "transfer/plan.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// The name of the manifest entry.
inline constexpr std::string_view NomeManifesto = "corvalent.ini";

// A profile-relative path as an entry name, and back: the platform's path
// separator is "/" on Linux, so both give the text unchanged.
std::string PercorsoInArchivio(const std::string& percorso);
std::string PercorsoDaArchivio(const std::string& nome);

// "Linux", the system named in the manifest.
std::string NomeSistema();

// "impostazioni" for a settings-only plan, "completo" for every other mode.
std::string NomeModo(TModoTrasferimento modo);

// "Corvalent-" + the profile name with every byte other than an ASCII letter,
// a digit, "-", "." or "_" made a "-" (so a two-byte UTF-8 letter gives
// "--") + "-" + NomeModo in the interface language ("settings", "complete"
// in English) + "-" + today's date by the program's clock as yyyymmdd +
// ".zip". No folder.
std::string NomeArchivioPredefinito(const std::string& nomeProfilo, TModoTrasferimento modo);

// The manifest's ten lines, each ended by a line feed, no byte-order mark,
// values as they are: [Corvalent], Formato=1, Programma=Corvalent <version>,
// Data=yyyy-mm-dd hh:nn of the moment, Sistema=Linux, Profilo=<name>,
// Cartella=<last component of the plan's source folder>, Modo=<NomeModo>,
// File=<item count>, Byte=<the plan's total bytes>.
std::string TestoManifesto(const TPianoTrasferimento& piano, const std::string& nomeProfilo,
                           const std::string& versione, const TMomento& momento);

// Turns the writer's events into byte progress over the whole archive.
class TEsportatore {
public:
    TScrittoreZip* FZipper = nullptr;
    // Sizes in writing order: element 0 is the manifest (0), element i + 1
    // the planned size of item i.
    std::vector<std::int64_t> FDimensioni;
    std::int32_t FVoceCorrente = -1;  // the entry being written; -1 before the first
    std::int64_t FByteFatti = 0;      // bytes of the entries finished
    std::int64_t FByteTotali = 0;     // the plan's total
    TAvanzamento FOnAvanzamento;
    bool FAnnulla = false;

    // Start of an entry: the previous entry's size counts as done, then
    // Progresso(0).
    void InizioFile(const std::string& nome);
    // Reports the bytes finished plus this share of the current entry's
    // planned size (rounded to the nearest, ties to even) with an empty file
    // name; terminates the writer when the callback asks to cancel.
    void Progresso(double percentuale);
};

struct TOpzioniEsportazione {
    // The profile-in-use test; empty means ProfiloInUso.
    TProvaInUso FProvaInUso;
    // Compressing threads; 0 means one per core.
    int FLavoratori = 0;
};

// Writes the archive of the plan (from PreparaPiano, FSorgente ending in "/")
// to the destination path. Returns true with errore empty when the archive is
// in place; otherwise false with errore the reason, and nothing written.
//
// Before anything is written: every item's entry name must pass
// PercorsoSicuro (otherwise the failure names the file), the profile must not
// be in use, and the destination must not be a folder ("Impossibile
// sostituire %s"). The archive is written under a temporary name beside the
// destination (NomeTemporaneo) and, once whole, flushed to the disk and
// renamed over the destination, so an earlier file there stays until the new
// archive takes its place and survives every failure. A new archive is
// readable and writable by its owner only (0600): it holds the profile's
// saved passwords; one that replaces another keeps that one's bits. A cancel
// from the callback gives "Esportazione annullata."; every other failure its
// message as MessaggioErrore words it, naming the destination (never the
// temporary file) or the file that cannot be read, with the system's reason.
// The temporary file never outlives a failure; while it is deleted, the
// callback gets its last call again (a large file takes a while).
//
// Once those tests pass, and before its own file is made, the export removes
// from the destination's folder what killed exports left there: the
// temporary files (RimuoviTemporaneiAbbandonati, safe_file.h) of the
// destination's name and of every other name ending in ".zip" whose writer
// has ended; never anything else, never through a link. While one is
// deleted (a large one takes a while), the callback is called with an empty
// file name, 0 and the plan's total; a cancel asked then stops the export
// there, with "Esportazione annullata.".
bool EsportaArchivio(const TPianoTrasferimento& piano, const std::string& nomeProfilo, const std::string& versione,
                     const std::string& destinazione, const TAvanzamento& avanzamento, std::string& errore,
                     const TOpzioniEsportazione& opzioni = {});

}  // namespace corvalent
