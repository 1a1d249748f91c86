// What the ZIP writer and reader share: their error (EErroreZip, in
// os/errors.h), the output that receives bytes (TUscitaByte, in
// os/safe_file.h: the archive being written, an extracted entry's target),
// and the format's signatures and field numbers.
#pragma once

#include "os/errors.h"
#include "os/safe_file.h"

#include <cstdint>

namespace corvalent {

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
// The progress step of the writer and the reader: bytes of an entry written,
// or of the chosen entries extracted, between two progress events.
inline constexpr std::uint64_t PassoProgresso = 4194304;
}  // namespace zip

}  // namespace corvalent
