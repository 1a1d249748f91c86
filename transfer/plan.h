// Transfer plans: which files of a profile folder a copy job takes, in what
// order and how many bytes they make, and the progress callback every long
// copy, archive and export job reports through.
//
// This is the one definition of the plans and of the file classification;
// the archive and the export use them as they are.
#pragma once

#include "os/folder_walk.h"
#include "os/name_store.h"
#include "os/path_tree.h"
#include "os/posix_util.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

// The progress callback. AFile is the full path of the file in progress (may
// be empty), AFatti the bytes done so far over the whole job, ATotale the
// bytes of the whole job; the handler sets AAnnulla to ask for cancelling.
// An empty function means "no callback": the job then makes no calls.
using TAvanzamento = std::function<void(const std::string& AFile, std::int64_t AFatti,
                                        std::int64_t ATotale, bool& AAnnulla)>;

// A job's progress callback that keeps the job's last call, so that the job
// can make it again while it removes what it made after a failure or a
// cancel (RimuoviCartella's vivo): the window that runs the job keeps
// answering and shows nothing new, and nothing else changes for a caller
// that counts or checks the calls.
class TAvanzamentoRipetibile {
public:
    explicit TAvanzamentoRipetibile(TAvanzamento avanzamento) : FAvanzamento(std::move(avanzamento)) {}
    TAvanzamentoRipetibile(const TAvanzamentoRipetibile&) = delete;
    TAvanzamentoRipetibile& operator=(const TAvanzamentoRipetibile&) = delete;
    // The callback to hand to the job (valid while this object lives): each
    // call is passed on and kept. Empty when there is no callback.
    TAvanzamento Callback();
    // The last call made again, its cancel request not read. Nothing before
    // the first call; raises nothing.
    void Ripeti() noexcept;

private:
    TAvanzamento FAvanzamento;
    bool FChiamato = false;
    std::string FFile;
    std::int64_t FFatti = 0;
    std::int64_t FTotale = 0;
};

// The keep-alive call (RimuoviCartella's vivo) of the removal of what an
// interrupted job left in a folder (cartella, ending with "/"; nome, the
// entry's name there): each call hands the job's callback, when set, a text
// that names it as its file ("Rimozione di %s, lasciato da un lavoro
// interrotto", translated, after cartella, so that a window that shows a
// file's last name shows the text), fatti 0 and totale. The cancel request
// is not read: the removal goes on to its end, and the job reads the request
// at its own next call. What the callback raises is dropped, as the removal
// needs. Empty when there is no callback.
std::function<void()> AvanzamentoRimozione(const TAvanzamento& avanzamento, const std::string& cartella,
                                           const std::string& nome, std::int64_t totale);

// The leftovers of interrupted jobs that a clean-up of a folder (cartella,
// ending with "/") chose while it held the folder's lock, removed only once
// it let the lock go, so that another job's registration or start never
// waits for a removal.
class TRimozioniRinviate {
public:
    explicit TRimozioniRinviate(std::string cartella) : FCartella(std::move(cartella)) {}
    // Takes the real folder nome of the folder, held open as dir: locks it
    // (another run removing it holds that lock) and moves it out of the way,
    // to the name nuovoPercorso gives (SpostaPerRimuovere, os/file_io.h);
    // dir is then this object's. Nothing, dir left as it was, when another
    // run holds it or it could not be moved.
    void Prendi(posix::Descrittore& dir, const std::string& nome, const std::function<std::string()>& nuovoPercorso);
    // Removes what was taken (RimuoviCartella, never through a link), the
    // job's callback told what is being removed (AvanzamentoRimozione) at
    // the start and after every entry.
    void Rimuovi(const TAvanzamento& avanzamento, std::int64_t totale);

private:
    struct TPresa {
        posix::Descrittore FCartella;  // locked while it is removed
        std::string FNome;             // as the folder listed it
        std::string FPercorso;         // the name it was moved to
    };
    std::string FCartella;
    std::vector<TPresa> FPrese;
};

enum TModoTrasferimento : std::int32_t {
    mtSoloImpostazioni = 0,  // settings only: the mail stores are left out
    mtCompleto = 1,          // settings and all mail
    mtCompletaPosta = 2,     // mail added to an existing profile (add_mail.h)
};

