#include "checks/folder_repairs.h"

namespace corvalent {

// Not written yet: these steps plan nothing for now.

void CorreggiCartelle(const TPrefs&, const std::string&, TCorrezioni&, const std::vector<std::string>&) {}

void CorreggiPercorsi(const TPrefs&, const std::string&, TCorrezioni&) {}

void PreparaPuliziaPassword(const TPrefs&, const std::string&, TCorrezioni&, const std::vector<std::string>&) {}

}  // namespace corvalent
