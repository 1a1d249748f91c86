/*
 * Sets up the desktop services as replaceable static std::function members and fills them with
 * their Qt versions. Predefiniti assigns each one, and a static object at the end of the file
 * calls it during static initialization, so the services are ready before main runs; the function
 * members are defined earlier in the same file, so they are built first. The three dialog services
 * each build their dialog with the matching Crea function and pass it to Scelta, which runs it
 * modally. Paths travel as std::string in the local file name encoding: QFile::encodeName going
 * out, decodeName coming in.
 */
#include "ui/desktop.h"
#include "language/ui/qt_text.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace corvalent {

namespace {

// Shows the dialog: the first path chosen, nothing when it was cancelled.
std::optional<std::string> Scelta(QFileDialog& dialogo) {
    // exec runs the dialog's own event loop; a rejected or closed dialog counts as cancelled.
    if (dialogo.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList scelte = dialogo.selectedFiles();
    // An empty selection is treated as cancelled, so callers never get an empty path.
    if (scelte.isEmpty() || scelte.front().isEmpty()) return std::nullopt;
    return QFile::encodeName(scelte.front()).toStdString();
}
}  // namespace

std::function<std::optional<std::string>(QWidget*, const std::string&, const std::string&)>
    TServiziDesktop::SceltaCartella;
std::function<std::optional<std::string>(QWidget*, const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&)>
    TServiziDesktop::SceltaFileSalva;
std::function<std::optional<std::string>(QWidget*, const std::string&, const std::string&, const std::string&)>
    TServiziDesktop::SceltaFileApri;
std::function<bool(const std::string&)> TServiziDesktop::ApriUrl;
std::function<std::string()> TServiziDesktop::CartellaProgramma;
std::function<std::string(const std::string&)> TServiziDesktop::TrovaEseguibile;
std::function<bool(const std::string&, const std::vector<std::string>&, std::string&)>
    TServiziDesktop::AvviaProgramma;

void TServiziDesktop::Predefiniti() {
    SceltaCartella = [](QWidget* finestra, const std::string& titolo,
                        const std::string& iniziale) -> std::optional<std::string> {
        // The dialog is a temporary unique_ptr that lives until the end of this statement, so it
        // is destroyed only after Scelta returns.
        return Scelta(*CreaDialogoCartella(finestra, titolo, iniziale));
    };
    SceltaFileSalva = [](QWidget* finestra, const std::string& titolo, const std::string& filtro,
                         const std::string& suffisso, const std::string& iniziale,
                         const std::string& nome) -> std::optional<std::string> {
        return Scelta(*CreaDialogoSalva(finestra, titolo, filtro, suffisso, iniziale, nome));
    };
    SceltaFileApri = [](QWidget* finestra, const std::string& titolo, const std::string& filtro,
                        const std::string& iniziale) -> std::optional<std::string> {
        return Scelta(*CreaDialogoApri(finestra, titolo, filtro, iniziale));
    };
    ApriUrl = [](const std::string& url) {
        // fromEncoded expects a URL that is already percent-encoded; openUrl's result is returned
        // as it is.
        return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
    };
    CartellaProgramma = [] {
        // With the trailing "/", a caller can append a file name directly.
        return QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString() + "/";
    };
    TrovaEseguibile = [](const std::string& nome) {
        // findExecutable gives an empty QString when nothing is found, which becomes the empty
        // string the header promises.
        return QFile::encodeName(QStandardPaths::findExecutable(QFile::decodeName(nome.c_str()))).toStdString();
    };
    AvviaProgramma = [](const std::string& programma, const std::vector<std::string>& argomenti,
                        std::string& errore) {
        // The argument list goes to the program as it is: no shell, no splitting.
        QProcess processo;
        processo.setProgram(QFile::decodeName(programma.c_str()));
        QStringList lista;
        for (const auto& a : argomenti) lista << QFile::decodeName(a.c_str());
        processo.setArguments(lista);
        // Standard input comes from the null device, so the started program does not read the
        // parent's input.
        processo.setStandardInputFile(QProcess::nullDevice());
        // startDetached leaves the program running after processo is destroyed; on failure
        // errorString holds the system's reason.
        if (processo.startDetached()) return true;
        errore = processo.errorString().toStdString();
        return false;
    };
}

std::unique_ptr<QFileDialog> CreaDialogoCartella(QWidget* finestra, const std::string& titolo,
                                                 const std::string& iniziale) {
    auto dialogo = std::make_unique<QFileDialog>(finestra, Q(titolo), QFile::decodeName(iniziale.c_str()));
    dialogo->setFileMode(QFileDialog::Directory);
    dialogo->setOption(QFileDialog::ShowDirsOnly, true);
    // Hidden is added to the dialog's current filter instead of replacing it, so the folders stay
    // listed.
    dialogo->setFilter(dialogo->filter() | QDir::Hidden);
    return dialogo;
}

std::unique_ptr<QFileDialog> CreaDialogoSalva(QWidget* finestra, const std::string& titolo, const std::string& filtro,
                                              const std::string& suffisso, const std::string& iniziale,
                                              const std::string& nome) {
    auto dialogo = std::make_unique<QFileDialog>(finestra, Q(titolo), QFile::decodeName(iniziale.c_str()));
    dialogo->setAcceptMode(QFileDialog::AcceptSave);
    dialogo->setFileMode(QFileDialog::AnyFile);
    dialogo->setNameFilter(Q(filtro));
    dialogo->setDefaultSuffix(Q(suffisso));
    dialogo->setViewMode(QFileDialog::Detail);
    dialogo->setSizeGripEnabled(true);
    // The window asks before an existing file is replaced, once.
    dialogo->setOption(QFileDialog::DontConfirmOverwrite, true);
    // When nome is empty, no file is preselected.
    if (!nome.empty()) dialogo->selectFile(QFile::decodeName(nome.c_str()));
    return dialogo;
}

std::unique_ptr<QFileDialog> CreaDialogoApri(QWidget* finestra, const std::string& titolo, const std::string& filtro,
                                             const std::string& iniziale) {
    auto dialogo = std::make_unique<QFileDialog>(finestra, Q(titolo), QFile::decodeName(iniziale.c_str()));
    dialogo->setAcceptMode(QFileDialog::AcceptOpen);
    dialogo->setFileMode(QFileDialog::ExistingFile);
    dialogo->setNameFilter(Q(filtro));
    dialogo->setViewMode(QFileDialog::Detail);
    dialogo->setSizeGripEnabled(true);
    return dialogo;
}

namespace {
struct ServiziIniziali {
    // Runs at static initialization, when this file's objects are constructed.
    ServiziIniziali() { TServiziDesktop::Predefiniti(); }
} serviziIniziali;
}  // namespace

}  // namespace corvalent
