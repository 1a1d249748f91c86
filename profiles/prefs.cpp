/*
 * Reads prefs.js into a TPrefs map and decodes and encodes the JavaScript string literals its
 * values hold. LoadFromFile splits the file with SplitPrefsLines, keeps each line that
 * ParsePrefLine accepts and stores the raw value under its key. The map is ordered by
 * TOrdineChiavi, which collates keys in NUL-separated stretches and falls back to byte order.
 * GetString strips the quotes and runs UnescapeJs. PercorsiAssoluti walks every key, keeps quoted
 * values that begin with "/", and resolves a "[ProfD]" twin under the key + "-rel" through
 * NelProfilo.
 */
#include "profiles/prefs.h"

#include "os/file_io.h"
#include "os/path_tree.h"
#include "os/text.h"

#include <cstring>

namespace corvalent {

namespace {

// The fixed text around a preference line: the key begins after InizioPref and ends at Separatore,
// and the value ends before FinePref.
constexpr std::string_view InizioPref = "user_pref(\"";
constexpr std::string_view FinePref = ");";
constexpr std::string_view Separatore = "\", ";

// The value of one hex digit in either letter case; -1 for any other character.
int ValoreEsadecimale(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at s[pos], or -1.
long QuattroCifre(std::string_view s, std::size_t pos) {
    // Fewer than four characters left gives -1, which UnescapeJs turns into a plain 'u'.
    if (pos + 4 > s.size()) return -1;
    long valore = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int v = ValoreEsadecimale(s[pos + k]);
        if (v < 0) return -1;
        // For "00e9": 0, then 0, then 14, then 14*16+9 = 233.
        valore = valore * 16 + v;
    }
    return valore;
}

// Picks one to four UTF-8 bytes by range; e.g. 233 is below 0x800, so it gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void AggiungiUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // From UnescapeJs only a surrogate pair reaches here, at most 0x10FFFF, so four bytes are
        // enough.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// strcoll stops at a NUL byte, so keys are compared in stretches between
// their NUL bytes.
int Collazione(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    for (;;) {
        // strcoll stops at the first NUL of each current stretch; c_str ends the last stretch with
        // a NUL.
        int r = std::strcoll(a.c_str() + i, b.c_str() + j);
        if (r != 0) return r;
        // The stretches are equal: when both keys end here they collate alike; a key that still
        // has a NUL has more stretches and sorts after the other.
        std::size_t fa = a.find('\0', i), fb = b.find('\0', j);
        if (fa == std::string::npos || fb == std::string::npos) {
            if (fa == fb) return 0;
            return fa == std::string::npos ? -1 : 1;
        }
        i = fa + 1;
        j = fb + 1;
    }
}

// The place a "[ProfD]" twin names inside the profile (TPercorsoPref::FNelProfilo).
std::optional<std::string> NelProfilo(std::string_view percorso) {
    std::vector<std::string_view> parti;
    // "." is dropped and ".." pops the last kept component; a false return stops the walk; e.g.
    // "a/./b/../c" gives "a/c", and "../x" gives nothing.
    const bool dentro = PerComponente(percorso, [&](std::string_view parte, std::size_t) {
        if (parte == ".") return true;
        if (parte != "..") {
            parti.push_back(parte);
            return true;
        }
        if (parti.empty()) return false;  // above the profile folder
        parti.pop_back();
        return true;
    });
    if (!dentro) return std::nullopt;
    std::string risultato;
    for (std::string_view parte : parti) {
        if (!risultato.empty()) risultato += '/';
        risultato += parte;
    }
    return risultato;
}

}  // namespace

// Collation decides first; only keys that collate alike fall back to byte order. This keeps the
// order strict, so two distinct keys never merge into one map entry.
bool TOrdineChiavi::operator()(const std::string& a, const std::string& b) const {
    int r = Collazione(a, b);
    if (r != 0) return r < 0;
    return a < b;
}

std::string UnescapeJs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Any other character, and a backslash that is the text's last character, is copied as it
        // is.
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        // Steps over the backslash; the escaped character decides the output.
        char dopo = s[++i];
        switch (dopo) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long unita = QuattroCifre(s, i + 1);
                // Not four hex digits: the backslash is dropped, the 'u' is kept, and the text
                // after it is read as plain characters.
                if (unita < 0) {
                    out += 'u';
                    break;
                }
                // i now sits on the last hex digit; the loop's ++i moves past it.
                i += 4;
                if (unita >= 0xD800 && unita <= 0xDBFF && i + 2 < s.size() && s[i + 1] == '\\' &&
                    s[i + 2] == 'u') {
                    long basso = QuattroCifre(s, i + 3);
                    if (basso >= 0xDC00 && basso <= 0xDFFF) {
                        AggiungiUtf8(out, 0x10000 + ((static_cast<unsigned long>(unita) - 0xD800) << 10) +
                                              (static_cast<unsigned long>(basso) - 0xDC00));
                        // Moves past the backslash, the 'u' and the four digits of the low half.
                        i += 6;
                        break;
                    }
                }
                // A surrogate on its own is no character: it gives nothing.
                if (unita < 0xD800 || unita > 0xDFFF) AggiungiUtf8(out, static_cast<unsigned long>(unita));
                break;
            }
            default: out += dopo; break;
        }
    }
    return out;
}

