// The planning steps of a repair that follow the account step, in this
// order: the mail folder paths of the kept servers, the stale absolute twins
// of the other "-rel" prefs, and the saved logins of servers that no kept
// account uses. The profile folder ends with "/".
#pragma once

#include "checks/repair_plan.h"
#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

// For each kept server: drops an absolute mail-folder path that its relative
// twin contradicts; gives a server that has only an absolute path, naming
// nothing here, the folder the mail program would use in this profile (an
// IMAP server always, any other only when that folder is here), unless that
// folder is already another kept server's or was given to one earlier in the
// plan; every other such server becomes an item to fix by hand.
void CorreggiCartelle(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                      const std::vector<std::string>& serverUsati);
// Drops the absolute twin of every other "-rel" pref that names another
// place, once per twin.
void CorreggiPercorsi(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano);
// Counts the logins to remove with ContaAccessiDaTogliere (saved_logins.h),
// the rule that the rewrite of logins.json applies too. Saved logins kept in
// logins.db (read only when there is no logins.json) are never removed: the
// same rule makes them items to fix by hand.
void PreparaPuliziaPassword(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                            const std::vector<std::string>& serverUsati);

}  // namespace corvalent
