// Times as the ZIP format stores them.
#pragma once

#include "os/clock.h"

#include <cstdint>

namespace corvalent {

// An MS-DOS time and date, as the ZIP headers hold them: local time in
// two-second steps, years 1980 to 2107.
struct TDataDos {
    std::uint16_t Ora = 0;
    std::uint16_t Data = 0;
};

// The DOS form of a moment given in Unix seconds, in local time. Moments
// before 1980 give the first DOS moment, those after 2107 the last one.
TDataDos DataDosDa(std::int64_t secondi);

// Unix seconds of a DOS time and date read as local time (fields out of
// range are carried over as mktime carries them).
std::int64_t SecondiDaDos(TDataDos dos);

// Unix seconds of a moment of the local time (mktime; a moment that does not
// exist in local time is moved as mktime moves it).
std::int64_t SecondiDaMomento(const TMomento& momento);

}  // namespace corvalent
