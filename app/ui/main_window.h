// The main window: the profile list, the language choice and the commands.
#pragma once

#include "checks/findings.h"
#include "ui/desktop.h"
#include "profiles/discovery.h"

#include <QMainWindow>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QMenu;

namespace Ui {
class FormMain;
}

namespace corvalent {

// The dialog windows the main window opens; tests replace them.
struct TAperturaDialoghi {
    // The transfer window: returns the folder of the new or completed profile
    // (empty when none) and its profile root.
    static std::function<std::string(const TListaProfili& profili, int indice, std::string& radice)> Trasferimento;
    // The archive export window: the profile's folder and name and the
    // program's version; returns the path of the archive written (unused).
    static std::function<std::string(const std::string& cartella, const std::string& nome,
                                     const std::string& versione)>
        Esporta;
    // The export window for other programs: the profile's folder and name.
    static std::function<void(const std::string& cartella, const std::string& nome)> Esterno;
    // The restore window: returns the folder of the restored or completed
    // profile (empty when none) and its profile root.
    static std::function<std::string(std::string& radice)> Ripristino;
    static void Predefiniti();
};

// The check that the main window runs on the selected profile
// (ControllaProfilo); tests replace it.
extern std::function<void(const std::string& cartella, TListaProblemi& lista)> ControlloProfilo;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The profiles offered in cbProfili, one entry per item, same order.
    const TListaProfili& Profili() const { return FProfili; }
    // The text of the status line.
    QString TestoStato() const;

    // Sets the window's texts in the current language.
    void AggiornaTesti();
    // Rescans the standard profile roots and rebuilds the list.
    void CercaProfili();
    // Selects the entry of this folder, adding one when there is none.
    void SelezionaProfilo(const std::string& cartella);
    // Runs after every change of the selected profile: the findings and
    // their counts go, as they belong to the profile chosen before.
    void cbProfiliChange();

    void btnCercaClick();
    void btnSfogliaClick();
    void cbLinguaChange();
    void btnMenuAiutoClick();
    void btnAiutoClick();
    void mnuInfoClick();
    void btnControllaClick();
    void btnCorreggiClick();
    void btnTrasferisciClick();
    // Shows the export menu just below the button.
    void btnEsportaClick();
    // The selected profile, when there is one that the mail program does not
    // hold open; warns about one that it does.
    bool ProfiloPerEsportare(const TProfilo*& profilo);
    void mnuArchivioClick();
    void mnuEsternoClick();
    // Opens the restore window; a restored or completed profile gets the
    // follow-up of a new profile.
    void btnRipristinaClick();
    // After a transfer or restore that made or completed a profile: rescan,
    // select it, check it, and for Betterbird offer to start it.
    void DopoNuovoProfilo(const std::string& cartella, const std::string& radice);
    // Checks the selected profile and lists the findings. A check that
    // raises leaves the rows shown and empties the counts.
    void EseguiControllo();
    // The findings into the list view, their counts into the status line.
    void MostraProblemi(const TListaProblemi& lista);

protected:
    bool eventFilter(QObject* oggetto, QEvent* evento) override;

private:
    void FormCreate();
    void FormDestroy();
    // F1, with any modifier, opens the help page; the key is then eaten.
    void FormKeyDown(int& tasto, Qt::KeyboardModifiers stato);
    // cbProfili from FProfili, the selection, the status line and the commands.
    void RiempiElenco();
    // Appends an entry "Manuale" for the folder (kept as given) and selects it.
    void AggiungiManuale(const std::string& cartella);
    void ImpostaStato(const std::string& testo);
    // Empties the status line when it shows the counts of a check.
    void TogliConteggi();
    // The findings list's columns after a change of its width.
    void AdattaColonne();
    void AbilitaComandiProfilo(bool abilita);
    void cbProfiliActivated(int indice);
    void cbLinguaActivated(int indice);

    Ui::FormMain* ui;
    QLabel* lblStato;
    TListaProfili FProfili;
    QMenu* FMenuEsporta = nullptr;
    QMenu* FMenuAiuto = nullptr;
    int FIndiceMostrato = -1;  // the profile the findings belong to
    bool FConteggi = false;    // the status line shows the counts of a check
};

}  // namespace corvalent
