/*
 * Supplies the pieces for opening the help page: CandidatiGuida lists the places where the page
 * may lie, PercorsoAssolutoTestuale makes a candidate absolute by text alone, and CodificaUrl
 * makes the path fit a file URL. The main window tries the candidates in order and opens the first
 * one that exists.
 */
#include "app/help_pages.h"

#include "os/file_io.h"

#include <unistd.h>

namespace corvalent {

std::vector<std::string> CandidatiGuida(const std::string& d, const std::string& nomeTradotto) {
    std::vector<std::string> out;
    // Names form the outer loop, so all three folders are tried with the translated name before
    // any folder is tried with "aiuto.html". When the translated name is "aiuto.html" itself, the
    // same three paths appear twice.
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
        // getcwd fails when the folder needs more than 4096 bytes. completo then stays relative
        // and is read from the root below.
        std::string cwd(4096, '\0');
        // c_str() stops at the first NUL, which drops the unused zero padding of the buffer.
        if (::getcwd(cwd.data(), cwd.size())) completo = std::string(cwd.c_str()) + "/" + completo;
    }
    // Without the working folder a relative path is read from the root.
    return PercorsoLessicale(!completo.empty() && completo[0] == '/' ? completo : "/" + completo);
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
            // c is unsigned, so c >> 4 and c & 15 both stay in 0..15. For example, a space (0x20)
            // becomes "%20" and the byte 0xC3 becomes "%C3".
            out += esadecimali[c >> 4];
            out += esadecimali[c & 15];
        }
    }
    return out;
}

}  // namespace corvalent
