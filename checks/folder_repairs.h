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

void CorreggiCartelle(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                      const std::vector<std::string>& serverUsati);
void CorreggiPercorsi(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano);
// Counts the logins to remove with ContaAccessiDaTogliere (saved_logins.h),
// the rule that the rewrite of logins.json applies too.
void PreparaPuliziaPassword(const TPrefs& prefs, const std::string& cartella, TCorrezioni& piano,
                            const std::vector<std::string>& serverUsati);

}  // namespace corvalent
