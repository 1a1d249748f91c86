// The messages of failures as a user reads them, in the interface language.
// The file layer and the ZIP reader and writer raise structured errors (what
// failed, on which file, for which reason) with English what() texts for
// developers; every place that shows a failure to the user words it here.
#pragma once

#include <exception>
#include <string>

namespace corvalent {

// The system's reason for an error number (errno) in the interface language:
// the dictionary's words for the common ones, the system's own words for the
// rest (in Italian where the system has them; in English always those of the
// C locale, whatever locale the process runs in).
std::string MotivoSistema(int codice);

// The message of an exception in the interface language:
// - a failure of the file layer (EErroreFile): what could not be done to
//   which of the user's files or folders (named as NomeLeggibile, os/text.h,
//   shows names), then ": " and the system's reason;
//   a message that the raiser worded itself, followed by the reason when it
//   carries a code;
// - a failure of the ZIP reader or writer (EErroreZip): what is wrong with
//   the archive or its entry, in plain words;
// - a system error (std::system_error) its reason, a lack of memory its own
//   text;
// - any other exception its what(): the program's own exceptions carry
//   messages already worded in the interface language.
std::string MessaggioErrore(const std::exception& e);

}  // namespace corvalent
