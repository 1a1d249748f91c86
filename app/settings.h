// The interface language remembered in the user's settings file.
#pragma once

#include "language/translate.h"

#include <string>

namespace corvalent {

// <configuration folder>/<executable name>/corvalent.ini
std::string PercorsoImpostazioni();

// The program's name as the settings folder takes it, from the path of the
// running executable as /proc/self/exe gives it: the file name without its
// extension; the " (deleted)" that follows the path of an executable replaced
// while it runs is no part of it; "corvalent" when nothing is left.
std::string NomeProgramma(const std::string& eseguibile);

// The stored choice, else the user's locale: Italian for an Italian locale.
TLingua LinguaIniziale();

// Stores the choice; a failure only means it is not remembered.
void SalvaLingua(TLingua lingua);

}  // namespace corvalent
