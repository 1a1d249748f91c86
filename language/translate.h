// The interface language, the built-in Italian-to-English dictionary and the
// two routines every text of the program goes through.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvalent {

enum TLingua : std::int32_t { lnItaliano = 0, lnInglese = 1 };

// One row of the dictionary: the Italian text is the lookup key.
struct TCoppia {
    const char* TestoItaliano;
    const char* TestoInglese;
};

// The table starts with the rows the interface was designed with; rows for
// messages added since then follow them, at its end.
constexpr int NumTraduzioniBase = 311;
constexpr int NumTraduzioni = 392;
extern const TCoppia Traduzioni[NumTraduzioni];

// The current interface language; Italian until it is first set.
extern TLingua LinguaCorrente;

void ImpostaLingua(TLingua lingua);

// Builds the lookup on first need; Traduci calls it, and so does a job
// that may translate on several threads, before it starts them.
void CaricaDizionario();

// The text in the current language: the English row of exactly this Italian
// text when English is current, else the text unchanged.
std::string Traduci(std::string_view testo);

// Raised when a pattern's %s/%d placeholders do not fit the arguments.
class EConversione : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One argument of a format: %s takes text, %d takes an integer.
using TArgomento = std::variant<std::string, std::int64_t>;

// Fills %s and %d of the pattern in order ("%%" gives "%"). Throws
// EConversione when the placeholders and the arguments do not match.
std::string Formatta(std::string_view modello, const std::vector<TArgomento>& argomenti);

namespace detail {
inline TArgomento Argomento(std::string_view s) { return std::string(s); }
inline TArgomento Argomento(const std::string& s) { return s; }
inline TArgomento Argomento(const char* s) { return std::string(s); }
template <typename T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>) && (!std::is_same_v<T, char>)
inline TArgomento Argomento(T n) { return static_cast<std::int64_t>(n); }
}  // namespace detail

// Translates the pattern, then fills it in.
template <typename... A>
std::string TraduciFormato(std::string_view modello, const A&... argomenti) {
    return Formatta(Traduci(modello), {detail::Argomento(argomenti)...});
}

}  // namespace corvalent
