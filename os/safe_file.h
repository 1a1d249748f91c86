// The one owner of a file being written: it is made beside its target (or,
// for a new file, under its own name), written in pieces, and either put in
// place whole or deleted. Every writer of the program goes through it: the
// replacement of a settings file, the copies, add-mail's files, the archive
// and the export's outputs.
#pragma once

#include "os/posix_util.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvalent {

// Where bytes go, in order: a file being written, the archive that the ZIP
// writer makes, an entry that the ZIP reader extracts, a string in a test, a
// writer that fails on purpose. Scrivi may raise; the job that writes then
// stops and the exception passes on. An empty function takes nothing: only
// callers that know the output is wanted call it.
struct TUscitaByte {
    std::function<void(std::string_view dati)> Scrivi;
};

// Suffix of a file that is being written and will replace its target.
inline constexpr std::string_view SuffissoTemporaneo = ".corvalent-tmp";

// A new temporary name beside the target, unique to its writer: the
// target's name, ".", the writer's mark (posix::EtichettaScrittore: the
// process id and a number that grows at each call) and ".corvalent-tmp", so
// that two writers of one target, in one process or in two, never meet at one
// name. A name too long to take that ending within the file system's 255
// bytes (but not too long itself) is cut, at a character boundary, and
// followed by "-" and a hash of the whole name before the ending, so that
// every target that can exist can be written.
std::string NomeTemporaneo(const std::string& destinazione);

// Temporary names a writer tries at most for one file. A name is taken only
// by a leftover of an ended process whose id this one has got again, at the
// same number.
inline constexpr int MassimoNomiTemporanei = 100;

// True when the file name (without its folder) is that of a temporary file
// of this program: it ends with ".corvalent-tmp" after at least one byte
// (the names NomeTemporaneo gives, and the target's name + ".corvalent-tmp"
// that earlier versions gave).
bool NomeFileTemporaneo(std::string_view nome);

// True when the file name is that of a temporary file of this program
// (NomeFileTemporaneo) that no writer can be writing any more, so that a
// clean-up of leftovers may remove it: the process its name carries has
// ended, or its name carries none (an earlier version's form). A temporary
// file of a process still running, this one included, is never a leftover.
bool TemporaneoAbbandonato(std::string_view nome);

// The name of the target (without its folder) of a temporary file of this
// program (NomeFileTemporaneo): what precedes ".", the writer's mark
// ("<digits>-<digits>") and ".corvalent-tmp", or, in an earlier version's
// form, what precedes ".corvalent-tmp"; for a name that NomeTemporaneo cut,
// its cut part with the hash. nullopt for any other name.
std::optional<std::string_view> DestinazioneDelTemporaneo(std::string_view nome);

// True when the file name is a temporary name of the target named
// destinazione (without its folder): one that NomeTemporaneo gives for it
// with any writer's mark, cut or not, or the earlier versions' form.
bool TemporaneoDi(std::string_view nome, std::string_view destinazione);

// Removes from the folder ("" is the current one) the temporary files of
// this program that no writer can be writing any more
// (TemporaneoAbbandonato) and whose names scelto accepts (every one when it
// is empty): what a killed job left. Only regular files: never a link (nor
// what it names), a folder or anything else of such a name, and never a file
// of a process still running. vivo is handed to RimuoviFile (file_io.h): a
// leftover may be as large as the archive it was to become. Best effort:
// raises nothing of its own (what vivo raises passes on); what cannot be
// listed or removed stays.
void RimuoviTemporaneiAbbandonati(const std::string& cartella,
                                  const std::function<bool(std::string_view nome)>& scelto = {},
                                  const std::function<void()>& vivo = {});

enum TModoFile : std::uint8_t {
    // Written beside the target under a name of its own (NomeTemporaneo)
    // and renamed over it once whole, so that the target is at every moment
    // either the old file or the whole new one.
    mfAccanto = 0,
    // A new file written under its own name, created exclusively.
    mfNuovo = 1,
    // A new file written beside its name as mfAccanto writes, and put in
    // place only where nothing has that name yet: it never replaces
    // anything (Posa raises ERinominaFallita with EEXIST when the name is
    // taken), and its name never holds a partial file.
    mfAccantoNuovo = 2,
};

struct TOpzioniFile {
    TModoFile FModo = mfAccanto;
    // mfNuovo: a regular file or a link of that name is removed first, so
    // that the name gets a new, empty file (a folder or anything else of
    // that name is a failure). Without it any entry of that name, even a
    // dangling link, is a failure.
    bool FSostituisci = false;
    // The file is flushed to the disk before it is closed, and, once renamed
    // into place, its folder too. A job that writes many files may leave it
    // off and flush the whole file system once (TSincronizzazioneDisco)
    // before it puts the files in place or reports them done.
    bool FSincronizza = true;
    // Readable by its owner only while it is written: the writer gives it its
    // permission bits at the end (a copy gives its source's). Otherwise a
    // file that replaces another gets the old file's bits from the start and
    // a new one the default bits of a new file.
    bool FPrivato = false;
    // The bits a new file is created with (less the umask); a file that
    // replaces another takes the old file's bits all the same.
    unsigned FPermessiNuovo = 0666;
    // The owner and group (posix_util.h). Unset: a replaced file's, else
    // those of what this process creates in the file's folder.
    std::optional<posix::TProprietario> FProprietario = std::nullopt;
    // The owner and group that the system itself gives a file created in the
    // destination's folder (posix::ProprietarioDiCreazione), when the caller
    // knows them: the owner is then set only when it is another.
    std::optional<posix::TProprietario> FProprietarioCreato = std::nullopt;
    // The caller knows that the umask alone decides a new file's bits in the
    // destination's folder (posix::BitsDaMaschera): the bits the file gets
    // are then known without asking, and Permessi leaves out a fchmod that
    // would change nothing. Unset, Permessi always sets them.
    bool FBitsDaMaschera = false;
    // mfAccanto: the target is examined before the file is made, so that a
    // folder there fails at once, and a replaced file lends its owner (with
    // FProprietario unset) and its bits (with FPrivato unset). A caller that
    // sets both and examines the target itself right before the file takes
    // its place (add-mail) leaves it off.
    bool FEsaminaDestinazione = true;
    // The open folder of the destination, when the caller holds it (a job
    // that writes a folder's files one after the other): the file is created
    // in it under its last name, without looking the folder up again. It
    // must be the folder that the destination's path names.
    int FCartella = -1;
};

