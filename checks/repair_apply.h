// Carrying out a repair plan on a profile, with a backup of every file it
// changes and a change log.
#pragma once

#include "checks/repair_plan.h"
#include "os/clock.h"

#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// The folder inside a profile that holds the dated backup folders.
inline constexpr std::string_view NomeCartellaBackup = "corvalent-backup";

// The change log written into each backup folder.
inline constexpr std::string_view NomeLogModifiche = "modifiche.txt";

// Applies the plan to the profile folder (with or without a trailing "/").
//
// Refuses, writing nothing, a profile that the mail program holds open.
// Otherwise first removes what a repair killed half way left: the temporary
// files of this program whose writer has ended (TemporaneoAbbandonato,
// os/safe_file.h) in the profile folder and in the folders directly in its
// "corvalent-backup" (regular files only; never through a link). Then
// refuses, writing nothing, a plan that sets or deletes a key that prefs.js
// spells in more than one letter case; a plan with nothing to do gives True
// and an empty backup folder. Otherwise creates the backup folder
// <profile>/corvalent-backup/<yyyymmdd-hhnnss>/ (OraCorrente read once, at the
// start; when that name is taken, the first free one of "-2", "-3"...) and,
// in this order: copies prefs.js (always) and logins.json (when saved logins
// go) into it, keeping their modification times and permission bits;
// rewrites prefs.js and logins.json; moves the existing search database
// files into it (all or none: when one cannot be moved, those moved before
// it go back); writes the change log "modifiche.txt" last.
//
// On success the backup folder names the new folder. The first failure stops
// the run, and what was done stays done. The error text is the failure's
// message with the system's reason; once copies are in the backup folder it
// ends with a line feed and "Gli originali sono in <backup folder>", and the
// backup folder is set. Before that the originals are untouched, the backup
// folder stays empty and the folder made for it is removed.
bool ApplicaCorrezioni(const std::string& cartella, const TCorrezioni& piano, std::string& cartellaBackup,
                       std::string& errore);

// Copies the file into the backup folder (ending in "/") under its own name,
// keeping its modification time and permission bits; never replaces a file
// already there. The copy is written under a temporary name beside its name
// (TFileSicuro, mfAccantoNuovo), flushed and only then renamed, so that the
// name holds the whole copy or nothing, whenever the repair stops. Raises
// EErroreFile "Impossibile copiare %s nel backup" with the source path, whose
// reason (a full disk, for instance) follows it in the message that
// MessaggioErrore gives.
void CopiaNelBackup(const std::string& percorso, const std::string& cartellaBackup);

// Rewrites logins.json without the saved logins that AccessoDaTogliere
// (saved_logins.h) gives for the origins, keeping every other member and
// element, their order and their values; the document is written on one line
// followed by a line feed, through a temporary file renamed over the old one.
// Returns how many logins went. Raises when the file cannot be read or is not
// an object with a "logins" array (nothing written then), and
// ERinominaFallita naming logins.json when the rename fails (logins.json
// untouched).
int RiscriviLogins(const std::string& percorso, const std::vector<std::string>& origini);

}  // namespace corvalent
