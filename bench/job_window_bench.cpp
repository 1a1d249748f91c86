// The copy of a profile into a new profile through the job window's real
// progress handler, on the offscreen platform (or any other that
// QT_QPA_PLATFORM names, an X server for instance), against the copy engine
// alone, which gets a handler that only formats the progress line as a
// window would.
//
//   job_window_bench --engine source root
//   job_window_bench --window source root
//   job_window_bench --every-call source root
//
// --every-call is the handler that repaints and lets events run at every
// call, for comparison. Each run copies the source into a new profile under
// root, without the final flush of the file system, so that what the
// handler costs stands out. Time the runs as whole processes, for instance
// with /usr/bin/time or hyperfine; make the source with
// "transfer_bench --build folder 0 10000" (folder/small.default).

#include "os/posix_util.h"
#include "os/text.h"
#include "transfer/copy.h"
#include "transfer/plan.h"
#include "ui/job_window.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>

using namespace corvalent;

namespace {

// A window that runs a job as the program's windows do.
class Finestra : public TFinestraLavoro {
public:
    Finestra() {
        auto* layout = new QVBoxLayout(this);
        barra = new QProgressBar(this);
        barra->setRange(0, 1000);
        riga = new QLabel(this);
        chiudi = new QPushButton("Annulla", this);
        layout->addWidget(barra);
        layout->addWidget(riga);
        layout->addWidget(chiudi);
        resize(720, 200);
        ImpostaControlliLavoro(barra, riga, chiudi, {});
    }
    using TFinestraLavoro::ImpostaOccupato;
    QProgressBar* barra;
    QLabel* riga;
    QPushButton* chiudi;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "--engine") != 0 && std::strcmp(argv[1], "--window") != 0 &&
                      std::strcmp(argv[1], "--every-call") != 0)) {
        std::fprintf(stderr, "usage: job_window_bench --engine|--window|--every-call source root\n");
        return 2;
    }
    const std::string modo = argv[1];
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    posix::detail::SincronizzaDisco = [](int) { return 0; };

    TPianoTrasferimento piano;
    PreparaPiano(argv[2], mtCompleto, piano);
    Finestra finestra;
    finestra.show();
    QCoreApplication::processEvents();

    TAvanzamento gestore;
    if (modo == "--engine") {
        gestore = [](const std::string& file, std::int64_t fatti, std::int64_t totale, bool&) {
            const std::string riga = FormattaDimensione(fatti) + " di " + FormattaDimensione(totale) + "  —  " +
                                     file.substr(file.find_last_of('/') + 1);
            if (riga.empty()) std::abort();
        };
    } else if (modo == "--window") {
        gestore = finestra.Gestore();
    } else {
        gestore = [&](const std::string& file, std::int64_t fatti, std::int64_t totale, bool&) {
            if (auto posizione = PosizioneBarra(fatti, totale)) finestra.barra->setValue(*posizione);
            finestra.riga->setText(QString::fromStdString(FormattaDimensione(fatti) + " di " +
                                                          FormattaDimensione(totale) + "  —  " +
                                                          file.substr(file.find_last_of('/') + 1)));
            QCoreApplication::processEvents();
        };
    }
    finestra.ImpostaOccupato(true);
    std::string cartella, errore;
    const bool riuscito = TrasferisciProfilo(piano, argv[3], "Bench", false, gestore, cartella, errore);
    finestra.ImpostaOccupato(false);
    if (!riuscito) {
        std::fprintf(stderr, "copy failed: %s\n", errore.c_str());
        return 1;
    }
    return 0;
}
