// The text that shows the user a repair plan before anything is written.
#pragma once

#include "checks/repair_plan.h"

#include <string>

namespace corvalent {

// The planned changes (at most 25 listed, then how many more) or the
// sentence that nothing can be repaired automatically, followed by the items
// to fix by hand when there are any.
std::string TestoPianoCorrezioni(const TCorrezioni& piano);

// The confirmation question: the plan's text, the backup sentence, "Procedere?".
std::string DomandaCorrezioni(const TCorrezioni& piano);

}  // namespace corvalent