// The class of one profile-relative path.
enum TEsitoFile : std::int32_t {
    efCopia = 0,         // copied
    efEscluso = 1,       // never copied
    efPostaImap = 2,     // IMAP mail left out in settings-only mode
    efPostaLocale = 3,   // local-folder or POP mail left out in settings-only mode
};

// How the mail folder of an add-mail item is counted (add-mail plans only).
enum TConteggio : std::int32_t {
    cnNessuno = 0,     // not counted (a file without index, popstate.dat, an index)
    cnAggiunta = 1,    // counted in FDaAggiungere
    cnAggiornata = 2,  // counted in FDaAggiornare
    cnAccanto = 3,     // a copy beside an existing local folder, listed in FRinominate
};

// One plan item.
struct TVoceFile {
    // The source file relative to the plan's source folder, "/" between
    // levels, no leading "/" (for a plan made from an archive: the entry path).
    std::string FRelativo;
    // The target relative to the destination folder; equal to FRelativo except
    // for mail copied beside a local folder under a new name.
    std::string FRelativoDest;
    // Size of the source file in bytes, as listed.
    std::int64_t FDimensione = 0;

    // Add-mail plans only. What planning found at the target (links not
    // followed), so that the run leaves alone a target that changed since:
    // whether an entry existed, and then its size and modification time.
    // (The two flags come last: a plan may hold hundreds of thousands of
    // items, and there they share one 8-byte slot.)
    std::int64_t FDestDimensione = -1;
    std::int64_t FDestModifica = 0;  // nanoseconds since the epoch
    TConteggio FConteggio = cnNessuno;
    bool FDestPresente = false;
    // True for the index (".msf") of the mail file planned right before it.
    bool FIndice = false;
};

// A folder of the mail stores, planned so that a copy makes it also when it
// holds no file to copy (a maildir folder's empty "new" and "tmp", an empty
// ".sbd" folder): what the folder is like in the source.
struct TCartellaPosta {
    // Relative to the plan's source folder, "/" between levels, no "/" at
    // either end; the same path in the destination.
    std::string FRelativo;
    std::uint32_t FPermessi = 0700;  // permission bits
    struct timespec FModifica {};    // modification time
    // When not empty: the folder (a path like FRelativo) whose permission
    // bits and modification time this one takes, as that folder is in the
    // destination once everything is made (a maildir folder's "new" and
    // "tmp" made beside the "cur" a restore wrote into); FPermessi and
    // FModifica serve only when that folder cannot be examined.
    std::string FModello;
};

// The folder rel as the system describes it (st): its bits and time, no model.
TCartellaPosta CartellaPostaDa(std::string rel, const struct stat& st);

// A plan. The window or job that creates it owns it.
struct TPianoTrasferimento {
    std::string FSorgente;  // source profile folder with "/" (empty for a plan from an archive)
    TModoTrasferimento FModo = mtSoloImpostazioni;
    std::vector<TVoceFile> FVoci;  // in copy order
    std::int64_t FTotaleByte = 0;
    std::int64_t FImapEscluso = 0;
    std::int64_t FLocaleEscluso = 0;
    // Add-mail plans.
    std::string FDestinazione;  // destination profile folder with "/"
    std::int32_t FDaAggiungere = 0;
    std::int32_t FDaAggiornare = 0;
    std::vector<std::string> FRinominate;  // destination-relative names of beside copies
    std::int32_t FGiaPresenti = 0;
    // The indexes ("<folder>.msf", destination-relative) of the destination's
    // maildir folders that get message files: the mail program would go on
    // trusting such an index and never show the messages added, so the run
    // sets it aside into the folder of its change log, and the mail program
    // rebuilds it from the files (add-mail plans).
    std::vector<std::string> FIndiciDaParte;
    // The folders of the mail stores, in walk order (a folder before what it
    // holds): complete plans and add-mail plans of a profile folder. A plan
    // made from a list of files (an archive) has none unless its maker adds
    // them. Non-empty ones too: those the copy makes for their files take
    // their source's bits and time as well.
    std::vector<TCartellaPosta> FCartelle;
    // The other folders that the walk of a profile folder entered (settings
    // folders; in a settings-only plan the mail stores' too), in walk order,
    // the profile folder itself not among them: a copy into a new profile
    // gives those it makes for their files their source's bits and time, and
    // makes none of them for itself.
    std::vector<TCartellaPosta> FAltreCartelle;
};

