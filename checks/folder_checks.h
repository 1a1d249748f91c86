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

// The mail folders that the servers (the accounts' servers, as the account
// checks list them) read, as the prefs name them or as the repair will name
// them, each resolved without a final "/". A folder of the mail stores that
// CartellaUsata does not find among them is one the check calls unused: the
// mail program shows none of its mail.
std::vector<std::string> CartelleUsate(const TPrefs& prefs, const std::string& cartella,
                                       const std::vector<std::string>& server);
// True when the folder's path is among the folders used, ignoring the case
// of ASCII letters.
bool CartellaUsata(const std::vector<std::string>& usate, const std::string& percorso);
void ControllaPercorsi(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista);
void ControllaDoppioni(const TPrefs& prefs, TListaProblemi& lista, const std::vector<std::string>& server);

}  // namespace corvalent
