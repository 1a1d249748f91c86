// The ZIP reader: the central directory of an archive and the extraction of
// chosen entries into outputs that the caller supplies. Our own code over
// zlib's inflate: the directory, the local headers and the data are read
// here, so what is checked when the archive is opened is exactly what the
// extraction reads later.
//
// Nothing in an archive is trusted. Opening it checks the structure and
// refuses the archive (EErroreZip) when any of it does not hold together:
// - the end record must close the file (its comment reaching the last byte),
//   the central directory must end right where that record (or the ZIP64 end
//   record) begins, and hold exactly the entries it counts; archives split
//   over several disks are refused;
// - every size, offset and count is checked against the file's size before
//   it is used; every declared size fits a signed 64-bit number, and so does
//   their sum over all entries;
// - every entry's local header must be there, with the central directory's
//   name (every byte of it), method and encryption flag, and, when it
//   carries them, its CRC-32 and sizes;
// - no two entries share bytes: from its local header to the end of its
//   data, each entry has its own stretch of the file, before the directory
//   (several entries pointing at one header, or data running into the next
//   header, are refused).
// Names are given as the raw bytes of the central directory at their full
// length (a NUL inside stays inside); the name fields of extra data (the
// Unicode Path field) are never used.
//
// Extraction gives an entry's output at most the bytes it declares (a larger
// one fails as soon as one byte too many comes), never fewer (a short one
// fails at its end), and its CRC-32 is compared with the directory's;
// encrypted entries and methods other than stored and deflate are refused.
// An entry that fails may have given part of its data: the caller writes into
// a temporary file and keeps it only when the entry ends well. The reader
// keeps its file open from opening to its end, so every extraction reads the
// file that was examined; each entry's local header is read again right
// before its data and must still be the one examined.
#pragma once

#include "archive/zip_common.h"
#include "os/name_store.h"
#include "os/text.h"  // NomeLeggibile, Utf8Valido: how entry names are shown and checked

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// Where an archive's bytes come from: a read at an offset, and the size.
struct TSorgenteZip {
    std::uint64_t Dimensione = 0;
    // Copies up to n bytes from the offset into the buffer and gives their
    // count; fewer than n only at the end. May raise: the reader then fails
    // with that exception.
    std::function<std::size_t(std::uint64_t posizione, char* buffer, std::size_t n)> LeggiDa;
};

// An archive held in memory.
TSorgenteZip SorgenteDaMemoria(std::string dati);

// One entry of the central directory.
struct TVoceZip {
    std::uint64_t Indice = 0;      // position in the central directory
    std::string Nome;              // the stored bytes, all of them, taken as UTF-8
    std::uint64_t Dimensione = 0;  // uncompressed, as declared; at most INT64_MAX
    std::uint64_t DimensioneCompressa = 0;
    // Modification time in Unix seconds: from the extended-timestamp field
    // when the entry has one, else from the DOS date read as local time.
    std::int64_t Data = 0;
    std::uint32_t Crc = 0;
    std::uint16_t Metodo = 0;  // 0 stored, 8 deflate, others refused
    std::uint16_t Bit = 0;     // general-purpose flags
    bool Cifrata = false;
    bool Cartella = false;         // name ends with "/", MS-DOS bit 0x10, or Unix type folder
    bool Collegamento = false;     // Unix type symbolic link, or MS-DOS bit 0x400
    std::uint8_t Sistema = 0;      // "made by" system (3 is Unix)
    std::uint32_t Attributi = 0;   // external attributes
    std::uint64_t Posizione = 0;   // offset of the local header in the file
    std::uint64_t InizioDati = 0;  // offset of the data, right after the local header
};

// Whether the attributes make an entry a folder or a link: the MS-DOS bits
// (the low byte of the external attributes) for every entry, the Unix type
// (the high 16 bits) for entries made on Unix (sistema 3).
void TipoDaAttributi(std::string_view nome, std::uint8_t sistema, std::uint32_t attributi, bool& cartella,
                     bool& collegamento);

class TLettoreZip {
public:
    // Opens the file (links followed), keeps it open, and reads and checks
    // its central directory and local headers. Raises EErroreFile when the
    // file cannot be opened or is not a regular file, EErroreZip (gzNonValido,
    // gzDiviso, gzVoceDanneggiata; what() "\"<name>\" is not a readable ZIP
    // archive: ...") when it is not a ZIP archive or does not hold together
    // (see above).
    explicit TLettoreZip(const std::string& percorso);
    // The same over any source; nome names the archive in messages.
    TLettoreZip(TSorgenteZip sorgente, std::string nome);
    ~TLettoreZip();
    TLettoreZip(const TLettoreZip&) = delete;
    TLettoreZip& operator=(const TLettoreZip&) = delete;

    // The entries are kept compactly (an archive may hold a million): they
    // are read one at a time by position, from 0 in central-directory order.
    std::uint64_t NumeroVoci() const { return FVoci.size(); }
    // The whole entry at a position (its name copied); raises EErroreZip
    // for a position past the last entry.
    TVoceZip Voce(std::uint64_t indice) const;
    // The same into an entry object that the caller reuses.
    void Voce(std::uint64_t indice, TVoceZip& voce) const;
    // Calls fn with every entry in central-directory order, until it returns
    // false; the object it gets is reused from one call to the next. True
    // when fn saw every entry.
    bool PercorriVoci(const std::function<bool(const TVoceZip& voce)>& fn) const;
    // The name of the entry at a position, without a copy, valid while the
    // reader lives; and its handle in the store of names (Nomi()), for a list
    // that shares that store (TElencoFile::AggiungiCondiviso).
    std::string_view NomeVoce(std::uint64_t indice) const;
    const char* ManigliaNome(std::uint64_t indice) const { return FVoci.at(indice).Nome; }
    std::shared_ptr<const TDepositoNomi> Nomi() const { return FNomi; }
    // The declared (uncompressed) size of the entry at a position.
    std::uint64_t DimensioneVoce(std::uint64_t indice) const { return FVoci.at(indice).Dimensione; }

