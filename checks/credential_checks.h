// The last checks of a profile: the saved logins against the accounts that
// need them, and the sizes of the search database and of the mail store.
// The profile folder ends with "/".
#pragma once

#include "checks/findings.h"
#include "profiles/prefs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace corvalent {

void ControllaCredenziali(const TPrefs& prefs, const std::string& cartella, TListaProblemi& lista,
                          const std::vector<std::string>& server);
void ControllaDimensioni(const std::string& cartella, TListaProblemi& lista);

// Walks a mail store (folder ending in "/") depth first, hidden entries
// included and links skipped, adding each mail folder (a file without
// extension with its ".msf" beside it) to the count and its bytes to the
// total; a mail folder of 2 GiB or more also gets a finding.
void MisuraCartellePosta(const std::string& cartella, TListaProblemi& lista, std::int32_t& numero,
                         std::int64_t& totale);

}  // namespace corvalent
