// The design texts of the windows, remembered the first time each is seen so
// that a window can be translated again from its Italian texts at any time.
#pragma once

#include <string>
#include <string_view>

namespace corvalent {

// The remembered text for the key; on the first call for a key the current
// text is remembered and returned.
std::string TestoOriginale(std::string_view chiave, std::string_view corrente);

}  // namespace corvalent
