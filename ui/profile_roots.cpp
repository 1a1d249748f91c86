#include "ui/profile_roots.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/discovery.h"
#include "ui/desktop.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QString>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace corvalent {

TElencoPercorsi::TElencoPercorsi(QWidget* genitore) : QComboBox(genitore) {
    // Its tool tip is the entry, no design text that a translation of the
    // window would look up or remember.
    setProperty("nonTradurre", true);
    // The whole entry, however it is elided.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { setToolTip(currentText()); });
}

QString TElencoPercorsi::TestoMostrato() const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    QRect campo = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // The style draws the label a pixel in from each side, after the icon.
    int larghezza = campo.width() - 2;
    if (!opt.currentIcon.isNull()) larghezza -= opt.iconSize.width() + 4;
    return fontMetrics().elidedText(opt.currentText, Qt::ElideMiddle, std::max(larghezza, 0));
}

int TElencoPercorsi::LarghezzaAperta() const {
    int voci = 0;
    for (int i = 0; i < count(); ++i) voci = std::max(voci, view()->fontMetrics().horizontalAdvance(itemText(i)));
    // The item's own margins as the view measures them, its frame, and the
    // scroll bar of a list longer than it shows.
    voci = std::max(voci + 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view()) + 8,
                    view()->sizeHintForColumn(0));
    voci += 2 * view()->frameWidth();
    if (count() > maxVisibleItems()) voci += view()->verticalScrollBar()->sizeHint().width();
    // The frame around the open list takes its share of the screen.
    int bordi = 0;
    if (const QWidget* contenitore = view()->parentWidget()) {
        const QMargins m = contenitore->contentsMargins();
        bordi = m.left() + m.right();
        if (const QLayout* l = contenitore->layout())
            bordi += l->contentsMargins().left() + l->contentsMargins().right();
    }
    const int schermo = screen() ? screen()->availableGeometry().width() - bordi : voci;
    return std::min(std::max(voci, width() - bordi), schermo);
}

void TElencoPercorsi::showPopup() {
    view()->setMinimumWidth(LarghezzaAperta());
    QComboBox::showPopup();
}

void TElencoPercorsi::paintEvent(QPaintEvent*) {
    // As the list paints itself, with the entry elided in the middle where
    // the style would cut it at the right.
    QStylePainter pittore(this);
    pittore.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    pittore.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = TestoMostrato();
    pittore.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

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
