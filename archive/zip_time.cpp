/*
 * Converts between Unix seconds and the packed MS-DOS time and date of ZIP headers, both ways
 * through local time with localtime_r and mktime.
 */
#include "archive/zip_time.h"

#include <ctime>

namespace corvalent {

TDataDos DataDosDa(std::int64_t secondi) {
    const std::time_t t = static_cast<std::time_t>(secondi);
    std::tm tm{};
    // A moment localtime_r cannot convert, or one before 1980, becomes 1980-01-01 00:00:00: the
    // date packs year 0, month 1, day 1.
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
    TDataDos d;
    // Seconds are halved and rounded down: 37 s is stored as 18 and read back as 36.
    d.Ora = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    d.Data = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return d;
}

std::int64_t SecondiDaDos(TDataDos dos) {
    std::tm tm{};
    tm.tm_year = (dos.Data >> 9) + 80;
    tm.tm_mon = ((dos.Data >> 5) & 15) - 1;
    tm.tm_mday = dos.Data & 31;
    tm.tm_hour = dos.Ora >> 11;
    tm.tm_min = (dos.Ora >> 5) & 63;
    tm.tm_sec = (dos.Ora & 31) * 2;
    // The -1 lets mktime decide whether daylight saving applies.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t SecondiDaMomento(const TMomento& momento) {
    std::tm tm{};
    tm.tm_year = momento.Anno - 1900;
    tm.tm_mon = momento.Mese - 1;
    tm.tm_mday = momento.Giorno;
    tm.tm_hour = momento.Ora;
    tm.tm_min = momento.Minuto;
    tm.tm_sec = momento.Secondo;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace corvalent
