// The mail profiles registered under the standard profile roots.
#pragma once

#include <string>
#include <vector>

namespace corvalent {

class TIniFile;

// One profile found by the scan or chosen by the user.
class TProfilo {
public:
    std::string FNome;
    std::string FPercorso;  // ends with "/" when found by the scan or chosen by hand
    std::string FOrigine;   // label of the profile root, or "Manuale"
    bool FPredefinito = false;

    // The one-line display text: name, [origin], folder, default mark.
    std::string Descrizione() const;
};

// A list of profiles; the list owns its entries.
using TListaProfili = std::vector<TProfilo>;

struct TRadiceProfili {
    const char* Cartella;  // relative to the home folder, ends with "/"
    const char* Etichetta;
};

// The five standard roots in scan order.
extern const TRadiceProfili RadiciStandard[5];

// One entry of a list offered to the user: the text shown and a folder
// ending with "/".
struct TVoceElenco {
    std::string FNome;
    std::string FCartella;
};

// The four standard roots that a new profile can go to, in display order:
// the label and the root folder under the home folder. Whether they exist
// is not tested.
void ElencaDestinazioni(std::vector<TVoceElenco>& elenco);

// HOME with a trailing "/", or the temporary folder when HOME is empty.
std::string CartellaHome();
// TMPDIR, TEMP or TMP (the first set), else "/tmp/"; always ends with "/".
std::string CartellaTemporanea();

// True when the folder holds a file "prefs.js" (links followed).
bool CartellaProfiloValida(const std::string& cartella);

// Appends the usable profiles of root + "profiles.ini" to the list. A missing
// file adds nothing; one that cannot be read raises EErroreFile, leaving what
// was appended before.
void LeggiProfilesIni(const std::string& radice, const std::string& origine, TListaProfili& lista);

// A profiles.ini names its default profiles in one of two ways: the
// "Default" of each "Install…" section holds a profile's Path (a current
// mail program), or a profile's own section holds "Default=1" (an older
// one), which counts only in a file without "Install…" sections.
// PredefinitiInstallazioni gives the "Default" values of the "Install…"
// sections among sezioni (the file's sections in order), in order;
// ProfiloPredefinito tells, with them, whether the profile of the section
// sezione, whose Path is percorso, is a default one (the Path compared
// ignoring letter case).
std::vector<std::string> PredefinitiInstallazioni(const TIniFile& ini, const std::vector<std::string>& sezioni);
bool ProfiloPredefinito(const TIniFile& ini, const std::string& sezione, const std::string& percorso,
                        const std::vector<std::string>& predefinitiInstallazioni);

// Scans the five standard roots in order; nothing is merged or removed.
void TrovaProfili(TListaProfili& lista);

// Where a folder chooser opens: the first standard root that exists, in scan
// order, else the home folder. Ends with "/".
std::string CartellaInizialeProfili();

// The folder itself when it exists, else its nearest existing parent; the
// home folder when no part of it exists (an empty or relative path). Ends
// with "/".
std::string CartellaEsistentePiuVicina(const std::string& cartella);

}  // namespace corvalent
