#include "export/export_run.h"

#include "checks/in_use.h"
#include "export/mail_store.h"
#include "language/translate.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/text.h"
#include "transfer/plan.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <system_error>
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

}  // namespace

bool EseguiEsportazione(const std::string& cartellaProfilo, const std::string& nomeProfilo,
                        const std::string& destinazione, TOpzioniEsterno opzioni, std::string& cartellaEsportazione,
                        const TAvanzamento& avanzamento, TRisultatoEsterno& risultato, std::string& errore) {
    cartellaEsportazione.clear();
    errore.clear();
    risultato = TRisultatoEsterno{};
    std::string creata;  // the export folder, once this run made it
    try {
        TEsportazione e;
        e.FCartellaProfilo = ConBarra(cartellaProfilo);
        e.FOpzioni = opzioni;
        e.FOnAvanzamento = avanzamento;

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
            throw EErroreFile(TraduciFormato("Impossibile creare %s", dest + nome + "/"), x.Codice(), dest + nome);
        }
        try {
            // One mkdir per name, failing when the name is taken: the folder
            // is this run's own, and only it is ever removed.
            creata = dest + CreaCartellaLibera(dest, nome, 0777) + "/";
        } catch (const ENessunNomeLibero&) {
            throw EErroreFile(TraduciFormato("Nessun nome libero per %s", dest + nome));
        } catch (const EErroreFile& x) {
            const std::string cartella = x.Percorso().empty() ? dest + nome : x.Percorso();
            throw EErroreFile(TraduciFormato("Impossibile creare %s", ConBarra(cartella)), x.Codice(), cartella);
        }
        // A link put in the destination's place meanwhile.
        if (NelProfilo(Risolto(creata), profiloRisolto)) FuoriDalProfilo();
        e.FCartellaUscita = creata;
        // Made before the first file, so that it also sees the write-back
        // errors of files that were not flushed one by one.
        posix::TSincronizzazioneDisco disco(creata);

        if (e.FOpzioni.IncludiPosta) {
            e.FByteTotali = DimensioneProfilo(e.FCartellaProfilo);
            e.EsportaPosta();
        }
        if (e.FOpzioni.IncludiRubriche) e.EsportaRubriche();
        if (e.FOpzioni.IncludiAccount) e.EsportaAccount();
        e.ScriviLeggimi();
        disco.Conferma();

        risultato = e.FRisultato;
        cartellaEsportazione = creata;
        return true;
    } catch (const std::exception& x) {
        errore = x.what();
    } catch (...) {
        errore = Traduci("Errore sconosciuto.");
    }
    if (!creata.empty()) {
        try {
            // remove_all never follows a link: what a link in the folder
            // names stays.
            std::error_code ec;
            fs::remove_all(creata, ec);
        } catch (...) {
        }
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
