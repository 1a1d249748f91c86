// prefs.js lines and CR LF texts, as the export tests build and expect them.
#pragma once

#include <string>
#include <vector>

namespace corvalent::test {

// A string preference; the value goes in as written, escapes included.
inline std::string Pref(const std::string& chiave, const std::string& valore) {
    return "user_pref(\"" + chiave + "\", \"" + valore + "\");\n";
}
// A number or boolean preference.
inline std::string PrefNum(const std::string& chiave, const std::string& valore) {
    return "user_pref(\"" + chiave + "\", " + valore + ");\n";
}

// The lines, each ended by CR LF.
inline std::string Righe(const std::vector<std::string>& righe) {
    std::string testo;
    for (const std::string& r : righe) testo += r + "\r\n";
    return testo;
}

}  // namespace corvalent::test
