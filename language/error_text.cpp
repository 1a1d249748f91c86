/*
 * Words failures for the user. MessaggioErrore sorts an exception by its dynamic type. File errors
 * become an operation pattern plus the system reason, ZIP errors become a sentence for each kind
 * of damage, and a lack of memory gets its own text. A system error of the generic or system
 * category gets its reason, with the path of a filesystem error in front. Everything else gives
 * its what(). MotivoSistema prefers the dictionary's words. For Italian it then asks the system in
 * an Italian locale, found lazily and cached, and falls back to the bare number when that locale
 * gives nothing or only the untranslated text.
 */
#include "language/error_text.h"

#include "language/translate.h"
#include "os/errors.h"
#include "os/file_io.h"
#include "os/text.h"

#include <cerrno>
#include <filesystem>
#include <locale.h>
#include <mutex>
#include <new>
#include <optional>
#include <string.h>
#include <system_error>

namespace corvalent {

namespace {

// An Italian locale for the system's words, when one is installed; looked
// for again until one is found. Its character type too: without it the
// system gives its accented words in ASCII.
locale_t LocaleItaliano() {
    // Callers on several threads share the cached locale, so the lookup and its assignment happen
    // under this lock.
    static std::mutex m;
    // Stays null after a search that found nothing, so the next call searches again. Once set, it
    // is kept for the rest of the process.
    static locale_t trovato = static_cast<locale_t>(0);
    std::lock_guard<std::mutex> chiave(m);
    if (trovato) return trovato;
    // UTF-8 names come first; Swiss Italian is the last resort.
    for (const char* nome : {"it_IT.UTF-8", "it_IT.utf8", "it_IT", "it_CH.UTF-8", "it_CH.utf8"}) {
        trovato = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, nome, static_cast<locale_t>(0));
        if (trovato) break;
    }
    return trovato;
}

// The dictionary's words for the reasons a user meets most; nothing for the rest.
std::optional<std::string> MotivoNoto(int codice) {
    // Each text passes through Traduci, so the same case gives English when English is current.
    switch (codice) {
        case ENOENT: return Traduci("File o cartella inesistente");
        case EACCES: return Traduci("Permesso negato");
        case EPERM: return Traduci("Operazione non permessa");
        case ENOSPC: return Traduci("Spazio esaurito sul disco");
        case EDQUOT: return Traduci("Quota del disco esaurita");
        case EROFS: return Traduci("Il disco è in sola lettura");
        case EIO: return Traduci("Errore di lettura o scrittura sul disco");
        case ENOTDIR: return Traduci("Una parte del percorso non è una cartella");
        case EISDIR: return Traduci("È una cartella");
        case EEXIST: return Traduci("Esiste già");
        case ENAMETOOLONG: return Traduci("Nome troppo lungo");
        case ELOOP: return Traduci("Troppi collegamenti simbolici nel percorso");
        case EMFILE: return Traduci("Troppi file aperti dal programma");
        case ENFILE: return Traduci("Troppi file aperti nel sistema");
        case EXDEV: return Traduci("Origine e destinazione sono su dischi diversi");
        case ENOTEMPTY: return Traduci("La cartella non è vuota");
        case EBUSY: return Traduci("Il file o la cartella è in uso");
        case EFBIG: return Traduci("File troppo grande");
        case EINVAL: return Traduci("Tipo di file o nome non valido per questa operazione");
        // Without a word of its own, MotivoSistema turns to the system's text.
        default: return std::nullopt;
    }
}

// The pattern of the operation: the dictionary's row, %s taking the path.
std::string TestoOperazione(TOperazioneFile operazione, const std::string& percorso) {
    // A folder is named with its final "/", as every message names folders.
    const auto Cartella = [&percorso] { return ConBarraFinale(percorso); };
    // Folder operations name the path through Cartella, so creating "/tmp/x" reads "Impossibile
    // creare /tmp/x/".
    switch (operazione) {
        case ofMessaggio: break;
        case ofApri: return TraduciFormato("Impossibile aprire %s", percorso);
        case ofLeggi: return TraduciFormato("Impossibile leggere %s", percorso);
        case ofCrea: return TraduciFormato("Impossibile creare %s", percorso);
        case ofScrivi: return TraduciFormato("Impossibile scrivere %s", percorso);
        case ofCancella: return TraduciFormato("Impossibile cancellare %s", percorso);
        case ofRinomina: return TraduciFormato("Impossibile rinominare %s", percorso);
        case ofSostituisci: return TraduciFormato("Impossibile sostituire %s", percorso);
        case ofEsamina: return TraduciFormato("Impossibile esaminare %s", percorso);
        case ofBlocca: return TraduciFormato("Impossibile bloccare %s", percorso);
        case ofPermessi: return TraduciFormato("Impossibile impostare i permessi di %s", percorso);
        case ofProprietario: return TraduciFormato("Impossibile impostare il proprietario di %s", percorso);
        case ofDataModifica: return TraduciFormato("Impossibile impostare la data di modifica di %s", percorso);
        case ofCreaCartella: return TraduciFormato("Impossibile creare %s", Cartella());
        case ofApriCartella: return TraduciFormato("Impossibile aprire %s", Cartella());
        case ofBloccaCartella: return TraduciFormato("Impossibile bloccare %s", Cartella());
        case ofRinominaCartella: return TraduciFormato("Impossibile rinominare %s", Cartella());
        case ofDisco: return TraduciFormato("Impossibile completare la scrittura sul disco di %s", Cartella());
        case ofNomeLibero: return TraduciFormato("Nessun nome libero per %s", percorso);
        case ofLeggiCartella: return TraduciFormato("Impossibile leggere %s", Cartella());
    }
    // Reached for ofMessaggio and for any value the switch does not list. MessaggioFile never asks
    // for ofMessaggio, because it uses what() instead.
    return {};
}

std::string MessaggioFile(const EErroreFile& e) {
    // The path as messages show names: one that holds a line feed makes no
    // line of its own.
    std::string testo = e.Operazione() == ofMessaggio ? std::string(e.what())
                                                      : TestoOperazione(e.Operazione(), NomeLeggibile(e.Percorso()));
    // That no name is free says it all.
    if (e.Codice() != 0 && e.Operazione() != ofNomeLibero) testo += ": " + MotivoSistema(e.Codice());
    return testo;
}

std::string MessaggioZip(const EErroreZip& e) {
    // Most cases put the archive's name first; the encryption, method and zlib cases do not.
    switch (e.Guasto()) {
        case gzNonValido:
            return TraduciFormato("%s: il file non è un archivio ZIP oppure è danneggiato", e.Archivio());
        case gzDiviso:
            return TraduciFormato("%s: l'archivio è diviso in più parti, che Corvalent non sa leggere", e.Archivio());
        case gzVoceDanneggiata:
            return TraduciFormato("%s: il file %s dentro l'archivio è danneggiato", e.Archivio(), e.Voce());
        case gzCambiato: return TraduciFormato("%s: l'archivio è cambiato mentre veniva letto", e.Archivio());
        case gzCifrata:
            return TraduciFormato("L'archivio contiene un file cifrato (%s): non si può ripristinare.", e.Voce());
        case gzMetodo:
            return TraduciFormato(
                "L'archivio contiene un file compresso con un metodo non supportato (%s, metodo %d): non si può "
                "ripristinare.",
                e.Voce(), e.Metodo());
        case gzVoceMancante: return TraduciFormato("%s: nell'archivio manca il file %s", e.Archivio(), e.Voce());
        case gzCompressione:
            return Traduci("La libreria di compressione zlib non ha funzionato (forse manca memoria).");
        case gzCresciuto:
            return TraduciFormato("Il file %s è cresciuto oltre 4 GiB mentre veniva archiviato", e.Archivio());
    }
    // Reached only for a fault value the switch does not list.
    return e.what();
}

}  // namespace

