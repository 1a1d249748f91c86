/*
 * Drives the export window from preparation to result. Prepara names the profile, proposes the
 * home folder and measures the mail once; chkPostaChange keeps the format choice and the estimate
 * text in step with the mail checkbox. Esporta takes a snapshot of the choices through
 * OpzioniScelte, checks them and the destination, and runs FEsegui under a busy state with the
 * window's progress handler. A success ends in the Riepilogo question and closes the window; a
 * failure keeps it open. CreaEsterno translates the window before Prepara writes its own texts,
 * and MostraEsterno shows the result.
 */
#include "export/ui/export_window.h"
#include "language/ui/qt_text.h"

#include "export/export_run.h"
#include "export/mail_store.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/window_translation.h"
#include "os/file_io.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "ui/busy.h"
#include "ui/desktop.h"
#include "ui/error_report.h"
#include "ui_export_window.h"

#include <QByteArray>

namespace corvalent {

// FEsegui starts as EseguiEsportazione, so a window built here runs the real export until
// something assigns another function of the same form.
TFormEsterno::TFormEsterno(QWidget* genitore)
    : TFinestraLavoro(genitore), FEsegui(EseguiEsportazione), ui(new Ui::FormEsterno) {
    ui->setupUi(this);
    // In the order of TFormatoPosta.
    ui->rgFormato->setItems({"mbox, un file per cartella (Apple Mail, Evolution, KMail, Claws Mail)",
                             "eml, un file per messaggio (Outlook trascinando, quasi tutti i programmi)", "Entrambi"});
    // Index 0 is mbox, the same choice OpzioniScelte falls back to for an unknown index.
    ui->rgFormato->setItemIndex(0);
    // A running export disables Esporta alone: it reads its choices once, at
    // the start, so the others may change meanwhile.
    ImpostaControlliLavoro(ui->pbAvanz, ui->lblAvanz, ui->btnChiudi, {ui->btnAvvia});

    AlClic(ui->btnSfogliaDest, [this] { btnSfogliaDestClick(); });
    AlClic(ui->btnAvvia, [this] { btnAvviaClick(); });
    connect(ui->chkPosta, &QCheckBox::toggled, this, [this](bool) { ConRapporto([this] { chkPostaChange(); }); });
}

// The window owns ui as a raw pointer and frees it here.
TFormEsterno::~TFormEsterno() { delete ui; }

void TFormEsterno::showEvent(QShowEvent* evento) {
    // The one label that sizes itself to its text, in the language shown.
    ui->lblDest->adjustSize();
    TFinestraLavoro::showEvent(evento);
}

void TFormEsterno::Prepara(const std::string& cartella, const std::string& nome) {
    // Kept with its final slash, the form in which messages name folders.
    FCartellaProfilo = ConBarraFinale(cartella);
    FNomeProfilo = nome;
    ui->lblOrigine->setText(Q(TraduciFormato("Profilo da esportare: %s", FCartellaProfilo)));
    ui->edDest->setText(Q(CartellaHome()));
    {
        // The mail is measured here only: every later estimate reuses it.
        TCursoreOccupato cursore;
        // DimensioneStimata returns this value and chkPostaChange shows it, so neither measures
        // again.
        FDimensioneStimata = DimensioneProfilo(FCartellaProfilo);
    }
    // Called once by hand so that the format choice and the estimate text match the checkbox's
    // starting state before any toggle.
    chkPostaChange();
}

TOpzioniEsterno TFormEsterno::OpzioniScelte() const {
    TOpzioniEsterno o;
    o.IncludiPosta = ui->chkPosta->isChecked();
    // Index 1 gives eml and 2 gives both. Any other index, 0 included, gives mbox.
    switch (ui->rgFormato->itemIndex()) {
        case 1: o.FormatoPosta = fpEml; break;
        case 2: o.FormatoPosta = fpEntrambi; break;
        default: o.FormatoPosta = fpMbox; break;
    }
    o.IncludiRubriche = ui->chkRubriche->isChecked();
    o.IncludiAccount = ui->chkAccount->isChecked();
    return o;
}

void TFormEsterno::chkPostaChange() {
    const bool posta = ui->chkPosta->isChecked();
    ui->rgFormato->setEnabled(posta);
    ui->lblStima->setText(
        Q(posta ? TraduciFormato("Posta da leggere: %s. Con il formato \"entrambi\" serve circa il doppio di spazio "
                                 "libero. I messaggi cancellati ma non compattati vengono scartati.",
                                 FormattaDimensione(FDimensioneStimata))
                : Traduci("Rubriche e impostazioni degli account occupano pochissimo spazio.")));
}

void TFormEsterno::btnSfogliaDestClick() {
    // Opens where the typed folder is, or as near as exists of it.
    const std::string iniziale = CartellaEsistentePiuVicina(ui->edDest->text().toStdString());
    auto scelta = TServiziDesktop::SceltaCartella(this, Traduci("Scegli dove creare l'esportazione"), iniziale);
    // A cancelled dialog (no value) or an empty choice leaves the typed destination as it was.
    if (!scelta || scelta->empty()) return;
    ui->edDest->setText(Q(*scelta));
}

void TFormEsterno::btnAvviaClick() {
    // A click that arrives while a run is still busy is ignored.
    if (FOccupato) return;
    // Read once: what changes in the window while the export runs does not
    // reach it or its summary.
    const TOpzioniEsterno opzioni = OpzioniScelte();
    if (!opzioni.IncludiPosta && !opzioni.IncludiRubriche && !opzioni.IncludiAccount) {
        MostraAvviso(Traduci("Scegli almeno una cosa da esportare."));
        return;
    }
    const std::string destinazione = ui->edDest->text().toStdString();
    if (!EsisteCartella(destinazione)) {
        MostraAvviso(Traduci("La cartella di destinazione non esiste."));
        return;
    }

    // Cleared before each run so that a cancellation in an earlier run cannot hide this run's
    // error box.
    FAnnulla = false;
    std::string cartella, errore;
    TRisultatoEsterno risultato;
    bool riuscito;
    {
        // The scope ends the busy state when FEsegui returns, before any message box appears.
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        riuscito = FEsegui(FCartellaProfilo, FNomeProfilo, destinazione, opzioni, cartella, Gestore(), risultato,
                           errore);
    }
    if (!riuscito) {
        // The reason stays in the progress line even when the user cancelled and no box is shown.
        ui->lblAvanz->setText(Q(errore));
        if (!FAnnulla) MostraErrore(Traduci("Esportazione non riuscita:") + "\n" + errore);
        return;
    }

    if (ChiediConferma(Riepilogo(opzioni, cartella, risultato), "Corvalent")) {
        // The path's bytes as they are, percent-encoded: a file URL.
        const QByteArray url = "file://" + QByteArray::fromStdString(cartella).toPercentEncoding("/");
        if (!TServiziDesktop::ApriUrl(url.toStdString()))
            MostraErrore(Traduci("Impossibile aprire la cartella:") + "\n" + cartella);
    }
    // A successful export closes the window whether or not the folder was opened.
    accept();
}

std::string TFormEsterno::Riepilogo(const TOpzioniEsterno& opzioni, const std::string& cartella,
                                    const TRisultatoEsterno& r) const {
    // Only the parts that were chosen get a line, warnings follow after a blank line, and the
    // question comes last.
    std::string testo = Traduci("Esportazione creata in:") + "\n" + cartella + "\n";
    if (opzioni.IncludiPosta)
        testo += "\n" + TraduciFormato("Posta: %d cartelle, %d messaggi (%d cancellati scartati)", r.NumCartelle,
                                       r.NumMessaggi, r.NumCancellati);
    if (opzioni.IncludiRubriche)
        testo += "\n" + TraduciFormato("Rubriche: %d, con %d contatti", r.NumRubriche, r.NumContatti);
    if (opzioni.IncludiAccount) testo += "\n" + TraduciFormato("Account: %d", r.NumAccount);
    if (!r.TestoAvvisi.empty()) testo += "\n\n" + r.TestoAvvisi;
    testo += "\n\n" + TraduciFormato("Nella cartella c'è %s con le istruzioni per importare in Outlook, Apple Mail, "
                                     "Gmail e altri. Aprire la cartella?",
                                     Traduci("LEGGIMI.txt"));
    return testo;
}

std::unique_ptr<TFormEsterno> CreaEsterno(const std::string& cartella, const std::string& nome) {
    // The caller owns the window through the unique_ptr.
    auto finestra = std::make_unique<TFormEsterno>();
    TraduciForm(finestra.get());
    finestra->Prepara(cartella, nome);
    return finestra;
}

void MostraEsterno(const std::string& cartella, const std::string& nome) {
    auto finestra = CreaEsterno(cartella, nome);
    // Runs modally; the window is destroyed when this function returns.
    finestra->EseguiCentrata();
}

}  // namespace corvalent