    // Every entry in central-directory order, as a new copy made at each
    // call: for tools and tests; the program reads entries by position.
    std::vector<TVoceZip> Esamina() const;

    // The name the messages give the archive.
    const std::string& NomeArchivio() const { return FNome; }

    // Raises the EErroreZip that extracting the entry would raise before any
    // of its data is read: an encrypted entry, a method other than stored
    // and deflate.
    void ControllaEstraibile(const TVoceZip& voce) const;

    // Extract the first entry of that name (EErroreZip when there is none),
    // every entry whose name is in the list (exact, case-sensitive), or the
    // entries at these positions; always in central-directory order.
    //
    // For each entry: OnCreaFlusso gets the entry and gives the output for
    // its data (an output without a function checks the data and drops it);
    // the data is inflated into it and checked; then OnFineFlusso gets the
    // entry. An entry that fails raises EErroreZip (naming the entry, with
    // what was declared and what was found) and OnFineFlusso is not called
    // for it; the events may raise, and their exception passes on.
    void Estrai(const std::string& nome);
    void EstraiElenco(const std::vector<std::string>& nomi);
    void EstraiIndici(const std::vector<std::uint64_t>& indici);

    // Extracts the entry at this position into the output, without the
    // events and the terminated flag: several threads may extract different
    // entries of one reader at once. dopoPezzo (when set) gets the size of
    // each piece handed to the output (at most 256 KiB); when it returns
    // false the extraction stops there and the result is false, the output
    // holding part of the data. True once the whole entry was handed on and
    // checked. Raises EErroreZip as the extraction above does (also for a
    // position past the last entry), and whatever the output raises.
    bool EstraiIndiceIn(std::uint64_t indice, const TUscitaByte& uscita,
                        const std::function<bool(std::size_t byte)>& dopoPezzo = {}) const;

    std::function<TUscitaByte(const TVoceZip& voce)> OnCreaFlusso;
    std::function<void(const TVoceZip& voce)> OnFineFlusso;
    // Bytes extracted so far and the declared sizes of all the chosen
    // entries: after each 4 MiB and at the end of each entry.
    std::function<void(std::uint64_t fatti, std::uint64_t totale)> OnProgresso;

    // From an event: no further entry starts, the one under way stops where
    // it is (OnFineFlusso is not called for it) and the extraction returns
    // normally.
    void Termina() { FTerminato = true; }
    bool Terminato() const { return FTerminato; }

private:
    // One entry as kept: what the extraction and the questions above need,
    // in 56 bytes, the name in FNomi. The offset of the data is not kept: it
    // follows from the offset of the local header, the name and the length
    // of the local extra field.
    struct TVoceInterna {
        std::uint64_t Posizione = 0;
        std::uint64_t DimensioneCompressa = 0;
        std::uint64_t Dimensione = 0;
        std::int64_t Data = 0;
        const char* Nome = nullptr;
        std::uint32_t Crc = 0;
        std::uint32_t Attributi = 0;
        std::uint16_t Metodo = 0;
        std::uint16_t Bit = 0;
        std::uint16_t ExtraLocale = 0;  // length of the local header's extra field
        std::uint8_t Sistema = 0;
        std::uint8_t Segni = 0;  // Cifrata, Cartella, Collegamento
    };

    struct TFine;
    class TEstrazione;
    // The steps of opening: the end records, the central directory (each of
    // its entries added to FVoci), then every entry's local header and
    // stretch of the file.
    void Apri();
    TFine LeggiFine() const;
    void LeggiFine64(std::uint64_t posizioneFine, TFine& f) const;
    void LeggiDirectory(const TFine& f);
    void AggiungiCentrale(std::string_view intera, std::size_t lunghezzaNome, std::size_t lunghezzaExtra,
                          std::uint64_t i, std::uint64_t& somma);
    void ControllaVoci();
    // Raise the errors of an archive that cannot be read (gzNonValido with
    // the reason, gzDiviso).
    [[noreturn]] void NonValido(const std::string& perche) const;
    [[noreturn]] void Diviso() const;
    // n bytes at the offset; NonValido when the file ends sooner.
    std::string LeggiTutto(std::uint64_t posizione, std::size_t n) const;
    void Riempi(std::uint64_t indice, TVoceZip& voce) const;
    // Reads and checks the entry's local header; gives the length of its
    // extra field, the data beginning right after it, its declared
    // compressed bytes ending by fineArea.
    std::uint16_t LeggiIntestazioneLocale(const TVoceInterna& voce, std::uint64_t fineArea) const;
    void EstraiScelte(const std::vector<std::uint64_t>& scelte);
    void EstraiVoce(std::uint64_t indice, TVoceZip& voce, std::uint64_t& fatti, std::uint64_t totale);
    // The data of one entry into the output, checked (EstraiIndiceIn).
    bool Inflata(const TVoceInterna& voce, const TUscitaByte& uscita,
                 const std::function<bool(std::size_t byte)>& dopoPezzo) const;

    std::string FNome;
    TSorgenteZip FSorgente;
    std::vector<TVoceInterna> FVoci;
    std::shared_ptr<TDepositoNomi> FNomi;
    // Where the entries' area ends: the start of the central directory.
    std::uint64_t FInizioDirectory = 0;
    bool FTerminato = false;
};

}  // namespace corvalent
