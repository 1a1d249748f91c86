#include "archive/archive_reader.h"

#include "archive/archive_format.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/text.h"

#include <exception>
#include <unordered_set>

namespace corvalent {

bool PercorsoSicuro(std::string_view nome) {
    if (nome.empty() || nome.front() == '/') return false;
    // ":" is an ordinary character of a Linux file name (maildir names carry
    // ":2,S"); a "\" would be a separator to other systems' tools.
    if (nome.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
    std::size_t inizio = 0;
    for (;;) {
        const std::size_t fine = nome.find('/', inizio);
        const std::string_view parte =
            nome.substr(inizio, fine == std::string_view::npos ? std::string_view::npos : fine - inizio);
        if (parte == "." || parte == "..") return false;
        if (fine == std::string_view::npos) return true;
        inizio = fine + 1;
    }
}

bool NomeVoceValido(std::string_view nome) {
    return PercorsoSicuro(nome) && Utf8Valido(nome) && nome.find("//") == std::string_view::npos && nome.back() != '/';
}

bool CartellaValida(std::string_view nome) {
    if (nome.empty() || nome.size() > 255 || nome == "." || nome == "..") return false;
    for (char c : nome) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return false;
    }
    return true;
}

void TInfoArchivio::Azzera() {
    FRiconosciuto = false;
    FProgramma.clear();
    FData.clear();
    FSistema.clear();
    FProfilo.clear();
    FCartella = std::string(CartellaPredefinita);
    FCartellaDalManifesto = false;
    FElenco.Svuota();
    FTotaleByte = 0;
    FCartelle.clear();
    FLettore.reset();
    FArchivio.clear();
    FIndici.clear();
    FIndiceManifesto = -1;
}

std::int64_t TInfoArchivio::IndiceVoce(std::string_view nome) const {
    // Entry names and listed paths are the same text (PercorsoDaArchivio).
    const std::int32_t posizione = FElenco.Posizione(PercorsoDaArchivio(std::string(nome)));
    return posizione < 0 ? -1 : static_cast<std::int64_t>(FIndici[static_cast<std::size_t>(posizione)]);
}

namespace {

// The permission bits of a folder made from a folder entry: those of an
// entry made on Unix whose type is a folder (or unset), without the set-id
// and sticky bits and the write bits of group and others; 0700 for any
// other. The owner may always read, write and enter it: the mail program
// writes there, and a failed restore must be able to delete what it made.
std::uint32_t PermessiCartella(const TVoceZip& voce) {
    const std::uint32_t modo = voce.Attributi >> 16;
    const std::uint32_t tipo = modo & 0170000;
    if (voce.Sistema == zip::SistemaUnix && (tipo == 0040000 || tipo == 0)) return (modo & 0755) | 0700;
    return 0700;
}

// The examination once the archive is open; the reader goes into the info
// only when the archive is accepted.
bool Esamina(std::shared_ptr<TLettoreZip> lettore, TInfoArchivio& info, std::string& errore) {
    bool prefs = false;
    std::unordered_set<std::string> cartelle;
    // Every file entry is listed at most once: room for all of them at once.
    info.FElenco.Riserva(static_cast<std::size_t>(lettore->NumeroVoci()));
    info.FIndici.reserve(static_cast<std::size_t>(lettore->NumeroVoci()));
    info.FElenco.Condividi(lettore->Nomi());
    const bool tutte = lettore->PercorriVoci([&](const TVoceZip& v) {
        if (v.Collegamento) return true;
        if (v.Cartella) {
            // Noted when its name passes the test of a file's; never a refusal.
            std::string_view nome = v.Nome;
            if (!nome.empty() && nome.back() == '/') nome.remove_suffix(1);
            if (!NomeVoceValido(nome)) return true;
            std::string rel = PercorsoDaArchivio(std::string(nome));
            if (!cartelle.insert(rel).second) return true;
            info.FCartelle.push_back(
                TCartellaPosta{std::move(rel), PermessiCartella(v), {static_cast<time_t>(v.Data), 0}, {}});
            return true;
        }
        if (!NomeVoceValido(v.Nome)) {
            errore = TraduciFormato("L'archivio contiene un percorso non sicuro (%s): non viene usato.",
                                    NomeLeggibile(v.Nome));
            return false;
        }
        const bool manifesto = v.Nome == NomeManifesto;
        // Only the first entry of the manifest's name is read; the others are nothing.
        if (manifesto && info.FIndiceManifesto >= 0) return true;
        // A file the restore could not extract is found now, not half-way
        // through writing a profile; the manifest is read like the others.
        try {
            lettore->ControllaEstraibile(v);
        } catch (const EErroreZip& e) {
            errore = MessaggioErrore(e);  // an encrypted entry, or a method the reader lacks
            return false;
        }
        if (manifesto) {
            info.FIndiceManifesto = static_cast<std::int64_t>(v.Indice);
            return true;
        }
        if (v.Nome == "prefs.js") prefs = true;
        const std::string rel = PercorsoDaArchivio(v.Nome);
        // Declared sizes fit a signed 64-bit count, and so does their sum
        // (the reader refuses any other archive).
        // The time that the extraction gives the file (whole seconds) and
        // the CRC-32 it checks: an add-mail plan tells a copy of the entry
        // by them without extracting it.
        TImprontaFile impronta;
        impronta.FCrc = v.Crc;
        if (v.Data > -9000000000 && v.Data < 9000000000) impronta.FModifica = v.Data * 1000000000;
        const std::int32_t prima = info.FElenco.Conta();
        if (rel == v.Nome)
            info.FElenco.AggiungiCondiviso(lettore->ManigliaNome(v.Indice), static_cast<std::int64_t>(v.Dimensione),
                                           impronta);
        else
            info.FElenco.Aggiungi(rel, static_cast<std::int64_t>(v.Dimensione), impronta);
        // The first entry of a name is the one extracted for it.
        if (info.FElenco.Conta() != prima) info.FIndici.push_back(v.Indice);
        info.FTotaleByte += static_cast<std::int64_t>(v.Dimensione);
        return true;
    });
    // The examination stopped at a refusal.
    if (!tutte) return false;
    if (!prefs) {
        errore = Traduci("L'archivio non contiene un profilo (manca prefs.js nella cartella principale).");
        return false;
    }
    info.FLettore = std::move(lettore);
    try {
        LeggiManifesto(info);
    } catch (const std::exception& e) {
        // A manifest that is there and cannot be read is a damaged entry
        // like any other: taking the defaults in its place would restore
        // the profile under a name that is not its own, without a word.
        errore = TraduciFormato("Archivio non leggibile: %s", MessaggioErrore(e));
        info.FLettore.reset();
        return false;
    }
    return true;
}

}  // namespace

bool LeggiArchivio(TSorgenteZip sorgente, const std::string& nome, TInfoArchivio& info, std::string& errore) {
    errore.clear();
    info.Azzera();
    info.FArchivio = nome;
    std::shared_ptr<TLettoreZip> lettore;
    try {
        lettore = std::make_shared<TLettoreZip>(std::move(sorgente), nome);
    } catch (const std::exception& e) {
        errore = TraduciFormato("Archivio non leggibile: %s", MessaggioErrore(e));
        return false;
    }
    return Esamina(std::move(lettore), info, errore);
}

bool LeggiArchivio(const std::string& percorso, TInfoArchivio& info, std::string& errore) {
    errore.clear();
    info.Azzera();
    info.FArchivio = percorso;
    std::shared_ptr<TLettoreZip> lettore;
    try {
        lettore = std::make_shared<TLettoreZip>(percorso);
    } catch (const std::exception& e) {
        errore = TraduciFormato("Archivio non leggibile: %s", MessaggioErrore(e));
        return false;
    }
    return Esamina(std::move(lettore), info, errore);
}

void LeggiManifesto(TInfoArchivio& info) {
    if (!info.FLettore || info.FIndiceManifesto < 0) return;
    TLettoreZip& lettore = *info.FLettore;
    const TVoceZip voce = lettore.Voce(static_cast<std::uint64_t>(info.FIndiceManifesto));
    if (voce.Dimensione > MassimoManifesto || voce.DimensioneCompressa > 2 * MassimoManifesto) return;

    // The reader's events serve this one extraction.
    struct TEventi {
        TLettoreZip& l;
        ~TEventi() {
            l.OnCreaFlusso = nullptr;
            l.OnFineFlusso = nullptr;
            l.OnProgresso = nullptr;
        }
    } eventi{lettore};
    std::string testo;
    bool finito = false;
    lettore.OnCreaFlusso = [&testo](const TVoceZip&) {
        return TUscitaByte{[&testo](std::string_view d) { testo.append(d); }};
    };
    lettore.OnFineFlusso = [&finito](const TVoceZip&) { finito = true; };
    lettore.OnProgresso = nullptr;
    lettore.EstraiIndici({voce.Indice});
    if (finito) LeggiTestoManifesto(testo, info);
}

void LeggiTestoManifesto(std::string_view testo, TInfoArchivio& info) {
    // The value of the first line whose key matches, or nothing.
    auto Valore = [&testo](std::string_view chiave, std::string& valore) -> bool {
        std::size_t inizio = 0;
        while (inizio < testo.size()) {
            std::size_t fine = testo.find_first_of("\r\n", inizio);
            if (fine == std::string_view::npos) fine = testo.size();
            const std::string_view riga = testo.substr(inizio, fine - inizio);
            const std::size_t uguale = riga.find('=');
            if (uguale != std::string_view::npos && UgualeSenzaMaiuscole(riga.substr(0, uguale), chiave)) {
                valore = std::string(riga.substr(uguale + 1));
                return true;
            }
            // CR LF is one line end; a lone CR or LF is one as well.
            inizio = fine + (testo.substr(fine, 2) == "\r\n" ? 2 : 1);
        }
        return false;
    };
    std::string formato;
    Valore("Formato", formato);
    info.FRiconosciuto = !formato.empty();
    Valore("Programma", info.FProgramma);
    Valore("Data", info.FData);
    Valore("Sistema", info.FSistema);
    Valore("Profilo", info.FProfilo);
    std::string cartella;
    if (Valore("Cartella", cartella) && CartellaValida(cartella)) {
        info.FCartella = cartella;
        info.FCartellaDalManifesto = true;
    }
}

std::string NomeProposto(const TInfoArchivio& info) {
    // The test is made on what is kept, not on the input: a character left
    // out can join the bytes on either side of it into one (0xC2, a C0 byte,
    // 0x90 would become U+0090). A byte that completes the UTF-8 form of a C1
    // character (0xC2 and 0x80 to 0x9F) with the byte kept before it takes
    // that byte away with it, and what is kept before that is tested in turn.
    std::string nome;
    for (const char ch : info.FProfilo) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) continue;
        if (c >= 0x80 && c <= 0x9F && !nome.empty() && static_cast<unsigned char>(nome.back()) == 0xC2) {
            nome.pop_back();
            continue;
        }
        nome += ch;
    }
    return nome.empty() ? "Corvalent" : nome;
}

