/*
 * Provides the window that copies a source profile either into a chosen root as a new profile, or
 * adds its mail to a profile already registered in a known root. Choosing a source or a mode leads
 * to AggiornaModo, which in add mode refills the target list through RiempiProfili; AggiornaStima
 * then builds FPiano and shows its estimate. The start button runs that same FPiano through
 * TrasferisciNuovo or AggiungiPosta, so a plan must come from a successful estimate before
 * anything runs. FCartelleProfili and FRadiciProfili stay aligned, index by index, with the items
 * of cbProfiloDest. On success FNuovoProfilo and FRadiceScelta are what MostraTrasferimento
 * returns to its caller.
 */
#include "transfer/ui/transfer_window.h"
#include "language/ui/qt_text.h"

#include "ui/busy.h"
#include "checks/in_use.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/window_translation.h"
#include "os/file_io.h"
#include "os/text.h"
#include "transfer/add_mail.h"
#include "transfer/copy.h"
#include "transfer/registration.h"
#include "ui_transfer_window.h"


#include <memory>

namespace corvalent {

namespace {

// Returns the last path component, ignoring one trailing slash: "/p/abc.default/" gives
// "abc.default", and a string without any slash is returned whole.
std::string UltimoNome(std::string cartella) {
    if (!cartella.empty() && cartella.back() == '/') cartella.pop_back();
    const auto pos = cartella.find_last_of('/');
    return pos == std::string::npos ? cartella : cartella.substr(pos + 1);
}

// Returns true when any entry equals testo under UgualeSenzaMaiuscole; an empty list gives false.
bool ContieneSenzaMaiuscoleAscii(const std::vector<std::string>& elenco, const std::string& testo) {
    for (const auto& e : elenco)
        if (UgualeSenzaMaiuscole(e, testo)) return true;
    return false;
}

}  // namespace

TFormTrasferisci::TFormTrasferisci(QWidget* genitore) : TFinestraLavoro(genitore), ui(new Ui::FormTrasferisci) {
    ui->setupUi(this);
    // The item order matters: index 0 is settings only, 1 is settings with all mail, and 2 is add
    // mail, which is what ModoAggiungi tests and what AggiornaStima maps to a plan mode.
    ui->rgModo->setItems({"Solo impostazioni: account, password, rubriche, filtri, calendari, estensioni (la posta IMAP "
                          "si riscarica)",
                          "Impostazioni e tutta la posta",
                          "Aggiungi la posta a un profilo già trasferito (impostazioni e posta presente non si "
                          "toccano)"});
    ui->rgModo->setItemIndex(0);
    ImpostaControlliLavoro(ui->pbAvanz, ui->lblAvanz, ui->btnChiudi,
                           {ui->btnAvvia, ui->rgModo, ui->cbDest, ui->cbOrigine, ui->btnSfogliaDest, ui->edNome,
                            ui->cbProfiloDest, ui->chkPredefinito});

    AlClic(ui->btnSfogliaDest, [this] { btnSfogliaDestClick(); });
    AlClic(ui->btnAvvia, [this] { btnAvviaClick(); });
    // User picks only: a selection made from code runs the handler itself.
    AllaScelta(ui->cbOrigine, [this] { cbOrigineChange(); });
    AllaScelta(ui->cbDest, [this] { cbDestChange(); });
    AllaScelta(ui->cbProfiloDest, [this] { cbProfiloDestChange(); });
    AllaScelta(ui->rgModo, [this] { rgModoClick(); });

    // Fills the destination roots before any source is set, so RiempiProfili has roots to walk.
    FormCreate();
}

TFormTrasferisci::~TFormTrasferisci() { delete ui; }

void TFormTrasferisci::FormCreate() {
    FRadici.Riempi(ui->cbDest);
}

// Only a pointer to lista is kept, so the list must outlive the window. An out-of-range indice
// falls back to 0; with an empty list, the combo box has no current item and cbOrigineChange
// returns without doing anything.
void TFormTrasferisci::ImpostaOrigini(const TListaProfili& lista, int indice) {
    FProfili = &lista;
    ui->cbOrigine->clear();
    for (const auto& p : lista) ui->cbOrigine->addItem(Q(p.Descrizione()));
    if (indice < 0 || indice >= static_cast<int>(lista.size())) indice = 0;
    ui->cbOrigine->setCurrentIndex(indice);
    cbOrigineChange();
}

// Keeps the source folder with a trailing slash, so later comparisons with target folders and
// UltimoNome see one form. It also proposes the source's name as the new profile name.
void TFormTrasferisci::cbOrigineChange() {
    const int i = ui->cbOrigine->currentIndex();
    if (!FProfili || i < 0 || i >= static_cast<int>(FProfili->size())) return;
    const TProfilo& p = (*FProfili)[static_cast<std::size_t>(i)];
    FCartellaOrigine = ConBarraFinale(p.FPercorso);
    ui->edNome->setText(Q(p.FNome));
    AggiornaModo();
}

bool TFormTrasferisci::ModoAggiungi() const { return ui->rgModo->itemIndex() == 2; }

// In add mode, returns the root that the selected target profile was listed under, taken from
// FRadiciProfili; with no selection it returns an empty string. Otherwise it returns the selected
// destination root.
std::string TFormTrasferisci::CartellaDestinazione() const {
    if (ModoAggiungi()) {
        const int i = ui->cbProfiloDest->currentIndex();
        return i >= 0 && i < static_cast<int>(FRadiciProfili.size()) ? FRadiciProfili[static_cast<std::size_t>(i)]
                                                                     : std::string();
    }
    return FRadici.Selezionata();
}

// Shows either the new-profile controls or the target-profile list, placing the target list and
// its label on the rows of the hidden controls, then rebuilds the estimate for the mode.
void TFormTrasferisci::AggiornaModo() {
    const bool aggiungi = ModoAggiungi();
    ui->lblDest->setVisible(!aggiungi);
    ui->cbDest->setVisible(!aggiungi);
    ui->btnSfogliaDest->setVisible(!aggiungi);
    ui->edNome->setVisible(!aggiungi);
    ui->chkPredefinito->setVisible(!aggiungi);
    ui->cbProfiloDest->setVisible(aggiungi);
    if (aggiungi) {
        ui->cbProfiloDest->move(ui->cbProfiloDest->x(), ui->cbDest->y());
        ui->lblNome->move(ui->lblNome->x(), ui->lblDest->y());
        ui->lblNome->setText(T("Profilo di destinazione a cui aggiungere la posta:"));
        ui->btnAvvia->setText(T("Aggiungi posta"));
        RiempiProfili();
    } else {
        ui->cbProfiloDest->move(ui->cbProfiloDest->x(), 304);
        ui->lblNome->move(ui->lblNome->x(), 284);
        ui->lblNome->setText(T("Nome del profilo nella destinazione:"));
        ui->btnAvvia->setText(T("Trasferisci"));
    }
    // Sizes the labels again because their text has just changed.
    AdattaEtichette();
    AggiornaStima();
}

void TFormTrasferisci::AdattaEtichette() {
    ui->lblDest->adjustSize();
    ui->lblNome->adjustSize();
}

// Sizes the labels again on show, since CreaTrasferimento translates the form after it is
// constructed, which can change label text.
void TFormTrasferisci::showEvent(QShowEvent* evento) {
    AdattaEtichette();
    TFinestraLavoro::showEvent(evento);
}

void TFormTrasferisci::rgModoClick() { AggiornaModo(); }

// Only add mode depends on the roots, because the target list is built from every known root. A
// new-profile estimate depends only on the source.
void TFormTrasferisci::cbDestChange() {
    if (!ModoAggiungi()) return;
    RiempiProfili();
    AggiornaStima();
}

void TFormTrasferisci::cbProfiloDestChange() { AggiornaStima(); }

// Lists every profile registered in every known root, skipping the source itself and any folder
// already listed through another root. The target is preselected by name, or the first item is
// used when no name matches.
void TFormTrasferisci::RiempiProfili() {
    ui->cbProfiloDest->clear();
    FCartelleProfili.clear();
    FRadiciProfili.clear();
    int preselezione = -1;
    const std::string nomeOrigine = UltimoNome(FCartellaOrigine);
    for (const TVoceElenco& radice : FRadici.Voci()) {
        std::vector<TVoceElenco> profili;
        ElencaProfiliIn(radice.FCartella, profili);
        for (const auto& voce : profili) {
            const std::string cartella = ConBarraFinale(voce.FCartella);
            // Both folders end in a slash here, so "/a/x" and "/a/x/" count as the same folder.
            if (UgualeSenzaMaiuscole(cartella, FCartellaOrigine)) continue;
            if (ContieneSenzaMaiuscoleAscii(FCartelleProfili, cartella)) continue;
            FCartelleProfili.push_back(cartella);
            FRadiciProfili.push_back(radice.FCartella);
            ui->cbProfiloDest->addItem(Q(radice.FNome + SeparatoreVoci + voce.FNome + SeparatoreVoci + cartella));
            // Qt selects the first item added to an empty list. The list
            // stays without a selection until it is complete: when a root
            // cannot be read, no target is chosen whose plan was never made.
            if (ui->cbProfiloDest->count() == 1) ui->cbProfiloDest->setCurrentIndex(-1);
            // Takes the first target whose folder contains the source folder's name
            // (case-sensitive). Example: source ".../abc.default/" gives "abc.default", which
            // matches "/r/Profiles/abc.default/".
            if (preselezione < 0 && !nomeOrigine.empty() && cartella.find(nomeOrigine) != std::string::npos)
                preselezione = ui->cbProfiloDest->count() - 1;
        }
    }
    // With no targets at all, the index stays at -1, and AggiornaStima then reports that there is
    // nothing to complete.
    if (preselezione < 0 && ui->cbProfiloDest->count() > 0) preselezione = 0;
    ui->cbProfiloDest->setCurrentIndex(preselezione);
}

// Builds FPiano for the current mode and shows its estimate. Start is enabled only for a plan that
// was prepared in full, and in add mode only for one with items. Nothing happens until a source is
// set.
void TFormTrasferisci::AggiornaStima() {
    if (FCartellaOrigine.empty()) return;
    std::string testo;
    if (ModoAggiungi()) {
        const int i = ui->cbProfiloDest->currentIndex();
        if (i < 0 || i >= static_cast<int>(FCartelleProfili.size())) {
            FPiano.FVoci.clear();
            ui->lblStima->setText(T("Nella destinazione non c'è nessun profilo da completare. Trasferisci prima con "
                                    "\"Solo impostazioni\"."));
            ui->btnAvvia->setEnabled(false);
            return;
        }
        try {
            TCursoreOccupato cursore;
            PreparaCompletamento(FCartellaOrigine, FCartelleProfili[static_cast<std::size_t>(i)], FPiano);
        } catch (const std::exception& e) {
            // A plan that could not be made completely is never run.
            FPiano = TPianoTrasferimento{};
            ui->lblStima->setText(Q(TestoStimaFallita(e)));
            ui->btnAvvia->setEnabled(false);
            return;
        }
        testo = TraduciFormato("Da copiare: %s. Cartelle da aggiungere: %d; da aggiornare: %d; già presenti: %d.",
                               FormattaDimensione(FPiano.FTotaleByte), FPiano.FDaAggiungere, FPiano.FDaAggiornare,
                               FPiano.FGiaPresenti);
        if (!FPiano.FRinominate.empty())
            testo += "\n" + TraduciFormato("%d cartelle locali hanno messaggi in entrambi i profili: non vengono "
                                           "sovrascritte, la copia va accanto con \"(Thunderbird)\" nel nome.",
                                           FPiano.FRinominate.size());
        // A plan without items replaces the counts and the renamed-folders line. The warning about
        // folders without an account and the settings note are still appended.
        if (FPiano.FVoci.empty()) testo = Traduci("Il profilo ha già tutta la posta: non c'è niente da aggiungere.");
        if (const auto senza = CartelleSenzaAccount(FPiano); !senza.empty())
            testo += "\n" + TraduciFormato("ATTENZIONE: nessun account usa %s: la posta aggiunta lì non si vedrà.",
                                           CartelleInRiga(senza));
        testo += "\n" + Traduci("Impostazioni, rubriche, filtri e password del profilo non vengono toccati.");
        ui->lblStima->setText(Q(testo));
        ui->btnAvvia->setEnabled(!FPiano.FVoci.empty());
        return;
    }
    try {
        TCursoreOccupato cursore;
        // Index 0 maps to a settings-only plan and index 1 to a complete one; add mode has already
        // returned above.
        PreparaPiano(FCartellaOrigine, ui->rgModo->itemIndex() == 0 ? mtSoloImpostazioni : mtCompleto, FPiano);
    } catch (const std::exception& e) {
        // A plan that could not be made completely is never run.
        FPiano = TPianoTrasferimento{};
        ui->lblStima->setText(Q(TestoStimaFallita(e)));
        ui->btnAvvia->setEnabled(false);
        return;
    }
    testo = TestoStima(FPiano, Traduci("Da copiare: %s in %d file."),
                       Traduci("Posta IMAP non copiata: %s (verrà riscaricata dal server)."),
                       Traduci("ATTENZIONE: posta di Cartelle locali e POP non copiata: %s. Non è su nessun server: "
                               "resta solo nel profilo di origine."));
    ui->lblStima->setText(Q(testo));
    // In this mode Start is enabled for any plan that was prepared, even one that copies little.
    ui->btnAvvia->setEnabled(true);
}

void TFormTrasferisci::btnSfogliaDestClick() {
    if (FRadici.Sfoglia(this)) cbDestChange();
}

// A new transfer also needs a selected destination root.
void TFormTrasferisci::btnAvviaClick() {
    if (ModoAggiungi())
        AggiungiPosta();
    else if (ui->cbDest->currentIndex() >= 0)
        TrasferisciNuovo();
}

// The checks run in this order: a prepared plan, source not in use, a non-blank trimmed name, then
// the user's confirmation. The transfer runs only after all of them pass.
void TFormTrasferisci::TrasferisciNuovo() {
    if (FPiano.FSorgente.empty()) return;  // the estimate failed: no plan to run
    const std::string radice = CartellaDestinazione();
    if (ProfiloInUso(FCartellaOrigine)) {
        MostraAvviso(Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di trasferirlo, altrimenti la copia "
                             "potrebbe essere incompleta."));
        return;
    }
    const std::string nome(TagliaSpazi(ui->edNome->text().toStdString()));
    if (nome.empty()) {
        MostraAvviso(Traduci("Scrivi un nome per il nuovo profilo."));
        return;
    }
    std::string domanda = TraduciFormato("Copiare %s in", FormattaDimensione(FPiano.FTotaleByte)) + "\n" + radice +
                          " ?" + "\n\n" + Traduci("Il profilo di origine non viene modificato.");
    // Example: root "/r/" and source ".../abc.default/" give "/r/abc.default". If that folder
    // exists, the user is warned that a second, separate profile will be made.
    const std::string esistente = ConBarraFinale(radice) + UltimoNome(FCartellaOrigine);
    if (EsisteCartella(esistente))
        domanda += "\n\n" +
                   TraduciFormato("ATTENZIONE: nella destinazione c'è già %s (forse trasferito prima). Non viene "
                                  "toccato: verrà creato un SECONDO profilo separato. Quello che hai fatto nel primo "
                                  "(posta locale, rubrica, impostazioni cambiate) non passa nel nuovo.",
                                  esistente) +
                   "\n" +
                   Traduci("Se vuoi solo aggiungere la posta a quello esistente, scegli invece \"Aggiungi la posta a "
                           "un profilo già trasferito\".");
    if (!ChiediConferma(domanda, Traduci("Trasferisci"))) return;

