/*
 * Builds, once, two sets of words that only one language uses, from the pairs in Traduzioni and
 * the system error texts, then reports the words of a text that fall in the set of the language
 * not given. Parole treats every byte from 0x80 as a letter, so UTF-8 accented words stay whole.
 */
#include "support/language_words.h"

#include "os/errors.h"

#include <cctype>
#include <set>

namespace corvalent::test {

namespace {

// The words of a text: runs of ASCII letters and of the bytes of UTF-8
// letters (every byte from 0x80 on), ASCII lower-cased.
std::vector<std::string> Parole(const std::string& testo) {
    std::vector<std::string> parole;
    std::string parola;
    for (const char c : testo) {
        const auto b = static_cast<unsigned char>(c);
        // Example: "File-name 2x" gives "file", "name" and "x".
        if (std::isalpha(b) || b >= 0x80) {
            parola += static_cast<char>(std::tolower(b));
            continue;
        }
        if (!parola.empty()) parole.push_back(std::move(parola));
        parola.clear();
    }
    if (!parola.empty()) parole.push_back(std::move(parola));
    return parole;
}

struct TParole {
    std::set<std::string> soloItaliane, soloInglesi;
    TParole() {
        std::set<std::string> italiane, inglesi;
        for (const TCoppia& riga : Traduzioni) {
            for (std::string& p : Parole(riga.TestoItaliano)) italiane.insert(std::move(p));
            for (std::string& p : Parole(riga.TestoInglese)) inglesi.insert(std::move(p));
        }
        // The system's own English words, as what() gives them.
        for (int codice = 1; codice < 134; ++codice)
            for (std::string& p : Parole(TestoErrore(codice))) inglesi.insert(std::move(p));
        // A word found on both sides lands in neither set, so it is never reported.
        for (const std::string& p : italiane)
            if (!inglesi.count(p)) soloItaliane.insert(p);
        for (const std::string& p : inglesi)
            if (!italiane.count(p)) soloInglesi.insert(p);
    }
};

}  // namespace

std::vector<std::string> ParoleDellAltraLingua(std::string testo, TLingua lingua,
                                               const std::vector<std::string>& percorsi) {
    static const TParole parole;
    for (const std::string& percorso : percorsi) {
        // An empty path would be found at every position and the replace loop would never end.
        if (percorso.empty()) continue;
        // Each occurrence becomes one space, so the words on its two sides stay apart.
        for (std::size_t p; (p = testo.find(percorso)) != std::string::npos;) testo.replace(p, percorso.size(), 1, ' ');
    }
    // lnItaliano checks against the English-only words; any other language checks against the
    // Italian-only ones.
    const std::set<std::string>& altre = lingua == lnItaliano ? parole.soloInglesi : parole.soloItaliane;
    std::vector<std::string> trovate;
    for (const std::string& p : Parole(testo))
        if (altre.count(p)) trovate.push_back(p);
    return trovate;
}

}  // namespace corvalent::test
