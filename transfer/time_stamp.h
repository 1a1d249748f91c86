// The local time of the time stamps that name backup copies and backup
// folders, and of the dates written into change logs. The clock can be
// replaced, so that the names it gives are known in advance.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace corvalent {

// Gives the current local time, broken down.
using TOrologio = std::function<std::tm()>;

// Replaces the clock; an empty one brings back the system's local time.
void ImpostaOrologio(TOrologio orologio);

// The current local time by the clock in use.
std::tm OraLocale();

// "yyyymmdd-hhnnss": year, month, day, "-", hour, minute, second.
std::string TimbroTempo(const std::tm& t);

// "dd-mm-yyyy hh:nn:ss", whatever the locale.
std::string DataOraTesto(const std::tm& t);

}  // namespace corvalent
