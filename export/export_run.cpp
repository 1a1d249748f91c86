#include "export/export_run.h"

#include "checks/in_use.h"
#include "export/mail_store.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "os/text.h"
#include "transfer/plan.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace corvalent {

namespace {

namespace fs = std::filesystem;

std::string ConBarra(std::string percorso) {
    if (percorso.empty() || percorso.back() != '/') percorso += '/';
    return percorso;
}

// The path made absolute, "." and ".." resolved as written (links not
// followed), with a final "/".
std::string Assoluto(const std::string& percorso) {
    return ConBarra(fs::absolute(fs::path(percorso)).lexically_normal().string());
}

// The path with every link of its existing part resolved, with a final "/";
// as written (Assoluto) when that cannot be worked out.
std::string Risolto(const std::string& percorso) {
    std::error_code ec;
    const fs::path risolto = fs::weakly_canonical(fs::absolute(fs::path(percorso)), ec);
    if (ec) return Assoluto(percorso);
    return ConBarra(risolto.lexically_normal().string());
}

// True when the folder is the profile folder or lies inside it (both end
// with "/").
bool NelProfilo(const std::string& cartella, const std::string& profilo) { return IniziaCon(cartella, profilo); }

[[noreturn]] void FuoriDalProfilo() { throw std::runtime_error(Traduci("Scegli una cartella fuori dal profilo.")); }

// An export is built in a folder of its own beside the place of the finished
// one, under a name that says it is not finished: the final name without its
// number, ".", the id of the process, "-2", "-3" ... when that is taken, and
// ".corvalent-tmp". The folder holds the marker MarcaEsportazione, which the
// run keeps locked; only once everything in it is on the disk does the
// marker go and the folder take its final name. So a folder of the final
// name is always a finished export, and what a crash or a kill leaves says
// what it is and is removed by the next export into that destination.
constexpr std::string_view PrefissoEsportazione = "Corvalent-";
constexpr std::string_view MarcaEsportazione = "corvalent-esportazione-incompleta";

// The process id in the name of a folder under construction; nothing when
// the name is not one.
std::optional<pid_t> ProcessoDi(std::string_view nome) {
    if (!IniziaCon(nome, PrefissoEsportazione) || !FinisceCon(nome, SuffissoTemporaneo)) return std::nullopt;
    nome.remove_suffix(SuffissoTemporaneo.size());
    const std::size_t punto = nome.rfind('.');
    if (punto == std::string_view::npos) return std::nullopt;
    std::string_view id = nome.substr(punto + 1);
    if (const std::size_t trattino = id.find('-'); trattino != std::string_view::npos) {
        const std::string_view numero = id.substr(trattino + 1);
        if (numero.empty() || numero.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        id = id.substr(0, trattino);
    }
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(id)));
}

