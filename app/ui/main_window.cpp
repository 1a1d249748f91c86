/*
 * Main window that lists the mail profiles, checks the selected one and shows its findings,
 * applies repairs after confirmation, and opens the transfer, export, restore and help pages. The
 * constructor connects every button and drop-down through ConRapporto, installs an
 * application-wide event filter and ends in FormCreate, which builds the menus, sets the language
 * and searches for profiles. Dialogs open through the TAperturaDialoghi slots and the check runs
 * through ControlloProfilo, all of them reassignable variables. The status label holds either a
 * message or the last check's counts, told apart by FConteggi. Any change of profile clears the
 * findings and the counts.
 */
#include "app/ui/main_window.h"
#include "language/ui/qt_text.h"

#include "ui/busy.h"
#include "app/help_pages.h"
#include "app/repair_text.h"
#include "app/settings.h"
#include "ui/error_report.h"
#include "checks/check_driver.h"
#include "checks/in_use.h"
#include "checks/repair_apply.h"
#include "checks/repair_plan.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/qt_translation.h"
#include "language/ui/window_translation.h"
#include "os/file_io.h"
#include "archive/ui/archive_export_window.h"
#include "export/ui/export_window.h"
#include "archive/ui/restore_window.h"
#include "transfer/ui/transfer_window.h"
#include "ui_main_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace corvalent {

namespace {

// Shown in the title and the information box, and passed to the archive export dialog.
constexpr const char* Versione = "0.4";
// The design width of the findings list's "Descrizione" column.
constexpr int LarghezzaDescrizione = 520;

// Menus and their items get their texts from AggiornaTesti, never from the
// window translation.
QMenu* NuovoMenu(QWidget* finestra, const char* nome) {
    // The menu is parented to the window, so Qt deletes it with the window.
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

// Static slots that stay empty until Predefiniti fills them with the real dialogs.
std::function<std::string(const TListaProfili&, int, std::string&)> TAperturaDialoghi::Trasferimento;
std::function<std::string(const std::string&, const std::string&, const std::string&)> TAperturaDialoghi::Esporta;
std::function<void(const std::string&, const std::string&)> TAperturaDialoghi::Esterno;
std::function<std::string(std::string&)> TAperturaDialoghi::Ripristino;

// Kept as a variable rather than a direct call, so another function can be assigned before
// EseguiControllo runs.
std::function<void(const std::string&, TListaProblemi&)> ControlloProfilo = ControllaProfilo;

void TAperturaDialoghi::Predefiniti() {
    Trasferimento = MostraTrasferimento;
    Esporta = MostraEsporta;
    Esterno = MostraEsterno;
    Ripristino = MostraRipristino;
}

namespace {
// Its constructor runs at static initialisation, before main builds the window. It is defined
// after the four slots in this file, so it assigns them only once they are constructed.
struct DialoghiIniziali {
    DialoghiIniziali() { TAperturaDialoghi::Predefiniti(); }
} dialoghiIniziali;
}  // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent), ui(new Ui::FormMain) {
    ui->setupUi(this);
    lblStato = new QLabel(ui->stbStato);
    lblStato->setObjectName("lblStato");
    lblStato->setProperty("nonTradurre", true);
    lblStato->setTextFormat(Qt::PlainText);
    ui->stbStato->addWidget(lblStato, 1);
    ui->stbStato->setFixedHeight(21);

    // Pixel widths of the four columns, in order. The third is the one AdattaColonne resizes.
    const int larghezze[] = {80, 260, LarghezzaDescrizione, 107};
    for (int j = 0; j < 4; ++j) ui->lvProblemi->setColumnWidth(j, larghezze[j]);
    // The width the window gains goes to "Descrizione" (AdattaColonne), not
    // to the last column.
    ui->lvProblemi->header()->setStretchLastSection(false);
    ui->lblProfilo->setTextFormat(Qt::PlainText);

    // Binds a button to a member handler. Each click runs the handler inside ConRapporto, which
    // reports what the handler throws.
    auto collega = [this](QPushButton* b, void (TFormMain::*gestore)()) {
        connect(b, &QPushButton::clicked, this, [this, gestore] { ConRapporto([this, gestore] { (this->*gestore)(); }); });
    };
    collega(ui->btnCerca, &TFormMain::btnCercaClick);
    collega(ui->btnSfoglia, &TFormMain::btnSfogliaClick);
    collega(ui->btnControlla, &TFormMain::btnControllaClick);
    collega(ui->btnCorreggi, &TFormMain::btnCorreggiClick);
    collega(ui->btnTrasferisci, &TFormMain::btnTrasferisciClick);
    collega(ui->btnEsporta, &TFormMain::btnEsportaClick);
    collega(ui->btnRipristina, &TFormMain::btnRipristinaClick);
    // The "?" button only pops up the help menu; the page itself opens from the menu's Aiuto item.
    collega(ui->btnAiuto, &TFormMain::btnMenuAiutoClick);
    connect(ui->cbLingua, &QComboBox::activated, this,
            [this](int i) { ConRapporto([this, i] { cbLinguaActivated(i); }); });
    // activated: only the user's picks; a selection made from code runs the
    // handler explicitly, once.
    connect(ui->cbProfili, &QComboBox::activated, this,
            [this](int i) { ConRapporto([this, i] { cbProfiliActivated(i); }); });

    // The filter on qApp sees the key events of every child and the resizes of the list's
    // viewport. FormDestroy removes it, because qApp outlives the window.
    qApp->installEventFilter(this);
    // Centres the window on the free area of its screen. This is skipped when there is no screen.
    if (QScreen* schermo = screen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), schermo->availableGeometry()));

    // Runs last, once ui exists, because FormCreate fills ui->cbLingua and ui->cbProfili.
    FormCreate();
}

