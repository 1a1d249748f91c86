/*
 * Main window that lists the profiles found by TrovaProfili in a drop-down, keeps a status line
 * and clears the findings list whenever the shown profile changes. The constructor sets up the
 * widgets, connects the search button and the profile drop-down through ConRapporto, installs an
 * application-wide event filter and then calls FormCreate. FormCreate builds the export and help
 * menus, gives them their texts and searches for profiles. RiempiElenco and SelezionaProfilo both
 * end in cbProfiliChange, which records the shown index so that picking it again is ignored.
 */
#include "app/main_window.h"

#include "app/error_report.h"
#include "language/translate.h"
#include "language/ui/window_translation.h"
#include "ui_main_window.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>

namespace corvalent {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
// Translates an Italian source text with Traduci and converts the result for Qt.
QString T(const char* s) { return Q(Traduci(s)); }

constexpr const char* Versione = "0.4";

// Menus and their items get their texts from AggiornaTesti, never from the
// window translation.
QMenu* NuovoMenu(QWidget* finestra, const char* nome) {
    // The menu is parented to the window, so Qt deletes it with the window. The window keeps only
    // the pointer.
    auto* menu = new QMenu(finestra);
    menu->setObjectName(nome);
    menu->setProperty("nonTradurre", true);
    return menu;
}

QAction* NuovaVoce(QMenu* menu, const char* nome) {
    auto* voce = menu->addAction(QString());
    voce->setObjectName(nome);
    voce->setProperty("nonTradurre", true);
    return voce;
}

}  // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent), ui(new Ui::FormMain) {
    ui->setupUi(this);
    // The label is parented to the status bar and added with stretch 1, so it takes the bar's free
    // width. Plain text shows a name containing "<" as it is.
    lblStato = new QLabel(ui->stbStato);
    lblStato->setObjectName("lblStato");
    lblStato->setProperty("nonTradurre", true);
    lblStato->setTextFormat(Qt::PlainText);
    ui->stbStato->addWidget(lblStato, 1);
    ui->stbStato->setFixedHeight(21);

    // Pixel widths of the findings list's four columns, in column order.
    const int larghezze[] = {80, 260, 520, 107};
    for (int j = 0; j < 4; ++j) ui->lvProblemi->setColumnWidth(j, larghezze[j]);
    ui->lblProfilo->setTextFormat(Qt::PlainText);

    // Each handler runs inside ConRapporto, which reports what the handler throws; FormCreate's
    // comment relies on this.
    connect(ui->btnCerca, &QPushButton::clicked, this, [this] { ConRapporto([this] { btnCercaClick(); }); });
    // activated: only the user's picks; a selection made from code runs the
    // handler explicitly, once.
    connect(ui->cbProfili, &QComboBox::activated, this,
            [this](int i) { ConRapporto([this, i] { cbProfiliActivated(i); }); });

    // A filter on qApp sees the key events of every child before they are delivered. FormDestroy
    // removes it, because qApp outlives the window.
    qApp->installEventFilter(this);
    // Centres the window on the free area of its screen. This is skipped when the window has no
    // screen yet.
    if (QScreen* schermo = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), schermo->availableGeometry()));

    // Runs last, once ui exists, because FormCreate fills ui->cbProfili and looks up the menu
    // actions by name.
    FormCreate();
}

TFormMain::~TFormMain() {
    FormDestroy();
    delete ui;
}

void TFormMain::FormCreate() {
    FProfili.clear();

    // The menus are built before AggiornaTesti, which finds their actions with findChild and calls
    // setText on them. An action not yet created would be a null pointer there.
    FMenuEsporta = NuovoMenu(this, "FMenuEsporta");
    NuovaVoce(FMenuEsporta, "mnuArchivio");
    NuovaVoce(FMenuEsporta, "mnuEsterno");

    FMenuAiuto = NuovoMenu(this, "FMenuAiuto");
    NuovaVoce(FMenuAiuto, "mnuAiuto");
    NuovaVoce(FMenuAiuto, "mnuInfo");

    AggiornaTesti();
    // A profiles.ini that cannot be read is reported; the window still opens.
    ConRapporto([this] { CercaProfili(); });
}

void TFormMain::FormDestroy() {
    qApp->removeEventFilter(this);
    FProfili.clear();
}

void TFormMain::AggiornaTesti() {
    // The designer widgets are translated first. The title and the menu texts are kept out of that
    // translation and are set here afterwards.
    TraduciForm(this);
    setWindowTitle(Q(std::string("Corvalent ") + Versione));
    findChild<QAction*>("mnuArchivio")->setText(T("Archivio per un altro PC (Corvalent)..."));
    findChild<QAction*>("mnuEsterno")->setText(T("Per altri programmi (mbox, eml, vCard, CSV)..."));
    findChild<QAction*>("mnuAiuto")->setText(T("Aiuto"));
    findChild<QAction*>("mnuInfo")->setText(T("Informazioni su Corvalent"));
}

QString TFormMain::TestoStato() const { return lblStato->text(); }

void TFormMain::ImpostaStato(const std::string& testo) { lblStato->setText(Q(testo)); }