std::string QuoteJs(std::string_view testo) {
    std::string out;
    out.reserve(testo.size() + 2);
    out += '"';
    for (char c : testo) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c; break;
        }
    }
    out += '"';
    return out;
}

bool ParsePrefLine(std::string_view linea, std::string& chiave, std::string& raw) {
    chiave.clear();
    raw.clear();
    std::string_view s = TagliaSpazi(linea);
    // The length is checked first, so the subtractions below cannot wrap.
    if (s.size() < InizioPref.size() + FinePref.size() || !IniziaCon(s, InizioPref) || !FinisceCon(s, FinePref))
        return false;
    std::size_t sep = s.find(Separatore, InizioPref.size());
    // The separator cannot reach into the final ");", but guard the lengths anyway.
    if (sep == std::string_view::npos || sep + Separatore.size() > s.size() - FinePref.size()) return false;
    // For user_pref("a", 1); the separator is at 12, so the key is "a", the value begins at 15,
    // and raw is "1".
    chiave.assign(s.substr(InizioPref.size(), sep - InizioPref.size()));
    std::size_t inizioValore = sep + Separatore.size();
    raw.assign(s.substr(inizioValore, s.size() - FinePref.size() - inizioValore));
    return true;
}

std::vector<std::string> SplitPrefsLines(std::string_view testo) {
    std::vector<std::string> righe;
    std::size_t inizio = 0;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        char c = testo[i];
        if (c != '\n' && c != '\r') continue;
        righe.emplace_back(testo.substr(inizio, i - inizio));
        // A CR LF pair counts as one line end, so no empty line comes between them.
        if (c == '\r' && i + 1 < testo.size() && testo[i + 1] == '\n') ++i;
        inizio = i + 1;
    }
    // Text after the last line end forms a final line.
    if (inizio < testo.size()) righe.emplace_back(testo.substr(inizio));
    return righe;
}

bool TPrefs::LoadFromFile(const std::string& percorso) {
    // Cleared first, so a missing file or a read error leaves no old values.
    FValues.clear();
    if (!EsisteVoce(percorso)) return false;
    const std::string dati = LeggiFile(percorso);
    std::string chiave, raw;
    for (const std::string& riga : SplitPrefsLines(dati)) {
        if (!ParsePrefLine(riga, chiave, raw)) continue;
        // operator[] overwrites an earlier value of the same key, so the last line wins.
        FValues[chiave].FRaw = raw;
    }
    return true;
}

bool TPrefs::GetRaw(std::string_view chiave, std::string& raw) const {
    auto it = FValues.find(std::string(chiave));
    if (it == FValues.end()) {
        raw.clear();
        return false;
    }
    raw = it->second.FRaw;
    return true;
}

bool TPrefs::Has(std::string_view chiave) const { return FValues.count(std::string(chiave)) != 0; }

std::string TPrefs::GetString(std::string_view chiave, std::string_view predefinito) const {
    auto it = FValues.find(std::string(chiave));
    if (it == FValues.end()) return std::string(predefinito);
    const std::string& raw = it->second.FRaw;
    // Only a value quoted at both ends is decoded; a number or true stays as written.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        return UnescapeJs(std::string_view(raw).substr(1, raw.size() - 2));
    return raw;
}

std::int32_t TPrefs::GetInt(std::string_view chiave, std::int32_t predefinito) const {
    auto it = FValues.find(std::string(chiave));
    if (it == FValues.end()) return predefinito;
    // When InteroDecimale gives no value, the default is returned.
    return InteroDecimale(it->second.FRaw).value_or(predefinito);
}

void TPrefs::KeysWithPrefix(std::string_view prefisso, std::vector<std::string>& elenco) const {
    elenco.clear();
    for (const auto& [chiave, valore] : FValues)
        if (IniziaCon(chiave, prefisso)) elenco.push_back(chiave);
}

std::vector<TPercorsoPref> PercorsiAssoluti(const TPrefs& prefs) {
    constexpr std::string_view Profilo = "[ProfD]";
    std::vector<TPercorsoPref> percorsi;
    std::vector<std::string> chiavi;
    // An empty prefix takes every key, in the map's order.
    prefs.KeysWithPrefix("", chiavi);
    std::string raw;
    for (std::string& chiave : chiavi) {
        prefs.GetRaw(chiave, raw);
        if (raw.size() < 2 || raw.front() != '"') continue;  // not a string
        std::string valore = prefs.GetString(chiave, "");
        // A string that decodes to empty, or to something without a leading "/", is no absolute
        // path.
        if (valore.empty() || valore.front() != '/') continue;
        std::optional<std::string> nelProfilo;
        std::string gemello = prefs.GetString(chiave + "-rel", "");
        // Only the text after "[ProfD]" is resolved; a twin without that prefix leaves nelProfilo
        // empty.
        if (IniziaCon(gemello, Profilo)) nelProfilo = NelProfilo(std::string_view(gemello).substr(Profilo.size()));
        // The key is moved out because the list is not used again.
        percorsi.push_back({std::move(chiave), std::move(valore), std::move(nelProfilo)});
    }
    return percorsi;
}

}  // namespace corvalent
