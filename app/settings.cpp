/*
 * Locates the settings file and reads or stores the interface language in it. PercorsoImpostazioni
 * joins the configuration folder with a folder named after the running executable. LinguaIniziale
 * reads the stored choice from there and otherwise falls back to the locale variables. SalvaLingua
 * writes the choice back, creating the folders first, and failures in reading or writing the file
 * are swallowed.
 */
#include "app/settings.h"

#include "os/file_io.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "profiles/ini_file.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvalent {

namespace {

std::string NomeEseguibile() {
    std::error_code ec;
    // The error_code overload does not throw. On failure an empty path is passed, which
    // NomeProgramma turns into "corvalent".
    const std::string percorso = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    return NomeProgramma(ec ? std::string() : percorso);
}

}  // namespace

std::string NomeProgramma(const std::string& eseguibile) {
    std::string percorso = eseguibile;
    // The kernel marks the path of an executable that was replaced or
    // removed while it runs.
    constexpr std::string_view Cancellato = " (deleted)";
    if (FinisceCon(percorso, Cancellato)) percorso.erase(percorso.size() - Cancellato.size());
    std::string nome = std::filesystem::path(percorso).filename().string();
    auto punto = nome.find_last_of('.');
    // punto > 0 keeps a name that only begins with a dot whole. Examples: "corvalent.bin" gives
    // "corvalent", "a.b.c" gives "a.b", and ".x" stays ".x".
    if (punto != std::string::npos && punto > 0) nome.erase(punto);
    return nome.empty() ? "corvalent" : nome;
}

std::string PercorsoImpostazioni() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An XDG_CONFIG_HOME that is set but empty counts as unset.
    std::string base = (xdg && *xdg) ? std::string(xdg) : CartellaHome() + ".config";
    // The slash is added only when missing, so "/x" and "/x/" give the same path.
    if (base.back() != '/') base += '/';
    return base + NomeEseguibile() + "/corvalent.ini";
}

TLingua LinguaIniziale() {
    std::string valore;
    try {
        const std::string percorso = PercorsoImpostazioni();
        if (EsisteFile(percorso)) valore = TIniFile(percorso).ReadString("Interfaccia", "Lingua", "");
    } catch (...) {
        // Any error while reading the file leads to the locale fallback.
        valore.clear();
    }
    if (valore.empty()) {
        // The first variable that is set and non-empty wins, in this order. Its language part is
        // cut at "_", "." or "@", so "it_IT.UTF-8" gives "it".
        for (const char* nome : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(nome);
            if (v && *v) {
                std::string locale(v);
                valore = MinuscoloAscii(locale.substr(0, locale.find_first_of("_.@")));
                break;
            }
        }
    }
    // Any value that does not start with "it", including an empty one, gives English. SalvaLingua
    // stores "it" or "en", which this test reads back.
    return IniziaCon(valore, "it") ? lnItaliano : lnInglese;
}

void SalvaLingua(TLingua lingua) {
    try {
        const std::string percorso = PercorsoImpostazioni();
        CreaCartelle(CartellaDi(percorso));
        TIniFile ini(percorso);
        ini.WriteString("Interfaccia", "Lingua", lingua == lnInglese ? "en" : "it");
        ini.UpdateFile();
    } catch (...) {
        // The choice then lasts until the program ends.
    }
}

}  // namespace corvalent
