/*
 * Gives the local time from a replaceable clock, using the system's local time when no clock is
 * set. Also formats a broken-down time as a file-name stamp or as day-first text.
 */
#include "transfer/time_stamp.h"

#include <cstdio>
#include <utility>

namespace corvalent {

namespace {

TOrologio& Orologio() {
    static TOrologio orologio;
    return orologio;
}

}  // namespace

void ImpostaOrologio(TOrologio orologio) { Orologio() = std::move(orologio); }

std::tm OraLocale() {
    // A non-empty clock set through ImpostaOrologio takes precedence; otherwise localtime_r
    // converts the current time without touching shared static storage.
    if (Orologio()) return Orologio()();
    std::time_t adesso = std::time(nullptr);
    std::tm t{};
    ::localtime_r(&adesso, &t);
    return t;
}

std::string TimbroTempo(const std::tm& t) {
    char testo[64];
    std::snprintf(testo, sizeof testo, "%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return testo;
}

std::string DataOraTesto(const std::tm& t) {
    char testo[64];
    std::snprintf(testo, sizeof testo, "%02d-%02d-%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return testo;
}

}  // namespace corvalent
