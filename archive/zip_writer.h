// The ZIP writer: entries from memory or from disk files, deflated with zlib,
// written in the order they were added, then the central directory.
//
// The format follows the PKWARE application note:
// - every entry carries the UTF-8 flag (general-purpose bit 11), whatever its
//   name; no folder entries are made;
// - every entry is deflated (method 8); the compression level is chosen per
//   entry;
// - beside the DOS date (local time, two-second steps) every entry carries
//   its modification time in Unix seconds in the extended-timestamp extra
//   field (0x5455), when the time fits its 32 bits;
// - Unix permission bits in the external attributes ("made by" Unix);
// - ZIP64 records wherever a size, an offset or the number of entries does
//   not fit the classic fields, so entries and archives over 4 GiB and more
//   than 65,535 entries are written as any ZIP64 reader expects.
// Only appends to its output: an entry whose data is written before its size
// is known (an entry of more than one block) has a data descriptor (bit 3).
//
// Large entries are compressed on several cores: the data is cut into blocks
// of 1 MiB, each deflated by a worker thread with the 32 KiB before it as its
// dictionary, ending with a sync flush (the last with the final block), so
// that the blocks joined in order make one ordinary deflate stream. Workers
// only compress: the calling thread reads the files, writes the blocks in
// order, joins their CRC-32s, calls the events and sees the cancel. A fixed
// number of blocks is in flight, so memory stays bounded whatever the sizes.
// The compressed bytes depend on the block layout, not on the number of
// workers.
#pragma once

#include "archive/zip_common.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvalent {

class TScrittoreZip {
public:
    // The archive is appended to the output. inizio is the offset of the
    // archive's first byte in the file it goes into (0 unless something was
    // written before it); the offsets the archive records count from there.
    explicit TScrittoreZip(TUscitaByte uscita, std::uint64_t inizio = 0);
    ~TScrittoreZip();
    TScrittoreZip(const TScrittoreZip&) = delete;
    TScrittoreZip& operator=(const TScrittoreZip&) = delete;

    // An entry made of these bytes, dated with data (Unix seconds), or when
    // no date is given with the moment of this call by the program's clock.
    void AggiungiMemoria(const std::string& nome, std::string dati, int livello = LivelloPredefinito);
    void AggiungiMemoria(const std::string& nome, std::string dati, int livello, std::int64_t data);
    // An entry made of a disk file (links followed), read when it is written:
    // its bytes up to its end at that moment, dated with its modification time.
    void AggiungiFile(const std::string& nome, const std::string& percorso, int livello = LivelloPiuVeloce);
    // The same for the file cartella + nome, without copying nome: an archive
    // of hundreds of thousands of files keeps only what its central directory
    // needs of each. nome must stay, unchanged, until ScriviTutto returns.
    void AggiungiFileDa(const std::string& nome, const std::string& cartella, int livello = LivelloPiuVeloce);

    // Room for this many entries, for a caller that knows how many it adds.
    void Riserva(std::size_t voci);

    // Worker threads for compressing; 0 (the default) means one per core.
    void ImpostaLavoratori(int quanti);

    // Start of each entry, with its name, before any of its bytes is written.
    std::function<void(const std::string& nome)> OnInizioVoce;
    // Share of the current entry written so far, in percent of the size it
    // had when it was opened (above 100 when it grew since): every 4 MiB of
    // its data, and at its end for an entry larger than that.
    std::function<void(double percentuale)> OnProgresso;

    // Writes every entry in the order added, then the central directory.
    // Raises EErroreFile for a source file that cannot be opened or read
    // (named in the message), EErroreZip for an entry that cannot be written,
    // and whatever the output or an event raises; the output then holds an
    // unfinished archive. Returns normally after Termina.
    void ScriviTutto();

    // From an event: the entry under way is cut short, nothing more is
    // written (no central directory) and ScriviTutto returns normally.
    void Termina() { FTerminato = true; }
    bool Terminato() const { return FTerminato; }

    // Bytes given to the output so far.
    std::uint64_t Scritti() const { return FPosizione - FInizio; }

private:
    struct TVoce;
    struct TScrittura;
    // The steps of ScriviTutto; those that give a bool give false once
    // terminated.
    // Reads the entry at that position block by block and hands the blocks
    // to the workers, writing out those finished meanwhile.
    bool AffidaVoce(std::size_t indice, TScrittura& s);
    // Waits for the oldest block in flight and writes it: after the entry's
    // local header when it is the first, followed by the end of the entry
    // when it is the last.
    bool ScriviPrimo(TScrittura& s);
    // The local header, before the first block of the entry: with the CRC-32
    // and the sizes when that block is all of it (soloBlocco).
    void ScriviIntestazioneLocale(TVoce& v, std::uint64_t dimensione, bool soloBlocco, std::uint32_t crc,
                                  std::uint64_t compressi, std::uint64_t originali);
    // After the entry's last block: its data descriptor and its last progress
    // event.
    bool ChiudiVoce(TVoce& v, TScrittura& s);
    // The entry's record of the central directory, and the end records.
    void ScriviCentrale(const TVoce& v);
    void ScriviFine(std::uint64_t inizioDirectory);
    void Emetti(std::string_view dati);
    TVoce& Nuova(const std::string* nome, std::uint32_t cartella, std::uint8_t tipo, int livello);
    std::string Percorso(const TVoce& v) const;

    TUscitaByte FUscita;
    std::uint64_t FInizio;
    std::uint64_t FPosizione;
    std::vector<TVoce> FVoci;
    // What AggiungiMemoria and AggiungiFile are given (names, paths, bytes),
    // at addresses that stay; the folders of AggiungiFileDa, one for each run
    // of entries in the same folder.
    std::deque<std::string> FTesti;
    std::vector<std::string> FCartelle{std::string()};
    int FLavoratori = 0;
    bool FTerminato = false;
};

}  // namespace corvalent
