// The transfer window: copies a profile into a new profile under a profile
// root (settings only, or with all its mail), or adds its mail to a profile
// that already exists.
#pragma once

#include "profiles/discovery.h"
#include "transfer/plan.h"
#include "ui/job_window.h"
#include "ui/profile_roots.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class FormTrasferisci;
}

namespace corvalent {

class TFormTrasferisci : public TFinestraLavoro {
    Q_OBJECT
public:
    explicit TFormTrasferisci(QWidget* genitore = nullptr);
    ~TFormTrasferisci() override;

    // The profiles offered as sources (not owned) and the one to select.
    void ImpostaOrigini(const TListaProfili& lista, int indice);

    bool ModoAggiungi() const;
    // The profile root of the current choice; empty without a selection.
    std::string CartellaDestinazione() const;
    void AggiornaModo();
    void RiempiProfili();
    void AggiornaStima();
    void TrasferisciNuovo();
    void AggiungiPosta();
    void PassaAdAggiungi(const std::string& cartella);

    void cbOrigineChange();
    void rgModoClick();
    void cbDestChange();
    void cbProfiloDestChange();
    void btnSfogliaDestClick();
    void btnAvviaClick();

    // Results: the folder of the new or completed profile and its root;
    // set only by a successful run.
    std::string FNuovoProfilo;
    std::string FRadiceScelta;

    const TPianoTrasferimento& Piano() const { return FPiano; }

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void FormCreate();
    // The labels that size themselves to their text take its width.
    void AdattaEtichette();

    Ui::FormTrasferisci* ui;
    std::string FCartellaOrigine;
    const TListaProfili* FProfili = nullptr;
    TRadiciDestinazione FRadici;
    std::vector<std::string> FRadiciProfili;
    std::vector<std::string> FCartelleProfili;
    TPianoTrasferimento FPiano;
};

// The transfer window as MostraTrasferimento shows it: translated, with its
// sources set and the entry selected.
std::unique_ptr<TFormTrasferisci> CreaTrasferimento(const TListaProfili& profili, int indice);

// Opens the transfer window modally for the profile list and the selected
// entry. Returns the folder of the new or completed profile (empty when none)
// and, through radice, the profile root that holds it.
std::string MostraTrasferimento(const TListaProfili& profili, int indice, std::string& radice);

}  // namespace corvalent
