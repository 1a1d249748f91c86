// The ZIP reader: the central directory of an archive and the extraction of
// chosen entries into outputs that the caller supplies, over libzip.
//
// Nothing in an archive is trusted: an entry gives its output at most the
// bytes it declares (a larger one fails as soon as one byte too many comes),
// never fewer (a short one fails at its end), and its CRC-32 is compared with
// the directory's; encrypted entries and methods other than stored and
// deflate are refused. An entry that fails may have given part of its data:
// the caller writes into a temporary file and keeps it only when the entry
// ends well.
#pragma once

#include "archive/zip_common.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
    std::uint64_t Indice = 0;  // position in the central directory
    std::string Nome;          // the stored bytes, taken as UTF-8
    std::uint64_t Dimensione = 0;  // uncompressed, as declared
    std::uint64_t DimensioneCompressa = 0;
    // Modification time in Unix seconds: from the extended-timestamp field
    // when the entry has one, else from the DOS date read as local time.
    std::int64_t Data = 0;
    std::uint32_t Crc = 0;
    std::uint16_t Metodo = 0;  // 0 stored, 8 deflate, others refused
    bool Cifrata = false;
    bool Cartella = false;       // name ends with "/", MS-DOS bit 0x10, or Unix type folder
    bool Collegamento = false;   // Unix type symbolic link, or MS-DOS bit 0x400
};

// Whether the attributes make an entry a folder or a link: the MS-DOS bits
// (the low byte of the external attributes) for every entry, the Unix type
// (the high 16 bits) for entries made on Unix (sistema 3).
void TipoDaAttributi(const std::string& nome, std::uint8_t sistema, std::uint32_t attributi, bool& cartella,
                     bool& collegamento);

class TLettoreZip {
public:
    // Opens the file (links followed) and reads its central directory.
    // Raises EErroreFile when the file cannot be opened or is not a regular
    // file, EErroreZip when it is not a ZIP archive or its directory is
    // damaged.
    explicit TLettoreZip(const std::string& percorso);
    // The same over any source; nome names the archive in messages.
    TLettoreZip(TSorgenteZip sorgente, std::string nome);
    ~TLettoreZip();
    TLettoreZip(const TLettoreZip&) = delete;
    TLettoreZip& operator=(const TLettoreZip&) = delete;

    // The entries in central-directory order.
    const std::vector<TVoceZip>& Esamina() const { return FVoci; }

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

    std::function<TUscitaZip(const TVoceZip& voce)> OnCreaFlusso;
    std::function<void(const TVoceZip& voce)> OnFineFlusso;
    // Bytes extracted so far and the declared sizes of all the chosen
    // entries: after each 4 MiB and at the end of each entry.
    std::function<void(std::uint64_t fatti, std::uint64_t totale)> OnProgresso;

    // From an event: no further entry starts, the one under way stops where
    // it is (OnFineFlusso is not called for it) and the extraction returns
    // normally.
    void Termina() { FTerminato = true; }
    bool Terminato() const { return FTerminato; }

    // The source as libzip's read callback sees it (named here for that
    // callback only).
    struct TStato;

private:
    void Apri(TSorgenteZip sorgente);
    void EstraiScelte(const std::vector<const TVoceZip*>& scelte);
    void EstraiVoce(const TVoceZip& voce, std::uint64_t& fatti, std::uint64_t totale);
    [[noreturn]] void Fallisci(const std::string& messaggio);

    std::string FNome;
    std::unique_ptr<TStato> FStato;
    std::vector<TVoceZip> FVoci;
    bool FTerminato = false;
};

}  // namespace corvalent
