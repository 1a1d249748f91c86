#include "checks/repair_apply.h"

#include "checks/in_use.h"
#include "checks/saved_logins.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/block_copy.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/prefs_rewrite.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvalent {

namespace {

std::string NomeFile(const std::string& percorso) {
    auto pos = percorso.find_last_of('/');
    return pos == std::string::npos ? percorso : percorso.substr(pos + 1);
}

// The change lines carry names and values read from prefs.js, whose strings
// may hold any character: each is shown as messages show names, so that none
// makes a line of its own.
std::string TestoModifiche(const std::string& cartella, const TCorrezioni& piano, const TMomento& momento) {
    std::string testo;
    auto riga = [&testo](const std::string& r) { testo += r + "\n"; };
    riga(TraduciFormato("Corvalent - correzioni del %s", FormattaMomento(momento, "dd-mm-yyyy hh:nn:ss")));
    riga(TraduciFormato("Profilo: %s", NomeLeggibile(cartella)));
    riga(Traduci("Per tornare indietro: chiudi Thunderbird e ricopia nel profilo i file di questa cartella."));
    riga("");
    for (const std::string& m : piano.FModifiche) riga(NomeLeggibile(m));
    if (!piano.FDaSistemareAMano.empty()) {
        riga("");
        riga(Traduci("Da sistemare a mano:"));
        for (const std::string& m : piano.FDaSistemareAMano) riga(NomeLeggibile(m));
    }
    return testo;
}

// The message with the reason of the failure after it: the system's
// reason carried as the error's code when it has one, else the failure's own
// message after ": ".
EErroreFile ConMotivo(const std::string& messaggio, const std::exception& causa) {
    const auto* file = dynamic_cast<const EErroreFile*>(&causa);
    if (file != nullptr && file->Codice() != 0 && file->Operazione() != ofNomeLibero)
        return EErroreFile(messaggio, file->Codice());
    return EErroreFile(messaggio + ": " + MessaggioErrore(causa));
}

// Removes the temporary files that a repair killed half way left: those of
// its rewrites in the profile folder, those of its copies and of its change
// log in the backup folders (real folders directly in a real
// "corvalent-backup", never through a link). Only those whose writer has
// ended; best effort.
void RimuoviTemporaneiRimasti(const std::string& d) {
    RimuoviTemporaneiAbbandonati(d);
    const std::string radice = d + std::string(NomeCartellaBackup);
    struct stat st {};
    if (::lstat(radice.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    for (const std::string& nome : ElencaVoci(radice)) {
        const std::string cartella = radice + "/" + nome;
        if (::lstat(cartella.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RimuoviTemporaneiAbbandonati(cartella);
    }
}

// Moves the search database files that exist into the backup folder. When
// one cannot be moved, those moved before it go back, so that no file of
// the database stays without the others.
void SpostaDbRicerca(const std::string& d, const std::string& cartellaBackup) {
    std::vector<const char*> spostati;
    for (const char* nome : FileDbRicerca) {
        const std::string da = d + nome;
        if (!EsisteVoce(da)) continue;
        if (posix::detail::RinominaFile(da.c_str(), (cartellaBackup + nome).c_str()) != 0) {
            const int codice = errno;
            for (auto it = spostati.rbegin(); it != spostati.rend(); ++it)
                posix::detail::RinominaFile((cartellaBackup + *it).c_str(), (d + *it).c_str());
            throw EErroreFile(TraduciFormato("Impossibile spostare %s", nome), codice);
        }
        spostati.push_back(nome);
    }
}

}  // namespace

void CopiaNelBackup(const std::string& percorso, const std::string& cartellaBackup) {
    try {
        // Beside its name, then renamed: a repair killed while it copies
        // leaves a temporary file that the next one removes, never a cut
        // copy that looks like the original.
        TFileSicuro copia(cartellaBackup + NomeFile(percorso), {.FModo = mfAccantoNuovo, .FPrivato = true});
        CopiaInFile(percorso, copia);
        copia.Conferma();
    } catch (const std::exception& e) {
        throw ConMotivo(TraduciFormato("Impossibile copiare %s nel backup", percorso), e);
    }
}

int RiscriviLogins(const std::string& percorso, const std::vector<std::string>& origini) {
    nlohmann::ordered_json documento = CaricaJSON(percorso);
    const int tolti = TogliAccessi(documento, origini);
    ScriviFileSostituendo(percorso, documento.dump() + "\n");
    return tolti;
}

bool ApplicaCorrezioni(const std::string& cartellaData, const TCorrezioni& piano, std::string& cartellaBackup,
                       std::string& errore) {
    cartellaBackup.clear();
    errore.clear();
    std::string d = cartellaData;
    if (d.empty() || d.back() != '/') d += '/';

    if (ProfiloInUso(d)) {
        errore = Traduci("Il profilo è aperto in Thunderbird: chiudilo e riprova.");
        return false;
    }
    RimuoviTemporaneiRimasti(d);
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

    // The first free name of "yyyymmdd-hhnnss", "-2", "-3"..., taken by one
    // mkdir, so that a second repair within the same second gets its own.
    const std::string radiceBackup = d + std::string(NomeCartellaBackup) + "/";
    const std::string timbro = FormattaMomento(OraCorrente(), "yyyymmdd-hhnnss");
    std::string cartella;
    bool conCopie = false;  // the backup folder holds copies of the originals
    const bool radiceNuova = !EsisteVoce(radiceBackup);
    try {
        try {
            CreaCartelle(radiceBackup);
            cartella = radiceBackup + CreaCartellaLibera(radiceBackup, timbro, 0777) + "/";
        } catch (const EErroreFile& e) {
            const std::string testo =
                TraduciFormato("Impossibile creare la cartella di backup %s", radiceBackup + timbro + "/");
            // For the backup folder, a "corvalent-backup" that is not a folder
            // is a part of its path that is not one (a free name is never taken).
            if (e.Codice() == EEXIST) throw EErroreFile(testo, ENOTDIR);
            throw ConMotivo(testo, e);
        }
        CopiaNelBackup(d + "prefs.js", cartella);
        conCopie = true;
        if (!piano.FPasswordDaTogliere.empty()) CopiaNelBackup(d + "logins.json", cartella);

        if (!piano.FDaImpostare.empty() || !piano.FDaTogliere.empty())
            ApplyPrefsChanges(d + "prefs.js", piano.FDaImpostare, piano.FDaTogliere);
        if (!piano.FPasswordDaTogliere.empty()) RiscriviLogins(d + "logins.json", piano.FPasswordDaTogliere);
        if (piano.FSpostaDbRicerca) SpostaDbRicerca(d, cartella);

        ScriviFileSostituendo(cartella + std::string(NomeLogModifiche), TestoModifiche(d, piano, OraCorrente()));
        cartellaBackup = cartella;
        return true;
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
        if (conCopie) {
            errore += "\n" + TraduciFormato("Gli originali sono in %s", cartella);
            cartellaBackup = cartella;
        } else {
            // Nothing was copied and nothing changed: the originals are in
            // place, and the empty folders made for the backup go.
            if (!cartella.empty()) ::rmdir(cartella.c_str());
            if (radiceNuova) ::rmdir(radiceBackup.c_str());
        }
        return false;
    }
}

}  // namespace corvalent
