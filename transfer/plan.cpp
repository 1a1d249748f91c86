/*
 * Builds and reports transfer plans: the walk of a profile folder classifies each entry and adds
 * files, byte totals and folders to a TPianoTrasferimento, with TLuoghiPosta deciding which linked
 * folders are followed and which folders count as mail. TElencoFile keeps a compact name list
 * whose open-addressing index stores positions + 1, with fingerprint arrays added only once a name
 * brings one. The progress helpers wrap a job's callback so that a removal after a failure or
 * cancel can keep calling it without reading cancels or letting exceptions escape.
 * TRimozioniRinviate locks and moves leftover folders aside first, then deletes them later through
 * RimuoviCartella.
 */
#include "transfer/plan.h"

#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "profiles/prefs.h"

#include <algorithm>
#include <sys/file.h>

namespace corvalent {

// The returned lambda captures this, so it is valid only while this object lives; the call is
// recorded before it is passed on, so it is kept even when the handler raises.
TAvanzamento TAvanzamentoRipetibile::Callback() {
    if (!FAvanzamento) return {};
    return [this](const std::string& file, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        FChiamato = true;
        FFile = file;
        FFatti = fatti;
        FTotale = totale;
        FAvanzamento(file, fatti, totale, annulla);
    };
}

// Each repeat gets a fresh annulla, so a cancel the handler sets here is discarded; the removal
// that calls this must run to its end.
void TAvanzamentoRipetibile::Ripeti() noexcept {
    if (!FChiamato) return;
    try {
        bool annulla = false;
        FAvanzamento(FFile, FFatti, FTotale, annulla);
    } catch (...) {
        // What is being removed goes all the same.
    }
}

std::function<void()> AvanzamentoRimozione(const TAvanzamento& avanzamento, const std::string& cartella,
                                           const std::string& nome, std::int64_t totale) {
    if (!avanzamento) return {};
    // The line is translated and built once, when the function is made; the lambda holds its own
    // copy of the callback, so it does not depend on the caller's objects.
    return [avanzamento, totale,
            riga = cartella + TraduciFormato("Rimozione di %s, lasciato da un lavoro interrotto", nome)]() noexcept {
        try {
            bool annulla = false;
            avanzamento(riga, 0, totale, annulla);
        } catch (...) {
            // What is being removed goes all the same.
        }
    };
}

void TRimozioniRinviate::Prendi(posix::Descrittore& dir, const std::string& nome,
                                const std::function<std::string()>& nuovoPercorso) {
    // Non-blocking: when another run already holds the folder's lock, flock fails at once and dir
    // stays with the caller.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) return;
    std::string via = SpostaPerRimuovere(FCartella + nome, dir.get(), nuovoPercorso);
    // An empty result means the move failed; only a moved folder takes over dir, whose lock then
    // lasts until the removal.
    if (!via.empty()) FPrese.push_back({std::move(dir), nome, std::move(via)});
}

void TRimozioniRinviate::Rimuovi(const TAvanzamento& avanzamento, std::int64_t totale) {
    for (const TPresa& presa : FPrese) {
        const std::function<void()> vivo = AvanzamentoRimozione(avanzamento, FCartella, presa.FNome, totale);
        // Called once before the removal starts, so the window names the folder even before its
        // first entry goes.
        if (vivo) vivo();
        RimuoviCartella(presa.FPercorso, vivo);
    }
}

// ---------------------------------------------------------------- TElencoFile

namespace {

// The one hash used both to build and to search the index; the two must agree, or a lookup probes
// the wrong slots.
std::size_t Hash(std::string_view nome) { return std::hash<std::string_view>{}(nome); }

}  // namespace

TElencoFile::TElencoFile(const TElencoFile& altro) { *this = altro; }

TElencoFile& TElencoFile::operator=(const TElencoFile& altro) {
    // Without this guard, Svuota would empty the source before anything is read from it.
    if (this == &altro) return *this;
    // A copy holds every name in a store of its own.
    Svuota();
    Riserva(altro.FNomi.size());
    // Names are added through Aggiungi, so the copy holds them in its own store and shares none of
    // the source's stores.
    for (std::int32_t i = 0; i < altro.Conta(); ++i) Aggiungi(altro.Nome(i), altro.DimensioneVoce(i), altro.Impronta(i));
    return *this;
}

void TElencoFile::Svuota() {
    FNomi = {};
    FDimensioni = {};
    FModifiche = {};
    FCrc = {};
    FConCrc = {};
    FConImpronte = false;
    FIndice = {};
    FPropri.reset();
    FCondivisi.clear();
}

void TElencoFile::Riserva(std::size_t nomi) {
    FNomi.reserve(nomi);
    FDimensioni.reserve(nomi);
    // Slots stay a power of two, at least twice the names; for 20 names: 16 → 32 → 64, since 32 <
    // 40. The index only grows here, never shrinks.
    std::size_t caselle = 16;
    while (caselle < 2 * nomi) caselle *= 2;
    if (caselle > FIndice.size()) Ricostruisci(caselle);
}

void TElencoFile::Ricostruisci(std::size_t caselle) {
    // caselle must be a power of two, as the mask needs; each name goes into the first free slot
    // from its hash (linear probing), stored as position + 1 so 0 stays free.
    std::vector<std::uint32_t> indice(caselle, 0);
    const std::size_t maschera = caselle - 1;
    for (std::size_t i = 0; i < FNomi.size(); ++i) {
        std::size_t c = Hash(TDepositoNomi::Testo(FNomi[i])) & maschera;
        while (indice[c] != 0) c = (c + 1) & maschera;
        indice[c] = static_cast<std::uint32_t>(i + 1);
    }
    FIndice = std::move(indice);
}

std::int32_t TElencoFile::Posizione(std::string_view nome) const {
    if (FIndice.empty()) return -1;
    const std::size_t maschera = FIndice.size() - 1;
    // The loop always ends, since the table is at most half full and a free slot answers "absent";
    // a slot whose name differs means a collision, so the next slot is tried.
    for (std::size_t c = Hash(nome) & maschera;; c = (c + 1) & maschera) {
        const std::uint32_t p = FIndice[c];
        if (p == 0) return -1;
        if (TDepositoNomi::Testo(FNomi[p - 1]) == nome) return static_cast<std::int32_t>(p - 1);
    }
}

void TElencoFile::Inserisci(const char* maniglia, std::int64_t dimensione, const TImprontaFile& impronta) {
    // At most half full, so that a search meets a free slot soon.
    if (2 * (FNomi.size() + 1) > FIndice.size()) Ricostruisci(FIndice.empty() ? 16 : 2 * FIndice.size());
    const std::size_t maschera = FIndice.size() - 1;
    std::size_t c = Hash(TDepositoNomi::Testo(maniglia)) & maschera;
    while (FIndice[c] != 0) c = (c + 1) & maschera;
    // The first name that comes with something gives every name a place.
    if (!FConImpronte && (impronta.FModifica || impronta.FCrc)) {
        // Names added earlier get no time, CRC 0 and no CRC, so the three arrays stay parallel to
        // FNomi.
        FConImpronte = true;
        FModifiche.reserve(FNomi.capacity());
        FCrc.reserve(FNomi.capacity());
        FModifiche.assign(FNomi.size(), SenzaModifica);
        FCrc.assign(FNomi.size(), 0);
        FConCrc.assign(FNomi.size(), false);
    }
    FNomi.push_back(maniglia);
    FDimensioni.push_back(dimensione);
    if (FConImpronte) {
        FModifiche.push_back(impronta.FModifica.value_or(SenzaModifica));
        FCrc.push_back(impronta.FCrc.value_or(0));
        FConCrc.push_back(impronta.FCrc.has_value());
    }
    // After the push, the size is the new position + 1, the value the index stores.
    FIndice[c] = static_cast<std::uint32_t>(FNomi.size());
}

void TElencoFile::Aggiungi(std::string_view nome, std::int64_t dimensione, TImprontaFile impronta) {
    // A duplicate is ignored, so the first size and fingerprint stay; the private store is created
    // only for the first name that needs it.
    if (Contiene(nome)) return;
    if (!FPropri) FPropri = std::make_unique<TDepositoNomi>();
    Inserisci(FPropri->Aggiungi(nome), dimensione, impronta);
}

void TElencoFile::AggiungiCondiviso(const char* maniglia, std::int64_t dimensione, TImprontaFile impronta) {
    if (Contiene(TDepositoNomi::Testo(maniglia))) return;
    Inserisci(maniglia, dimensione, impronta);
}

void TElencoFile::Condividi(std::shared_ptr<const TDepositoNomi> deposito) {
    // Compared by pointer identity, so a store is kept only once however many names it gives.
    if (std::find(FCondivisi.begin(), FCondivisi.end(), deposito) == FCondivisi.end())
        FCondivisi.push_back(std::move(deposito));
}

std::int64_t TElencoFile::DimensioneDi(std::string_view nome) const {
    const std::int32_t p = Posizione(nome);
    return p < 0 ? -1 : FDimensioni[static_cast<std::size_t>(p)];
}

TImprontaFile TElencoFile::Impronta(std::int32_t i) const {
    TImprontaFile impronta;
    // No fingerprints in the list: every name answers with an empty one.
    if (!FConImpronte) return impronta;
    const auto k = static_cast<std::size_t>(i);
    if (FModifiche[k] != SenzaModifica) impronta.FModifica = FModifiche[k];
    if (FConCrc[k]) impronta.FCrc = FCrc[k];
    return impronta;
}

TImprontaFile TElencoFile::ImprontaDi(std::string_view nome) const {
    const std::int32_t p = Posizione(nome);
    return p < 0 ? TImprontaFile{} : Impronta(p);
}

// ------------------------------------------------------------- Classification

TEsitoFile ClassificaFile(std::string_view rel, TModoTrasferimento modo) {
    // Example in settings-only mode: "Mail/Local Folders/Inbox" gives first "Mail" and name
    // "Inbox", so efPostaLocale; "ImapMail/x/msgFilterRules.dat" stays efCopia, so filters are
    // kept. The temporary suffix is matched on the lower-cased last name; the marker is excluded
    // only as the exact top-level path.
    const auto barra = rel.find('/');
    const std::string_view primo = barra == std::string_view::npos ? rel : rel.substr(0, barra);
    const auto ultima = rel.rfind('/');
    const std::string_view nome = ultima == std::string_view::npos ? rel : rel.substr(ultima + 1);

    if (InElenco(primo, SempreEsclusi) || FinisceCon(MinuscoloAscii(nome), SuffissoTemporaneo) ||
        rel == MarcaCopiaIncompleta)
        return efEscluso;
    if (modo != mtSoloImpostazioni) return efCopia;
    if (barra == std::string_view::npos) return InElenco(rel, EsclusiSoloImpostazioni) ? efEscluso : efCopia;
    if (nome != "msgFilterRules.dat") {
        if (primo == "ImapMail") return efPostaImap;
        if (primo == "Mail") return efPostaLocale;
    }
    return efCopia;
}

// ---------------------------------------------------------------- Mail places

TCartellaPosta CartellaPostaDa(std::string rel, const struct stat& st) {
    // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the file
    // type.
    return TCartellaPosta{std::move(rel), static_cast<std::uint32_t>(st.st_mode & 07777), st.st_mtim, {}};
}

TLuoghiPosta::TLuoghiPosta(const std::string& cartellaProfilo) : FCartella(cartellaProfilo) {
    // These two are places whether or not prefs.js can be read or parsed.
    Aggiungi("ImapMail");
    Aggiungi("Mail");
    TPrefs prefs;
    try {
        if (!prefs.LoadFromFile(ConBarraFinale(cartellaProfilo) + "prefs.js")) return;
    } catch (const EErroreFile&) {
        return;
    }
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("mail.server.", chiavi);
    for (const auto& chiave : chiavi) {
        if (!FinisceCon(chiave, ".directory-rel")) continue;
        std::string valore = prefs.GetString(chiave, "");
        if (!IniziaCon(valore, "[ProfD]")) continue;
        // Drops the 7 characters of "[ProfD]": "[ProfD]Mail/Other/" becomes "Mail/Other" after the
        // trailing slashes go.
        valore.erase(0, 7);
        while (!valore.empty() && valore.back() == '/') valore.pop_back();
        if (!valore.empty()) Aggiungi(valore);
    }
}

void TLuoghiPosta::Aggiungi(std::string_view luogo) {
    // A place is matched by its exact text: one with an empty component
    // ("Mail//x", "/Mail") names no path a walk or an archive gives.
    if (luogo.front() == '/' || luogo.find("//") != std::string_view::npos) return;
    const TAlberoPercorsi::TNodo nodo = FAlbero.Aggiungi(luogo);
    // Resized on each add, since a new place may create several nodes in the tree.
    FLuoghi.resize(FAlbero.Conta());
    FLuoghi[nodo] = true;
}

bool TLuoghiPosta::Luogo(std::string_view rel) const {
    if (rel.empty() || rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string_view::npos)
        return false;
    const TAlberoPercorsi::TNodo nodo = FAlbero.Nodo(rel);
    return nodo != TAlberoPercorsi::Assente && FLuoghi[nodo];
}

bool TLuoghiPosta::Dentro(std::string_view rel) const {
    TAlberoPercorsi::TNodo nodo = TAlberoPercorsi::Radice;
    // The walk stops at the first component that is a place (answer true) or that leaves the tree
    // (answer false); with places "Mail", "Mail/Local Folders" answers true at its first
    // component.
    return !PerComponente(rel, [&](std::string_view parte, std::size_t) {
        nodo = FAlbero.Figlio(nodo, parte);
        return nodo != TAlberoPercorsi::Assente && !FLuoghi[nodo];
    }) && nodo != TAlberoPercorsi::Assente;
}

void TLuoghiPosta::Prepara(TPercorsoCartelle& percorso) const {
    // The walk keeps a copy of the places, so this object may end before the walk does.
    percorso.FSegui = [luoghi = *this](const std::string& rel) { return luoghi.Luogo(rel); };
    percorso.SegnaEntrata(FCartella);
}

// ---------------------------------------------------------------------- Walk

void ScandisciCartella(TPianoTrasferimento& piano, const std::string& rel) {
    // A plan made from an archive has no source folder to walk.
    if (piano.FSorgente.empty()) return;
    const TLuoghiPosta luoghi(piano.FSorgente);
    TPercorsoCartelle percorso;
    // Excluded names are passed over before they are examined.
    percorso.FPrendi = [&](const std::string& p) { return ClassificaFile(p, piano.FModo) != efEscluso; };
    // What the job would take and cannot be seen stops the plan: a copy or
    // an archive without it would pass for complete.
    percorso.FSollevaErrori = true;
    const TProvaLettura lettura;
    // A prefs.js kept elsewhere (dotfile managers link it) is the profile's
    // own; a mail folder moved elsewhere is walked where it is.
    percorso.FSegui = [&](const std::string& p) { return p == "prefs.js" || luoghi.Luogo(p); };
    percorso.FVoce = [&](const TVoceCartella& v) {
        if (v.FTipo == tvCartella) {
            // A linked folder is entered only at a mail place; returning entra tells the walk
            // whether to go inside, and only entered folders are listed.
            const bool entra = !v.FCollegamento || luoghi.Luogo(v.FRelativo);
            if (entra) {
                const bool posta = piano.FModo != mtSoloImpostazioni && luoghi.Dentro(v.FRelativo);
                (posta ? piano.FCartelle : piano.FAltreCartelle)
                    .push_back(CartellaPostaDa(v.FRelativo, v.FStato));
            }
            return entra;
        }
        // Only regular files: a FIFO or a device would hang or fail the copy.
        if (v.FTipo != tvFile || (v.FCollegamento && v.FRelativo != "prefs.js")) return false;
        const std::int64_t dimensione = v.FStato.st_size;
        switch (ClassificaFile(v.FRelativo, piano.FModo)) {
            case efCopia:
                // A file the job would copy but cannot read stops the plan here rather than
                // failing the copy half way; mail left out is only counted, never checked.
                if (const int motivo = lettura.Motivo(piano.FSorgente, v))
                    throw EErroreFile(ofApri, piano.FSorgente + v.FRelativo, motivo);
                // In these plans the target path is the source path.
                piano.FVoci.push_back(TVoceFile{v.FRelativo, v.FRelativo, dimensione});
                piano.FTotaleByte += dimensione;
                break;
            case efPostaImap: piano.FImapEscluso += dimensione; break;
            case efPostaLocale: piano.FLocaleEscluso += dimensione; break;
            case efEscluso: break;
        }
        return false;
    };
    percorso.Percorri(piano.FSorgente, rel);
}

void PreparaPiano(const std::string& cartella, TModoTrasferimento modo, TPianoTrasferimento& piano) {
    // Only the fields that describe this walk are reset; the add-mail fields keep their values.
    piano.FVoci.clear();
    piano.FCartelle.clear();
    piano.FAltreCartelle.clear();
    piano.FSorgente = ConBarraFinale(cartella);
    piano.FModo = modo;
    piano.FTotaleByte = 0;
    piano.FImapEscluso = 0;
    piano.FLocaleEscluso = 0;
    ScandisciCartella(piano, "");
}

std::string TestoStima(const TPianoTrasferimento& piano, std::string_view totale, std::string_view imap,
                       std::string_view locale) {
    std::string testo = Formatta(totale, {FormattaDimensione(piano.FTotaleByte),
                                          static_cast<std::int64_t>(piano.FVoci.size())});
    // A mail line is added only when something of that kind was left out, so a complete plan shows
    // one line.
    if (piano.FImapEscluso > 0) testo += "\n" + Formatta(imap, {FormattaDimensione(piano.FImapEscluso)});
    if (piano.FLocaleEscluso > 0) testo += "\n" + Formatta(locale, {FormattaDimensione(piano.FLocaleEscluso)});
    return testo;
}

std::string TestoStimaFallita(const std::exception& e) {
    return Traduci("Impossibile calcolare la stima:") + "\n" + MessaggioErrore(e);
}

}  // namespace corvalent
