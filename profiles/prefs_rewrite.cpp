#include "profiles/prefs_rewrite.h"

#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/path_tree.h"
#include "os/safe_file.h"
#include "profiles/prefs.h"
#include "os/text.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace corvalent {

namespace {

bool HaFineRiga(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string RigaPref(const std::string& chiave, const std::string& valore) {
    return "user_pref(\"" + chiave + "\", " + valore + ");";
}

// True when a component of the path is "." or "..".
bool HaPunti(std::string_view percorso) {
    return !PerComponente(percorso, [](std::string_view parte, std::size_t) { return parte != "." && parte != ".."; });
}

// The position in the path right after its first n non-empty components.
std::size_t DopoComponenti(std::string_view percorso, std::size_t n) {
    std::size_t dopo = 0;
    if (n == 0) return 0;
    PerComponente(percorso, [&](std::string_view, std::size_t fine) {
        dopo = fine;
        return --n != 0;
    });
    return dopo;
}

// The old folders of a copied profile, resolved by their text, as one tree:
// the folder a value lies in is found in one walk of the value's components.
class TCartelleVecchie {
public:
    explicit TCartelleVecchie(const std::vector<std::string>& cartelle) {
        for (std::size_t i = 0; i < cartelle.size(); ++i) {
            // Only an absolute folder can hold an absolute value, and the
            // root of the file system is no profile's folder.
            if (cartelle[i].empty() || cartelle[i].front() != '/') continue;
            const std::string risolta = PercorsoLessicale(cartelle[i]);
            if (risolta == "/") continue;
            const TAlberoPercorsi::TNodo nodo = FAlbero.Aggiungi(risolta);
            if (FPrima.size() < FAlbero.Conta()) FPrima.resize(FAlbero.Conta(), Nessuna);
            FPrima[nodo] = std::min(FPrima[nodo], i);
        }
    }

    // The rest of the value after the old folder that holds it ("" or
    // "/..."), as AggiornaPercorsiPrefs tells it; nothing when no old folder
    // holds it.
    std::optional<std::string> Resto(const std::string& valore) const {
        const std::string risolto = PercorsoLessicale(valore);
        TAlberoPercorsi::TNodo nodo = TAlberoPercorsi::Radice;
        std::size_t scelta = Nessuna, componenti = 0, profondita = 0, fine = 0;
        PerComponente(risolto, [&](std::string_view parte, std::size_t dopo) {
            nodo = FAlbero.Figlio(nodo, parte);
            if (nodo == TAlberoPercorsi::Assente) return false;
            ++componenti;
            if (FPrima[nodo] < scelta) {
                scelta = FPrima[nodo];
                profondita = componenti;
                fine = dopo;
            }
            return true;
        });
        if (scelta == Nessuna) return std::nullopt;
        // A value the mail program wrote keeps its own text after the folder,
        // byte for byte.
        if (!HaPunti(valore)) return valore.substr(DopoComponenti(valore, profondita));
        return risolto.substr(fine);
    }

private:
    static constexpr std::size_t Nessuna = static_cast<std::size_t>(-1);
    TAlberoPercorsi FAlbero;
    // For each node, the position in the list of the first folder that ends there.
    std::vector<std::size_t> FPrima;
};

}  // namespace

std::string ChiaveInPiuGrafie(std::string_view testo, const TImpostazioni& daImpostare,
                              const std::vector<std::string>& daTogliere) {
    // Each key of the lists, once: the first spelling the file gives it, and
    // whether it gives another.
    struct TGrafie {
        std::optional<std::string> prima;
        bool altra = false;
    };
    std::unordered_map<std::string, TGrafie> grafie;
    std::vector<const std::string*> ordine;
    auto aggiungi = [&](const std::string& chiave) {
        const auto [it, nuova] = grafie.try_emplace(MinuscoloAscii(chiave));
        if (nuova) ordine.push_back(&it->first);
    };
    for (const auto& [chiave, valore] : daImpostare) aggiungi(chiave);
    for (const std::string& chiave : daTogliere) aggiungi(chiave);
    if (ordine.empty()) return "";

    std::string chiave, raw;
    for (const std::string& riga : SplitPrefsLines(testo)) {
        if (!ParsePrefLine(riga, chiave, raw)) continue;
        auto it = grafie.find(MinuscoloAscii(chiave));
        if (it == grafie.end()) continue;
        if (!it->second.prima)
            it->second.prima = chiave;
        else if (*it->second.prima != chiave)
            it->second.altra = true;
    }
    for (const std::string* k : ordine)
        if (const TGrafie& g = grafie.at(*k); g.altra) return *g.prima;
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
    if (!doppia.empty()) throw EChiaveInPiuGrafie(doppia);
    const std::string fineRiga = dati.find("\r\n") != std::string::npos ? "\r\n" : "\n";

    // The lists by key ignoring letter case, looked up once per line: a key
    // to set gives its first entry's value.
    std::unordered_map<std::string, const std::string*> valori;
    for (const auto& [k, v] : daImpostare) valori.try_emplace(MinuscoloAscii(k), &v);
    std::unordered_set<std::string> togli;
    for (const std::string& k : daTogliere) togli.insert(MinuscoloAscii(k));

    // From the last line up, so that the last line of a key is the one kept.
    std::vector<std::optional<std::string>> righe;
    for (std::string& r : SplitPrefsLines(dati)) righe.emplace_back(std::move(r));
    std::unordered_set<std::string> scritte;
    std::string chiave, raw;
    for (std::size_t i = righe.size(); i-- > 0;) {
        if (!ParsePrefLine(*righe[i], chiave, raw)) continue;
        std::string k = MinuscoloAscii(chiave);
        if (togli.count(k) != 0) {
            righe[i].reset();
            continue;
        }
        const auto valore = valori.find(k);
        if (valore == valori.end()) continue;
        if (!scritte.insert(std::move(k)).second) {
            righe[i].reset();
            continue;
        }
        righe[i] = RigaPref(chiave, *valore->second);
    }

    std::string testo;
    testo.reserve(dati.size() + 256);
    for (const auto& r : righe)
        if (r) (testo += *r) += fineRiga;
    for (const auto& [k, v] : daImpostare)
        if (scritte.count(MinuscoloAscii(k)) == 0) (testo += RigaPref(k, v)) += fineRiga;

    ScriviFileSostituendo(percorso, testo);
}

void AggiornaPercorsiPrefs(const std::string& prefs, const std::vector<std::string>& vecchieCartelle,
                           const std::string& nuovaCartella) {
    TPrefs valori;
    if (!valori.LoadFromFile(prefs)) return;
    std::string nuova = nuovaCartella;
    while (nuova.size() > 1 && nuova.back() == '/') nuova.pop_back();

    const TCartelleVecchie vecchie(vecchieCartelle);

    std::vector<std::string> daTogliere;
    TImpostazioni daImpostare;
    for (const TPercorsoPref& p : PercorsiAssoluti(valori)) {
        const auto resto = vecchie.Resto(p.FValore);
        if (!resto) continue;
        if (p.FNelProfilo)
            daTogliere.push_back(p.FChiave);
        else
            daImpostare.emplace_back(p.FChiave, QuoteJs(nuova + *resto));
    }
    if (!daTogliere.empty() || !daImpostare.empty()) ApplyPrefsChanges(prefs, daImpostare, daTogliere);
}

}  // namespace corvalent
