// The profile roots that a window offers as destinations in a combo box,
// each shown as "name  —  folder": the known ones (ElencaDestinazioni) first,
// then every folder the user picks with the folder chooser, named "Scelta".
#pragma once

#include "profiles/discovery.h"

#include <QComboBox>

#include <string>
#include <vector>

class QPaintEvent;
class QWidget;

namespace corvalent {

// A drop-down list of profiles or roots shown with their folders, whose
// entries are often longer than the list is wide. Closed, it shows its entry
// elided in the middle, so that both the start of a path and its last folder
// stay in sight, with the whole entry as tool tip; open, it is as wide as
// its longest entry (never narrower than the list itself, never wider than
// the screen).
class TElencoPercorsi : public QComboBox {
    Q_OBJECT
public:
    explicit TElencoPercorsi(QWidget* genitore = nullptr);
    // What the closed list shows of its entry at its present width.
    QString TestoMostrato() const;
    // The width the open list takes.
    int LarghezzaAperta() const;
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* evento) override;
};

// What stands between the parts of an entry of a window's lists.
inline constexpr const char* SeparatoreVoci = "  —  ";

class TRadiciDestinazione {
public:
    // Fills the (empty) combo box with the known roots and selects the first.
    void Riempi(QComboBox* elenco);

    // The roots in the order of the list; FNome is the name shown before
    // the folder.
    const std::vector<TVoceElenco>& Voci() const { return FVoci; }
    // The root selected in the list; empty without a selection.
    std::string Selezionata() const;

    // The folder chooser, opened in the selected root (or what exists of it)
    // or, without a selection, in CartellaInizialeProfili. The folder chosen
    // (ending with "/") is added at the end of the list and selected.
    // Returns false when the chooser was cancelled.
    bool Sfoglia(QWidget* finestra);

private:
    QComboBox* FElenco = nullptr;
    std::vector<TVoceElenco> FVoci;
};

}  // namespace corvalent
