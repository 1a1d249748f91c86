// The error of the file layer: what failed, on which path, and the system's
// reason.
#pragma once

#include <stdexcept>
#include <string>

namespace corvalent {

class EErroreFile : public std::runtime_error {
public:
    explicit EErroreFile(const std::string& messaggio, int codice = 0, std::string percorso = {})
        : std::runtime_error(messaggio), FCodice(codice), FPercorso(std::move(percorso)) {}
    // The system's error number behind the failure (errno), 0 when unknown.
    int Codice() const { return FCodice; }
    // The file or folder the failure concerns, when the raiser named one; a
    // caller that words its own message takes it from here.
    const std::string& Percorso() const { return FPercorso; }

private:
    int FCodice;
    std::string FPercorso;
};

// Raised when a finished temporary file cannot take its target's name; the
// target is then untouched.
class ERinominaFallita : public EErroreFile {
public:
    using EErroreFile::EErroreFile;
};

// Raised by a search for a free name that tried every name it may try.
class ENessunNomeLibero : public EErroreFile {
public:
    using EErroreFile::EErroreFile;
};

// The text of errno for messages.
std::string TestoErrore(int codice);

namespace posix {
// Raises EErroreFile: what + " \"" + path + "\": " + the text of the code,
// carrying the code and the path.
[[noreturn]] void SollevaFile(const std::string& cosa, const std::string& percorso, int codice);
}  // namespace posix

}  // namespace corvalent
