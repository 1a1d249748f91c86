// The last checks of a profile: the saved logins against the accounts that
// need them, and the sizes of the search database and of the mail store.
// The profile folder ends with "/".
#pragma once

#include "checks/findings.h"
#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

void ControllaCredenziali(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista,
                          const std::vector<std::string>& server);
void ControllaDimensioni(const std::string& cartella, TListaProblemi& lista);

}  // namespace corvalent
