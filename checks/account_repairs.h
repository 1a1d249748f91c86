// The first planning step of a repair: the account list, the default
// account and the identities' outgoing servers.
#pragma once

#include "checks/repair_plan.h"
#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

// Adds to the plan the accounts to drop from the account list, a new
// default account and the identities to re-point, and appends to
// serverUsati the server key of every account that stays, once each
// (ignoring letter case), in account order.
void CorreggiAccount(const TPrefs& prefs, TCorrezioni& piano, std::vector<std::string>& serverUsati);

}  // namespace corvalent