    // FAnnulla is cleared before each run; when it is set during the run, no error box follows a
    // failure.
    FAnnulla = false;
    std::string nuova, errore, avviso;
    bool riuscito;
    {
        // The busy state lasts only for this block, so it is over before any message appears.
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        riuscito = TrasferisciProfilo(FPiano, radice, nome, ui->chkPredefinito->isChecked(), Gestore(), nuova, errore,
                                      &avviso);
    }
    if (!riuscito) {
        // Idle again before the box: Close no longer reads "Annulla" behind it.
        ui->lblAvanz->setText(Q(errore));
        if (!FAnnulla) MostraErrore(Traduci("Trasferimento non riuscito:") + "\n" + errore);
        return;
    }

    // These values are read by MostraTrasferimento after the window closes.
    FNuovoProfilo = nuova;
    FRadiceScelta = radice;
    std::string rapporto = Traduci("Profilo copiato in:") + "\n" + nuova + "\n\n" +
                           (ui->chkPredefinito->isChecked()
                                ? Traduci("Il programma lo aprirà direttamente al prossimo avvio.")
                                : TraduciFormato("Per usarlo avvia il programma con la scelta del profilo (-P) e "
                                                 "seleziona \"%s\".",
                                                 nome));
    // What went wrong after the copy was done is said with the rest.
    if (!avviso.empty()) rapporto += "\n\n" + avviso;
    // With all mail already copied, the window closes. After a settings-only copy, the user is
    // offered to add the mail next.
    if (ui->rgModo->itemIndex() == 1) {
        if (avviso.empty())
            MostraInfo(rapporto);
        else
            MostraAvviso(rapporto);
        accept();
        return;
    }
    rapporto += "\n\n" + Traduci("Vuoi aggiungere ora la posta del profilo di origine? Il programma di destinazione "
                                 "deve restare chiuso.");
    if (ChiediConferma(rapporto, Traduci("Trasferisci")))
        PassaAdAggiungi(nuova);
    else
        accept();
}

