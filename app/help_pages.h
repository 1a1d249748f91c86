// Finding the help page beside the program and turning its path into a URL.
#pragma once

#include <string>
#include <vector>

namespace corvalent {

// The six places of the help page, in the order they are tried: the
// translated page name first, then the Italian one, each in D/help,
// D/../Resources/help and D/../../help. D ends with "/".
std::vector<std::string> CandidatiGuida(const std::string& cartellaProgramma, const std::string& nomeTradotto);

// The path made absolute (against the working folder) with its "." and ".."
// parts resolved as text; links are not followed.
std::string PercorsoAssolutoTestuale(const std::string& percorso);

// The path percent-encoded byte by byte for a file URL: letters, digits and
// - . / : _ ~ stay, every other byte becomes %XX (upper-case hex).
std::string CodificaUrl(const std::string& percorso);

}  // namespace corvalent
