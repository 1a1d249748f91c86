#include "checks/account_repairs.h"

namespace corvalent {

// Not written yet: plans nothing for now, so no server counts as kept.

void CorreggiAccount(const TPrefs&, TCorrezioni&, std::vector<std::string>&) {}

}  // namespace corvalent
