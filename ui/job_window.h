// What every dialog window that runs a long job shares: the progress handler,
// the busy state (held by TStatoOccupato, ui/busy.h), and the way Cancel and
// a close request reach the job.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace corvalent {

class TRadioGroup;

// While a job runs, the window is shown anew at most once in this many
// milliseconds (by the steady clock, os/clock.h).
inline constexpr std::int64_t IntervalloAvanzamento = 40;

class TFinestraLavoro : public QDialog {
    Q_OBJECT
public:
    // The progress handler handed to a job: sets the bar (0 to 1000) and the
    // progress line, lets pending events run (a click on Cancel, a close
    // request) and answers whether the user asked to cancel.
    //
    // A job calls it after every block and every file, thousands of times a
    // second on small files, and a repaint costs more than copying a small
    // file. So while the window is busy the cancel request is read on every
    // call, but the bar, the line and the pending events only at the first
    // call of the job, at the call that brings AFatti to ATotale, and at any
    // other call that comes IntervalloAvanzamento or more after the last
    // update: Cancel is still answered within a fraction of a second. What a
    // call did not show is shown when the busy state ends (the line only if
    // the window has not written its own text there meanwhile). Outside the
    // busy state every call is shown.
    //
    // Once the user asked to cancel, the line keeps saying so and the bar
    // stays: the calls that come then (a job removing what it wrote calls
    // again after every file, TAvanzamentoRipetibile) only let events run, at
    // the same pace.
    void Avanzamento(const std::string& AFile, std::int64_t AFatti, std::int64_t ATotale, bool& AAnnulla);
    bool Occupato() const { return FOccupato; }

    // Avanzamento as the handler a job takes (the jobs' progress type).
    std::function<void(const std::string&, std::int64_t, std::int64_t, bool&)> Gestore();

    // Shows the window modally (exec), centred on the window it was opened
    // from: a window without an owner is not placed by itself.
    int EseguiCentrata();

protected:
    explicit TFinestraLavoro(QWidget* genitore = nullptr);

    // The bar, the progress line, the close button and the inputs that a
    // running job disables. With soloDimensioni the line shows the two sizes
    // without the file name. A click on the close button runs btnChiudiClick.
    void ImpostaControlliLavoro(QProgressBar* barra, QLabel* riga, QPushButton* chiudi,
                                std::vector<QWidget*> ingressi, bool soloDimensioni = false);

    // Connect a control to a handler that runs inside the error report
    // (ConRapporto): a click on a button; a pick the user makes in a combo
    // box (a selection made from code runs no handler); a click on an item of
    // a radio group.
    void AlClic(QAbstractButton* pulsante, std::function<void()> gestore);
    void AllaScelta(QComboBox* elenco, std::function<void()> gestore);
    void AllaScelta(TRadioGroup* gruppo, std::function<void()> gestore);
    // Enters or leaves the busy state: inputs disabled, Close reads "Annulla".
    // Entering it starts a new job from an empty bar and line. Leaving it
    // also ends a cancel under way: Close is enabled again and the line shows
    // the job's last progress, unless the window wrote its own text there
    // since.
    void ImpostaOccupato(bool occupato);
    // Idle: closes the window (Cancel). Busy: asks the job to stop
    // (ChiediAnnullamento).
    void btnChiudiClick();
    // The bar at 0 and the progress line empty: nothing of an earlier job
    // stays shown for a new one. Entering the busy state does it too.
    void AzzeraAvanzamento();
    // Asks the running job to stop and shows at once that it is stopping:
    // the progress line says "Annullamento in corso..." and Close is
    // disabled until the job ends. Nothing when idle.
    void ChiediAnnullamento();

    // A close request (title bar, Escape) closes only an idle window; while
    // busy it asks the job to stop.
    void closeEvent(QCloseEvent* evento) override;
    void reject() override;

    bool FOccupato = false;
    bool FAnnulla = false;

private:
    // Sets the bar and the line to the state of a call.
    void MostraAvanzamento(const std::string& AFile, std::int64_t AFatti, std::int64_t ATotale);
    // Keeps a call to be shown when the job ends, should no later call be.
    void Rimanda(const std::string& file, std::int64_t fatti, std::int64_t totale);

    QProgressBar* FBarra = nullptr;
    QLabel* FRiga = nullptr;
    QPushButton* FChiudi = nullptr;
    std::vector<QWidget*> FIngressi;
    bool FSoloDimensioni = false;

    // The job's progress as last shown, and a later call not shown yet.
    bool FAnnullando = false;
    bool FMostrato = false;
    std::int64_t FUltimoAggiornamento = 0;  // by LeggiCronometro
    std::int64_t FFattiMostrati = 0;
    QString FRigaMostrata;
    // The line while a cancel is under way, and the line it replaced.
    QString FRigaAnnullamento;
    QString FRigaPrimaDiAnnullare;
    bool FInAttesa = false;
    std::string FFileAtteso;
    std::int64_t FFattiAttesi = 0;
    std::int64_t FTotaleAtteso = 0;
};

// The progress bar's position for a share of the job: 1000 × done ÷ total,
// rounded to the nearest whole number, a half to the even neighbour; nothing
// when the total is not above zero.
std::optional<int> PosizioneBarra(std::int64_t AFatti, std::int64_t ATotale);

}  // namespace corvalent