// What a source tells of one listed file beyond its size, so that a file of
// a destination can be recognised as a copy of it without reading the source:
// its modification time and the CRC-32 of its bytes, each when known (an
// archive's central directory holds both; a profile folder's listing, the
// time).
struct TImprontaFile {
    std::optional<std::int64_t> FModifica;  // nanoseconds since the epoch
    std::optional<std::uint32_t> FCrc;
};

// Relative file names with their sizes, in insertion order, found by exact
// (case-sensitive) name. Kept compact for lists of hundreds of thousands of
// names (an archive's files): the names lie in name stores (os/name_store.h),
// the index is an open-addressing table of positions.
class TElencoFile {
public:
    TElencoFile() = default;
    TElencoFile(const TElencoFile& altro);
    TElencoFile& operator=(const TElencoFile& altro);
    TElencoFile(TElencoFile&&) noexcept = default;
    TElencoFile& operator=(TElencoFile&&) noexcept = default;

    void Svuota();
    // Room for this many names, so that a list whose length is known grows
    // without copying itself.
    void Riserva(std::size_t nomi);
    // Adds the name at the end; does nothing when the name is already present
    // (the first size stays).
    void Aggiungi(std::string_view nome, std::int64_t dimensione, TImprontaFile impronta = {});
    // The same for a name that lies in a store the list shares (Condividi)
    // instead of copying it: maniglia is that store's handle of the name.
    void AggiungiCondiviso(const char* maniglia, std::int64_t dimensione, TImprontaFile impronta = {});
    // Keeps the store alive for as long as the list holds names of it.
    void Condividi(std::shared_ptr<const TDepositoNomi> deposito);
    bool Contiene(std::string_view nome) const { return Posizione(nome) >= 0; }
    // The size of the name; -1 when absent.
    std::int64_t DimensioneDi(std::string_view nome) const;
    // What the list knows of the name beyond its size; nothing when absent.
    TImprontaFile ImprontaDi(std::string_view nome) const;
    // The position of the name, from 0 in insertion order; -1 when absent.
    std::int32_t Posizione(std::string_view nome) const;
    std::int32_t Conta() const { return static_cast<std::int32_t>(FNomi.size()); }
    std::string NomeVoce(std::int32_t i) const { return std::string(Nome(i)); }
    // The name at position i without a copy, valid while the list lives.
    std::string_view Nome(std::int32_t i) const {
        return TDepositoNomi::Testo(FNomi[static_cast<std::size_t>(i)]);
    }
    std::int64_t DimensioneVoce(std::int32_t i) const { return FDimensioni[static_cast<std::size_t>(i)]; }
    // What the list knows of the name at position i beyond its size.
    TImprontaFile Impronta(std::int32_t i) const;

private:
    void Inserisci(const char* maniglia, std::int64_t dimensione, const TImprontaFile& impronta);
    void Ricostruisci(std::size_t caselle);

    std::vector<const char*> FNomi;  // handles into FPropri or a shared store
    std::vector<std::int64_t> FDimensioni;
    // What the names' sources tell beyond the size, parallel to FNomi once
    // a name came with something (FConImpronte; empty until then): the time,
    // with SenzaModifica for none, and the CRC-32, FConCrc telling whether
    // there is one.
    static constexpr std::int64_t SenzaModifica = INT64_MIN;
    std::vector<std::int64_t> FModifiche;
    std::vector<std::uint32_t> FCrc;
    std::vector<bool> FConCrc;
    bool FConImpronte = false;  // the three above are in use
    // Each used slot holds a position + 1; 0 marks a free slot. At most half full.
    std::vector<std::uint32_t> FIndice;
    std::unique_ptr<TDepositoNomi> FPropri;  // the names this list copied
    std::vector<std::shared_ptr<const TDepositoNomi>> FCondivisi;
};

// First path elements that are never copied.
inline constexpr std::string_view SempreEsclusi[] = {
    "lock",         ".parentlock",   "parent.lock",         "corvalent-backup",
    "cache2",       "startupCache",  "crashes",             "minidumps",
    "saved-telemetry-pings", "datareporting", "Crash Reports", "compatibility.ini",
};