TFormMain::~TFormMain() {
    FormDestroy();
    delete ui;
}

void TFormMain::FormCreate() {
    FProfili.clear();

    FMenuEsporta = NuovoMenu(this, "FMenuEsporta");
    connect(NuovaVoce(FMenuEsporta, "mnuArchivio"), &QAction::triggered, this,
            [this] { ConRapporto([this] { mnuArchivioClick(); }); });
    connect(NuovaVoce(FMenuEsporta, "mnuEsterno"), &QAction::triggered, this,
            [this] { ConRapporto([this] { mnuEsternoClick(); }); });

    FMenuAiuto = NuovoMenu(this, "FMenuAiuto");
    connect(NuovaVoce(FMenuAiuto, "mnuAiuto"), &QAction::triggered, this,
            [this] { ConRapporto([this] { btnAiutoClick(); }); });
    connect(NuovaVoce(FMenuAiuto, "mnuInfo"), &QAction::triggered, this,
            [this] { ConRapporto([this] { mnuInfoClick(); }); });

    // The language is set before AggiornaTesti, so the first texts already come out in it. Index 0
    // is Italian and index 1 is English, the mapping that cbLinguaChange reads back. Setting the
    // index from code does not fire activated.
    ImpostaLingua(LinguaIniziale());
    ImpostaTraduzioneQt(LinguaCorrente);
    ui->cbLingua->setCurrentIndex(LinguaCorrente == lnItaliano ? 0 : 1);

    // Needs the menus built above, because it looks up their actions by name.
    AggiornaTesti();
    // A profiles.ini that cannot be read is reported; the window still opens.
    ConRapporto([this] { CercaProfili(); });
}

void TFormMain::FormDestroy() {
    qApp->removeEventFilter(this);
    FProfili.clear();
}

void TFormMain::AggiornaTesti() {
    TraduciForm(this);
    setWindowTitle(Q(std::string("Corvalent ") + Versione));
    findChild<QAction*>("mnuArchivio")->setText(T("Archivio per un altro PC (Corvalent)..."));
    findChild<QAction*>("mnuEsterno")->setText(T("Per altri programmi (mbox, eml, vCard, CSV)..."));
    findChild<QAction*>("mnuAiuto")->setText(T("Aiuto"));
    findChild<QAction*>("mnuInfo")->setText(T("Informazioni su Corvalent"));
}

QString TFormMain::TestoStato() const { return lblStato->text(); }

void TFormMain::ImpostaStato(const std::string& testo) {
    lblStato->setText(Q(testo));
    // Any text set here counts as a message. MostraProblemi sets FConteggi back to true right
    // after writing the counts.
    FConteggi = false;
}

void TFormMain::TogliConteggi() {
    // Clears only the counts of a check, never a message such as "3 profili trovati".
    if (FConteggi) ImpostaStato("");
}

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
    AggiungiManuale(cartella);
}

