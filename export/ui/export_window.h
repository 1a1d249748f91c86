// The export window: exports one profile's mail, address books and account
// settings into a new folder, in forms that other mail programs import.
//
// Opening it measures the profile's mail once (busy cursor) for the
// estimate. Esporta reads the choices, runs the export with progress and
// Cancel, and on success shows a summary with the counts and warnings of the
// run and offers to open the new folder in the file manager; a failure
// shows its reason in the progress line (and in an error box unless the
// user cancelled) and leaves the window ready for another attempt. While the
// export runs only Esporta is disabled: the choices stay usable, but the
// running export keeps those it started with.
#pragma once

#include "export/export_state.h"
#include "transfer/plan.h"
#include "ui/job_window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class FormEsterno;
}

namespace corvalent {

// The export run as the window calls it (EseguiEsportazione's form).
using TEsecuzioneEsterno = std::function<bool(
    const std::string& cartellaProfilo, const std::string& nomeProfilo, const std::string& destinazione,
    TOpzioniEsterno opzioni, std::string& cartellaEsportazione, const TAvanzamento& avanzamento,
    TRisultatoEsterno& risultato, std::string& errore)>;

class TFormEsterno : public TFinestraLavoro {
    Q_OBJECT
public:
    explicit TFormEsterno(QWidget* genitore = nullptr);
    ~TFormEsterno() override;

    // The profile to export (its folder, its name): the home folder as the
    // destination, the mail measured once, the estimate shown.
    void Prepara(const std::string& cartella, const std::string& nome);
    // The choices as the window shows them now.
    TOpzioniEsterno OpzioniScelte() const;

    void chkPostaChange();
    void btnSfogliaDestClick();
    void btnAvviaClick();

    std::int64_t DimensioneStimata() const { return FDimensioneStimata; }

    // The export run; EseguiEsportazione unless a test puts another here.
    TEsecuzioneEsterno FEsegui;

protected:
    void showEvent(QShowEvent* evento) override;

private:
    // The summary of a successful run, ending with the question.
    std::string Riepilogo(const TOpzioniEsterno& opzioni, const std::string& cartella,
                          const TRisultatoEsterno& risultato) const;

    Ui::FormEsterno* ui;
    std::string FCartellaProfilo;
    std::string FNomeProfilo;
    std::int64_t FDimensioneStimata = 0;
};

// The window as MostraEsterno shows it: translated and prepared.
std::unique_ptr<TFormEsterno> CreaEsterno(const std::string& cartella, const std::string& nome);

// Opens the export window modally for the profile (its folder and name).
void MostraEsterno(const std::string& cartella, const std::string& nome);

}  // namespace corvalent
