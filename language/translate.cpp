/*
 * Holds the current language, turns Italian texts into English through a hash map built lazily
 * from the Traduzioni table, and fills %s/%d patterns. The map's keys are string_views into the
 * table's own literals, so building it copies no text. Formatta checks the placeholders against
 * the arguments and throws EConversione on any mismatch.
 */
#include "language/translate.h"

#include <memory>
#include <unordered_map>

namespace corvalent {

TLingua LinguaCorrente = lnItaliano;

namespace {
// Italian text -> position in Traduzioni; built on first need, freed at exit.
std::unique_ptr<std::unordered_map<std::string_view, int>> Dizionario;
}  // namespace

void ImpostaLingua(TLingua lingua) { LinguaCorrente = lingua; }

// Has no lock. A second thread that enters while the map is being built could build it again,
// which is why jobs call this before they start threads.
void CaricaDizionario() {
    if (Dizionario) return;
    auto mappa = std::make_unique<std::unordered_map<std::string_view, int>>();
    mappa->reserve(NumTraduzioni);
    // When two rows share an Italian text, emplace keeps the first one.
    for (int i = 0; i < NumTraduzioni; ++i) mappa->emplace(Traduzioni[i].TestoItaliano, i);
    Dizionario = std::move(mappa);
}

std::string Traduci(std::string_view testo) {
    // Italian or empty text comes back unchanged without building the map.
    if (LinguaCorrente == lnItaliano || testo.empty()) return std::string(testo);
    CaricaDizionario();
    auto it = Dizionario->find(testo);
    // A text with no row stays in Italian.
    if (it == Dizionario->end()) return std::string(testo);
    return Traduzioni[it->second].TestoInglese;
}

// For example, "%s: %d%%" with {"a", 5} gives "a: 5%".
std::string Formatta(std::string_view modello, const std::vector<TArgomento>& argomenti) {
    std::string out;
    out.reserve(modello.size() + 16);
    std::size_t usati = 0;
    for (std::size_t i = 0; i < modello.size(); ++i) {
        char c = modello[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A '%' at the very end has nothing after it to read, so it throws.
        if (i + 1 >= modello.size())
            throw EConversione("Invalid format \"" + std::string(modello) + "\": lone %");
        char tipo = modello[++i];
        if (tipo == '%') {
            out += '%';
            continue;
        }
        if (tipo != 's' && tipo != 'd')
            throw EConversione("Invalid format \"" + std::string(modello) + "\": unknown %" +
                               std::string(1, tipo));
        if (usati >= argomenti.size())
            throw EConversione("Invalid format \"" + std::string(modello) + "\": too few arguments");
        const TArgomento& a = argomenti[usati++];
        if (tipo == 's') {
            if (!std::holds_alternative<std::string>(a))
                throw EConversione("Invalid argument index " + std::to_string(usati - 1) +
                                   " for format \"" + std::string(modello) + "\": %s needs text");
            out += std::get<std::string>(a);
        } else {
            if (!std::holds_alternative<std::int64_t>(a))
                throw EConversione("Invalid argument index " + std::to_string(usati - 1) +
                                   " for format \"" + std::string(modello) + "\": %d needs a number");
            out += std::to_string(std::get<std::int64_t>(a));
        }
    }
    // Arguments left over throw as well, so a count that is off is caught in both directions.
    if (usati != argomenti.size())
        throw EConversione("Invalid format \"" + std::string(modello) + "\": too many arguments");
    return out;
}

}  // namespace corvalent