// The marker file that this program keeps in a profile folder while it fills
// it (copy.h): never copied from a source.
inline constexpr std::string_view MarcaCopiaIncompleta = "corvalent-copia-incompleta";

// Top-level files left out of a settings-only plan.
inline constexpr std::string_view EsclusiSoloImpostazioni[] = {
    "global-messages-db.sqlite",
    "global-messages-db.sqlite-wal",
    "global-messages-db.sqlite-journal",
    "panacea.dat",
};

// True when the text equals one of the table's names exactly.
template <std::size_t N>
bool InElenco(std::string_view testo, const std::string_view (&tabella)[N]) {
    for (auto nome : tabella)
        if (nome == testo) return true;
    return false;
}

// The class of one profile-relative path (a file, or a folder given without
// its trailing "/") in a plan of the given mode. A top-level copy marker
// (MarcaCopiaIncompleta) is never copied.
TEsitoFile ClassificaFile(std::string_view rel, TModoTrasferimento modo);

// The places where a profile keeps its mail: its "ImapMail" and "Mail"
// folders and the folders inside it that its mail.server.*.directory-rel
// keys name ("[ProfD]..."). Users move mail to another disk and leave a
// symbolic link in its place: the walks of a profile follow a link to a
// folder at these places, and only there, entering each folder once (by
// device and inode, so a link back into the profile is no loop).
class TLuoghiPosta {
public:
    // The places of the profile folder (ending with "/"), read from its
    // prefs.js; without a readable prefs.js, "ImapMail" and "Mail" alone.
    explicit TLuoghiPosta(const std::string& cartellaProfilo);
    // True when rel (relative to the profile, no trailing "/") is a place.
    bool Luogo(std::string_view rel) const;
    // True when rel is a place or lies inside one.
    bool Dentro(std::string_view rel) const;
    // (Both answer in one walk of rel's components, however many places
    // prefs.js names.)
    // Makes the walk follow links at these places only (with a copy of the
    // places: this object need not outlive the walk), and counts the profile
    // folder as entered (a link back to it is no mail).
    void Prepara(TPercorsoCartelle& percorso) const;

private:
    void Aggiungi(std::string_view luogo);

    std::string FCartella;
    TAlberoPercorsi FAlbero;
    std::vector<bool> FLuoghi;  // by node of FAlbero: a place ends there
};

// Walks the folder FSorgente + rel (rel empty or ending with "/") into the
// plan, depth first in the order the file system lists the entries. Symbolic
// links are neither entered nor copied, except a link to a folder at one of
// the profile's mail places (TLuoghiPosta), which is walked as the folder it
// names; only regular files are planned (and a top-level "prefs.js" that is a
// link to one). Unless the plan is settings-only, every folder entered at or
// inside a mail place is added to FCartelle; every other folder entered, to
// FAltreCartelle.
// Nothing the job would take is passed over unseen: a folder that is not
// left out (ClassificaFile) and cannot be opened or listed, an entry that
// cannot be examined (a followed link that leads nowhere) and a planned file
// that this process may not read (TProvaLettura, os/folder_walk.h) raise
// EErroreFile naming it with the system's reason (os/folder_walk.h
// FSollevaErrori; ofApri for such a file). The plan is then incomplete and
// must not be run. A folder FSorgente + rel that is not there adds nothing.
void ScandisciCartella(TPianoTrasferimento& piano, const std::string& rel);

// Builds the settings-only or complete plan of a profile folder into the
// plan: items, both lists of folders, source, mode and the three byte totals
// are set anew; the destination, the add-mail counters and FRinominate keep
// their values. Raises as ScandisciCartella does.
void PreparaPiano(const std::string& cartella, TModoTrasferimento modo, TPianoTrasferimento& piano);

// The estimate of a settings-only or complete plan, as the transfer, archive
// export and restore windows show it: the line of what the job takes
// (totale: %s the bytes, %d the files), then, for mail left out, the line
// of IMAP mail (imap) and that of local mail (locale), each with %s its
// bytes. The patterns come translated; each window words its own.
std::string TestoStima(const TPianoTrasferimento& piano, std::string_view totale, std::string_view imap,
                       std::string_view locale);

// What the windows show when a plan could not be made: the failure's message
// under the heading of a failed estimate.
std::string TestoStimaFallita(const std::exception& e);

}  // namespace corvalent