void TFormMain::AggiungiManuale(const std::string& cartella) {
    std::string senzaBarra = cartella;
    // The size() > 1 test keeps a bare "/" whole. Examples: "/home/u/prof/" gives the name "prof",
    // and "/" gives an empty name.
    if (senzaBarra.size() > 1 && senzaBarra.back() == '/') senzaBarra.pop_back();
    const auto pos = senzaBarra.find_last_of('/');
    TProfilo p;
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
    ui->lvProblemi->clear();
    ui->btnCorreggi->setEnabled(false);
    // The counts belonged to the profile shown before. A message such as the profile count stays.
    TogliConteggi();
    FIndiceMostrato = ui->cbProfili->currentIndex();
}

void TFormMain::cbProfiliActivated(int indice) {
    // Picking the profile that is already selected changes nothing.
    if (indice == FIndiceMostrato) return;
    cbProfiliChange();
}

void TFormMain::btnCercaClick() { CercaProfili(); }

void TFormMain::btnSfogliaClick() {
    auto scelta =
        TServiziDesktop::SceltaCartella(this, Traduci("Scegli la cartella del profilo"), CartellaInizialeProfili());
    // Nothing happens when the dialog is cancelled or returns an empty path.
    if (!scelta || scelta->empty()) return;
    if (!CartellaProfiloValida(*scelta)) {
        MostraAvviso(Traduci("La cartella scelta non contiene prefs.js: non sembra un profilo."));
        return;
    }
    // The path is stored with a trailing slash: "/home/u/prof" becomes "/home/u/prof/".
    AggiungiManuale(scelta->back() == '/' ? *scelta : *scelta + "/");
}

void TFormMain::cbLinguaActivated(int indice) {
    // Picking the language already in use changes nothing.
    if (indice == static_cast<int>(LinguaCorrente)) return;
    cbLinguaChange();
}

void TFormMain::cbLinguaChange() {
    // The steps run in this order: language, Qt's own texts, the settings file, then the window
    // texts.
    ImpostaLingua(ui->cbLingua->currentIndex() == 1 ? lnInglese : lnItaliano);
    ImpostaTraduzioneQt(LinguaCorrente);
    SalvaLingua(LinguaCorrente);
    AggiornaTesti();
    // Findings on screen are rebuilt by checking again, so their texts come out in the new
    // language. Otherwise the profiles are searched again to retranslate their descriptions and
    // the status message, which resets the selection to the default profile.
    if (ui->lvProblemi->topLevelItemCount() > 0)
        EseguiControllo();
    else
        CercaProfili();
}

void TFormMain::btnMenuAiutoClick() {
    // Opens the menu just below the button, at its bottom-left corner in screen coordinates.
    FMenuAiuto->popup(ui->btnAiuto->mapToGlobal(QPoint(0, ui->btnAiuto->height())));
}

void TFormMain::btnAiutoClick() {
    const std::string d = TServiziDesktop::CartellaProgramma();
    // The first candidate that exists is opened. If opening it fails, the error is shown and no
    // further candidate is tried.
    for (const std::string& candidato : CandidatiGuida(d, Traduci("aiuto.html"))) {
        const std::string percorso = PercorsoAssolutoTestuale(candidato);
        if (!EsisteFile(percorso)) continue;
        if (!TServiziDesktop::ApriUrl("file://" + CodificaUrl(percorso)))
            MostraErrore(Traduci("Impossibile aprire la guida:") + "\n" + percorso);
        return;
    }
    MostraAvviso(Traduci("Guida non trovata: la cartella help deve stare accanto al programma."));
}

void TFormMain::mnuInfoClick() {
    MostraInfo(std::string("Corvalent ") + Versione + "\n\n" +
               Traduci("Controlla, correggi e sposta i profili di Thunderbird.") + "\n\n" +
               Traduci("Il progetto Corvalent") + "\n" +
               Traduci("Aiuto e contatti: la guida del programma (pulsante \"?\" > Aiuto, oppure il tasto F1)."));
}

void TFormMain::btnControllaClick() { EseguiControllo(); }

void TFormMain::EseguiControllo() {
    const int indice = ui->cbProfili->currentIndex();
    // The index is -1 when the list is empty, and then there is nothing to check.
    if (indice < 0 || indice >= static_cast<int>(FProfili.size())) return;
    const std::string cartella = FProfili[static_cast<std::size_t>(indice)].FPercorso;
    TListaProblemi lista;
    // The cursor lives until the method returns, so it covers both the check and the filling of
    // the list.
    TCursoreOccupato cursore;
    try {
        ControlloProfilo(cartella, lista);
    } catch (...) {
        // Counts of an earlier check would pass for this one's.
        TogliConteggi();
        throw;
    }
    // Reached only when the check finishes. After a throw the list keeps its old rows while the
    // status loses their counts.
    MostraProblemi(lista);
}

