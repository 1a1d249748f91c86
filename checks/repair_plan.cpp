/*
 * Builds the repair plan while writing nothing. PreparaCorrezioni reads prefs.js into one TPrefs
 * and passes it, together with the same TCorrezioni, to the account, folder, path and saved-login
 * steps in turn, so each step's pref changes and change lines build on the earlier ones. Last, the
 * size of the search database decides whether it moves. TCorrezioni keeps one entry per pref key,
 * ignoring letter case, through Imposta and ValoreImpostato. CaricaJSON is the shared JSON reader
 * and caps nesting while it parses.
 */
#include "checks/repair_plan.h"

#include "checks/account_repairs.h"
#include "checks/findings.h"
#include "checks/folder_repairs.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/prefs.h"
#include "os/text.h"

namespace corvalent {

// The database first, then its write-ahead log and rollback journal; PreparaCorrezioni checks only
// the first one's size.
const char* const FileDbRicerca[3] = {"global-messages-db.sqlite", "global-messages-db.sqlite-wal",
                                      "global-messages-db.sqlite-journal"};

bool TCorrezioni::NienteDaFare() const {
    // FModifiche and FDaSistemareAMano are not consulted, so a plan that holds only hand-fix items
    // still counts as nothing to do.
    return FDaImpostare.empty() && FDaTogliere.empty() && FPasswordDaTogliere.empty() && !FSpostaDbRicerca;
}

void TCorrezioni::Imposta(const std::string& chiave, const std::string& valore) {
    // The comparison ignores letter case: Imposta("mail.x", "0") then Imposta("Mail.X", "1")
    // leaves one entry, spelled "mail.x", holding "1".
    for (auto& [k, v] : FDaImpostare)
        if (UgualeSenzaMaiuscole(k, chiave)) {
            v = valore;
            return;
        }
    FDaImpostare.emplace_back(chiave, valore);
}

const std::string* TCorrezioni::ValoreImpostato(const std::string& chiave) const {
    for (const auto& [k, v] : FDaImpostare)
        if (UgualeSenzaMaiuscole(k, chiave)) return &v;
    return nullptr;
}

std::string UnisciElenco(const std::vector<std::string>& elenco) {
    std::string testo;
    for (std::size_t i = 0; i < elenco.size(); ++i) {
        // The comma goes before every item but the first: {"a","b","c"} gives "a,b,c"; a single
        // item gives itself.
        if (i > 0) testo += ',';
        testo += elenco[i];
    }
    return testo;
}

nlohmann::ordered_json CaricaJSON(const std::string& percorso) {
    const std::string testo = LeggiFile(percorso);
    // The parser itself does not recurse; the depth is checked as each array
    // or object opens, before a deep document is ever built.
    auto profondita = [](int livello, nlohmann::ordered_json::parse_event_t evento, nlohmann::ordered_json&) {
        // Throwing here aborts the parse as the deep container opens, so no oversized tree is
        // built; returning true for every other event keeps each value, so nothing is filtered
        // out.
        if ((evento == nlohmann::ordered_json::parse_event_t::object_start ||
             evento == nlohmann::ordered_json::parse_event_t::array_start) &&
            livello >= LimiteAnnidamentoJSON)
            throw EErroreFile(TraduciFormato("JSON annidato oltre %d livelli", LimiteAnnidamentoJSON));
        return true;
    };
    return nlohmann::ordered_json::parse(testo, profondita);
}

bool PreparaCorrezioni(const std::string& cartellaData, TCorrezioni& piano, std::string& errore) {
    errore.clear();
    std::string d = cartellaData;
    // "profile" and "profile/" both give "profile/prefs.js" and the same paths below.
    if (d.empty() || d.back() != '/') d += '/';

    TPrefs prefs;
    std::vector<std::string> serverUsati;
    // Nothing has been added to the plan yet, so on this path it stays as the caller passed it.
    if (!prefs.LoadFromFile(d + "prefs.js")) {
        errore = Traduci("File prefs.js mancante o illeggibile");
        return false;
    }

    // Accounts, default account, identities; fills serverUsati.
    CorreggiAccount(prefs, piano, serverUsati);
    // Mail folders of the kept servers, then the other stored paths.
    CorreggiCartelle(prefs, d, piano, serverUsati);
    CorreggiPercorsi(prefs, d, piano);
    // Saved logins of servers that no kept account uses.
    PreparaPuliziaPassword(prefs, d, piano, serverUsati);

    // Only the main file's size decides; at 1073741824 bytes or more all three files are marked to
    // move, and the change line comes after every other step's lines.
    if (DimensioneFile(d + FileDbRicerca[0]) >= SogliaDbRicerca) {
        piano.FSpostaDbRicerca = true;
        piano.FModifiche.push_back(Traduci(
            "global-messages-db.sqlite: spostato nella cartella di backup (Thunderbird ricostruisce l'indice di "
            "ricerca)"));
    }
    return true;
}

}  // namespace corvalent
