// The preferences of a mail profile, read from its prefs.js.
//
// prefs.js holds one `user_pref("key", value);` line per preference. The
// store keeps each value as the raw text written in the line (a string keeps
// its quotes and escapes; numbers, true and false are bare) and answers
// string, integer, presence and prefix queries. All texts are bytes (UTF-8 as
// the mail program writes them); nothing is converted on the way in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// The inside of a prefs.js string literal, decoded: \n, \r, \t, \uXXXX (in
// UTF-8; a high and a low surrogate escape in a row give their character, a
// lone surrogate gives nothing), and a backslash before any other character
// gives that character. A backslash at the very end stays.
std::string UnescapeJs(std::string_view testo);

// The text as a prefs.js string literal, quotes included: tab, line feed,
// carriage return, double quote and backslash are escaped; every other byte
// is written as it is.
std::string QuoteJs(std::string_view testo);

// A preference line, once blanks and control characters at both ends are
// removed: `user_pref("` + key + `", ` + raw value + `);`. The key runs up to
// the first `", ` after the opening quote and is taken as written; the raw
// value is not trimmed. False for any other line, both outputs then empty.
bool ParsePrefLine(std::string_view linea, std::string& chiave, std::string& raw);

// The lines of a text: a line ends at a line feed, a carriage return, or a
// carriage return followed by a line feed. A text that ends with a line end
// has no empty last line; an empty text has no line.
std::vector<std::string> SplitPrefsLines(std::string_view testo);

// One preference's value exactly as written in its line.
class TRawValue {
public:
    std::string FRaw;
};

// Orders keys by the C library's collation (strcoll under the locale the
// program set at start; byte order in the C/POSIX locale). Keys that collate
// alike but differ in their bytes are told apart by their bytes, so every
// lookup finds exactly the key asked for.
struct TOrdineChiavi {
    bool operator()(const std::string& a, const std::string& b) const;
};

class TPrefs {
public:
    // Empties the store and reads the file. False when the file does not
    // exist (links followed); a file that exists but cannot be read raises
    // EErroreFile and leaves the store empty. For a key written on several
    // lines the last line wins; lines that are not preferences are skipped.
    bool LoadFromFile(const std::string& percorso);

    // True when the key is present; raw gets its raw text ("" when absent).
    bool GetRaw(std::string_view chiave, std::string& raw) const;
    bool Has(std::string_view chiave) const;
    // A raw text of at least two characters in double quotes gives the
    // decoded inside; any other raw text comes back unchanged; an absent key
    // gives the default.
    std::string GetString(std::string_view chiave, std::string_view predefinito) const;
    // The raw text as a decimal 32-bit signed integer; the default when the
    // key is absent or its value is not such a number.
    std::int32_t GetInt(std::string_view chiave, std::int32_t predefinito) const;
    // Empties the list, then appends every key that begins with the prefix
    // (exactly, letter case counts), in the store's order. An empty prefix
    // takes every key.
    void KeysWithPrefix(std::string_view prefisso, std::vector<std::string>& elenco) const;

    std::size_t Count() const { return FValues.size(); }

private:
    std::map<std::string, TRawValue, TOrdineChiavi> FValues;
};

// A string preference whose value is an absolute path: one that begins with
// "/". The mail program writes many places of a profile twice, as such a
// path and as its relative twin (the key + "-rel"), "[ProfD]" + the place's
// path inside the profile.
struct TPercorsoPref {
    std::string FChiave;
    std::string FValore;  // decoded
    // The place inside the profile that the relative twin names: what follows
    // "[ProfD]", with "." and ".." resolved by their text and repeated "/"
    // taken as one, without a "/" at either end ("" for the profile folder
    // itself). Nothing when the key has no such twin, or when a ".." of the
    // twin climbs above the profile folder: that twin names a place outside
    // the profile, wherever the profile lies.
    std::optional<std::string> FNelProfilo;
};

// Every preference of the store that holds an absolute path, in the store's
// order.
std::vector<TPercorsoPref> PercorsiAssoluti(const TPrefs& prefs);

}  // namespace corvalent