// Removes from the destination (ending with "/") the folders of exports that
// a crash or a kill stopped: a real folder (never a link, never followed)
// named as one under construction that no export holds: its marker, when it
// still has one, is a regular file that no running export holds locked
// (wherever that export's process runs: its process id is not asked), and,
// without a marker, the process its name gives is gone (or is this one: no
// export of this process is ever found between making its folder and
// locking the marker); and that no other export is removing (a removal holds
// a lock on the folder itself). The destination's lock (posix::
// TBloccoCartella), under which an export makes its folder and marker and
// puts the finished folder in place, is held only while it decides: each
// folder to remove, locked, is renamed under it to a name of this process's
// own of the same form, then removed once the lock is let go. While a folder
// is removed, avanzamento (when set) is called every few milliseconds,
// naming it (AvanzamentoRimozione). Best effort: raises nothing.
void RimuoviEsportazioniIncomplete(const std::string& dest, const TAvanzamento& avanzamento) {
    TRimozioniRinviate prese(dest);
    {
        std::optional<posix::TBloccoCartella> blocco;
        try {
            blocco.emplace(dest);
        } catch (const std::exception&) {
            return;  // a destination that cannot be opened lists nothing either
        }
        for (const std::string& nome : ElencaVoci(dest)) {
            const std::optional<pid_t> processo = ProcessoDi(nome);
            if (!processo) continue;
            const std::string cartella = dest + nome;
            posix::Descrittore dir(::open(cartella.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dir.get() < 0) continue;
            const std::string marca(MarcaEsportazione);
            posix::Descrittore fd(
                ::openat(dir.get(), marca.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.get() < 0) {
                // Stopped before the marker was made or after it was removed:
                // only the process can tell.
                if (errno != ENOENT || (*processo != ::getpid() && posix::ProcessoVivo(*processo))) continue;
            } else {
                struct stat st {};
                if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                // Locked: an export still running, in whatever process.
                if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
            }
            // The name keeps its form (ProcessoDi reads this process's id in
            // it), so that a removal stopped half way is itself a leftover.
            const std::string base =
                nome.substr(0, nome.rfind('.', nome.size() - SuffissoTemporaneo.size() - 1) + 1);
            prese.Prendi(dir, nome, [&] {
                return dest + base + posix::EtichettaScrittore() + std::string(SuffissoTemporaneo);
            });
        }
    }
    // What a link in the folder names stays.
    prese.Rimuovi(avanzamento, 0);
}

// The first of nome, nome-2, nome-3 ... that nothing in dest (ending with
// "/") has now (links not followed): the name a finished export would take.
std::string PrimoNomeLibero(const std::string& dest, const std::string& nome) {
    for (int n = 1; n <= MassimoNomiLiberi; ++n) {
        std::string candidato = n == 1 ? nome : nome + "-" + std::to_string(n);
        struct stat st {};
        if (::lstat((dest + candidato).c_str(), &st) != 0 && errno == ENOENT) return candidato;
    }
    return nome;
}

// The folder of an export under construction, made with its marker locked;
// unless Finisci gave it its final name, it goes with everything in it (links
// in it not followed) when the object goes, vivo called after every entry
// removed (RimuoviCartella).
class TCartellaInCostruzione {
public:
    // Makes the folder in dest (ending with "/") for the final name nome.
    // Raises EErroreFile naming what failed, ENessunNomeLibero when no name
    // is free.
    TCartellaInCostruzione(const std::string& dest, const std::string& nome, std::function<void()> vivo = {})
        : FVivo(std::move(vivo)) {
        const std::string base = nome + "." + std::to_string(::getpid());
        const posix::TProprietario proprietario = posix::ProprietarioPer(dest);
        // Made and marked under the destination's lock, under which the
        // removal of leftovers decides: it never meets this folder before its
        // marker is locked, whatever process namespace either export runs in.
        const posix::TBloccoCartella blocco(dest);
        for (int n = 1; n <= MassimoNomiLiberi && FPercorso.empty(); ++n) {
            const std::string percorso =
                dest + base + (n == 1 ? "" : "-" + std::to_string(n)) + std::string(SuffissoTemporaneo);
            if (::mkdir(percorso.c_str(), 0777) == 0) {
                FPercorso = percorso + "/";
            } else if (errno != EEXIST) {
                posix::SollevaFile(ofCreaCartella, percorso, errno);
            }
        }
        if (FPercorso.empty()) throw ENessunNomeLibero("No free name for \"" + dest + base + "\"", 0, dest + base);
        try {
            posix::Descrittore dir(::open(FPercorso.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (dir.get() < 0) posix::SollevaFile(ofApriCartella, FPercorso, errno);
            posix::Assegna(dir.get(), proprietario, FPercorso);
            const std::string marca(MarcaEsportazione);
            FMarca = posix::Descrittore(
                ::openat(dir.get(), marca.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (FMarca.get() < 0) posix::SollevaFile(ofCrea, FPercorso + marca, errno);
            posix::Assegna(FMarca.get(), proprietario, FPercorso + marca);
            if (::flock(FMarca.get(), LOCK_EX | LOCK_NB) != 0)
                posix::SollevaFile(ofBlocca, FPercorso + marca, errno);
        } catch (...) {
            Togli();
            throw;
        }
    }
    ~TCartellaInCostruzione() {
        if (!FPercorso.empty()) Togli();
    }
    TCartellaInCostruzione(const TCartellaInCostruzione&) = delete;
    TCartellaInCostruzione& operator=(const TCartellaInCostruzione&) = delete;

    // The folder, ending with "/".
    const std::string& Percorso() const { return FPercorso; }

    // Everything in the folder is on the disk: the marker goes, and the
    // folder takes the first free name of nome, nome-2, ... in dest, never
    // replacing anything. Returns the folder's new path, ending with "/".
    std::string Finisci(const std::string& dest, const std::string& nome) {
        // Between the marker's removal and the rename the folder has no lock
        // of its own: the destination's keeps the removal of leftovers away.
        const posix::TBloccoCartella blocco(dest);
        const std::string marca = FPercorso + std::string(MarcaEsportazione);
        if (::unlink(marca.c_str()) != 0) posix::SollevaFile(ofCancella, marca, errno);
        posix::SincronizzaCartella(FPercorso);
        std::string finale;
        try {
            finale = dest + RinominaInNomeLibero(SenzaBarra(FPercorso), dest, nome) + "/";
        } catch (const ENessunNomeLibero&) {
            throw ENessunNomeLibero(ofNomeLibero, dest + nome, 0);
        } catch (const EErroreFile& x) {
            // The name the user expects, never the name under construction.
            throw EErroreFile(ofRinominaCartella, dest + nome, x.Codice());
        }
        FPercorso.clear();
        FMarca = posix::Descrittore();
        posix::SincronizzaCartella(dest);
        return finale;
    }

private:
    static std::string SenzaBarra(std::string percorso) {
        percorso.pop_back();
        return percorso;
    }
    void Togli() {
        try {
            RimuoviCartella(FPercorso, FVivo);
        } catch (...) {
            // What stays is a leftover that the next export removes.
        }
        FPercorso.clear();
    }

    std::function<void()> FVivo;
    std::string FPercorso;
    posix::Descrittore FMarca;
};

}  // namespace

bool EseguiEsportazione(const std::string& cartellaProfilo, const std::string& nomeProfilo,
                        const std::string& destinazione, TOpzioniEsterno opzioni, std::string& cartellaEsportazione,
                        const TAvanzamento& avanzamento, TRisultatoEsterno& risultato, std::string& errore) {
    cartellaEsportazione.clear();
    errore.clear();
    risultato = TRisultatoEsterno{};
    // Called again while the folder of a failed or cancelled export is
    // removed, so that the window keeps answering.
    TAvanzamentoRipetibile ultimo(avanzamento);
    try {
        TEsportazione e;
        e.FCartellaProfilo = ConBarra(cartellaProfilo);
        e.FOpzioni = opzioni;
        e.FOnAvanzamento = ultimo.Callback();

        // The mail program may have opened the profile since the window
        // tested it: its mailboxes could then change while they are read.
        if (ProfiloInUso(e.FCartellaProfilo))
            throw std::runtime_error(Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, "
                                             "altrimenti il risultato potrebbe essere incompleto."));
        if (!e.FPrefs.LoadFromFile(e.FCartellaProfilo + "prefs.js"))
            throw std::runtime_error(Traduci("File prefs.js mancante o illeggibile."));

        // Nothing of the export may land inside the profile: not by the path
        // as written, nor through a link on either side.
        const std::string dest = Assoluto(destinazione);
        const std::string profiloRisolto = Risolto(e.FCartellaProfilo);
        if (NelProfilo(dest, e.FCartellaProfilo) || NelProfilo(dest, Assoluto(e.FCartellaProfilo)) ||
            NelProfilo(Risolto(dest), profiloRisolto))
            FuoriDalProfilo();

        const std::string nome = Traduci("Corvalent-esportazione-") + NomeSicuro(nomeProfilo, 40) + "-" +
                                 FormattaMomento(OraCorrente(), "yyyymmdd");
        try {
            CreaCartelle(dest);
        } catch (const EErroreFile& x) {
            // For the export folder, a destination that is not a folder is a
            // part of its path that is not one.
            throw EErroreFile(ofCreaCartella, dest + nome, x.Codice() == EEXIST ? ENOTDIR : x.Codice());
        }
        // What exports stopped by a crash or a kill left here.
        RimuoviEsportazioniIncomplete(dest, avanzamento);
        // The folder the export is to become, as the messages name it.
        const std::string prevista = dest + PrimoNomeLibero(dest, nome) + "/";
        std::optional<TCartellaInCostruzione> cartella;
        try {
            cartella.emplace(dest, nome, [&ultimo] { ultimo.Ripeti(); });
        } catch (const ENessunNomeLibero&) {
            throw ENessunNomeLibero(ofNomeLibero, dest + nome, 0);
        } catch (const EErroreFile& x) {
            throw EErroreFile(ofCreaCartella, prevista, x.Codice());
        }
        // A link put in the destination's place meanwhile.
        if (NelProfilo(Risolto(cartella->Percorso()), profiloRisolto)) FuoriDalProfilo();
        e.FCartellaUscita = cartella->Percorso();
        try {
            // Made before the first file, so that it also sees the write-back
            // errors of files that were not flushed one by one.
            posix::TSincronizzazioneDisco disco(e.FCartellaUscita, prevista);

            if (e.FOpzioni.IncludiPosta) {
                e.FByteTotali = DimensioneProfilo(e.FCartellaProfilo);
                e.EsportaPosta();
            }
            if (e.FOpzioni.IncludiRubriche) e.EsportaRubriche();
            if (e.FOpzioni.IncludiAccount) e.EsportaAccount();
            e.ScriviLeggimi();
            disco.Conferma();
        } catch (const EErroreFile& x) {
            // A file of the export is named where the user will look for it:
            // in the folder under its final name.
            const std::string& costruzione = e.FCartellaUscita;
            const std::string& p = x.Percorso();
            if (x.Operazione() == ofMessaggio || !IniziaCon(p + "/", costruzione)) throw;
            throw EErroreFile(x.Operazione(), prevista + p.substr(std::min(p.size(), costruzione.size())),
                              x.Codice());
        }
        const std::string finita = cartella->Finisci(dest, nome);

        risultato = e.FRisultato;
        cartellaEsportazione = finita;
        return true;
    } catch (const std::exception& x) {
        // The folder under construction is gone by now (TCartellaInCostruzione).
        errore = MessaggioErrore(x);
    } catch (...) {
        errore = Traduci("Errore sconosciuto.");
    }
    risultato = TRisultatoEsterno{};
    cartellaEsportazione.clear();
    return false;
}

void TEsportazione::ScriviLeggimi() {
    const std::string rientro = "  ";
    std::vector<std::string> righe;
    auto riga = [&](std::string testo) { righe.push_back(std::move(testo)); };
    auto rientrata = [&](std::string_view testo) { righe.push_back(rientro + Traduci(testo)); };
    // What one part of the export holds: its path, the indented lines that
    // describe it, an empty line.
    auto parte = [&](std::string percorso, std::initializer_list<std::string_view> descrizione) {
        riga(std::move(percorso));
        for (std::string_view testo : descrizione) rientrata(testo);
        riga("");
    };

    riga(Traduci("Esportazione di Corvalent"));
    riga("=========================");
    riga("");
    if (FOpzioni.IncludiPosta)
        parte(NomeCartellaPosta() + "/  " +
                  TraduciFormato("%d cartelle, %d messaggi", FRisultato.NumCartelle, FRisultato.NumMessaggi),
              {"Una cartella per account. I file .mbox contengono una cartella di posta ciascuno;",
               "le cartelle con i file .eml contengono un file per messaggio.",
               "I messaggi cancellati ma non ancora compattati non sono inclusi.",
               "Per gli account IMAP ci sono solo i messaggi già scaricati sul PC."});
    if (FOpzioni.IncludiRubriche)
        parte(NomeCartellaRubriche() + "/  " +
                  TraduciFormato("%d rubriche, %d contatti", FRisultato.NumRubriche, FRisultato.NumContatti),
              {".vcf (vCard 3.0) e .csv per ogni rubrica. Le liste di distribuzione non sono incluse."});
    if (FOpzioni.IncludiAccount)
        parte(NomeCartellaAccount() + "/" + Traduci("impostazioni-account.txt"),
              {"Server, porte e sicurezza per configurare gli account a mano. Niente password."});
    riga(Traduci("Come importare"));
    riga("--------------");
    riga("Outlook (Windows)");
    rientrata("Contatti: File > Apri ed esporta > Importa/Esporta > Importa da un altro programma");
    rientrata("          o file > Valori separati da virgola > scegli il file .csv");
    rientrata("Posta:    trascina i file .eml in una cartella di Outlook (Outlook non legge .mbox).");
    riga("Apple Mail (macOS)");
    rientrata("Posta:    Archivio > Importa caselle postali > File in formato mbox > scegli la cartella.");
    rientrata("Contatti: apri il file .vcf con Contatti (doppio clic).");
    riga(Traduci("Gmail / Google Contatti"));
    rientrata("Contatti: contacts.google.com > Importa > scegli il file .vcf o .csv.");
    rientrata("Posta:    configura l'account in un programma IMAP e trascina i messaggi nelle cartelle.");
    riga("Evolution, KMail, Claws Mail (Linux)");
    rientrata("Posta:    File > Importa > file mbox.");
    rientrata("Contatti: File > Importa > file .vcf.");
    riga(Traduci("Thunderbird o Betterbird su un altro PC"));
    rientrata("Meglio usare Esporta/Ripristina di Corvalent, che porta anche account e password.");
    riga("");
    riga(Traduci("Calendari: i calendari online (Google, CalDAV) sono già sul server. Per quelli"));
    riga(Traduci("locali usa in Thunderbird: Calendario > tasto destro sul calendario > Esporta."));
    if (!FRisultato.TestoAvvisi.empty()) {
        riga("");
        riga(Traduci("Avvisi"));
        riga("------");
        // One entry: the warnings stay joined by a bare LF.
        riga(FRisultato.TestoAvvisi);
    }

    std::string testo;
    for (const std::string& r : righe) testo += r + "\r\n";
    SalvaTesto(FCartellaUscita + Traduci("LEGGIMI.txt"), testo);
}

}  // namespace corvalent
