#include "profiles/prefs_rewrite.h"

#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "profiles/prefs.h"
#include "os/text.h"

#include <algorithm>
#include <map>
#include <optional>

namespace corvalent {

namespace {

bool HaFineRiga(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool Contiene(const std::vector<std::string>& elenco, const std::string& chiave) {
    return std::any_of(elenco.begin(), elenco.end(),
                       [&](const std::string& voce) { return UgualeSenzaMaiuscole(voce, chiave); });
}

// The value of the first entry of the key, if the list has one.
const std::string* PrimoValore(const TImpostazioni& elenco, const std::string& chiave) {
    for (const auto& [k, v] : elenco)
        if (UgualeSenzaMaiuscole(k, chiave)) return &v;
    return nullptr;
}

std::string RigaPref(const std::string& chiave, const std::string& valore) {
    return "user_pref(\"" + chiave + "\", " + valore + ");";
}

}  // namespace

std::string ChiaveInPiuGrafie(std::string_view testo, const TImpostazioni& daImpostare,
                              const std::vector<std::string>& daTogliere) {
    // Each key of the lists, once, with the spellings the file gives it.
    std::map<std::string, std::vector<std::string>> grafie;
    std::vector<std::string> ordine;
    auto aggiungi = [&](const std::string& chiave) {
        std::string k = MinuscoloAscii(chiave);
        if (grafie.emplace(k, std::vector<std::string>{}).second) ordine.push_back(std::move(k));
    };
    for (const auto& [chiave, valore] : daImpostare) aggiungi(chiave);
    for (const std::string& chiave : daTogliere) aggiungi(chiave);
    if (ordine.empty()) return "";

    std::string chiave, raw;
    for (const std::string& riga : SplitPrefsLines(testo)) {
        if (!ParsePrefLine(riga, chiave, raw)) continue;
        auto it = grafie.find(MinuscoloAscii(chiave));
        if (it == grafie.end()) continue;
        if (std::find(it->second.begin(), it->second.end(), chiave) == it->second.end())
            it->second.push_back(chiave);
    }
    for (const std::string& k : ordine)
        if (grafie[k].size() > 1) return grafie[k].front();
    return "";
}

std::string TestoChiaveInPiuGrafie(const std::string& chiave) {
    return TraduciFormato("In prefs.js la chiave %s è scritta in più modi (maiuscole e minuscole diverse) e Thunderbird "
                          "le legge come chiavi distinte: nessuna modifica fatta. Sistemala a mano.",
                          chiave);
}

void ApplyPrefsChanges(const std::string& percorso, const TImpostazioni& daImpostare,
                       const std::vector<std::string>& daTogliere) {
    for (const auto& [chiave, valore] : daImpostare)
        if (HaFineRiga(chiave) || HaFineRiga(valore))
            throw EErroreFile(TraduciFormato("Valore non scrivibile in prefs.js: %s", chiave));

    const std::string dati = LeggiFile(percorso);
    const std::string doppia = ChiaveInPiuGrafie(dati, daImpostare, daTogliere);
    if (!doppia.empty()) throw EErroreFile(TestoChiaveInPiuGrafie(doppia));
    const std::string fineRiga = dati.find("\r\n") != std::string::npos ? "\r\n" : "\n";

    // From the last line up, so that the last line of a key is the one kept.
    std::vector<std::optional<std::string>> righe;
    for (std::string& r : SplitPrefsLines(dati)) righe.emplace_back(std::move(r));
    std::vector<std::string> scritte;
    std::string chiave, raw;
    for (std::size_t i = righe.size(); i-- > 0;) {
        if (!ParsePrefLine(*righe[i], chiave, raw)) continue;
        if (Contiene(daTogliere, chiave)) {
            righe[i].reset();
            continue;
        }
        const std::string* valore = PrimoValore(daImpostare, chiave);
        if (valore == nullptr) continue;
        if (Contiene(scritte, chiave)) {
            righe[i].reset();
            continue;
        }
        righe[i] = RigaPref(chiave, *valore);
        scritte.push_back(chiave);
    }

    std::string testo;
    testo.reserve(dati.size() + 256);
    for (const auto& r : righe)
        if (r) testo += *r + fineRiga;
    for (const auto& [k, v] : daImpostare)
        if (!Contiene(scritte, k)) testo += RigaPref(k, v) + fineRiga;

    ScriviFileSostituendo(percorso, testo);
}

void AggiornaPercorsiPrefs(const std::string& prefs, const std::vector<std::string>& vecchieCartelle,
                           const std::string& nuovaCartella) {
    TPrefs valori;
    if (!valori.LoadFromFile(prefs)) return;
    std::string nuova = nuovaCartella;
    while (nuova.size() > 1 && nuova.back() == '/') nuova.pop_back();

    // The rest of the value after the old folder ("" or "/..."), when the
    // value names that folder or a place inside it.
    auto Dentro = [&](const std::string& valore) -> std::optional<std::string> {
        for (std::string vecchia : vecchieCartelle) {
            while (vecchia.size() > 1 && vecchia.back() == '/') vecchia.pop_back();
            if (vecchia.size() < 2 || !IniziaCon(valore, vecchia)) continue;
            const std::string resto = valore.substr(vecchia.size());
            if (resto.empty() || resto.front() == '/') return resto;
        }
        return std::nullopt;
    };

    std::vector<std::string> daTogliere;
    TImpostazioni daImpostare;
    for (const TPercorsoPref& p : PercorsiAssoluti(valori)) {
        const auto resto = Dentro(p.FValore);
        if (!resto) continue;
        if (p.FNelProfilo)
            daTogliere.push_back(p.FChiave);
        else
            daImpostare.emplace_back(p.FChiave, QuoteJs(nuova + *resto));
    }
    if (!daTogliere.empty() || !daImpostare.empty()) ApplyPrefsChanges(prefs, daImpostare, daTogliere);
}

}  // namespace corvalent