// Owns one file from its creation until it is in place, like Qt's
// QSaveFile: the file is opened exclusively and never through a link (a
// temporary name that something holds already is never removed: another one
// is taken), the bytes are gathered in a buffer and written in pieces, and
// every write, the flushes, the close and the rename are checked: a failure
// raises EErroreFile naming the target (the user's file, never the temporary
// name), with the system's cause; a failed rename raises ERinominaFallita.
// An object destroyed before its file is in place deletes it, so a failed or
// cancelled job leaves neither a temporary file nor a short file that looks
// whole, and the target as it was. Run as root, the file gets the owner that
// TOpzioniFile names.
//
// Putting the file in place is Conferma, or its two halves: Completa, which
// writes what is left, flushes and closes (the file is whole on the disk),
// then Posa, which renames it over the target; a caller that puts many files
// in place at once completes each, flushes the file system once, then puts
// each in place (or Scarta it). The rename goes through
// posix::detail::RinominaFile (mfAccantoNuovo: posix::RinominaFileSeLibero),
// the close through posix::detail::ChiudiFile and every flush through
// posix::detail::SincronizzaFile, in this order: the file, the rename, the
// folder.
class TFileSicuro {
public:
    // Creates the file. Raises when the target is a folder or the file cannot
    // be created (see FSostituisci; a missing folder; no room).
    explicit TFileSicuro(std::string destinazione, TOpzioniFile opzioni = {});
    ~TFileSicuro();
    TFileSicuro(const TFileSicuro&) = delete;
    TFileSicuro& operator=(const TFileSicuro&) = delete;

    // Appends the bytes: small pieces are gathered, large ones go straight
    // out. A failed or short write raises.
    void Scrivi(std::string_view dati);
    // Appends the bytes at once, after what the buffer holds: for a caller
    // that has its own large buffer (the block copy).
    void ScriviSubito(std::string_view dati);
    // For a writer that appends to the descriptor by itself (the block
    // copy's copy_file_range): writes out what the buffer holds and gives
    // the open descriptor, at the end of what was written. What the writer
    // appends there it reports with Aggiunti.
    int DescrittoreDiretto();
    void Aggiunti(std::uint64_t byte) { FScritti += byte; }
    // An output object that appends to this file; valid while the file lives.
    TUscitaByte Uscita() {
        return {[this](std::string_view d) { Scrivi(d); }};
    }

    // Writes what is left, flushes the file (FSincronizza) and closes it. A
    // new file (mfNuovo) is then in place. Raises on any failure; the file is
    // then deleted (at the latest by the destructor). A second call does
    // nothing.
    void Completa();
    // Renames the completed file over the target (mfAccanto; to a name that
    // nothing holds for mfAccantoNuovo; nothing for a new file), then flushes
    // the folder (FSincronizza). A failed rename
    // raises ERinominaFallita; the file is then deleted by the destructor,
    // or by Scarta. A flush of the folder that the disk fails raises
    // EErroreFile (ofScrivi) naming the target, which holds the new file
    // then: its name may not survive a crash (a file system that cannot flush
    // a folder at all, EINVAL or EROFS, is no failure).
    void Posa();
    // Completa, then Posa. A second call does nothing.
    void Conferma();
    // Deletes the file now unless it is in place; the target stays as it is.
    // With vivo, as RimuoviFile (file_io.h) calls it: the deletion of a
    // large file may take a while, and a window waiting for it keeps
    // answering.
    void Scarta(const std::function<void()>& vivo = {});

    // The open file, for the calls that give it what the writer chooses
    // (times, permission bits) after the last write; -1 once completed.
    int Fd() const { return FFd.get(); }
    // Gives the open file these permission bits (fchmod); nothing when it has
    // them already, as far as this object knows (it made the file with known
    // bits under the process's umask, or set them since). A file system
    // without permission bits keeps the file's own: a failure is ignored.
    void Permessi(mode_t bits);
    const std::string& Destinazione() const { return FDestinazione; }
    // The path the bytes go to: the temporary file, or the target itself for
    // a new file.
    const std::string& Temporaneo() const { return FTemporaneo; }
    // Bytes passed to Scrivi and ScriviSubito so far.
    std::uint64_t Scritti() const { return FScritti; }

private:
    enum TStato : std::uint8_t { stAperto, stCompleto, stPosato, stScartato };
    void Svuota();
    void ScriviDiretto(const char* dati, std::size_t quanti);
    void Verifica(TStato atteso) const;

    std::string FDestinazione;
    std::string FTemporaneo;
    TOpzioniFile FOpzioni;
    // The file's permission bits when known, else -1 (set by the creation,
    // so before FFd).
    int FPermessi = -1;
    posix::Descrittore FFd;
    std::unique_ptr<char[]> FBuffer;
    std::size_t FPieno = 0;
    std::uint64_t FScritti = 0;
    TStato FStato = stAperto;
};

}  // namespace corvalent
