#include "transfer/registration.h"

#include "os/block_copy.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "profiles/ini_file.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>

namespace corvalent {

namespace {

constexpr std::string_view PrefissoProfilo = "Profile";
constexpr std::string_view PrefissoInstallazione = "Install";

// Writes the copy beside the file under its name + ".corvalent-" + the time
// stamp, as every file is written: under a temporary name, flushed, then
// renamed, so that the name never holds a partial copy. Never replaces
// anything; a name already taken, or any failure, just leaves no copy.
void CopiaAccantoDatata(const std::string& file) {
    const std::string nome = file + ".corvalent-" + TimbroTempo(OraCorrente());
    struct stat st {}, preso {};
    if (::lstat(nome.c_str(), &preso) == 0 || ::stat(file.c_str(), &st) != 0) return;
    try {
        // The copy belongs to whoever owns the file it copies.
        TFileSicuro copia(nome,
                          {.FModo = mfAccantoNuovo, .FPrivato = true, .FProprietario = posix::ProprietarioDi(st)});
        CopiaInFile(file, copia);
        copia.Conferma();
    } catch (const std::exception&) {
    }
}

// The number of a "Profile" section, compared exactly or ignoring letter
// case; nothing when the name is not the prefix followed by an integer.
std::optional<std::int32_t> NumeroProfilo(const std::string& sezione, bool esatto) {
    if (sezione.size() <= PrefissoProfilo.size()) return std::nullopt;
    const std::string_view testa = std::string_view(sezione).substr(0, PrefissoProfilo.size());
    if (esatto ? testa != PrefissoProfilo : !UgualeSenzaMaiuscole(testa, PrefissoProfilo))
        return std::nullopt;
    return InteroDecimale(std::string_view(sezione).substr(PrefissoProfilo.size()));
}

void ImpostaPredefinito(TIniFile& ini, bool ogniSezione, const std::string& relPath) {
    std::vector<std::string> sezioni;
    ini.ReadSections(sezioni);
    for (const auto& s : sezioni)
        if (ogniSezione || IniziaCon(s, PrefissoInstallazione)) ini.WriteString(s, "Default", relPath);
}

bool NomeFileInstalls(const std::string& file) {
    auto pos = file.find_last_of('/');
    return (pos == std::string::npos ? file : file.substr(pos + 1)) == "installs.ini";
}

}  // namespace

void RegistraProfilo(const std::string& radice, const std::string& relPath, const std::string& nome,
                     bool predefinito) {
    const std::string fileProfili = radice + "profiles.ini";
    const std::string fileInstallazioni = radice + "installs.ini";
    // One registration at a time in a root, in this process or another: each
    // reads profiles.ini only once it holds the lock, and writes both files
    // before it lets go.
    const posix::TBloccoCartella blocco(radice);

    if (EsisteFile(fileProfili)) CopiaAccantoDatata(fileProfili);
    const bool conInstallazioni = predefinito && EsisteFile(fileInstallazioni);
    if (conInstallazioni) CopiaAccantoDatata(fileInstallazioni);

    // Both files are read before anything is written.
    const bool cera = EsisteFile(fileProfili);
    const std::string vecchio = cera ? LeggiFile(fileProfili) : std::string();
    TIniFile profili(fileProfili);
    profili.SetCacheUpdates(true);
    std::optional<TIniFile> installazioni;
    if (conInstallazioni) {
        installazioni.emplace(fileInstallazioni);
        installazioni->SetCacheUpdates(true);
    }

    std::vector<std::string> sezioni;
    profili.ReadSections(sezioni);
    std::int64_t massimo = -1;
    int contati = 0;
    std::vector<std::string> presi;
    for (const auto& s : sezioni) {
        // The INI files find sections ignoring letter case, so the number of
        // the new section must be above every "profileN" too, or its keys
        // would land in that section.
        if (auto n = NumeroProfilo(s, false)) massimo = std::max<std::int64_t>(massimo, *n);
        if (!NumeroProfilo(s, true)) continue;
        ++contati;
        presi.push_back(profili.ReadString(s, "Name", ""));
        if (predefinito) profili.DeleteKey(s, "Default");
    }

    if (!profili.SectionExists("General")) {
        profili.WriteInteger("General", "StartWithLastProfile", 1);
        profili.WriteInteger("General", "Version", 2);
    }

    std::string scelto = nome;
    for (int n = 2; std::any_of(presi.begin(), presi.end(),
                                [&](const std::string& p) { return UgualeSenzaMaiuscole(p, scelto); });
         ++n)
        scelto = nome + " " + std::to_string(n);

    std::int64_t numero = massimo + 1;
    auto Occupata = [&](const std::string& nomeSezione) {
        return std::any_of(sezioni.begin(), sezioni.end(),
                           [&](const std::string& s) { return UgualeSenzaMaiuscole(s, nomeSezione); });
    };
    while (Occupata(std::string(PrefissoProfilo) + std::to_string(numero))) ++numero;
    const std::string sezione = std::string(PrefissoProfilo) + std::to_string(numero);

    profili.WriteString(sezione, "Name", scelto);
    profili.WriteInteger(sezione, "IsRelative", 1);
    profili.WriteString(sezione, "Path", relPath);
    if (predefinito || contati == 0) profili.WriteInteger(sezione, "Default", 1);
    if (predefinito) ImpostaPredefinito(profili, false, relPath);
    if (installazioni) ImpostaPredefinito(*installazioni, true, relPath);

    profili.UpdateFile();
    if (!installazioni) return;
    try {
        installazioni->UpdateFile();
    } catch (...) {
        // Without installs.ini the registration is incomplete: give
        // profiles.ini back its old bytes, so that it never names as default
        // a folder that the caller is about to remove.
        try {
            if (cera)
                ScriviFileSostituendo(fileProfili, vecchio);
            else
                ::unlink(fileProfili.c_str());
        } catch (const std::exception&) {
        }
        throw;
    }
}

void ImpostaPredefinitoInstallazioni(const std::string& file, const std::string& relPath) {
    if (!EsisteFile(file)) return;
    TIniFile ini(file);
    ini.SetCacheUpdates(true);
    ImpostaPredefinito(ini, NomeFileInstalls(file), relPath);
    ini.UpdateFile();
}

void ElencaProfiliIn(const std::string& radice, std::vector<TVoceElenco>& elenco) {
    elenco.clear();
    const std::string root = ConBarraFinale(radice);
    const std::string file = root + "profiles.ini";
    if (!EsisteVoce(file)) return;
    TIniFile ini(file);
    std::vector<std::string> sezioni;
    ini.ReadSections(sezioni);

    const std::vector<std::string> predefiniti = PredefinitiInstallazioni(ini, sezioni);

    for (const auto& s : sezioni) {
        if (!IniziaCon(s, PrefissoProfilo)) continue;
        const std::string percorso = ini.ReadString(s, "Path", "");
        if (percorso.empty()) continue;
        const std::string cartella =
            ConBarraFinale(ini.ReadInteger(s, "IsRelative", 1) == 1 ? root + percorso : percorso);
        // Only a profile folder: an entry such as "Path=/" or "../../" must
        // never become a folder that add-mail walks and writes into.
        if (!CartellaProfiloValida(cartella)) continue;
        TVoceElenco voce{ini.ReadString(s, "Name", percorso), cartella};
        if (ProfiloPredefinito(ini, s, percorso, predefiniti))
            elenco.insert(elenco.begin(), std::move(voce));
        else
            elenco.push_back(std::move(voce));
    }
}

}  // namespace corvalent
