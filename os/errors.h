// The error of the file layer: which operation failed, on which of the
// user's files or folders, and the system's reason. what() is English, for
// developers and tests; the message a user reads is worded above this layer,
// in the interface language, from the operation, the path and the code
// (language/error_text.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace corvalent {

// The operations whose failure the file layer reports.
enum TOperazioneFile : std::uint8_t {
    ofMessaggio = 0,     // no operation: the raiser worded the message itself
    ofApri,              // open a file to read it
    ofLeggi,             // read a file
    ofCrea,              // create a file
    ofScrivi,            // write a file: its bytes, its flush, its close
    ofCancella,          // delete a file
    ofRinomina,          // a finished file takes its target's name
    ofSostituisci,       // replace what holds a target's name
    ofEsamina,           // examine (stat) what a name holds
    ofBlocca,            // lock a file
    ofPermessi,          // set permission bits
    ofProprietario,      // set the owner and group
    ofDataModifica,      // set the modification time
    ofCreaCartella,      // create a folder
    ofApriCartella,      // open a folder
    ofBloccaCartella,    // lock a folder
    ofRinominaCartella,  // give a folder its name
    ofDisco,             // flush to the disk what was written in a folder
    ofNomeLibero,        // find a free name for a new file or folder
};
inline constexpr int NumOperazioniFile = ofNomeLibero + 1;

// The English words that begin what() for the operation ("Unable to read
// file"); "" for ofMessaggio.
const char* DescrizioneOperazione(TOperazioneFile operazione);

class EErroreFile : public std::runtime_error {
public:
    // The operation failed on the path (the user's file or folder, never a
    // temporary name of this program) for the system's reason codice (0 when
    // there is none). what(): the operation's description, the path in
    // double quotes and, with a code, ": " and the system's English words.
    EErroreFile(TOperazioneFile operazione, std::string percorso, int codice);
    // A message the raiser worded itself, in the interface language; a code
    // other than 0 is its reason, still to be given after it.
    explicit EErroreFile(const std::string& messaggio, int codice = 0, std::string percorso = {})
        : std::runtime_error(messaggio), FCodice(codice), FPercorso(std::move(percorso)) {}
    TOperazioneFile Operazione() const { return FOperazione; }
    // The system's error number behind the failure (errno), 0 when unknown.
    int Codice() const { return FCodice; }
    // The file or folder the failure concerns, when the raiser named one; a
    // caller that words its own message takes it from here.
    const std::string& Percorso() const { return FPercorso; }

private:
    TOperazioneFile FOperazione = ofMessaggio;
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

// The system's English words for errno (those of the C locale, whatever
// locale the process runs in), for what().
std::string TestoErrore(int codice);

namespace posix {
// Raises EErroreFile(operazione, percorso, codice).
[[noreturn]] void SollevaFile(TOperazioneFile operazione, const std::string& percorso, int codice);
}  // namespace posix

}  // namespace corvalent