void TFormMain::AbilitaComandiProfilo(bool abilita) {
    ui->btnControlla->setEnabled(abilita);
    ui->btnTrasferisci->setEnabled(abilita);
    ui->btnEsporta->setEnabled(abilita);
}

void TFormMain::CercaProfili() {
    FProfili.clear();
    try {
        TrovaProfili(FProfili);
    } catch (...) {
        // Keep the list and the drop-down in step with what was found.
        RiempiElenco();
        // The error is rethrown after the drop-down is refilled, so ConRapporto still reports it.
        throw;
    }
    RiempiElenco();
}

void TFormMain::RiempiElenco() {
    ui->cbProfili->clear();
    // The last profile marked FPredefinito wins, and with none marked the first is chosen.
    // Example: three profiles with only the second marked give index 1.
    int scelto = 0;
    for (std::size_t i = 0; i < FProfili.size(); ++i) {
        ui->cbProfili->addItem(Q(FProfili[i].Descrizione()));
        if (FProfili[i].FPredefinito) scelto = static_cast<int>(i);
    }
    if (!FProfili.empty()) {
        ui->cbProfili->setCurrentIndex(scelto);
        ImpostaStato(TraduciFormato("%d profili trovati", FProfili.size()));
    } else {
        // With no profiles the drop-down shows no selection, and cbProfiliChange stores -1 in
        // FIndiceMostrato.
        ui->cbProfili->setCurrentIndex(-1);
        ImpostaStato(Traduci("Nessun profilo trovato: usa \"Sfoglia\" per scegliere la cartella."));
    }
    AbilitaComandiProfilo(!FProfili.empty());
    // Called explicitly because setCurrentIndex from code does not emit activated.
    cbProfiliChange();
}

void TFormMain::SelezionaProfilo(const std::string& cartella) {
    for (std::size_t i = 0; i < FProfili.size(); ++i) {
        // Paths are compared as strings, so "/p/x" and "/p/x/" count as different profiles.
        if (FProfili[i].FPercorso == cartella) {
            ui->cbProfili->setCurrentIndex(static_cast<int>(i));
            cbProfiliChange();
            return;
        }
    }
    TProfilo p;
    std::string senzaBarra = cartella;
    // The trailing slash is removed so the name is the last folder. Example: "/home/u/prof/" gives
    // "prof".
    if (!senzaBarra.empty() && senzaBarra.back() == '/') senzaBarra.pop_back();
    auto pos = senzaBarra.find_last_of('/');
    p.FNome = pos == std::string::npos ? senzaBarra : senzaBarra.substr(pos + 1);
    p.FPercorso = cartella;
    p.FOrigine = Traduci("Manuale");
    p.FPredefinito = false;
    FProfili.push_back(p);
    ui->cbProfili->addItem(Q(p.Descrizione()));
    ui->cbProfili->setCurrentIndex(static_cast<int>(FProfili.size()) - 1);
    // The list now holds at least this profile, so the profile commands are enabled.
    AbilitaComandiProfilo(true);
    cbProfiliChange();
}

void TFormMain::cbProfiliChange() {
    // The findings and the repair button belong to the profile shown before, so both are reset.
    ui->lvProblemi->clear();
    ui->btnCorreggi->setEnabled(false);
    FIndiceMostrato = ui->cbProfili->currentIndex();
}

void TFormMain::cbProfiliActivated(int indice) {
    // Picking the profile that is already selected changes nothing.
    if (indice == FIndiceMostrato) return;
    cbProfiliChange();
}

void TFormMain::btnCercaClick() { CercaProfili(); }

void TFormMain::btnAiutoClick() {}

// Setting tasto to zero tells eventFilter that the key was handled.
void TFormMain::FormKeyDown(int& tasto, Qt::KeyboardModifiers) {
    if (tasto == Qt::Key_F1) {
        tasto = 0;
        btnAiutoClick();
    }
}

bool TFormMain::eventFilter(QObject* oggetto, QEvent* evento) {
    // Key preview: F1 reaches the window before the focused control, whatever
    // the modifiers; windows opened on top of this one are left alone.
    if (evento->type() == QEvent::KeyPress || evento->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(oggetto);
        // Both event types tested above carry a QKeyEvent, so the cast holds.
        auto* tasto = static_cast<QKeyEvent*>(evento);
        if (widget && widget->window() == this && tasto->key() == Qt::Key_F1) {
            if (evento->type() == QEvent::ShortcutOverride) {
                // Accepting ShortcutOverride makes Qt deliver F1 as a KeyPress instead of matching
                // it against shortcuts. That KeyPress then comes back through this filter.
                evento->accept();
                return true;
            }
            int codice = tasto->key();
            // FormKeyDown may set codice to 0. Returning true in that case stops the key from
            // reaching the focused widget; otherwise the event goes on.
            ConRapporto([&] { FormKeyDown(codice, tasto->modifiers()); });
            return codice == 0;
        }
    }
    return QMainWindow::eventFilter(oggetto, evento);
}

}  // namespace corvalent
