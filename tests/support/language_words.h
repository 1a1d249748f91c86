// The words that only one language of the interface uses, for the tests that
// a text shows no word of the other language.
#pragma once

#include "language/translate.h"

#include <string>
#include <vector>

namespace corvalent::test {

// The words of the text (letters, accented ones too; lower-cased) that belong
// to the other language than the one given: for Italian, the words of the
// English texts of the dictionary and of the system's English error messages
// that no Italian text of the dictionary holds; for English, the words of the
// Italian texts of the dictionary that no English text holds. The paths given
// (the user's files that a message names) are taken out of the text first.
std::vector<std::string> ParoleDellAltraLingua(std::string testo, TLingua lingua,
                                               const std::vector<std::string>& percorsi = {});

}  // namespace corvalent::test
