// The check of a profile: every check in its fixed order, and the checks of
// the account list, the accounts' servers and the identities' outgoing
// servers.
#pragma once

#include "checks/findings.h"
#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

// Runs every check on the profile folder (with or without a trailing "/") and
// leaves the findings in the list, which is cleared first, sorted errors
// first, then warnings, then information, each group in check order. It only
// reads: nothing in the profile is written, created or locked.
//
// A missing folder gives one error naming the folder as passed; a missing
// prefs.js gives the in-use/leftover-lock finding (if any) and then an
// error; in both cases the list is left unsorted and nothing else runs. A
// prefs.js that exists but cannot be read (a folder of that name, say) gives
// the same, the error followed by ": " and the reason in the interface
// language.
void ControllaProfilo(const std::string& cartella, TListaProblemi& lista);

// The account list, each account's server and each identity's outgoing
// server. Appends findings, and to servers the incoming-server key of each
// account that passes, once each (ignoring letter case), in account order.
void ControllaAccount(const TPrefs& prefs, TListaProblemi& lista, std::vector<std::string>& server);

}  // namespace corvalent
