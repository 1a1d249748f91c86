// The interface language remembered in the user's settings file.
#pragma once

#include "language/translate.h"

#include <string>

namespace corvalent {

// <configuration folder>/<executable name>/corvalent.ini
std::string PercorsoImpostazioni();

// The stored choice, else the user's locale: Italian for an Italian locale.
TLingua LinguaIniziale();

// Stores the choice; a failure only means it is not remembered.
void SalvaLingua(TLingua lingua);

}  // namespace corvalent
