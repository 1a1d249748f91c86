// What the ZIP writer and reader share: their error, the output object that
// receives bytes, and the format's signatures and field numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvalent {

// What is wrong, in the words a user needs: the message a user reads is
// worded from it in the interface language (language/error_text.h).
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

// Where bytes go, in order: a file being written, a string in a test, an
// extracted entry's target. Scrivi may raise; the job that writes then stops
// and the exception passes on.
struct TUscitaZip {
    std::function<void(std::string_view dati)> Scrivi;
};

// The compression levels the program uses (zlib's numbers).
inline constexpr int LivelloPiuVeloce = 1;
inline constexpr int LivelloPredefinito = -1;  // zlib's default, level 6

// The records' signatures, the extra fields and the flags both sides use.
namespace zip {
inline constexpr std::uint32_t FirmaLocale = 0x04034b50;
inline constexpr std::uint32_t FirmaCentrale = 0x02014b50;
inline constexpr std::uint32_t FirmaDescrittore = 0x08074b50;
inline constexpr std::uint32_t FirmaFine = 0x06054b50;
inline constexpr std::uint32_t FirmaFine64 = 0x06064b50;
inline constexpr std::uint32_t FirmaLocalizzatore64 = 0x07064b50;
inline constexpr std::uint16_t CampoZip64 = 0x0001;   // ZIP64 sizes and offset
inline constexpr std::uint16_t CampoTempo = 0x5455;   // extended timestamp
inline constexpr std::uint16_t BitDescrittore = 0x0008;  // sizes after the data
inline constexpr std::uint16_t MetodoDeflate = 8;
inline constexpr std::uint8_t SistemaUnix = 3;  // the "made by" system
// A 32-bit size or offset field at its greatest: the value is in the ZIP64 field.
inline constexpr std::uint64_t Massimo32 = 0xFFFFFFFF;
}  // namespace zip

}  // namespace corvalent
