/*
 * Shows a modal window that packs one profile into a zip archive, with its settings only or with
 * all its mail. Prepara stores the profile and calls rgModoClick, which rebuilds FPiano through
 * FPrepara in AggiornaStima and refreshes the default archive path. btnAvviaClick turns the typed
 * text into a path, asks before replacing an existing file, refuses a target inside the profile
 * folder, and runs EsportaArchivio on FPiano while the window is busy. A successful run stores the
 * path in FArchivioCreato, which MostraEsporta returns, and the handlers check FOccupato so
 * nothing is rebuilt or chosen during a run.
 */
#include "archive/ui/archive_export_window.h"
#include "language/ui/qt_text.h"

#include "archive/archive_format.h"
#include "language/error_text.h"
#include "language/translate.h"
#include "language/ui/message_boxes.h"
#include "language/ui/window_translation.h"
#include "os/file_io.h"
#include "os/text.h"
#include "profiles/discovery.h"
#include "ui/busy.h"
#include "ui/desktop.h"
#include "ui_archive_export_window.h"

#include <filesystem>
#include <system_error>

namespace corvalent {

namespace {

// rgModoClick treats a file name that starts with this text as the default one, which it replaces
// when the mode changes.
constexpr const char* PrefissoPredefinito = "Corvalent-";

// Only '/' separates: "/home/a/x.zip" gives "x.zip", text without a '/' comes back whole, and
// "dir/" gives an empty name.
std::string NomeDi(const std::string& percorso) {
    const auto barra = percorso.find_last_of('/');
    return barra == std::string::npos ? percorso : percorso.substr(barra + 1);
}

}  // namespace

std::string PercorsoArchivio(const std::string& testo) {
    std::string percorso(TagliaSpazi(testo));
    if (percorso.empty()) return percorso;
    // The extension is searched in the file name alone, so a dot in a folder does not count:
    // "/tmp.d/a" becomes "/tmp.d/a.zip".
    const std::string nome = NomeDi(percorso);
    const auto punto = nome.find_last_of('.');
    // "a.ZIP" is kept as typed, while "a.zip.bak" becomes "a.zip.bak.zip" because only the last
    // extension is compared.
    if (punto == std::string::npos || MinuscoloAscii(std::string_view(nome).substr(punto)) != ".zip")
        percorso += ".zip";
    return percorso;
}

bool DentroLaCartella(const std::string& percorso, const std::string& cartella) {
    namespace fs = std::filesystem;
    auto sotto = [](const fs::path& p, fs::path base) {
        std::string b = base.string();
        // The trailing slash makes the test whole-component: with folder "/p/prof",
        // "/p/prof2/a.zip" does not match "/p/prof/".
        if (b.empty() || b.back() != '/') b += '/';
        return IniziaCon(p.string(), b);
    };
    std::error_code ec;
    // A path that cannot be made absolute counts as outside.
    const fs::path assoluto = fs::absolute(percorso, ec);
    if (ec) return false;
    // The lexical test first: "/p/prof/x/../a.zip" normalizes to "/p/prof/a.zip" and matches
    // without touching the disk.
    if (sotto(assoluto.lexically_normal(), fs::path(cartella).lexically_normal())) return true;
    // The same test on what the path leads to: a link may take a path that
    // reads as outside into the folder.
    const fs::path reale = fs::weakly_canonical(assoluto, ec);
    if (ec) return false;
    // If either resolution fails, the path counts as outside.
    const fs::path realeCartella = fs::weakly_canonical(cartella, ec);
    return !ec && sotto(reale, realeCartella);
}

TFormEsporta::TFormEsporta(QWidget* genitore)
    : TFinestraLavoro(genitore), FPrepara(PreparaPiano), ui(new Ui::FormEsporta) {
    ui->setupUi(this);
    // Item 0 is the settings-only mode and any other index the complete one, as ModoScelto reads
    // it.
    ui->rgModo->setItems(
        {"Solo impostazioni: account, password, rubriche, filtri, calendari, estensioni (archivio piccolo)",
         "Impostazioni e tutta la posta"});
    ui->rgModo->setItemIndex(0);
    // While an export runs its progress line shows the two sizes alone.
    ImpostaControlliLavoro(ui->pbAvanz, ui->lblAvanz, ui->btnChiudi,
                           {ui->btnAvvia, ui->rgModo, ui->edFile, ui->btnSfogliaFile}, true);

    AlClic(ui->btnSfogliaFile, [this] { btnSfogliaFileClick(); });
    AlClic(ui->btnAvvia, [this] { btnAvviaClick(); });
    AllaScelta(ui->rgModo, [this] { rgModoClick(); });
}

TFormEsporta::~TFormEsporta() { delete ui; }

void TFormEsporta::showEvent(QShowEvent* evento) {
    // The one label that sizes itself to its text, in the language shown.
    ui->lblFile->adjustSize();
    TFinestraLavoro::showEvent(evento);
}

void TFormEsporta::Prepara(const std::string& cartella, const std::string& nome, const std::string& versione) {
    // The folder is kept with a trailing separator, and the text shown and the estimate use it in
    // that form.
    FCartellaProfilo = ConBarraFinale(cartella);
    FNomeProfilo = nome;
    FVersione = versione;
    ui->lblOrigine->setText(Q(TraduciFormato("Profilo da esportare: %s", FCartellaProfilo)));
    // Builds the first estimate and fills the default path, since rgModoClick returns early only
    // while busy or without a profile.
    rgModoClick();
}

TModoTrasferimento TFormEsporta::ModoScelto() const {
    return ui->rgModo->itemIndex() == 0 ? mtSoloImpostazioni : mtCompleto;
}

void TFormEsporta::rgModoClick() {
    // The plan is never rebuilt under a running export that reads it.
    if (FOccupato || FCartellaProfilo.empty()) return;
    AggiornaStima();
    // A path the user chose stays; the default one follows the mode.
    const std::string testo = ui->edFile->text().toStdString();
    // An empty field or one whose name starts with the default prefix is replaced by home folder
    // plus default name; "/data/mine.zip" stays as typed.
    if (testo.empty() || IniziaCon(NomeDi(testo), PrefissoPredefinito))
        ui->edFile->setText(Q(CartellaHome() + NomeArchivioPredefinito(FNomeProfilo, ModoScelto())));
}

void TFormEsporta::AggiornaStima() {
    try {
        // The busy cursor lasts only for the planning scope and is restored even when FPrepara
        // throws.
        TCursoreOccupato cursore;
        FPrepara(FCartellaProfilo, ModoScelto(), FPiano);
    } catch (const std::exception& e) {
        // A plan that could not be made whole is never written.
        FPiano = TPianoTrasferimento{};
        ui->lblStima->setText(Q(TestoStimaFallita(e)));
        // With the plan cleared and Start disabled, a failed estimate leaves nothing for
        // btnAvviaClick to run.
        ui->btnAvvia->setEnabled(false);
        return;
    }
    const std::string testo =
        TestoStima(FPiano, Traduci("Da esportare: %s in %d file (l'archivio sarà più piccolo, è compresso)."),
                   Traduci("Posta IMAP non inclusa: %s (si riscarica dal server)."),
                   Traduci("ATTENZIONE: posta di Cartelle locali e POP non inclusa: %s. Non è su nessun server."));
    ui->lblStima->setText(Q(testo));
    ui->btnAvvia->setEnabled(true);
}

void TFormEsporta::btnSfogliaFileClick() {
    if (FOccupato) return;
    const std::string testo(TagliaSpazi(ui->edFile->text().toStdString()));
    // The dialog opens where the path points, or as near as exists of it;
    // a path without a folder opens the home folder.
    const std::string iniziale = CartellaEsistentePiuVicina(CartellaDi(testo));
    auto scelta = TServiziDesktop::SceltaFileSalva(this, Traduci("Salva archivio"),
                                                   FiltroQt(Q(Traduci("Archivi zip|*.zip"))).toStdString(), "zip",
                                                   iniziale, NomeDi(testo));
    // A cancelled dialog or an empty choice leaves the field as it was.
    if (!scelta || scelta->empty()) return;
    ui->edFile->setText(Q(*scelta));
}

void TFormEsporta::btnAvviaClick() {
    if (FOccupato || FPiano.FSorgente.empty()) return;
    const std::string percorso = PercorsoArchivio(ui->edFile->text().toStdString());
    // A field that is blank after trimming does nothing.
    if (percorso.empty()) return;
    bool esiste;
    try {
        // A folder with the archive's name is not treated as a file to replace.
        esiste = EsisteVoceVerificata(percorso) && !EsisteCartella(percorso);
    } catch (const EErroreFile& e) {
        // A name that cannot be examined is no file to replace: the export
        // would only fail on it after the question.
        const std::string errore = MessaggioErrore(e);
        AzzeraAvanzamento();
        // The error stays on the progress line as well as in the box.
        ui->lblAvanz->setText(Q(errore));
        MostraErrore(Traduci("Esportazione non riuscita:") + "\n" + errore);
        return;
    }
    if (esiste && !ChiediConferma(Traduci("Il file esiste già: sostituirlo?") + "\n" + percorso)) return;
    // An archive path inside the profile folder is refused, whether it reaches there by its text
    // or through links.
    if (DentroLaCartella(percorso, FCartellaProfilo)) {
        MostraAvviso(Traduci("Scegli una cartella fuori dal profilo."));
        return;
    }

    // Cleared before each run so a cancel from an earlier run does not hide this run's error.
    FAnnulla = false;
    std::string errore;
    bool riuscito;
    {
        // The window stays busy only within this block, so it is idle again before any message
        // box.
        TStatoOccupato occupato([this](bool b) { ImpostaOccupato(b); });
        riuscito = EsportaArchivio(FPiano, FNomeProfilo, FVersione, percorso, Gestore(), errore);
    }
    if (riuscito) {
        // Set only here, so FArchivioCreato stays empty after a failed or cancelled export.
        FArchivioCreato = percorso;
        MostraInfo(Traduci("Archivio creato:") + "\n" + percorso + "\n\n" +
                   Traduci("Sull'altro PC installa Corvalent e usa Ripristina.") + "\n\n" +
                   Traduci("Custodiscilo con cura: contiene le password salvate. Quando non serve più, cancellalo."));
        accept();
        return;
    }
    ui->lblAvanz->setText(Q(errore));
    // After a cancel, only the progress line shows the outcome, without a box.
    if (!FAnnulla) MostraErrore(Traduci("Esportazione non riuscita:") + "\n" + errore);
}

std::unique_ptr<TFormEsporta> CreaEsporta(const std::string& cartella, const std::string& nome,
                                          const std::string& versione) {
    auto finestra = std::make_unique<TFormEsporta>();
    TraduciForm(finestra.get());
    finestra->Prepara(cartella, nome, versione);
    return finestra;
}

std::string MostraEsporta(const std::string& cartella, const std::string& nome, const std::string& versione) {
    auto finestra = CreaEsporta(cartella, nome, versione);
    finestra->EseguiCentrata();
    // Empty unless an export succeeded before the window closed.
    return finestra->FArchivioCreato;
}

}  // namespace corvalent
