// The checks of the mail folders, of the other stored paths and of accounts
// configured twice. They run right after the account checks, on the servers
// that the account checks accepted. The profile folder ends with "/".
#pragma once

#include "checks/findings.h"
#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

void ControllaCartelle(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista,
                       const std::vector<std::string>& server);
void ControllaPercorsi(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista);
void ControllaDoppioni(const TPrefs& prefs, TListaProblemi& lista, const std::vector<std::string>& server);

}  // namespace corvalent
