// Splitting a mailbox file (mbox) into its messages, leaving out the ones
// the mail program marked deleted, and writing the kept ones as an .mbox
// copy, as one message file (.eml) per message, or both.
//
// Everything is bytes: nothing is decoded, converted or re-encoded, every
// line keeps its own line end, and NUL or any other byte passes through.
//
// The rules, line by line (a line ends with LF, which it keeps, together with
// a CR in front of it; the last line may lack its LF):
// - A line is empty when it is exactly LF or exactly CR LF (a line of blanks
//   or a lone CR is not).
// - A line whose first five bytes are exactly "From " opens a message when the
//   line before it was empty; the start of the file counts as an empty line.
//   Lines before the first such separator belong to no message.
// - The lines after the separator are the message's header block, up to and
//   including the first empty line; a block that grows past 1 MiB ends after
//   the line that made it grow, and the lines after it are body lines.
// - At the end of its header block a message is kept, or left out when the
//   value of its first "X-Mozilla-Status:" header, read as hexadecimal, has
//   the bit 8 set (the mail program's mark for a deleted message).
// - A kept message goes to the .mbox copy as separator, header block and
//   body, where every line of the header block and the body that begins
//   with "From " gets a ">" in front of it (the usual quoting: most mbox
//   readers open a message at any such line; one that already begins with
//   ">From " stays as it is). It goes to its message file as header block
//   and body, as the mail program reads the message: a line that begins
//   with one or more ">" and then "From " loses one ">" (the quoting that
//   the mailbox gave it: the mail program stores "From x" as ">From x" and
//   ">From x" as ">>From x"); every other byte as it stands. Kept messages
//   are numbered from 1 in each mailbox, deleted ones take no number.
//
// No line is ever held whole: the splitter takes the file in blocks and
// writes the kept spans straight from them, holding only the separator line
// and the header block of the current message (and, for a message file,
// the count of the ">" that begin a line, until "From " follows or not). Up to 1 MiB of separator line
// and 2 MiB of header block are held, which covers every header line up to
// 1 MiB exactly as the rules say. A separator line past 1 MiB is decided like
// any other, on its header block; the rest of it is read again from the
// mailbox (TUsciteMbox::FRileggi) when its message is written. Past the bound
// of the header block (absurd input: a header line of megabytes), nothing is
// lost: the head ends where the bound falls and the message is decided on
// what was held, a status value cut by the bound counting as none (kept).
// The bytes written are the same in every case.
#pragma once

#include "os/safe_file.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvalent {

// The progress step: a mailbox reports after every further MiB read.
inline constexpr std::size_t BloccoMbox = 1048576;
// A header block longer than this ends after the line that made it so.
inline constexpr std::size_t LimiteIntestazione = 1048576;

// True when the line is exactly LF or exactly CR LF.
bool RigaVuota(std::string_view riga);

// The value of the first X-Mozilla-Status header of a header block (the
// first occurrence of LF + "X-Mozilla-Status:" in LF + block, letter case as
// written): the bytes after the colon up to the next CR, LF or the end of
// the block, trimmed of blanks and control characters, read as a
// hexadecimal number. 0 when there is no such header, or its value is empty,
// holds anything but hexadecimal digits or does not fit in 32 bits. With
// troncato (a block cut short by the bound), a value that runs to the end of
// the block is taken as cut and gives 0 too.
std::uint32_t StatoMessaggio(std::string_view blocco, bool troncato = false);

// The part of a message file's name that comes from the subject: the first
// "Subject:" header found as above, its first line only, trimmed. Empty when
// there is none, when it holds "=?" (an encoded word, not decoded) or a byte
// above 126; "_" when it is empty; else NomeSicuro (value, 50).
std::string OggettoPerNome(std::string_view blocco);

// The name of a message file without its ".eml": the number with at least
// six digits, then " - " and the subject part when that is not empty.
std::string NomeMessaggio(std::int32_t numero, std::string_view oggetto);

