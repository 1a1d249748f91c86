// Small text helpers over bytes: letter case of ASCII, trimming, numbers,
// prefixes, names shown in messages, and the size text of the windows and
// logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalent {

// Equal when they differ at most in the case of ASCII letters.
bool UgualeSenzaMaiuscole(std::string_view a, std::string_view b);

std::string MinuscoloAscii(std::string_view s);
std::string MaiuscoloAscii(std::string_view s);

// Removes blanks and control characters (bytes up to 0x20) at both ends.
std::string_view TagliaSpazi(std::string_view s);

// A decimal 32-bit signed integer with an optional sign; nothing when the
// text is anything else (empty, other characters, out of range).
std::optional<std::int32_t> InteroDecimale(std::string_view s);

bool IniziaCon(std::string_view s, std::string_view prefisso);
bool FinisceCon(std::string_view s, std::string_view suffisso);

// A name as messages, change lists and summaries show it: control
// characters and bytes that are not valid UTF-8 become \xNN, so that what a
// name hides shows (a NUL as \x00, a line feed as \x0A: a name never
// makes a line of its own) and the text stays text.
std::string NomeLeggibile(std::string_view nome);

// True when the bytes are well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF, no sequence cut short.
bool Utf8Valido(std::string_view testo);

// A byte count as text: "1.5 GB" from 1 GiB on, "3 MB" from 1 MiB on, else
// whole KB rounded up ("1 KB" for 1 byte). "." is the decimal separator
// whatever the locale; MB and GB round a half to the even neighbour.
std::string FormattaDimensione(std::int64_t n);

}  // namespace corvalent
