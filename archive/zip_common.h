// What the ZIP writer and reader share: their error and the output object
// that receives bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace corvalent {

// A malformed, damaged or unsupported archive, or an entry that does not
// hold what the archive declares. The message names the entry or the file.
class EErroreZip : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where bytes go, in order: a file being written, a string in a test, an
// extracted entry's target. Scrivi may raise; the job that writes then stops
// and the exception passes on.
struct TUscitaZip {
    std::function<void(std::string_view dati)> Scrivi;
};

// The compression levels the program uses (zlib's numbers).
inline constexpr int LivelloPiuVeloce = 1;
inline constexpr int LivelloPredefinito = -1;  // zlib's default, level 6

}  // namespace corvalent
