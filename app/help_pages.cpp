#include "app/help_pages.h"

#include <unistd.h>

namespace corvalent {

std::vector<std::string> CandidatiGuida(const std::string& d, const std::string& nomeTradotto) {
    std::vector<std::string> out;
    for (const std::string& nome : {nomeTradotto, std::string("aiuto.html")}) {
        out.push_back(d + "help" + "/" + nome);
        out.push_back(d + ".." + "/" + "Resources" + "/" + "help" + "/" + nome);
        out.push_back(d + ".." + "/" + ".." + "/" + "help" + "/" + nome);
    }
    return out;
}

std::string PercorsoAssolutoTestuale(const std::string& percorso) {
    std::string completo = percorso;
    if (completo.empty() || completo[0] != '/') {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size())) completo = std::string(cwd.c_str()) + "/" + completo;
    }
    std::vector<std::string> parti;
    std::size_t pos = 0;
    while (pos <= completo.size()) {
        std::size_t fine = completo.find('/', pos);
        if (fine == std::string::npos) fine = completo.size();
        std::string parte = completo.substr(pos, fine - pos);
        pos = fine + 1;
        if (parte.empty() || parte == ".") continue;
        if (parte == "..") {
            if (!parti.empty()) parti.pop_back();
            continue;
        }
        parti.push_back(parte);
    }
    std::string out;
    for (const auto& p : parti) out += "/" + p;
    if (out.empty()) out = "/";
    if (completo.size() > 1 && completo.back() == '/' && out != "/") out += "/";
    return out;
}

std::string CodificaUrl(const std::string& percorso) {
    static const char esadecimali[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : percorso) {
        bool resta = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
        if (resta) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += esadecimali[c >> 4];
            out += esadecimali[c & 15];
        }
    }
    return out;
}

}  // namespace corvalent
