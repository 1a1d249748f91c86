// The archive export window: packs one profile into a ZIP archive for
// another computer, with its settings only or with all its mail.
#pragma once

#include "transfer/plan.h"
#include "ui/job_window.h"

#include <functional>
#include <memory>
#include <string>

namespace Ui {
class FormEsporta;
}

namespace corvalent {

// The archive path that the typed text stands for: blanks and control
// characters (codes up to 32) trimmed at both ends, then ".zip" appended
// unless the file name's extension (from its last ".", after the last "/")
// is ".zip" in any ASCII letter case. Empty when nothing else was typed.
std::string PercorsoArchivio(const std::string& testo);

// Whether the path lies in the folder (ending in "/") or below it: the path,
// made absolute against the current folder with its "." and ".." taken
// away, begins with the folder's text (case-sensitive, so a sibling whose
// name merely begins like the folder's is outside), or, with links resolved
// as far as the path exists, leads there all the same.
bool DentroLaCartella(const std::string& percorso, const std::string& cartella);

class TFormEsporta : public TFinestraLavoro {
    Q_OBJECT
public:
    explicit TFormEsporta(QWidget* genitore = nullptr);
    ~TFormEsporta() override;

    // The profile to export (its folder, its name) and the program's version
    // for the manifest: the estimate of the first mode and the default path.
    void Prepara(const std::string& cartella, const std::string& nome, const std::string& versione);
    // Settings only for the first item, the complete plan for any other.
    TModoTrasferimento ModoScelto() const;
    // Rebuilds the plan of the chosen mode and shows its estimate.
    void AggiornaStima();

    void rgModoClick();
    void btnSfogliaFileClick();
    void btnAvviaClick();

    // Result: the path of the archive written; set only by a successful export.
    std::string FArchivioCreato;

    const TPianoTrasferimento& Piano() const { return FPiano; }

    // How the estimate makes its plan: PreparaPiano unless a test puts
    // another here.
    std::function<void(const std::string& cartella, TModoTrasferimento modo, TPianoTrasferimento& piano)> FPrepara;

protected:
    void showEvent(QShowEvent* evento) override;

private:
    Ui::FormEsporta* ui;
    std::string FCartellaProfilo;
    std::string FNomeProfilo;
    std::string FVersione;
    TPianoTrasferimento FPiano;
};

// The window as MostraEsporta shows it: translated and prepared.
std::unique_ptr<TFormEsporta> CreaEsporta(const std::string& cartella, const std::string& nome,
                                          const std::string& versione);

// Opens the archive export window modally for the profile. Returns the path
// of the archive written, empty when none was.
std::string MostraEsporta(const std::string& cartella, const std::string& nome, const std::string& versione);

}  // namespace corvalent
