#include "checks/repair_apply.h"

#include "checks/in_use.h"
#include "checks/saved_logins.h"
#include "language/translate.h"
#include "profiles/file_io.h"
#include "profiles/prefs_rewrite.h"

#include <cerrno>
#include <cstdio>
#include <exception>

namespace corvalent {

namespace {

std::string NomeFile(const std::string& percorso) {
    auto pos = percorso.find_last_of('/');
    return pos == std::string::npos ? percorso : percorso.substr(pos + 1);
}

std::string TestoModifiche(const std::string& cartella, const TCorrezioni& piano, const TMomento& momento) {
    std::string testo;
    auto riga = [&testo](const std::string& r) { testo += r + "\n"; };
    riga(TraduciFormato("Corvalent - correzioni del %s", FormattaMomento(momento, "dd-mm-yyyy hh:nn:ss")));
    riga(TraduciFormato("Profilo: %s", cartella));
    riga(Traduci("Per tornare indietro: chiudi Thunderbird e ricopia nel profilo i file di questa cartella."));
    riga("");
    for (const std::string& m : piano.FModifiche) riga(m);
    if (!piano.FDaSistemareAMano.empty()) {
        riga("");
        riga(Traduci("Da sistemare a mano:"));
        for (const std::string& m : piano.FDaSistemareAMano) riga(m);
    }
    return testo;
}

}  // namespace

void CopiaNelBackup(const std::string& percorso, const std::string& cartellaBackup) {
    try {
        CopiaFileNuovo(percorso, cartellaBackup + NomeFile(percorso));
    } catch (const std::exception&) {
        throw EErroreFile(TraduciFormato("Impossibile copiare %s nel backup", percorso));
    }
}

int RiscriviLogins(const std::string& percorso, const std::vector<std::string>& origini) {
    nlohmann::ordered_json documento = CaricaJSON(percorso);
    const int tolti = TogliAccessi(documento, origini);
    try {
        ScriviFileSostituendo(percorso, documento.dump() + "\n");
    } catch (const ERinominaFallita&) {
        throw EErroreFile(TraduciFormato("Impossibile rinominare %s", percorso + std::string(SuffissoTemporaneo)));
    }
    return tolti;
}

bool ApplicaCorrezioni(const std::string& cartellaData, const TCorrezioni& piano, std::string& cartellaBackup,
                       std::string& errore, const TOrologio& orologio) {
    cartellaBackup.clear();
    errore.clear();
    std::string d = cartellaData;
    if (d.empty() || d.back() != '/') d += '/';

    if (ProfiloInUso(d)) {
        errore = Traduci("Il profilo è aperto in Thunderbird: chiudilo e riprova.");
        return false;
    }
    if (piano.NienteDaFare()) return true;

    // A key that prefs.js writes in two letter cases cannot be rewritten
    // safely: refused before anything, the backup folder included, is made.
    if (!piano.FDaImpostare.empty() || !piano.FDaTogliere.empty()) {
        std::string doppia;
        try {
            doppia = ChiaveInPiuGrafie(LeggiFile(d + "prefs.js"), piano.FDaImpostare, piano.FDaTogliere);
        } catch (const std::exception&) {
            // Unreadable: the copy into the backup says so below.
        }
        if (!doppia.empty()) {
            errore = TestoChiaveInPiuGrafie(doppia);
            return false;
        }
    }

    cartellaBackup =
        d + std::string(NomeCartellaBackup) + "/" + FormattaMomento(orologio(), "yyyymmdd-hhnnss") + "/";
    try {
        try {
            CreaCartelle(cartellaBackup);
        } catch (const std::exception&) {
            throw EErroreFile(TraduciFormato("Impossibile creare la cartella di backup %s", cartellaBackup));
        }
        CopiaNelBackup(d + "prefs.js", cartellaBackup);
        if (!piano.FPasswordDaTogliere.empty()) CopiaNelBackup(d + "logins.json", cartellaBackup);

        if (!piano.FDaImpostare.empty() || !piano.FDaTogliere.empty())
            ApplyPrefsChanges(d + "prefs.js", piano.FDaImpostare, piano.FDaTogliere);
        if (!piano.FPasswordDaTogliere.empty()) RiscriviLogins(d + "logins.json", piano.FPasswordDaTogliere);

        if (piano.FSpostaDbRicerca)
            for (const char* nome : FileDbRicerca) {
                const std::string da = d + nome;
                if (!EsisteVoce(da)) continue;
                if (::rename(da.c_str(), (cartellaBackup + nome).c_str()) != 0)
                    throw EErroreFile(TraduciFormato("Impossibile spostare %s", nome));
            }

        ScriviFileSostituendo(cartellaBackup + std::string(NomeLogModifiche),
                              TestoModifiche(d, piano, orologio()));
        return true;
    } catch (const std::exception& e) {
        errore = std::string(e.what()) + "\n" + TraduciFormato("Gli originali sono in %s", cartellaBackup);
        return false;
    }
}

}  // namespace corvalent
