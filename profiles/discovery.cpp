/*
 * Finds mail profiles by reading profiles.ini under each standard root below the home folder and
 * turning every usable Profile section into a TProfilo. It also supplies the folders where
 * choosers and lists start. TrovaProfili walks RadiciStandard and calls LeggiProfilesIni for each
 * root; that function collects the Install defaults first, then filters and deduplicates the
 * sections and resolves each folder. Home and temporary folders come from the environment and
 * always end with "/", so paths are built by plain concatenation.
 */
#include "profiles/discovery.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/ini_file.h"
#include "os/text.h"

#include <cstdlib>

namespace corvalent {

// TrovaProfili scans in this order, and CartellaInizialeProfili takes the first root that exists.
// The two org.mozilla entries differ only in letter case and are read as separate folders.
const TRadiceProfili RadiciStandard[5] = {
    {".thunderbird/", "Thunderbird"},
    {"snap/thunderbird/common/.thunderbird/", "Snap"},
    {".var/app/org.mozilla.thunderbird/.thunderbird/", "Flatpak"},
    {".var/app/org.mozilla.Thunderbird/.thunderbird/", "Flatpak"},
    {".var/app/eu.betterbird.Betterbird/.thunderbird/", "Betterbird Flatpak"},
};

namespace {

std::string ConBarra(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// An unset variable and an empty one both give "", so callers treat them the same.
std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// The last name of a folder given with a trailing "/".
std::string UltimoNome(std::string cartella) {
    if (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
    auto pos = cartella.find_last_of('/');
    return pos == std::string::npos ? cartella : cartella.substr(pos + 1);
}

// The test is case-sensitive and looks only at the eighth character: "Profile0" and "Profile12"
// pass, "Profiles" and "profile0" do not.
bool SezioneProfilo(const std::string& nome) {
    return nome.size() > 7 && IniziaCon(nome, "Profile") && nome[7] >= '0' && nome[7] <= '9';
}

}  // namespace

std::string TProfilo::Descrizione() const {
    std::string s = FNome + "  [" + FOrigine + "]  " + FPercorso;
    if (FPredefinito) s += "  " + Traduci("(predefinito)");
    return s;
}

std::string CartellaTemporanea() {
    for (const char* nome : {"TMPDIR", "TEMP", "TMP"}) {
        std::string v = Ambiente(nome);
        if (!v.empty()) return ConBarra(v);
    }
    return "/tmp/";
}

std::string CartellaHome() {
    std::string home = Ambiente("HOME");
    if (home.empty()) return CartellaTemporanea();
    return ConBarra(home);
}

bool CartellaProfiloValida(const std::string& cartella) {
    return EsisteFile(ConBarra(cartella) + "prefs.js");
}

std::vector<std::string> PredefinitiInstallazioni(const TIniFile& ini, const std::vector<std::string>& sezioni) {
    std::vector<std::string> predefiniti;
    for (const auto& s : sezioni)
        if (IniziaCon(s, "Install")) predefiniti.push_back(ini.ReadString(s, "Default", ""));
    return predefiniti;
}

bool ProfiloPredefinito(const TIniFile& ini, const std::string& sezione, const std::string& percorso,
                        const std::vector<std::string>& predefinitiInstallazioni) {
    // The raw Path is compared, not the resolved folder: Default "Profiles/Abc.default" matches
    // Path "profiles/abc.default".
    if (predefinitiInstallazioni.empty()) return ini.ReadInteger(sezione, "Default", 0) == 1;
    for (const auto& d : predefinitiInstallazioni)
        if (UgualeSenzaMaiuscole(d, percorso)) return true;
    return false;
}

void LeggiProfilesIni(const std::string& radice, const std::string& origine, TListaProfili& lista) {
    const std::string file = radice + "profiles.ini";
    if (!EsisteFile(file)) return;
    TIniFile ini(file);
    std::vector<std::string> sezioni;
    ini.ReadSections(sezioni);

    const std::vector<std::string> predefinitiInstall = PredefinitiInstallazioni(ini, sezioni);

    std::vector<std::string> giaLette;
    for (const auto& s : sezioni) {
        if (!SezioneProfilo(s)) continue;
        // A repeated section name would only read the first one again.
        bool ripetuta = false;
        for (const auto& g : giaLette) ripetuta = ripetuta || UgualeSenzaMaiuscole(g, s);
        if (ripetuta) continue;
        giaLette.push_back(s);

        const std::string path = ini.ReadString(s, "Path", "");
        if (path.empty()) continue;
        // A missing or non-numeric IsRelative reads as 1. Any other number makes Path an absolute
        // folder.
        std::string cartella = ini.ReadInteger(s, "IsRelative", 1) == 1 ? radice + path : path;
        cartella = ConBarra(cartella);
        if (!EsisteCartella(cartella)) continue;

        TProfilo p;
        p.FNome = ini.ReadString(s, "Name", "");
        if (p.FNome.empty()) p.FNome = UltimoNome(cartella);
        p.FPercorso = cartella;
        p.FOrigine = origine;
        p.FPredefinito = ProfiloPredefinito(ini, s, path, predefinitiInstall);
        lista.push_back(std::move(p));
    }
}

// The list is not cleared, so a second call lists every profile twice.
void TrovaProfili(TListaProfili& lista) {
    const std::string home = CartellaHome();
    for (const auto& r : RadiciStandard) LeggiProfilesIni(home + r.Cartella, r.Etichetta, lista);
}

void ElencaDestinazioni(std::vector<TVoceElenco>& elenco) {
    elenco.clear();
    const std::string home = CartellaHome();
    elenco.push_back({"Betterbird Flatpak", home + ".var/app/eu.betterbird.Betterbird/.thunderbird/"});
    elenco.push_back({"Thunderbird Flatpak", home + ".var/app/org.mozilla.thunderbird/.thunderbird/"});
    elenco.push_back({"Thunderbird / Betterbird (" + Traduci("pacchetto") + ")", home + ".thunderbird/"});
    elenco.push_back({"Thunderbird Snap", home + "snap/thunderbird/common/.thunderbird/"});
}

std::string CartellaInizialeProfili() {
    const std::string home = CartellaHome();
    for (const auto& r : RadiciStandard)
        if (EsisteCartella(home + r.Cartella)) return home + r.Cartella;
    return home;
}

// Example: for "/a/b/c" where only "/a" exists, the loop tries "/a/b/c" and then "/a/b", and
// returns "/a/". For "/x" with no "/x", pos is 0 and the result is "/".
std::string CartellaEsistentePiuVicina(const std::string& cartella) {
    if (cartella.empty() || cartella.front() != '/') return CartellaHome();
    std::string c = cartella;
    for (;;) {
        if (EsisteCartella(c)) return ConBarra(c);
        while (c.size() > 1 && c.back() == '/') c.pop_back();
        const auto pos = c.find_last_of('/');
        if (pos == 0) return "/";
        c.erase(pos);
    }
}

}  // namespace corvalent
