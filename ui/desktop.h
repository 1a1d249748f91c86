// What the windows ask of the desktop: a folder dialog, a save dialog, the
// browser, the program's own folder. Tests replace these.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace corvalent {

struct TServiziDesktop {
    // The folder dialog, opened in the folder iniziale: the chosen folder,
    // nothing when cancelled.
    static std::function<std::optional<std::string>(QWidget* finestra, const std::string& titolo,
                                                    const std::string& iniziale)>
        SceltaCartella;
    // The save dialog, opened in the folder iniziale with the file name
    // proposed: the path chosen, nothing when cancelled. filtro is in Qt's
    // form ("Zip archives (*.zip)"); a name typed without an extension gets
    // suffisso (without its dot). It asks nothing about an existing file:
    // the window that uses the path asks.
    static std::function<std::optional<std::string>(QWidget* finestra, const std::string& titolo,
                                                    const std::string& filtro, const std::string& suffisso,
                                                    const std::string& iniziale, const std::string& nome)>
        SceltaFileSalva;
    // The open dialog for an existing file, opened in the folder iniziale:
    // the path chosen, nothing when cancelled. filtro is in Qt's form.
    static std::function<std::optional<std::string>(QWidget* finestra, const std::string& titolo,
                                                    const std::string& filtro, const std::string& iniziale)>
        SceltaFileApri;
    // Opens an encoded URL in the desktop's browser; true when that worked.
    static std::function<bool(const std::string& url)> ApriUrl;
    // The folder of the running program, ending with "/".
    static std::function<std::string()> CartellaProgramma;
    // The full path of an executable found in the folders of PATH; empty
    // when there is none.
    static std::function<std::string(const std::string& nome)> TrovaEseguibile;
    // Starts a program without waiting for it; false with the system's
    // message when it could not be started.
    static std::function<bool(const std::string& programma, const std::vector<std::string>& argomenti,
                              std::string& errore)>
        AvviaProgramma;
    // Puts every service back to the desktop's own.
    static void Predefiniti();
};

// The folder dialog as SceltaCartella shows it: folders only, hidden ones
// included (the profile roots are hidden folders), opened in iniziale.
std::unique_ptr<QFileDialog> CreaDialogoCartella(QWidget* finestra, const std::string& titolo,
                                                 const std::string& iniziale);

// The save dialog as SceltaFileSalva shows it: resizable, with the detail
// view, opened in iniziale with nome proposed.
std::unique_ptr<QFileDialog> CreaDialogoSalva(QWidget* finestra, const std::string& titolo, const std::string& filtro,
                                              const std::string& suffisso, const std::string& iniziale,
                                              const std::string& nome);

// The open dialog as SceltaFileApri shows it: an existing file only,
// resizable, with the detail view, opened in iniziale.
std::unique_ptr<QFileDialog> CreaDialogoApri(QWidget* finestra, const std::string& titolo, const std::string& filtro,
                                             const std::string& iniziale);

}  // namespace corvalent
