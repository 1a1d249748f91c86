/*
 * Byte-level text helpers used by the INI reader and the profile scan: ASCII case folding,
 * trimming, strict decimal parsing, prefix and suffix tests, size text and UTF-8 checking. Case
 * folding touches only 'A'–'Z' and 'a'–'z', so bytes of 0x80 and above pass through unchanged.
 * SequenzaUtf8 is the single UTF-8 decoder, and NomeLeggibile and Utf8Valido both step through
 * their input by the length it returns.
 */
#include "os/text.h"

#include <charconv>
#include <cstdio>

namespace corvalent {

namespace {
char Minuscola(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Maiuscola(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The length of the well-formed UTF-8 sequence at i (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t SequenzaUtf8(std::string_view s, std::size_t i) {
    // Callers pass i < s.size(). b(k) reads bytes as unsigned, so the 0x80-and-above comparisons
    // below work.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // Range for the second byte. For example, E0 80 80 fails because 0x80 < 0xA0, and ED A0 80
    // fails because 0xA0 > 0x9F.
    unsigned char basso = 0x80, alto = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) basso = 0xA0;
        if (c == 0xED) alto = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) basso = 0x90;
        if (c == 0xF4) alto = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text, such as a lone 0xC3 as the last byte, is rejected
    // before any byte past the end is read.
    if (s.size() - i < n) return 0;
    if (b(i + 1) < basso || b(i + 1) > alto) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    return n;
}
}  // namespace

bool UgualeSenzaMaiuscole(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Minuscola(a[i]) != Minuscola(b[i])) return false;
    return true;
}

std::string MinuscoloAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Minuscola(c);
    return out;
}

std::string MaiuscoloAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Maiuscola(c);
    return out;
}

std::string_view TagliaSpazi(std::string_view s) {
    // Bytes at or below 0x20 count as blanks, NUL included. All-blank input gives an empty view
    // that points into s.
    std::size_t inizio = 0, fine = s.size();
    while (inizio < fine && static_cast<unsigned char>(s[inizio]) <= ' ') ++inizio;
    while (fine > inizio && static_cast<unsigned char>(s[fine - 1]) <= ' ') --fine;
    return s.substr(inizio, fine - inizio);
}

std::optional<std::int32_t> InteroDecimale(std::string_view s) {
    std::size_t i = 0;
    bool negativo = false;
    // Only one sign is taken. A bare "-" or "+" fails at the next check, as empty text does, and
    // blanks are never skipped.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativo = s[i++] == '-';
    if (i >= s.size()) return std::nullopt;
    std::int64_t valore = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        valore = valore * 10 + (s[i] - '0');
        // The cap lets through the magnitude of the int32 minimum and keeps valore far from int64
        // overflow on long digit runs. "-2147483648" passes, while "2147483648" is rejected below.
        if (valore > 2147483648LL) return std::nullopt;
    }
    if (negativo) valore = -valore;
    if (valore > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(valore);
}

bool IniziaCon(std::string_view s, std::string_view prefisso) {
    return s.size() >= prefisso.size() && s.compare(0, prefisso.size(), prefisso) == 0;
}

bool FinisceCon(std::string_view s, std::string_view suffisso) {
    return s.size() >= suffisso.size() &&
           s.compare(s.size() - suffisso.size(), suffisso.size(), suffisso) == 0;
}

std::string FormattaDimensione(std::int64_t n) {
    // to_chars rounds exactly as the C locale's printf does (a half to the
    // even neighbour) and never uses the locale's decimal separator.
    auto Fisso = [](double valore, int decimali, const char* unita) {
        char testo[64];
        auto r = std::to_chars(testo, testo + sizeof testo, valore, std::chars_format::fixed, decimali);
        return std::string(testo, r.ptr) + unita;
    };
    if (n >= (std::int64_t{1} << 30)) return Fisso(static_cast<double>(n) / 1073741824.0, 1, " GB");
    if (n >= (std::int64_t{1} << 20)) return Fisso(static_cast<double>(n) / 1048576.0, 0, " MB");
    // Below 1 MiB the count is divided rounding up: 1536 gives (1536+1023)/1024 = 2 KB, and 0
    // gives "0 KB".
    return std::to_string((n + 1023) / 1024) + " KB";
}

std::string NomeLeggibile(std::string_view nome) {
    std::string testo;
    for (std::size_t i = 0; i < nome.size();) {
        const unsigned char c = static_cast<unsigned char>(nome[i]);
        const std::size_t n = SequenzaUtf8(nome, i);
        // Each control byte or invalid byte is escaped on its own, so a broken multi-byte sequence
        // shows every byte and the scan resumes at the next one. For example, "a\nb" becomes
        // a\x0Ab.
        if (n == 0 || c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            testo += esc;
            ++i;
        } else {
            testo.append(nome, i, n);
            i += n;
        }
    }
    return testo;
}

bool Utf8Valido(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        const std::size_t n = SequenzaUtf8(testo, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

}  // namespace corvalent
