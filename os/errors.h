// The structured errors of the user's files: the file layer's (which
// operation failed, on which of the user's files or folders, and the
// system's reason) and the ZIP reader's and writer's (what is wrong with an
// archive or its entry). what() is English, for developers and tests; the
// message a user reads is worded above this layer, in the interface
// language, from the error's fields (language/error_text.h).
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
    ofLeggiCartella,     // read a folder's listing
};
inline constexpr int NumOperazioniFile = ofLeggiCartella + 1;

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

// What the ZIP reader or writer found wrong, in the words a user needs: the
// message a user reads is worded from it in the interface language.
enum TGuastoZip : std::uint8_t {
    gzNonValido = 0,    // not a ZIP archive, or one whose structure is damaged
    gzDiviso,           // an archive split over several disks
    gzVoceDanneggiata,  // an entry whose header or data differ from what the archive declares
    gzCambiato,         // the file changed since the archive was opened
    gzCifrata,          // an encrypted entry
    gzMetodo,           // an entry compressed by a method other than stored and deflate
    gzVoceMancante,     // no entry of that name or position
    gzCompressione,     // zlib failed (it runs out of memory, mostly)
    gzCresciuto,        // a file grew, while it was archived, past what its entry can hold
};
inline constexpr int NumGuastiZip = gzCresciuto + 1;

// A malformed, damaged or unsupported archive, or an entry that does not
// hold what the archive declares. what() is the English detail for
// developers: what was expected and what was found, naming the entry or the
// file and the offset.
class EErroreZip : public std::runtime_error {
public:
    // archivio: the archive's path or name (for the writer, the file being
    // archived); voce: the entry, as messages show its name (NomeLeggibile),
    // or empty; metodo: the compression method of gzMetodo.
    EErroreZip(TGuastoZip guasto, std::string archivio, std::string voce, const std::string& dettaglio,
               int metodo = 0)
        : std::runtime_error(dettaglio),
          FGuasto(guasto),
          FArchivio(std::move(archivio)),
          FVoce(std::move(voce)),
          FMetodo(metodo) {}
    TGuastoZip Guasto() const { return FGuasto; }
    const std::string& Archivio() const { return FArchivio; }
    const std::string& Voce() const { return FVoce; }
    int Metodo() const { return FMetodo; }

private:
    TGuastoZip FGuasto;
    std::string FArchivio;
    std::string FVoce;
    int FMetodo;
};

namespace posix {
// Raises EErroreFile(operazione, percorso, codice).
[[noreturn]] void SollevaFile(TOperazioneFile operazione, const std::string& percorso, int codice);
}  // namespace posix

}  // namespace corvalent
