#include "archive/archive_format.h"

#include "archive/archive_reader.h"
#include "archive/zip_time.h"
#include "checks/in_use.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/safe_file.h"
#include "os/text.h"

#include <cerrno>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace corvalent {

std::string PercorsoInArchivio(const std::string& percorso) { return percorso; }

std::string PercorsoDaArchivio(const std::string& nome) { return nome; }

std::string NomeSistema() { return "Linux"; }

std::string NomeModo(TModoTrasferimento modo) { return modo == mtSoloImpostazioni ? "impostazioni" : "completo"; }

std::string NomeArchivioPredefinito(const std::string& nomeProfilo, TModoTrasferimento modo) {
    std::string nome = "Corvalent-";
    for (char c : nomeProfilo) {
        const bool ammesso = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_';
        nome += ammesso ? c : '-';
    }
    // The mode word of the manifest is part of the format; the name is the
    // user's, in the interface language, like the export folder's.
    return nome + "-" + Traduci(NomeModo(modo)) + "-" + FormattaMomento(OraCorrente(), "yyyymmdd") + ".zip";
}

std::string TestoManifesto(const TPianoTrasferimento& piano, const std::string& nomeProfilo,
                           const std::string& versione, const TMomento& momento) {
    std::string cartella = piano.FSorgente;
    while (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
    const auto barra = cartella.find_last_of('/');
    if (barra != std::string::npos) cartella.erase(0, barra + 1);

    std::string testo;
    testo += "[Corvalent]\n";
    testo += "Formato=1\n";
    testo += "Programma=Corvalent " + versione + "\n";
    testo += "Data=" + FormattaMomento(momento, "yyyy-mm-dd hh:nn") + "\n";
    testo += "Sistema=" + NomeSistema() + "\n";
    testo += "Profilo=" + nomeProfilo + "\n";
    testo += "Cartella=" + cartella + "\n";
    testo += "Modo=" + NomeModo(piano.FModo) + "\n";
    testo += "File=" + std::to_string(piano.FVoci.size()) + "\n";
    testo += "Byte=" + std::to_string(piano.FTotaleByte) + "\n";
    return testo;
}

void TEsportatore::InizioFile(const std::string&) {
    if (FVoceCorrente >= 0 && static_cast<std::size_t>(FVoceCorrente) < FDimensioni.size())
        FByteFatti += FDimensioni[static_cast<std::size_t>(FVoceCorrente)];
    ++FVoceCorrente;
    Progresso(0);
}

void TEsportatore::Progresso(double percentuale) {
    std::int64_t fatti = FByteFatti;
    if (FVoceCorrente >= 0 && static_cast<std::size_t>(FVoceCorrente) < FDimensioni.size())
        fatti += static_cast<std::int64_t>(
            std::nearbyint(static_cast<double>(FDimensioni[static_cast<std::size_t>(FVoceCorrente)]) * percentuale / 100.0));
    if (FOnAvanzamento) FOnAvanzamento("", fatti, FByteTotali, FAnnulla);
    if (FAnnulla && FZipper) FZipper->Termina();
}

namespace {

// A killed archive leaves its unfinished file beside the archive's place, as
// large as it had grown: the next archive written into that folder removes
// the temporary files of archives whose writer has ended. Only archives':
// the folder (the home folder, often) holds the user's other files. An
// archive's default name changes with the date, so a leftover of another
// day's archive goes as well as one of this name. A large file takes a while
// to delete: the window keeps answering meanwhile, through the job's
// progress at its start, and a cancel asked then counts.
void RimuoviArchiviAbbandonati(const std::string& destinazione, std::int64_t totale, TAvanzamentoRipetibile& ultimo) {
    const std::string nome = destinazione.substr(destinazione.find_last_of('/') + 1);
    const TAvanzamento avanzamento = ultimo.Callback();
    bool annulla = false;
    RimuoviTemporaneiAbbandonati(
        CartellaDi(destinazione),
        [&nome](std::string_view temporaneo) {
            if (TemporaneoDi(temporaneo, nome)) return true;
            const auto bersaglio = DestinazioneDelTemporaneo(temporaneo);
            return bersaglio && bersaglio->size() > 4 &&
                   UgualeSenzaMaiuscole(bersaglio->substr(bersaglio->size() - 4), ".zip");
        },
        avanzamento ? std::function<void()>([&] { avanzamento("", 0, totale, annulla); }) : std::function<void()>());
    if (annulla) throw std::runtime_error(Traduci("Esportazione annullata."));
}

}  // namespace

bool EsportaArchivio(const TPianoTrasferimento& piano, const std::string& nomeProfilo, const std::string& versione,
                     const std::string& destinazione, const TAvanzamento& avanzamento, std::string& errore,
                     const TOpzioniEsportazione& opzioni) {
    errore.clear();
    // The unfinished archive, deleted after a failure or a cancel while the
    // callback gets its last call again (TAvanzamentoRipetibile): a large
    // file takes a while to delete, and the window keeps answering.
    std::optional<TFileSicuro> file;
    TAvanzamentoRipetibile ultimo(avanzamento);
    try {
        // An archive that our own restore would refuse is not made at all.
        for (const TVoceFile& voce : piano.FVoci) {
            const std::string nome = PercorsoInArchivio(voce.FRelativo);
            if (!PercorsoSicuro(nome))
                throw std::runtime_error(TraduciFormato(
                    "Il file %s ha un nome che il ripristino non accetterebbe (contiene \\): l'archivio non viene "
                    "creato.",
                    NomeLeggibile(piano.FSorgente + voce.FRelativo)));
            if (!NomeVoceValido(nome))
                throw std::runtime_error(TraduciFormato(
                    "Il file %s ha un nome che il ripristino non accetterebbe (non è testo UTF-8 valido): l'archivio "
                    "non viene creato.",
                    NomeLeggibile(piano.FSorgente + voce.FRelativo)));
        }
        // The mail program may have opened the profile since the window did
        // its test.
        const TProvaInUso& inUso = opzioni.FProvaInUso;
        if (inUso ? inUso(piano.FSorgente) : ProfiloInUso(piano.FSorgente))
            throw std::runtime_error(Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, "
                                             "altrimenti il risultato potrebbe essere incompleto."));
        if (EsisteCartella(destinazione))
            throw EErroreFile(ofSostituisci, destinazione, EISDIR);

        RimuoviArchiviAbbandonati(destinazione, piano.FTotaleByte, ultimo);

        const TMomento adesso = OraCorrente();
        // It holds the profile's saved passwords: a new archive is its owner's
        // alone; one that replaces an archive keeps that archive's bits.
        file.emplace(destinazione, TOpzioniFile{.FPermessiNuovo = 0600});
        TScrittoreZip zip(TUscitaByte{[&file](std::string_view dati) { file->Scrivi(dati); }});
        zip.ImpostaLavoratori(opzioni.FLavoratori);
        TEsportatore esportatore;
        esportatore.FZipper = &zip;
        esportatore.FOnAvanzamento = ultimo.Callback();
        esportatore.FByteTotali = piano.FTotaleByte;
        esportatore.FDimensioni.reserve(piano.FVoci.size() + 1);
        esportatore.FDimensioni.push_back(0);
        zip.OnInizioVoce = [&esportatore](const std::string& nome) { esportatore.InizioFile(nome); };
        zip.OnProgresso = [&esportatore](double percentuale) { esportatore.Progresso(percentuale); };

        zip.Riserva(piano.FVoci.size() + 1);
        zip.AggiungiMemoria(std::string(NomeManifesto), TestoManifesto(piano, nomeProfilo, versione, adesso),
                            LivelloPredefinito, SecondiDaMomento(adesso));
        for (const TVoceFile& voce : piano.FVoci) {
            // The plan outlives the writer: its paths are not copied, as
            // long as the entry name is the path itself.
            const std::string nome = PercorsoInArchivio(voce.FRelativo);
            if (nome == voce.FRelativo)
                zip.AggiungiFileDa(voce.FRelativo, piano.FSorgente, LivelloPiuVeloce);
            else
                zip.AggiungiFile(nome, piano.FSorgente + voce.FRelativo, LivelloPiuVeloce);
            esportatore.FDimensioni.push_back(voce.FDimensione);
        }
        zip.ScriviTutto();
        // The last entry reports no end of its own when it is small: the
        // bar reaches its end here, and a cancel asked now still counts.
        if (!esportatore.FAnnulla && !zip.Terminato()) esportatore.Progresso(100);
        if (esportatore.FAnnulla || zip.Terminato()) throw std::runtime_error(Traduci("Esportazione annullata."));
        file->Conferma();
        return true;
    } catch (const std::exception& e) {
        errore = MessaggioErrore(e);
    }
    if (file) file->Scarta([&] { ultimo.Ripeti(); });
    return false;
}

}  // namespace corvalent
