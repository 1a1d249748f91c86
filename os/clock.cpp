/*
 * Reads the local calendar time and a steady millisecond clock, each through a replaceable
 * function held in a static that, when set, is called instead of the system's. It also formats a
 * TMomento by a fixed pattern of marks.
 */
#include "os/clock.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace corvalent {

namespace {

// Appends the absolute value, zero-padded to at least quante digits and never cut: 7 with 2 gives
// "07", and 12345 with 4 gives "12345". A negative value loses its sign.
void Cifre(std::string& out, int valore, int quante) {
    std::string s = std::to_string(valore < 0 ? -valore : valore);
    if (static_cast<int>(s.size()) < quante) s.insert(0, static_cast<std::size_t>(quante) - s.size(), '0');
    out += s;
}

TOrologio& OrologioSostituito() {
    static TOrologio orologio;
    return orologio;
}

TCronometro& CronometroSostituito() {
    static TCronometro cronometro;
    return cronometro;
}

}  // namespace

void ImpostaCronometro(TCronometro cronometro) { CronometroSostituito() = std::move(cronometro); }

std::int64_t LeggiCronometro() {
    if (CronometroSostituito()) return CronometroSostituito()();
    // The steady clock is not moved by changes to the calendar time; its start is arbitrary, so
    // only differences between readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ImpostaOrologio(TOrologio orologio) { OrologioSostituito() = std::move(orologio); }

TMomento OraCorrente() { return OrologioSostituito() ? OrologioSostituito()() : OraLocale(); }

std::string TimbroTempo(const TMomento& momento) { return FormattaMomento(momento, "yyyymmdd-hhnnss"); }

std::string DataOraTesto(const TMomento& momento) { return FormattaMomento(momento, "dd-mm-yyyy hh:nn:ss"); }

TMomento OraLocale() {
    const std::time_t adesso = std::time(nullptr);
    std::tm t {};
    ::localtime_r(&adesso, &t);
    TMomento m;
    m.Anno = t.tm_year + 1900;
    m.Mese = t.tm_mon + 1;
    m.Giorno = t.tm_mday;
    m.Ora = t.tm_hour;
    m.Minuto = t.tm_min;
    m.Secondo = t.tm_sec;
    return m;
}

std::string FormattaMomento(const TMomento& m, std::string_view modello) {
    std::string out;
    std::size_t i = 0;
    while (i < modello.size()) {
        std::string_view resto = modello.substr(i);
        // Tested before the two-letter marks and only as four letters: a lone "yy" is copied as it
        // stands.
        if (resto.starts_with("yyyy")) {
            Cifre(out, m.Anno, 4);
            i += 4;
            continue;
        }
        const std::pair<std::string_view, int> due[] = {
            {"mm", m.Mese}, {"dd", m.Giorno}, {"hh", m.Ora}, {"nn", m.Minuto}, {"ss", m.Secondo}};
        bool preso = false;
        for (const auto& [segno, valore] : due)
            if (resto.starts_with(segno)) {
                Cifre(out, valore, 2);
                i += 2;
                preso = true;
                break;
            }
        // Any other character, a single "m" included, is copied one at a time, so "hh:nn" gives
        // "14:07".
        if (!preso) out += modello[i++];
    }
    return out;
}

}  // namespace corvalent
