#include "ui/job_window.h"

#include "language/translate.h"
#include "language/ui/radio_group.h"
#include "os/clock.h"
#include "os/text.h"
#include "ui/error_report.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace corvalent {

std::optional<int> PosizioneBarra(std::int64_t AFatti, std::int64_t ATotale) {
    if (ATotale <= 0) return std::nullopt;
    const double quota = static_cast<double>(AFatti) / static_cast<double>(ATotale);
    const double posizione = std::nearbyint(1000.0 * quota);
    return static_cast<int>(std::clamp(posizione, 0.0, 1000.0));
}

TFinestraLavoro::TFinestraLavoro(QWidget* genitore) : QDialog(genitore) {}

void TFinestraLavoro::ImpostaControlliLavoro(QProgressBar* barra, QLabel* riga, QPushButton* chiudi,
                                             std::vector<QWidget*> ingressi, bool soloDimensioni) {
    FBarra = barra;
    FRiga = riga;
    FChiudi = chiudi;
    FIngressi = std::move(ingressi);
    FSoloDimensioni = soloDimensioni;
    AlClic(chiudi, [this] { btnChiudiClick(); });
}

void TFinestraLavoro::AlClic(QAbstractButton* pulsante, std::function<void()> gestore) {
    connect(pulsante, &QAbstractButton::clicked, this, [gestore = std::move(gestore)] { ConRapporto(gestore); });
}

void TFinestraLavoro::AllaScelta(QComboBox* elenco, std::function<void()> gestore) {
    connect(elenco, &QComboBox::activated, this, [gestore = std::move(gestore)](int) { ConRapporto(gestore); });
}

void TFinestraLavoro::AllaScelta(TRadioGroup* gruppo, std::function<void()> gestore) {
    connect(gruppo, &TRadioGroup::itemClicked, this, [gestore = std::move(gestore)](int) { ConRapporto(gestore); });
}

std::function<void(const std::string&, std::int64_t, std::int64_t, bool&)> TFinestraLavoro::Gestore() {
    return [this](const std::string& f, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        Avanzamento(f, fatti, totale, annulla);
    };
}

int TFinestraLavoro::EseguiCentrata() {
    if (QWidget* principale = QApplication::activeWindow())
        move(principale->frameGeometry().center() - rect().center());
    return exec();
}

void TFinestraLavoro::MostraAvanzamento(const std::string& AFile, std::int64_t AFatti, std::int64_t ATotale) {
    if (auto posizione = PosizioneBarra(AFatti, ATotale)) FBarra->setValue(*posizione);
    std::string riga;
    if (FSoloDimensioni) {
        riga = TraduciFormato("%s di %s", FormattaDimensione(AFatti), FormattaDimensione(ATotale));
    } else {
        const auto barra = AFile.find_last_of('/');
        const std::string nome = barra == std::string::npos ? AFile : AFile.substr(barra + 1);
        riga = TraduciFormato("%s di %s  —  %s", FormattaDimensione(AFatti), FormattaDimensione(ATotale), nome);
    }
    FRigaMostrata = QString::fromStdString(riga);
    FRiga->setText(FRigaMostrata);
    FFattiMostrati = AFatti;
    FInAttesa = false;
}

void TFinestraLavoro::Rimanda(const std::string& file, std::int64_t fatti, std::int64_t totale) {
    FInAttesa = true;
    FFileAtteso = file;
    FFattiAttesi = fatti;
    FTotaleAtteso = totale;
}

void TFinestraLavoro::Avanzamento(const std::string& AFile, std::int64_t AFatti, std::int64_t ATotale,
                                  bool& AAnnulla) {
    if (FOccupato) {
        const std::int64_t ora = LeggiCronometro();
        // While cancelling nothing new is shown: no call needs showing at once.
        const bool traguardo = !FAnnullando && AFatti >= ATotale && FFattiMostrati < ATotale;
        if (FMostrato && !traguardo && ora - FUltimoAggiornamento < IntervalloAvanzamento) {
            // Kept to be shown when the job ends, should no later call be.
            Rimanda(AFile, AFatti, ATotale);
            AAnnulla = FAnnulla;
            return;
        }
        FMostrato = true;
        FUltimoAggiornamento = ora;
    }
    if (FAnnullando) {
        // The line keeps saying that the job is stopping; the call is shown
        // when the job ends, should it end well after all.
        Rimanda(AFile, AFatti, ATotale);
    } else {
        MostraAvanzamento(AFile, AFatti, ATotale);
    }
    QCoreApplication::processEvents();
    AAnnulla = FAnnulla;
}

void TFinestraLavoro::ImpostaOccupato(bool occupato) {
    if (!occupato && (FInAttesa || FAnnullando)) {
        // The job's last state; a text the window wrote since (an error, say)
        // stays.
        const QString riga = FRiga->text();
        const bool suaRiga = riga != (FAnnullando ? FRigaAnnullamento : FRigaMostrata);
        if (FInAttesa)
            MostraAvanzamento(FFileAtteso, FFattiAttesi, FTotaleAtteso);
        else
            FRiga->setText(FRigaPrimaDiAnnullare);
        if (suaRiga) FRiga->setText(riga);
    }
    // A new job starts from nothing: an earlier job's bar or error line
    // would pass for its own until its first progress call, which one that
    // fails at once never makes.
    if (occupato) AzzeraAvanzamento();
    // A new job starts shown.
    FMostrato = false;
    FInAttesa = false;
    FFattiMostrati = 0;
    FAnnullando = false;
    FOccupato = occupato;
    for (QWidget* w : FIngressi) w->setEnabled(!occupato);
    FChiudi->setEnabled(true);
    FChiudi->setText(QString::fromStdString(Traduci(occupato ? "Annulla" : "Chiudi")));
}

void TFinestraLavoro::AzzeraAvanzamento() {
    FBarra->setValue(0);
    FRiga->clear();
    FRigaMostrata.clear();
}

void TFinestraLavoro::ChiediAnnullamento() {
    if (!FOccupato) return;
    FAnnulla = true;
    if (FAnnullando) return;
    FAnnullando = true;
    FRigaPrimaDiAnnullare = FRiga->text();
    FRigaAnnullamento = QString::fromStdString(Traduci("Annullamento in corso..."));
    FRiga->setText(FRigaAnnullamento);
    FChiudi->setEnabled(false);
    // Painted now: the job may take a while to reach its next call (it
    // finishes the block it is writing, and the window shows a call no more
    // often than once in IntervalloAvanzamento).
    FRiga->repaint();
    FChiudi->repaint();
}

void TFinestraLavoro::btnChiudiClick() {
    if (FOccupato)
        ChiediAnnullamento();
    else
        QDialog::reject();
}

void TFinestraLavoro::closeEvent(QCloseEvent* evento) {
    if (FOccupato) {
        ChiediAnnullamento();
        evento->ignore();
        return;
    }
    QDialog::closeEvent(evento);
}

void TFinestraLavoro::reject() {
    if (FOccupato) {
        ChiediAnnullamento();
        return;
    }
    QDialog::reject();
}

}  // namespace corvalent