void TFormMain::btnCorreggiClick() {
    const int indice = ui->cbProfili->currentIndex();
    if (indice < 0 || indice >= static_cast<int>(FProfili.size())) return;
    const std::string cartella = FProfili[static_cast<std::size_t>(indice)].FPercorso;
    // Repairs are refused while the profile is open, before any plan is made.
    if (ProfiloInUso(cartella)) {
        MostraAvviso(Traduci("Thunderbird è aperto con questo profilo. Chiudilo e riprova."));
        return;
    }
    std::string cartellaBackup;
    {
        TCorrezioni piano;
        std::string errore;
        // PreparaCorrezioni fills errore when it returns false.
        if (!PreparaCorrezioni(cartella, piano, errore)) {
            MostraErrore(errore);
            return;
        }
        // With nothing to apply, the plan's text is shown, including any hand-fix items, and no
        // question is asked.
        if (piano.NienteDaFare()) {
            MostraInfo(TestoPianoCorrezioni(piano));
            return;
        }
        if (!ChiediConferma(DomandaCorrezioni(piano), Traduci("Correggi"))) return;

        TCursoreOccupato cursore;
        if (!ApplicaCorrezioni(cartella, piano, cartellaBackup, errore)) {
            // Fine is called before the error box appears. On success the cursor ends with the
            // block instead.
            cursore.Fine();
            MostraErrore(Traduci("Correzione non completata:") + "\n" + errore);
            return;
        }
    }
    // The profile is checked again so the list, the counts and the Correggi button reflect the
    // repaired files.
    EseguiControllo();
    MostraInfo(Traduci("Correzioni applicate. Copia degli originali ed elenco delle modifiche in:") + "\n" +
               cartellaBackup);
}

void TFormMain::btnTrasferisciClick() {
    if (FProfili.empty()) return;
    std::string radice;
    // The dialog returns the folder of the profile it created, or an empty string when it created
    // none, and it fills radice.
    const std::string cartella = TAperturaDialoghi::Trasferimento(FProfili, ui->cbProfili->currentIndex(), radice);
    if (!cartella.empty()) DopoNuovoProfilo(cartella, radice);
}

void TFormMain::btnEsportaClick() {
    FMenuEsporta->popup(ui->btnEsporta->mapToGlobal(QPoint(0, ui->btnEsporta->height())));
}

bool TFormMain::ProfiloPerEsportare(const TProfilo*& profilo) {
    // profilo stays null when nothing is selected. When the profile is open, profilo is set but
    // false is returned.
    profilo = nullptr;
    const int indice = ui->cbProfili->currentIndex();
    if (indice < 0 || indice >= static_cast<int>(FProfili.size())) return false;
    // Points into FProfili and stays valid only until the list changes, so callers use it at once.
    profilo = &FProfili[static_cast<std::size_t>(indice)];
    if (ProfiloInUso(profilo->FPercorso)) {
        MostraAvviso(Traduci("Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il "
                             "risultato potrebbe essere incompleto."));
        return false;
    }
    return true;
}

void TFormMain::mnuArchivioClick() {
    const TProfilo* profilo;
    if (ProfiloPerEsportare(profilo)) TAperturaDialoghi::Esporta(profilo->FPercorso, profilo->FNome, Versione);
}

void TFormMain::mnuEsternoClick() {
    const TProfilo* profilo;
    if (ProfiloPerEsportare(profilo)) TAperturaDialoghi::Esterno(profilo->FPercorso, profilo->FNome);
}

void TFormMain::btnRipristinaClick() {
    std::string radice;
    const std::string cartella = TAperturaDialoghi::Ripristino(radice);
    // A restored profile gets the same follow-up as a transferred one.
    if (!cartella.empty()) DopoNuovoProfilo(cartella, radice);
}

