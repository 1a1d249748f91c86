// The export for other programs: what every step of one export shares. The
// state of one run (TEsportazione), the choices that come in from the window
// and the counters that go back to it, the cancel exception, the progress
// step and the warnings, the translated names of the output folders, the
// file-name cleaner and the two text writers.
//
// Paths and names are bytes: nothing here converts or validates UTF-8, and
// lengths count bytes.
#pragma once

#include "os/safe_file.h"
#include "profiles/prefs.h"
#include "transfer/plan.h"

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvalent {

// The output format of the mail.
enum TFormatoPosta : std::int32_t {
    fpMbox = 0,      // one .mbox file per mail folder
    fpEml = 1,       // one folder per mail folder, one .eml file per message
    fpEntrambi = 2,  // both
};

// What one export covers; the window fills it.
struct TOpzioniEsterno {
    bool IncludiPosta = false;
    TFormatoPosta FormatoPosta = fpMbox;  // read only when IncludiPosta is set
    bool IncludiRubriche = false;
    bool IncludiAccount = false;  // account settings and signature files
};

// The counters and warnings of one export; the window gets them only when
// the export succeeded.
struct TRisultatoEsterno {
    std::int32_t NumCartelle = 0;    // mailbox files and maildir folders with a message written
    std::int32_t NumMessaggi = 0;    // messages written
    std::int32_t NumCancellati = 0;  // messages left out because marked deleted
    std::int32_t NumContatti = 0;
    std::int32_t NumRubriche = 0;
    std::int32_t NumAccount = 0;
    // One warning per line, joined by LF, none after the last; empty when none.
    std::string TestoAvvisi;
};

// The user asked to cancel. Raised only by TEsportazione::Avanza, with the
// translated "Esportazione annullata."; caught only by the run's outer handler.
class EAnnullato : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How many names a search for a free output name tries before it gives up.
inline constexpr long MaxCandidati = 100000;

// The state of one export run. The run creates it, fills it and drops it.
class TEsportazione {
public:
    std::string FCartellaProfilo;  // ends with "/"
    std::string FCartellaUscita;   // ends with "/"; set as soon as the folder exists
    TOpzioniEsterno FOpzioni;
    TAvanzamento FOnAvanzamento;  // may be empty
    TPrefs FPrefs;                // read once at the start of the run
    std::int64_t FByteFatti = 0;  // bytes of mail read so far
    std::int64_t FByteTotali = 0;  // bytes of mail to read; 0 when the mail is not exported
    TRisultatoEsterno FRisultato;
    // Every output path given out by UscitaLibera in this run.
    std::unordered_set<std::string> FUscite;

    // The progress step, for the mail steps: adds byte (the bytes read from
    // file since the previous call for it, possibly 0) to FByteFatti, then
    // calls FOnAvanzamento when set with file, FByteFatti, FByteTotali and a
    // cancel flag that starts false. Raises EAnnullato after the callback
    // returned with the flag set. Without a callback it only counts.
    void Avanza(const std::string& file, std::int64_t byte);

    // Appends one line to FRisultato.TestoAvvisi (an LF before it unless it
    // is the first), its control characters shown as messages show names
    // (NomeLeggibile, os/text.h).
    void AggiungiAvviso(std::string_view testo);

    // The address-book step (see export/address_books.h): every address book
    // of the profile as a .vcf and a .csv file in the address-book folder.
    void EsportaRubriche();
    // One address book: the database at the full path file, shown to the
    // user as descrizione; usati holds the lower-cased base names written so
    // far in this run. Returns the number of contacts written.
    std::int32_t EsportaRubrica(const std::string& file, const std::string& descrizione,
                                std::vector<std::string>& usati);
    // The account-settings step (see export/account_settings.h): the text of
    // the account settings and the signature files in the account folder.
    void EsportaAccount();

    // The path of a new output in the folder (which ends with "/"): the first
    // of nome + estensione, nome + "-2" + estensione, nome + "-3" + ... that
    // this run has not given out before and that names nothing on the disk
    // (links are not followed). The path is recorded as given out, so that no
    // output path is written twice in one run. A candidate whose examination
    // fails for another reason than its absence (a name too long) is
    // returned as it is: creating it then reports the error. Raises
    // EErroreFile when none of the first MaxCandidati names is free.
    std::string UscitaLibera(const std::string& cartella, const std::string& nome,
                             std::string_view estensione = {});
    // The same for outputs that go together (a mailbox's .mbox copy and its
    // folder of message files): the first of nome, nome + "-2", ... for which
    // every nome + estensione is free as above; all of them are recorded as
    // given out. Returns cartella + that name, without extension.
    std::string UsciteLibere(const std::string& cartella, const std::string& nome,
                             std::initializer_list<std::string_view> estensioni);

    // The mail step (see export/mail_store.h): the mail of every account
    // folder of the profile, under the mail folder of the export.
    void EsportaPosta();
    // Exports the mailboxes and maildir folders of the folder radice + rel
    // (rel empty or ending with "/") and of every folder below it, into the
    // output folder uscita + rel (each ".sbd" folder of rel written without
    // its ".sbd"). radice and uscita end with "/".
    void EsportaAlbero(const std::string& radice, const std::string& rel, const std::string& uscita);
    // Exports one maildir folder (sorgente, without "/" at the end): the
    // messages of its "cur" and then its "new" folder, as 000001.eml,
    // 000002.eml ... in uscita (ending with "/", made when missing).
    void EsportaMaildir(const std::string& sorgente, const std::string& uscita);
    // Writes the instructions file into FCartellaUscita (export/export_run.h).
    void ScriviLeggimi();

    // Splits one mailbox file into its messages and writes the kept ones
    // (see export/mbox.h): to mbox when it is not null (an open, empty
    // output that the caller closes), and one message file per kept message
    // into cartellaEml when it is not empty (an existing folder ending with
    // "/"), named NomeMessaggio + ".eml", or with "-2", "-3" ... after the
    // name when something in the folder already has it (nothing is ever
    // replaced). conservati and cancellati get the counts of kept and deleted
    // messages. Reports progress through Avanza after every further MiB read
    // and once at the end, even for 0 bytes.
    // Raises EErroreFile when the mailbox cannot be opened or read or is not
    // a regular file, when a message file cannot be created, and when a write
    // fails; EAnnullato on cancel. A message file not finished is deleted; the
    // ones finished before stay for the caller's cleanup.
    void LeggiMbox(const std::string& file, const TUscitaByte* mbox, const std::string& cartellaEml,
                   std::int32_t& conservati, std::int32_t& cancellati);
};

// The translated names of the mail, address-book and account folders.
std::string NomeCartellaPosta();
std::string NomeCartellaRubriche();
std::string NomeCartellaAccount();

// A text made fit to be one file or folder name, in this order: bytes up to
// 32 are removed from both ends; the bytes 0-31, the double quote and
// * / : < > ? \ | become "_", one for one (127 stays); a text longer than
// max bytes keeps its first max bytes, moved back to the start of a UTF-8
// character that the cut would split (bytes that are not UTF-8 are cut
// where they are); blanks and dots are removed from the end; an empty result
// is "_". Never empty, never "." or "..", never holds "/".
std::string NomeSicuro(std::string_view testo, std::int32_t max);

// The name as one path component of an output: unchanged when it is one
// already, else (empty, ".", "..", or holding "/" or a NUL byte) passed
// through NomeSicuro with the longest name a folder entry can have.
std::string ComponenteSicuro(std::string_view nome);

// Writes the text's bytes exactly, nothing added or converted, to a new file
// at the path: an existing file or link of that name is replaced by the new
// file (a folder is an error). An empty text gives an empty file. The file is
// flushed to the disk. Raises EErroreFile on any failure, leaving no file.
void SalvaTesto(const std::string& percorso, std::string_view testo);

// Writes the text's bytes to the output; nothing for an empty text. What the
// output raises passes on.
void ScriviStringa(const TUscitaByte& uscita, std::string_view testo);

}  // namespace corvalent
