// What the tests of the mail step and of the export run share: messages as
// the mail program writes them, and the listing of an output tree.
#pragma once

#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace corvalent::test {

// One message of a mailbox: separator, headers (marked deleted or not), the
// empty line, the body and the empty line before the next separator.
inline std::string Messaggio(const std::string& oggetto, bool cancellato = false,
                             const std::string& corpo = "Testo del messaggio.\n") {
    return "From - Sat Jan  1 00:00:00 2000\nX-Mozilla-Status: " + std::string(cancellato ? "0009" : "0001") +
           "\nSubject: " + oggetto + "\n\n" + corpo + "\n";
}

// The message as its message file holds it: without the separator line.
inline std::string SenzaSeparatore(const std::string& messaggio) { return messaggio.substr(messaggio.find('\n') + 1); }

// Every entry under the folder (links not followed), relative to it, sorted;
// folders end with "/", links with "@".
inline std::vector<std::string> Albero(const std::string& cartella) {
    namespace fs = std::filesystem;
    std::vector<std::string> voci;
    if (!fs::exists(fs::symlink_status(cartella))) return voci;
    for (const auto& v : fs::recursive_directory_iterator(cartella)) {
        std::string rel = v.path().lexically_relative(cartella).string();
        if (v.is_symlink())
            rel += "@";
        else if (v.is_directory())
            rel += "/";
        voci.push_back(rel);
    }
    std::sort(voci.begin(), voci.end());
    return voci;
}

}  // namespace corvalent::test