bool ArchivioConPosta(const TInfoArchivio& info) {
    for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i) {
        const TEsitoFile esito = ClassificaFile(info.FElenco.Nome(i), mtSoloImpostazioni);
        if (esito == efPostaImap || esito == efPostaLocale) return true;
    }
    return false;
}

void PianoDaArchivio(const TInfoArchivio& info, TModoTrasferimento modo, TPianoTrasferimento& piano) {
    piano.FVoci.clear();
    piano.FCartelle.clear();
    piano.FAltreCartelle.clear();
    piano.FSorgente.clear();
    piano.FModo = modo;
    piano.FTotaleByte = 0;
    piano.FImapEscluso = 0;
    piano.FLocaleEscluso = 0;
    // The plan may hold hundreds of thousands of items: made at its size, not
    // grown by doubling.
    std::size_t voci = 0;
    for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i)
        if (ClassificaFile(info.FElenco.Nome(i), modo) == efCopia) ++voci;
    piano.FVoci.reserve(voci);
    for (std::int32_t i = 0; i < info.FElenco.Conta(); ++i) {
        const std::string_view nome = info.FElenco.Nome(i);
        const std::int64_t dimensione = info.FElenco.DimensioneVoce(i);
        switch (ClassificaFile(nome, modo)) {
            case efCopia: {
                TVoceFile voce;
                voce.FRelativo = nome;
                voce.FRelativoDest = nome;
                voce.FDimensione = dimensione;
                piano.FVoci.push_back(std::move(voce));
                piano.FTotaleByte += dimensione;
                break;
            }
            case efPostaImap:
                piano.FImapEscluso += dimensione;
                break;
            case efPostaLocale:
                piano.FLocaleEscluso += dimensione;
                break;
            case efEscluso:
                break;
        }
    }
}

}  // namespace corvalent
