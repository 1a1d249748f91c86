// Text crossing into Qt: the program's strings are UTF-8 std::string.
#pragma once

#include "language/translate.h"

#include <QString>

#include <string>

namespace corvalent {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// A message of the dictionary, in the interface language.
inline QString T(const char* s) { return Q(Traduci(s)); }

}  // namespace corvalent