std::string MotivoSistema(int codice) {
    if (std::optional<std::string> testo = MotivoNoto(codice)) return *testo;
    // Only Italian goes on to the locale search; every other language takes TestoErrore as it is.
    if (LinguaCorrente != lnItaliano) return TestoErrore(codice);
    // A system without Italian words for its errors would give English ones:
    // the number then stands alone.
    const locale_t italiano = LocaleItaliano();
    // With no Italian locale the text is empty, which leads to the number-only message below.
    const std::string testo = italiano ? ::strerror_l(codice, italiano) : "";
    // A text equal to TestoErrore's means the locale had no Italian words for this code. An
    // unlisted code such as 123 then reads "Errore di sistema 123".
    if (testo.empty() || testo == TestoErrore(codice)) return TraduciFormato("Errore di sistema %d", codice);
    return testo;
}

std::string MessaggioErrore(const std::exception& e) {
    // The program's own structured errors are tested first, then a lack of memory, then system
    // errors.
    if (const auto* file = dynamic_cast<const EErroreFile*>(&e)) return MessaggioFile(*file);
    if (const auto* zip = dynamic_cast<const EErroreZip*>(&e)) return MessaggioZip(*zip);
    if (dynamic_cast<const std::bad_alloc*>(&e)) return Traduci("Memoria insufficiente.");
    if (const auto* sistema = dynamic_cast<const std::system_error*>(&e)) {
        const std::error_category& c = sistema->code().category();
        // Codes of any other category are not errno values, so they keep their what().
        if (c == std::generic_category() || c == std::system_category()) {
            const std::string motivo = MotivoSistema(sistema->code().value());
            const auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&e);
            // A filesystem error with a first path gives "path: reason"; any second path is left
            // out.
            return fs && !fs->path1().empty() ? fs->path1().string() + ": " + motivo : motivo;
        }
    }
    return e.what();
}

}  // namespace corvalent
