#include "ui/profile_roots.h"

#include "language/translate.h"
#include "transfer/plan.h"
#include "profiles/discovery.h"
#include "ui/desktop.h"

#include <QComboBox>
#include <QString>

namespace corvalent {

namespace {

void Aggiungi(QComboBox* elenco, std::vector<TVoceElenco>& voci, TVoceElenco voce) {
    elenco->addItem(QString::fromStdString(voce.FNome + SeparatoreVoci + voce.FCartella));
    voci.push_back(std::move(voce));
}

}  // namespace

void TRadiciDestinazione::Riempi(QComboBox* elenco) {
    FElenco = elenco;
    std::vector<TVoceElenco> destinazioni;
    ElencaDestinazioni(destinazioni);
    for (auto& d : destinazioni) Aggiungi(FElenco, FVoci, std::move(d));
    if (FElenco->count() > 0) FElenco->setCurrentIndex(0);
}

std::string TRadiciDestinazione::Selezionata() const {
    const int i = FElenco ? FElenco->currentIndex() : -1;
    return i >= 0 && i < static_cast<int>(FVoci.size()) ? FVoci[static_cast<std::size_t>(i)].FCartella
                                                        : std::string();
}

bool TRadiciDestinazione::Sfoglia(QWidget* finestra) {
    const std::string attuale = Selezionata();
    const std::string iniziale = attuale.empty() ? CartellaInizialeProfili() : CartellaEsistentePiuVicina(attuale);
    auto scelta =
        TServiziDesktop::SceltaCartella(finestra, Traduci("Scegli la cartella dei profili di destinazione"), iniziale);
    if (!scelta || scelta->empty()) return false;
    Aggiungi(FElenco, FVoci, {Traduci("Scelta"), ConBarraFinale(*scelta)});
    FElenco->setCurrentIndex(FElenco->count() - 1);
    return true;
}

}  // namespace corvalent
