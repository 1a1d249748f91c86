#include "checks/credential_checks.h"

namespace corvalent {

// Not written yet: these checks find nothing for now.

void ControllaCredenziali(const TPrefs&, const std::string&, TListaProblemi&, const std::vector<std::string>&) {}

void ControllaDimensioni(const std::string&, TListaProblemi&) {}

}  // namespace corvalent