void TFormMain::DopoNuovoProfilo(const std::string& cartella, const std::string& radice) {
    // The steps run in this order: search again so the new profile is listed, then select it
    // (adding it as manual if the search does not report it), then check it. The check sets the
    // Correggi button that is read below.
    CercaProfili();
    SelezionaProfilo(cartella);
    EseguiControllo();
    // The rest applies only when radice contains the Betterbird Flatpak application ID.
    if (radice.find("eu.betterbird.Betterbird") == std::string::npos) return;
    // An enabled Correggi means correctable findings, so the launch is not offered until they are
    // repaired.
    if (ui->btnCorreggi->isEnabled()) {
        MostraInfo(Traduci("Il profilo ha problemi correggibili: premi Correggi, poi avvia Betterbird dal menu delle "
                           "applicazioni."));
        return;
    }
    if (!ChiediConferma(Traduci("Avviare Betterbird adesso?"))) return;
    std::string profilo = cartella;
    // The trailing slash is dropped before the path goes to --profile.
    if (!profilo.empty() && profilo.back() == '/') profilo.pop_back();
    const std::string flatpak = TServiziDesktop::TrovaEseguibile("flatpak");
    std::string errore;
    // Without flatpak the message is written here. When AvviaProgramma fails, it has filled errore
    // itself, and both cases reach the error below.
    if (flatpak.empty())
        errore = Traduci("flatpak non è installato (non si trova nel PATH).");
    else if (TServiziDesktop::AvviaProgramma(flatpak, {"run", "eu.betterbird.Betterbird", "--profile", profilo},
                                              errore))
        return;
    MostraErrore(TraduciFormato("Impossibile avviare Betterbird: %s", errore));
}

void TFormMain::MostraProblemi(const TListaProblemi& lista) {
    {
        // sospeso lasts only while the rows are added and ends before the status changes.
        TRidisegnoSospeso sospeso(ui->lvProblemi);
        ui->lvProblemi->clear();
        for (const TProblema& p : lista) {
            auto* riga = new QTreeWidgetItem(ui->lvProblemi,
                                             QStringList{Q(TestoGravita(p.FGravita)), Q(p.FDove), Q(p.FDescrizione),
                                                         Q(TestoCorreggibile(p.FCorreggibile))});
            // The whole description, wherever the pointer rests on the row;
            // escaped, so that a name from the profile is never read as
            // markup, and wrapped by the tool tip.
            const QString suggerimento = "<p>" + Q(p.FDescrizione).toHtmlEscaped() + "</p>";
            for (int j = 0; j < 4; ++j) riga->setToolTip(j, suggerimento);
        }
    }
    const TConteggioProblemi conteggio = ContaProblemi(lista);
    ImpostaStato(TestoConteggio(conteggio));
    // Set after ImpostaStato, because ImpostaStato resets it to false.
    FConteggi = true;
    // Correggi is usable only when the check found something it can repair.
    ui->btnCorreggi->setEnabled(conteggio.Correggibili > 0);
}

void TFormMain::FormKeyDown(int& tasto, Qt::KeyboardModifiers) {
    if (tasto == Qt::Key_F1) {
        // Setting tasto to zero tells eventFilter that the key was handled.
        tasto = 0;
        btnAiutoClick();
    }
}

void TFormMain::AdattaColonne() {
    QTreeWidget* lv = ui->lvProblemi;
    // The widths of the other three columns; the rest of the viewport goes to "Descrizione".
    const int altre = lv->columnWidth(0) + lv->columnWidth(1) + lv->columnWidth(3);
    // The design widths fill the list without its vertical scroll bar; when
    // the bar shows, "Descrizione" gives up its width rather than the list
    // scrolling sideways by a few pixels.
    const int minima = LarghezzaDescrizione - lv->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lv);
    // Example: the other columns take 80+260+107 = 447 pixels, so a 1000-pixel viewport gives 553.
    // With a 16-pixel scroll bar extent and a 900-pixel viewport, 453 is below the minimum of 504,
    // so 504 is used.
    lv->setColumnWidth(2, std::max(minima, lv->viewport()->width() - altre));
}

bool TFormMain::eventFilter(QObject* oggetto, QEvent* evento) {
    // Runs on every viewport resize; the event then goes on through the checks below to the base
    // class.
    if (oggetto == ui->lvProblemi->viewport() && evento->type() == QEvent::Resize) AdattaColonne();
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
            // FormKeyDown sets codice to 0 when it handles F1. Returning true then keeps the key
            // from reaching the focused widget.
            ConRapporto([&] { FormKeyDown(codice, tasto->modifiers()); });
            return codice == 0;
        }
    }
    return QMainWindow::eventFilter(oggetto, evento);
}

}  // namespace corvalent
