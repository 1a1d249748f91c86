// The export for other programs as one run: the entry point that the export
// window calls, and the instructions file that every export holds.
//
// EseguiEsportazione, in this order:
//  1. The profile must not be open in the mail program now (it may have been
//     started since the window opened): "Il profilo è aperto in Thunderbird:
//     chiudilo prima di esportarlo, altrimenti il risultato potrebbe essere
//     incompleto."
//  2. prefs.js is read; a missing one fails with "File prefs.js mancante o
//     illeggibile.", one that cannot be read with the system's reason.
//  3. The destination is made absolute with "." and ".." resolved. A
//     destination that is the profile folder or lies inside it fails with
//     "Scegli una cartella fuori dal profilo.": compared as written, and
//     again with every symbolic link resolved on both sides, so that no link
//     leads the export into the profile.
//  4. The destination is made when missing, and the folders that exports
//     stopped by a crash or a kill left in it are removed (only those: see
//     below). The export is built in a new folder of its own there, named
//     "Corvalent-esportazione-" + NomeSicuro (profile name, 40) + "-" + the
//     date as yyyymmdd (the first part translated) + "." + the process id +
//     ".corvalent-tmp", made by one mkdir that fails when anything has the
//     name (then "-2", "-3" ... after the id), so that it is this run's
//     alone; it holds the marker "corvalent-esportazione-incompleta", which
//     the run keeps locked. A failure: "Impossibile creare %s" with the path
//     of the folder the export would become and a final "/", then the
//     system's reason.
//  5. The steps chosen: the mail (FByteTotali = DimensioneProfilo first,
//     export/mail_store.h), the address books (export/address_books.h), the
//     account settings (export/account_settings.h); then, always, the
//     instructions file (ScriviLeggimi).
//  6. Everything written is flushed to the disk (one flush of the file
//     system); a write-back error the system reports fails the run.
//  7. The marker goes and the folder takes its final name: the first free one
//     of "Corvalent-esportazione-<name>-<date>", then "-2", "-3" ..., by a
//     rename that never replaces anything (RinominaInNomeLibero). So a folder
//     of that name is always a finished export.
// Any failure or cancel from step 1 on, whatever its kind (an out-of-memory
// too): the error text is the exception's message as MessaggioErrore words
// it, a file of the export named in the folder under its final name, never
// under the name of the folder under construction; the folder under
// construction is removed with everything in it (and nothing else: links in
// it are not followed), the progress callback getting its last call again
// after every entry removed; the result stays all zero. The profile is only
// ever read.
//
// A folder that an export stopped by a crash or a kill left is recognised by
// its name (as in step 4) and by being a real folder (never a link). Its
// marker, when it still has one, decides: a regular file that no running
// export holds locked (the lock, never the process id, tells whether an
// export of another process namespace still runs there); without a marker,
// the process its name gives must be gone (or be this one). A folder that
// another export is removing is left to it. The folder is made and marked,
// and the finished one put in place, under a lock on the destination, under
// which the next export decides what to remove; the removal itself runs once
// that lock is let go, the progress callback naming what is being removed
// ("Rimozione di %s, lasciato da un lavoro interrotto") every few
// milliseconds, so that the window keeps answering.
//
// TEsportazione::ScriviLeggimi (export/export_state.h) writes Traduci
// ("LEGGIMI.txt") into FCartellaUscita: UTF-8 without a byte-order mark,
// every line ended by CR LF, with the title, one block for each part
// exported (its folder and counts, what it holds), the import guide, and the
// warnings (when there are any) under "Avvisi", joined among themselves by
// a bare LF as TestoAvvisi holds them.
#pragma once

#include "export/export_state.h"

#include <string>

namespace corvalent {

// Exports the profile (its folder, ending with "/" or not, and the name the
// export folder carries) into a new folder in the destination folder (made
// when missing). True when the export is complete: cartellaEsportazione is
// then the new folder with a final "/", risultato holds the counters and
// warnings, errore is empty. False on failure or cancel: cartellaEsportazione
// empty, risultato all zero, errore the reason. avanzamento (may be empty)
// is called during the mail step: after every MiB of a mailbox, at the end
// of each, and for each maildir message; setting its flag cancels the run.
// Never raises.
bool EseguiEsportazione(const std::string& cartellaProfilo, const std::string& nomeProfilo,
                        const std::string& destinazione, TOpzioniEsterno opzioni, std::string& cartellaEsportazione,
                        const TAvanzamento& avanzamento, TRisultatoEsterno& risultato, std::string& errore);

}  // namespace corvalent