// Switches to add mode, which refills the target list, then selects the given folder if it is
// listed (letter case ignored), otherwise keeping the preselection. It rebuilds the estimate for
// that target and resets the progress display.
void TFormTrasferisci::PassaAdAggiungi(const std::string& cartella) {
    ui->rgModo->setItemIndex(2);
    AggiornaModo();
    const std::string cercata = ConBarraFinale(cartella);
    for (std::size_t i = 0; i < FCartelleProfili.size(); ++i) {
        if (UgualeSenzaMaiuscole(ConBarraFinale(FCartelleProfili[i]), cercata)) {
            ui->cbProfiloDest->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    // The index set from code does not run the handler, so the estimate is rebuilt here.
    AggiornaStima();
    ui->lblAvanz->clear();
    ui->pbAvanz->setValue(0);
}

// Adds mail to the selected target using the plan from the last estimate. Both profiles must be
// closed, and the target is checked again after the question because time passes while it is
// shown.
void TFormTrasferisci::AggiungiPosta() {
    const int i = ui->cbProfiloDest->currentIndex();
    if (i < 0 || i >= static_cast<int>(FCartelleProfili.size())) return;
    // A failed estimate resets FPiano, and a plan made in another mode carries another FModo, so
    // neither can run here.
    if (FPiano.FModo != mtCompletaPosta) return;  // the estimate failed: no plan to run
    const std::string destinazione = FCartelleProfili[static_cast<std::size_t>(i)];
    if (ProfiloInUso(FCartellaOrigine)) {
        MostraAvviso(Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di trasferirlo, altrimenti la copia "
                             "potrebbe essere incompleta."));
        return;
    }
    if (ProfiloInUso(destinazione)) {
        MostraAvviso(Traduci("Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova."));
        return;
    }
    std::string domanda =
        TraduciFormato("Aggiungere %s di posta a", FormattaDimensione(FPiano.FTotaleByte)) + "\n" + destinazione +
        " ?" + "\n\n" + TraduciFormato("Cartelle da aggiungere: %d", FPiano.FDaAggiungere) + "\n" +
        TraduciFormato("Cartelle IMAP da aggiornare (si sostituisce la copia locale, la posta è sul server): %d",
                       FPiano.FDaAggiornare) +
        "\n" +
        TraduciFormato("Cartelle locali copiate accanto con \"(Thunderbird)\" nel nome: %d", FPiano.FRinominate.size());
    if (const auto senza = CartelleSenzaAccount(FPiano); !senza.empty())
        domanda += "\n\n" + Traduci("ATTENZIONE: nessun account del profilo usa queste cartelle:") + "\n" +
                   CartelleInElenco(senza) + "\n" +
                   Traduci("Il programma di posta non ne mostrerà i messaggi finché un account non userà la cartella: "
                           "trasferisci prima le impostazioni, oppure copia il profilo con tutta la posta.");
    domanda += "\n\n" + Traduci("Le impostazioni e la posta locale già presenti non vengono toccate.");
    if (!ChiediConferma(domanda, Traduci("Aggiungi posta"))) return;
    // The mail program may have opened the target while the question was up.
    if (ProfiloInUso(destinazione)) {
        MostraAvviso(Traduci("Il profilo da completare è aperto (Betterbird o Thunderbird): chiudilo e riprova."));
        return;
    }

    FAnnulla = false;
    std::string errore;
    bool riuscito;
    {
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        // ProfiloInUso is handed to the run itself, beyond the checks made above.
        riuscito = EseguiCompletamento(FPiano, Gestore(), errore, ProfiloInUso);
    }
    if (riuscito) {
        FNuovoProfilo = destinazione;
        // The root is the one the selected target was listed under.
        FRadiceScelta = CartellaDestinazione();
        MostraInfo(Traduci("Posta aggiunta a:") + "\n" + destinazione + "\n\n" +
                   Traduci("L'elenco di cosa è stato fatto è in corvalent-backup dentro il profilo."));
        accept();
        return;
    }
    ui->lblAvanz->setText(Q(errore));
    MostraAvviso(errore);
    // After a failed run, the plan is rebuilt against the target as it now stands.
    AggiornaStima();
}

// The form is translated before the sources are set; ImpostaOrigini then runs the first estimate
// for the chosen source.
std::unique_ptr<TFormTrasferisci> CreaTrasferimento(const TListaProfili& profili, int indice) {
    auto finestra = std::make_unique<TFormTrasferisci>();
    TraduciForm(finestra.get());
    finestra->ImpostaOrigini(profili, indice);
    return finestra;
}

// Shows the window modally and centred. Returns the new or completed profile folder and sets
// radice to its root; radice is cleared first, and both values are set only when a run succeeds.
std::string MostraTrasferimento(const TListaProfili& profili, int indice, std::string& radice) {
    radice.clear();
    auto finestra = CreaTrasferimento(profili, indice);
    finestra->EseguiCentrata();
    radice = finestra->FRadiceScelta;
    return finestra->FNuovoProfilo;
}

}  // namespace corvalent