// Where the kept messages of one mailbox go.
struct TUsciteMbox {
    // The .mbox copy; none when null.
    const TUscitaByte* FMbox = nullptr;
    // The message files; none when FApriEml is empty. FApriEml starts the
    // file of kept message `numero` (from 1) with its subject part (possibly
    // empty); FEml takes its bytes; FChiudiEml ends it. At most one message
    // file is open at a time.
    std::function<void(std::int32_t numero, const std::string& oggetto)> FApriEml;
    TUscitaByte FEml;
    std::function<void()> FChiudiEml;
    // Writes `quanti` bytes of the mailbox, from offset `posizione` (bytes
    // given to the splitter before), into the output: the part of a
    // separator line longer than the splitter holds, once its message is
    // kept. Needed only with an .mbox copy and such a line.
    std::function<void(std::uint64_t posizione, std::uint64_t quanti, const TUscitaByte& verso)> FRileggi;
};

// Splits one mailbox given in pieces of any size (the output does not depend
// on where the pieces are cut). What an output raises passes on, and the
// splitter is then not to be used again.
class TDivisoreMbox {
public:
    explicit TDivisoreMbox(TUsciteMbox uscite) : FUscite(std::move(uscite)) {}

    // The next bytes of the mailbox.
    void Aggiungi(std::string_view dati);
    // The end of the mailbox: a message whose head was not finished is
    // decided and written as it is, and the last message file is ended.
    void Fine();

    std::int32_t Conservati() const { return FConservati; }
    std::int32_t Cancellati() const { return FCancellati; }

private:
    enum TTipoRiga { trIndeciso, trSeparatore, trSeparatoreLungo, trIntestazione, trCorpo };

    void Elabora(const char* p, const char* fine);
    void IniziaRiga(bool da);
    void Cita();
    bool VuotaFinoA(const char* q, const char* p) const;
    const char* Corpo(const char* p, const char* fine);
    const char* Intestazione(const char* p, const char* fine);
    const char* Separatore(const char* p, const char* fine);
    const char* SeparatoreLungo(const char* p, const char* fine);
    std::size_t Tieni(std::string& tenuta, std::size_t limite, const char* p, const char* fine_riga);
    void ChiudiIntestazione(bool troncata);
    void ScriviCorpo(const char* da, const char* a);
    void ScriviEml(const char* p, const char* fine);
    void ScriviMaggiori(std::uint64_t quanti, std::size_t da);
    void ChiudiEml();

    TUsciteMbox FUscite;
    std::int32_t FConservati = 0;
    std::int32_t FCancellati = 0;

    bool FPrecedenteVuota = true;  // the start of the file counts as an empty line
    bool FInIntestazione = false;
    bool FConservato = false;
    bool FEmlAperto = false;
    // The current line: whether it has begun, its kind, the bytes of it seen
    // so far and its first byte (for the empty-line test).
    bool FInRiga = false;
    TTipoRiga FTipo = trCorpo;
    std::uint64_t FLunghezza = 0;
    char FPrimo = 0;
    // The first bytes of a line that may be a separator, when the piece
    // ended before five of them or its LF came.
    std::string FInizio;
    std::string FSeparatore;
    std::string FIntestazione;
    // Bytes of the mailbox handled so far (its offset of the next one).
    std::uint64_t FPosizione = 0;
    // The part of a separator line past what FSeparatore holds: where it
    // starts in the mailbox and how long it is (0: none).
    std::uint64_t FInizioResto = 0;
    std::uint64_t FRestoSeparatore = 0;

    // Where the message file is in its current line, for the ">" that the
    // mailbox put before "From ": inside a line that needs nothing more, at
    // the start of a line, in the ">" that begin it, in the "From " after them.
    enum TCitazione { ctRiga, ctInizio, ctMaggiori, ctDa };
    TCitazione FCitazione = ctInizio;
    // The bytes of "From " matched so far (ctDa).
    std::size_t FDa = 0;
    // What an earlier piece left undecided and not yet written: that many
    // ">" and the first FDaFuori bytes of "From ".
    std::uint64_t FMaggioriFuori = 0;
    std::size_t FDaFuori = 0;
};

}  // namespace corvalent
