// The restore window: reads an archive made by the archive export and
// restores it as a new profile (complete or with its settings only) or adds
// its mail to a profile that already exists.
#pragma once

#include "archive/archive_reader.h"
#include "archive/archive_restore.h"
#include "transfer/plan.h"
#include "ui/job_window.h"
#include "ui/profile_roots.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class FormRipristina;
}

namespace corvalent {

class TFormRipristina : public TFinestraLavoro {
    Q_OBJECT
public:
    explicit TFormRipristina(QWidget* genitore = nullptr);
    ~TFormRipristina() override;

    // The state of a window just opened: the first mode, no archive, its estimate.
    void Prepara();

    bool ModoAggiungi() const;
    // The profile root selected in cbDest; empty without a selection.
    std::string CartellaDestinazione() const;
    // Reads the archive and shows what it holds, or why it is refused.
    void CaricaArchivio(const std::string& percorso);
    void AggiornaModo();
    void RiempiProfili();
    void AggiornaStima();
    void RipristinaNuovo();
    void AggiungiPosta();

    void btnSfogliaArchivioClick();
    void rgModoClick();
    void cbDestChange();
    void cbProfiloDestChange();
    void btnSfogliaDestClick();
    void btnAvviaClick();

    // Results: the folder of the restored or completed profile and its root;
    // set only by a successful run.
    std::string FNuovoProfilo;
    std::string FRadiceScelta;

    // How the restore extracts (the tests choose the number of workers).
    TOpzioniEstrazione FOpzioniEstrazione;

    const TPianoTrasferimento& Piano() const { return FPiano; }
    const TInfoArchivio& InfoArchivio() const { return FInfoArchivio; }

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void FormCreate();
    // The labels that size themselves to their text take its width.
    void AdattaEtichette();

    Ui::FormRipristina* ui;
    // The archive last read successfully; empty when none.
    std::string FArchivio;
    TInfoArchivio FInfoArchivio;
    TPianoTrasferimento FPiano;
    TRadiciDestinazione FRadici;
    std::vector<std::string> FCartelleProfili;
};

// The window as MostraRipristino shows it: translated and prepared.
std::unique_ptr<TFormRipristina> CreaRipristino();

// Opens the restore window modally. Returns the folder of the restored or
// completed profile (empty when none) and, through radice, the profile root
// that holds it.
std::string MostraRipristino(std::string& radice);

}  // namespace corvalent
