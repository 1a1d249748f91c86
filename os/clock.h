// The local date and time, read through a clock that the tests can replace,
// and the fixed-pattern texts made of it; and a steady clock for measuring
// intervals, replaceable the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvalent {

// A moment of the local time, as the calendar shows it.
struct TMomento {
    int Anno = 0;
    int Mese = 0;    // 1 to 12
    int Giorno = 0;  // 1 to 31
    int Ora = 0;     // 0 to 23
    int Minuto = 0;
    int Secondo = 0;
};

// Gives the current moment; each call reads the clock anew.
using TOrologio = std::function<TMomento()>;

// The system's local time now.
TMomento OraLocale();

// Replaces the clock that OraCorrente reads; an empty one brings back the
// system's local time.
void ImpostaOrologio(TOrologio orologio);
// The current moment by the clock in use.
TMomento OraCorrente();

// A steady clock: milliseconds from an arbitrary start, never set back (the
// calendar time may jump). Each call reads the clock anew.
using TCronometro = std::function<std::int64_t()>;

// Replaces the steady clock that LeggiCronometro reads; an empty one brings
// back the system's.
void ImpostaCronometro(TCronometro cronometro);
// Milliseconds by the steady clock in use.
std::int64_t LeggiCronometro();

// The moment by a pattern: "yyyy" gives the four-digit year, "mm" the month,
// "dd" the day, "hh" the hour (24-hour clock), "nn" the minute and "ss" the
// second, each two digits; every other character is copied. So
// "yyyymmdd-hhnnss" gives 20260305-140709 and "dd-mm-yyyy hh:nn:ss" gives
// 05-03-2026 14:07:09, whatever the locale.
std::string FormattaMomento(const TMomento& momento, std::string_view modello);

// "yyyymmdd-hhnnss", the time stamp that names backup folders and copies.
std::string TimbroTempo(const TMomento& momento);
// "dd-mm-yyyy hh:nn:ss", the date and time written into change logs.
std::string DataOraTesto(const TMomento& momento);

}  // namespace corvalent
