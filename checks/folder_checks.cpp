#include "checks/folder_checks.h"

namespace corvalent {

// Not written yet: these checks find nothing for now.

void ControllaCartelle(const TPrefs&, const std::string&, TListaProblemi&, const std::vector<std::string>&) {}

void ControllaPercorsi(const TPrefs&, const std::string&, TListaProblemi&) {}

void ControllaDoppioni(const TPrefs&, TListaProblemi&, const std::vector<std::string>&) {}

}  // namespace corvalent
