#include "export/export_state.h"

#include "language/translate.h"
#include "os/posix_util.h"
#include "os/text.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace corvalent {

namespace {

bool CarattereVietato(unsigned char c) {
    if (c < 32) return true;
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        return false;
    }
}

bool Continuazione(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that the byte opens; 0 for a byte that
// opens none.
std::size_t LunghezzaSequenza(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

// Where to cut the text to at most max bytes so that no UTF-8 character is
// split: back to the lead byte of a character that the cut would split.
std::size_t PuntoDiTaglio(std::string_view s, std::size_t max) {
    if (s.size() <= max || !Continuazione(static_cast<unsigned char>(s[max]))) return max;
    for (std::size_t indietro = 1; indietro <= 3 && indietro <= max; ++indietro) {
        const auto c = static_cast<unsigned char>(s[max - indietro]);
        if (Continuazione(c)) continue;
        // The character that starts there reaches past the cut.
        if (LunghezzaSequenza(c) > indietro) return max - indietro;
        break;
    }
    return max;
}

}  // namespace

void TEsportazione::Avanza(const std::string& file, std::int64_t byte) {
    FByteFatti += byte;
    bool annulla = false;
    if (FOnAvanzamento) FOnAvanzamento(file, FByteFatti, FByteTotali, annulla);
    if (annulla) throw EAnnullato(Traduci("Esportazione annullata."));
}

void TEsportazione::AggiungiAvviso(std::string_view testo) {
    if (!FRisultato.TestoAvvisi.empty()) FRisultato.TestoAvvisi += '\n';
    // A warning names the profile's files and address books: one with a
    // line feed in its name stays one line.
    FRisultato.TestoAvvisi += NomeLeggibile(testo);
}

std::string TEsportazione::UscitaLibera(const std::string& cartella, const std::string& nome,
                                        std::string_view estensione) {
    return UsciteLibere(cartella, nome, {estensione}) + std::string(estensione);
}

std::string TEsportazione::UsciteLibere(const std::string& cartella, const std::string& nome,
                                        std::initializer_list<std::string_view> estensioni) {
    for (long n = 1; n <= MaxCandidati; ++n) {
        std::string base = cartella + nome;
        if (n > 1) base += "-" + std::to_string(n);
        bool libera = true;
        for (std::string_view estensione : estensioni) {
            const std::string percorso = base + std::string(estensione);
            struct stat st {};
            // Absent, or not to be examined: either way its creation tells.
            if (FUscite.count(percorso) != 0 || ::lstat(percorso.c_str(), &st) == 0) {
                libera = false;
                break;
            }
        }
        if (!libera) continue;
        for (std::string_view estensione : estensioni) FUscite.insert(base + std::string(estensione));
        return base;
    }
    const std::string_view prima = estensioni.size() > 0 ? *estensioni.begin() : std::string_view{};
    posix::SollevaFile(ofNomeLibero, cartella + nome + std::string(prima), 0);
}

std::string NomeCartellaPosta() { return Traduci("Posta"); }
std::string NomeCartellaRubriche() { return Traduci("Rubriche"); }
std::string NomeCartellaAccount() { return Traduci("Account"); }

std::string NomeSicuro(std::string_view testo, std::int32_t max) {
    while (!testo.empty() && static_cast<unsigned char>(testo.front()) <= 32) testo.remove_prefix(1);
    while (!testo.empty() && static_cast<unsigned char>(testo.back()) <= 32) testo.remove_suffix(1);
    const std::size_t limite = max > 0 ? static_cast<std::size_t>(max) : 0;
    testo = testo.substr(0, PuntoDiTaglio(testo, limite));
    std::string out;
    out.reserve(testo.size());
    for (char c : testo) out += CarattereVietato(static_cast<unsigned char>(c)) ? '_' : c;
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.empty()) out = "_";
    return out;
}

std::string ComponenteSicuro(std::string_view nome) {
    if (nome.empty() || nome == "." || nome == ".." || nome.find('/') != std::string_view::npos ||
        nome.find('\0') != std::string_view::npos)
        return NomeSicuro(nome, NAME_MAX);
    return std::string(nome);
}

void SalvaTesto(const std::string& percorso, std::string_view testo) {
    TFileSicuro file(percorso, {.FModo = mfNuovo, .FSostituisci = true});
    file.Scrivi(testo);
    file.Conferma();
}

void ScriviStringa(const TUscitaByte& uscita, std::string_view testo) {
    if (!testo.empty()) uscita.Scrivi(testo);
}

}  // namespace corvalent
