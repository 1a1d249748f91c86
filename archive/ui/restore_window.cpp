/*
 * Shows a modal window that reads an export archive and either restores it as a new profile under
 * a chosen root, complete or with settings only, or adds its mail to a profile already there.
 * CaricaArchivio reads the manifest into FInfoArchivio; AggiornaModo switches the controls between
 * the new-profile and add-mail layouts and calls AggiornaStima, which builds FPiano and enables
 * Start only when the plan has entries. btnAvviaClick passes to RipristinaNuovo or AggiungiPosta,
 * which confirm, run the job under TStatoOccupato and on success record FNuovoProfilo and
 * FRadiceScelta for MostraRipristino. FCartelleProfili holds, at each index, the folder of the
 * cbProfiloDest item at the same index.
 */
#include "archive/ui/restore_window.h"
#include "language/ui/qt_text.h"

#include "checks/in_use.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/window_translation.h"
#include "os/file_io.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "transfer/add_mail.h"
#include "transfer/registration.h"
#include "ui/busy.h"
#include "ui/desktop.h"
#include "ui_restore_window.h"

namespace corvalent {

TFormRipristina::TFormRipristina(QWidget* genitore) : TFinestraLavoro(genitore), ui(new Ui::FormRipristina) {
    ui->setupUi(this);
    // Index 0 restores everything, 1 settings only and 2 adds mail; ModoAggiungi tests 2 and
    // AggiornaStima maps 1 to mtSoloImpostazioni.
    ui->rgModo->setItems({"Nuovo profilo con tutto il contenuto dell'archivio",
                          "Nuovo profilo con solo le impostazioni (la posta IMAP si riscarica dal server)",
                          "Aggiungi la posta dell'archivio a un profilo esistente"});
    ui->rgModo->setItemIndex(0);
    ImpostaControlliLavoro(ui->pbAvanz, ui->lblAvanz, ui->btnChiudi,
                           {ui->btnAvvia, ui->btnSfogliaArchivio, ui->rgModo, ui->cbDest, ui->btnSfogliaDest,
                            ui->edNome, ui->cbProfiloDest, ui->chkPredefinito});

    AlClic(ui->btnSfogliaArchivio, [this] { btnSfogliaArchivioClick(); });
    AlClic(ui->btnSfogliaDest, [this] { btnSfogliaDestClick(); });
    AlClic(ui->btnAvvia, [this] { btnAvviaClick(); });
    // User picks only: a selection made from code runs the handler itself.
    AllaScelta(ui->cbDest, [this] { cbDestChange(); });
    AllaScelta(ui->cbProfiloDest, [this] { cbProfiloDestChange(); });
    AllaScelta(ui->rgModo, [this] { rgModoClick(); });

    // Fills cbDest with the profile roots from FRadici.
    FormCreate();
}

TFormRipristina::~TFormRipristina() { delete ui; }

void TFormRipristina::FormCreate() {
    FRadici.Riempi(ui->cbDest);
}

// With no archive loaded, the estimate only asks for one and Start stays disabled.
void TFormRipristina::Prepara() { AggiornaModo(); }

void TFormRipristina::AdattaEtichette() {
    ui->lblArchivio->adjustSize();
    ui->lblDest->adjustSize();
    ui->lblNome->adjustSize();
}

void TFormRipristina::showEvent(QShowEvent* evento) {
    AdattaEtichette();
    TFinestraLavoro::showEvent(evento);
}

bool TFormRipristina::ModoAggiungi() const { return ui->rgModo->itemIndex() == 2; }

std::string TFormRipristina::CartellaDestinazione() const { return FRadici.Selezionata(); }

void TFormRipristina::btnSfogliaArchivioClick() {
    if (FOccupato) return;
    // The chooser opens where the archive shown lies, else in the home folder.
    const std::string mostrato = ui->edArchivio->text().toStdString();
    // A field that is empty opens the home folder; otherwise the nearest existing folder of the
    // archive shown.
    const std::string iniziale =
        mostrato.empty() ? CartellaHome() : CartellaEsistentePiuVicina(CartellaDi(mostrato));
    auto scelta = TServiziDesktop::SceltaFileApri(this, Traduci("Scegli l'archivio di Corvalent"),
                                                  FiltroQt(T("Archivi zip|*.zip|Tutti i file|*")).toStdString(),
                                                  iniziale);
    if (!scelta || scelta->empty()) return;
    CaricaArchivio(*scelta);
}

void TFormRipristina::CaricaArchivio(const std::string& percorso) {
    // The archive is never read again under a running restore that extracts from it.
    if (FOccupato) return;
    // Cleared before reading, so a refused archive leaves no archive loaded and the estimate
    // cannot run on the old one.
    FArchivio.clear();
    ui->edArchivio->setText(Q(percorso));
    std::string errore;
    bool accettato;
    {
        TCursoreOccupato cursore;
        // The busy cursor is held only while the archive is read.
        accettato = LeggiArchivio(percorso, FInfoArchivio, errore);
    }
    if (!accettato) {
        ui->lblInfo->setText(Q(errore));
        MostraErrore(errore);
        // Refreshes the layout and the estimate so Start is disabled after the refusal.
        AggiornaModo();
        return;
    }
    FArchivio = percorso;
    const TInfoArchivio& i = FInfoArchivio;
    // The manifest's values come from the archive: shown as messages show names.
    const std::string prima = i.FRiconosciuto
                                  ? TraduciFormato("Profilo «%s» esportato da %s su %s il %s.",
                                                   NomeLeggibile(i.FProfilo), NomeLeggibile(i.FProgramma),
                                                   NomeLeggibile(i.FSistema), NomeLeggibile(i.FData))
                                  : Traduci("Archivio di un profilo non creato da Corvalent.");
    const std::string seconda =
        ArchivioConPosta(i) ? TraduciFormato("Contiene impostazioni e posta: %s in %d file.",
                                             FormattaDimensione(i.FTotaleByte), i.FElenco.Conta())
                            : TraduciFormato("Contiene solo le impostazioni: %s in %d file.",
                                             FormattaDimensione(i.FTotaleByte), i.FElenco.Conta());
    ui->lblInfo->setText(Q(prima + "\n" + seconda));
    ui->edNome->setText(Q(NomeProposto(i)));
    // An archive without mail cannot feed add mode, so the mode falls back to index 0; since a
    // selection from code does not run the handler, AggiornaModo follows explicitly.
    if (!ArchivioConPosta(i) && ModoAggiungi()) ui->rgModo->setItemIndex(0);
    AggiornaModo();
}

void TFormRipristina::AggiornaModo() {
    if (FOccupato) return;
    const bool aggiungi = ModoAggiungi();
    ui->edNome->setVisible(!aggiungi);
    ui->chkPredefinito->setVisible(!aggiungi);
    ui->cbProfiloDest->setVisible(aggiungi);
    // The target profiles are listed only in add mode, from the root currently selected.
    if (aggiungi) {
        ui->lblNome->setText(T("Profilo a cui aggiungere la posta:"));
        ui->btnAvvia->setText(T("Aggiungi posta"));
        RiempiProfili();
    } else {
        ui->lblNome->setText(T("Nome del nuovo profilo:"));
        ui->btnAvvia->setText(T("Ripristina"));
    }
    // The labels take their new text's width before the estimate is shown.
    AdattaEtichette();
    AggiornaStima();
}

void TFormRipristina::RiempiProfili() {
    ui->cbProfiloDest->clear();
    // The two lists are cleared together so combo item i and FCartelleProfili[i] stay matched.
    FCartelleProfili.clear();
    // Until the list is whole no plan of another target can run.
    FPiano = TPianoTrasferimento{};
    // Start stays off until AggiornaStima has built a plan for the new selection.
    ui->btnAvvia->setEnabled(false);
    const std::string radice = CartellaDestinazione();
    // Without a root the combo stays empty, and AggiornaStima reports that there is no profile.
    if (radice.empty()) return;
    std::vector<TVoceElenco> profili;
    ElencaProfiliIn(radice, profili);
    for (const auto& p : profili) {
        FCartelleProfili.push_back(ConBarraFinale(p.FCartella));
        ui->cbProfiloDest->addItem(Q(p.FNome + SeparatoreVoci + ConBarraFinale(p.FCartella)));
    }
    // The first profile is selected when there is one, else no selection (-1).
    ui->cbProfiloDest->setCurrentIndex(ui->cbProfiloDest->count() > 0 ? 0 : -1);
}

void TFormRipristina::AggiornaStima() {
    // The plan is never rebuilt under a running job that reads it.
    if (FOccupato) return;
    // Disabled first; only the paths that end with a plan holding entries enable it again.
    ui->btnAvvia->setEnabled(false);
    if (FArchivio.empty()) {
        ui->lblStima->setText(T("Scegli l'archivio creato con Esporta."));
        return;
    }
    std::string testo;
    if (!ModoAggiungi()) {
        // Index 1 gives a settings-only plan, index 0 the complete one.
        PianoDaArchivio(FInfoArchivio, ui->rgModo->itemIndex() == 1 ? mtSoloImpostazioni : mtCompleto, FPiano);
        testo = TestoStima(FPiano, Traduci("Da estrarre: %s in %d file."),
                           Traduci("Posta IMAP non estratta: %s (si riscarica dal server)."),
                           Traduci("Posta di Cartelle locali e POP non estratta: %s (resta nell'archivio: puoi "
                                   "aggiungerla dopo)."));
        testo += "\n" + Traduci("Dopo il ripristino Corvalent controlla il profilo e propone di correggere i percorsi "
                                "del vecchio PC.");
        ui->lblStima->setText(Q(testo));
        // A plan with no entries cannot be started.
        ui->btnAvvia->setEnabled(!FPiano.FVoci.empty());
        return;
    }
    if (!ArchivioConPosta(FInfoArchivio)) {
        ui->lblStima->setText(T("L'archivio non contiene posta da aggiungere."));
        return;
    }
    const int i = ui->cbProfiloDest->currentIndex();
    // Covers both no selection (-1) and an index past the list.
    if (i < 0 || i >= static_cast<int>(FCartelleProfili.size())) {
        ui->lblStima->setText(T("Nella destinazione non c'è nessun profilo: ripristina prima un profilo nuovo."));
        return;
    }
    try {
        PreparaCompletamentoDaElenco(FInfoArchivio.FElenco, "", FCartelleProfili[static_cast<std::size_t>(i)],
                                     FPiano);
    } catch (const std::exception& e) {
        // A plan that could not be made completely is never run.
        FPiano = TPianoTrasferimento{};
        ui->lblStima->setText(Q(TestoStimaFallita(e)));
        return;
    }
    // Example: 2 folders to add, 1 to update and 5 present produce "da aggiungere: 2; da
    // aggiornare: 1; già presenti: 5".
    if (!FPiano.FVoci.empty())
        testo = TraduciFormato("Da estrarre: %s. Cartelle da aggiungere: %d; da aggiornare: %d; già presenti: %d.",
                               FormattaDimensione(FPiano.FTotaleByte), FPiano.FDaAggiungere, FPiano.FDaAggiornare,
                               FPiano.FGiaPresenti);
    else
        testo = Traduci("Il profilo ha già tutta la posta dell'archivio: non c'è niente da aggiungere.");
    // Local folders with messages on both sides have the archive's copy placed next to them under
    // a name with "(Thunderbird)".
    if (!FPiano.FRinominate.empty())
        testo += "\n" + TraduciFormato("%d cartelle locali hanno messaggi in entrambi: la copia dell'archivio va "
                                       "accanto con \"(Thunderbird)\" nel nome.",
                                       FPiano.FRinominate.size());
    // Folders that no account of the target uses are named, since their mail will not be shown.
    if (const auto senza = CartelleSenzaAccount(FPiano); !senza.empty())
        testo += "\n" + TraduciFormato("ATTENZIONE: nessun account usa %s: la posta aggiunta lì non si vedrà.",
                                       CartelleInRiga(senza));
    testo += "\n" + Traduci("Impostazioni, rubriche, filtri e password del profilo non vengono toccati.");
    ui->lblStima->setText(Q(testo));
    ui->btnAvvia->setEnabled(!FPiano.FVoci.empty());
}

void TFormRipristina::rgModoClick() { AggiornaModo(); }

void TFormRipristina::cbDestChange() {
    // The profile list depends on the root only in add mode; a new profile reads the root when it
    // starts.
    if (FOccupato || !ModoAggiungi()) return;
    RiempiProfili();
    AggiornaStima();
}

void TFormRipristina::cbProfiloDestChange() { AggiornaStima(); }

void TFormRipristina::btnSfogliaDestClick() {
    if (FOccupato) return;
    // The list is rebuilt only when Sfoglia reports that a root was chosen.
    if (FRadici.Sfoglia(this)) cbDestChange();
}

void TFormRipristina::btnAvviaClick() {
    // A run needs a loaded archive and a selected root.
    if (FOccupato || FArchivio.empty() || ui->cbDest->currentIndex() < 0) return;
    if (ModoAggiungi())
        AggiungiPosta();
    else
        RipristinaNuovo();
}

void TFormRipristina::RipristinaNuovo() {
    if (FPiano.FModo == mtCompletaPosta || FPiano.FVoci.empty()) return;  // no plan of a new profile
    const std::string radice = CartellaDestinazione();
    // The name is trimmed; an empty one stops with a warning before any question.
    const std::string nome(TagliaSpazi(ui->edNome->text().toStdString()));
    if (nome.empty()) {
        MostraAvviso(Traduci("Scrivi un nome per il nuovo profilo."));
        return;
    }
    // The question names the size and the root, e.g. "Estrarre 1,2 GB in un nuovo profilo in"
    // followed by the root.
    const std::string domanda =
        TraduciFormato("Estrarre %s in un nuovo profilo in", FormattaDimensione(FPiano.FTotaleByte)) + "\n" + radice +
        " ?";
    if (!ChiediConferma(domanda, Traduci("Ripristina"))) return;

    FAnnulla = false;
    // The checkbox is read before the controls are disabled for the run.
    const bool predefinito = ui->chkPredefinito->isChecked();
    std::string nuova, errore, avviso;
    bool riuscito;
    {
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        // nuova receives the new profile's folder; avviso receives what went wrong after the
        // restore itself.
        riuscito = RipristinaInNuovoProfilo(FInfoArchivio, FPiano, radice, FInfoArchivio.FCartella, nome, predefinito,
                                            Gestore(), nuova, errore, FOpzioniEstrazione, &avviso);
    }
    if (!riuscito) {
        // Idle again before the box: Close no longer reads "Annulla" behind it.
        ui->lblAvanz->setText(Q(errore));
        if (!FAnnulla) MostraErrore(Traduci("Ripristino non riuscito:") + "\n" + errore);
        // Rebuilds the estimate so Start reflects the plan again for another attempt.
        AggiornaStima();
        return;
    }
    FNuovoProfilo = nuova;
    // Set only on success, so MostraRipristino returns empty values otherwise.
    FRadiceScelta = radice;
    const std::string rapporto =
        Traduci("Profilo ripristinato in:") + "\n" + nuova + "\n\n" +
        (predefinito ? Traduci("Il programma lo aprirà direttamente al prossimo avvio.")
                     : TraduciFormato("Per usarlo avvia il programma con la scelta del profilo (-P) e "
                                      "seleziona \"%s\".",
                                      nome)) +
        "\n\n" +
        Traduci("Ora Corvalent lo controlla: se trova percorsi del vecchio PC, premi Correggi prima di aprire "
                "Thunderbird o Betterbird.");
    // What went wrong after the restore was done is said with the rest.
    if (avviso.empty())
        MostraInfo(rapporto);
    else
        MostraAvviso(rapporto + "\n\n" + avviso);
    // Closes the dialog with its results set.
    accept();
}

void TFormRipristina::AggiungiPosta() {
    const int i = ui->cbProfiloDest->currentIndex();
    // No valid profile selection, no run.
    if (i < 0 || i >= static_cast<int>(FCartelleProfili.size())) return;
    if (FPiano.FModo != mtCompletaPosta || FPiano.FVoci.empty()) return;  // the estimate failed: no plan to run
    // The folder is taken from the list at the same index as the combo item.
    const std::string destinazione = FCartelleProfili[static_cast<std::size_t>(i)];
    const std::string inUso = Traduci("Il profilo è aperto (Thunderbird o Betterbird): chiudilo e riprova.");
    if (ProfiloInUso(destinazione)) {
        MostraAvviso(inUso);
        return;
    }
    // The question repeats the plan's counts: folders to add, IMAP folders to update and local
    // folders copied next to the existing ones.
    std::string domanda =
        TraduciFormato("Estrarre %s di posta in", FormattaDimensione(FPiano.FTotaleByte)) + "\n" + destinazione +
        " ?" + "\n\n" + TraduciFormato("Cartelle da aggiungere: %d", FPiano.FDaAggiungere) + "\n" +
        TraduciFormato("Cartelle IMAP da aggiornare: %d", FPiano.FDaAggiornare) + "\n" +
        TraduciFormato("Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: %d",
                       FPiano.FRinominate.size());
    if (const auto senza = CartelleSenzaAccount(FPiano); !senza.empty())
        domanda += "\n\n" + Traduci("ATTENZIONE: nessun account del profilo usa queste cartelle:") + "\n" +
                   CartelleInElenco(senza) + "\n" +
                   Traduci("Il programma di posta non ne mostrerà i messaggi finché un account non userà la cartella: "
                           "ripristina prima le impostazioni, oppure ripristina l'archivio come nuovo profilo.");
    // States that the settings and the local mail already in the profile stay as they are.
    domanda += "\n\n" + Traduci("Le impostazioni e la posta locale già presenti non vengono toccate.");
    if (!ChiediConferma(domanda, Traduci("Aggiungi posta"))) return;
    // The mail program may have opened the profile while the question was up.
    if (ProfiloInUso(destinazione)) {
        MostraAvviso(inUso);
        return;
    }

    FAnnulla = false;
    std::string errore, avviso;
    bool riuscito;
    {
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        // ProfiloInUso itself is handed to the job along with the plan.
        riuscito = AggiungiPostaDaArchivio(FInfoArchivio, FPiano, Gestore(), errore, ProfiloInUso, &avviso);
    }
    if (riuscito) {
        FNuovoProfilo = destinazione;
        // The root recorded is the one selected now, the one the profile list was built from.
        FRadiceScelta = CartellaDestinazione();
        const std::string rapporto =
            Traduci("Posta aggiunta a:") + "\n" + destinazione + "\n\n" +
            Traduci("L'elenco di cosa è stato fatto è in corvalent-backup dentro il profilo.");
        // Files that the archive itself made impossible are named.
        if (avviso.empty())
            MostraInfo(rapporto);
        else
            MostraAvviso(rapporto + "\n\n" + avviso);
        accept();
        return;
    }
    // On failure the error stays on the progress line, is shown in a warning, and the estimate is
    // rebuilt.
    ui->lblAvanz->setText(Q(errore));
    MostraAvviso(errore);
    AggiornaStima();
}

std::unique_ptr<TFormRipristina> CreaRipristino() {
    auto finestra = std::make_unique<TFormRipristina>();
    // The window is translated before Prepara sets texts that depend on the mode.
    TraduciForm(finestra.get());
    finestra->Prepara();
    return finestra;
}

std::string MostraRipristino(std::string& radice) {
    radice.clear();
    auto finestra = CreaRipristino();
    finestra->EseguiCentrata();
    // Both results are empty unless a run succeeded.
    radice = finestra->FRadiceScelta;
    return finestra->FNuovoProfilo;
}

}  // namespace corvalent
