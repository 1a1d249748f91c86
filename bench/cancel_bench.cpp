// How long a cancelled export leaves its window without answering while it
// removes its folder: the export of one mailbox of many messages as message
// files (one file each), cancelled as a user would (a click on Cancel) once
// every file is written, through the job window's real progress handler, on
// the offscreen platform (or any other that QT_QPA_PLATFORM names).
//
//   cancel_bench FOLDER [MESSAGES]
//   cancel_bench --leftover FOLDER [FILES]
//
// Makes FOLDER/profile, a profile whose local folders hold one mailbox of
// MESSAGES small messages (50000 by default), unless it is there, and exports
// it into FOLDER/out. Prints how long the removal of the export folder took,
// and the longest pauses, from the click to the end of the job, between two
// runs of pending events (a zero timer) and between two repaints of a label
// that the timer changes each time.
//
// With --leftover, the same for the removal of what a killed copy left, at
// the start of the next transfer: makes FOLDER/source, a profile of FILES
// small files (20000 by default), unless it is there; copies it into an
// empty FOLDER/root in a child process killed (_exit) once every file is
// written; then copies it again there through the window, timing from the
// start of that copy to its first progress call for a file of its own.
#include "export/export_run.h"
#include "os/file_io.h"
#include "transfer/copy.h"
#include "transfer/plan.h"
#include "ui/job_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace corvalent;

namespace {

class Finestra : public TFinestraLavoro {
public:
    Finestra() {
        auto* layout = new QVBoxLayout(this);
        barra = new QProgressBar(this);
        barra->setRange(0, 1000);
        riga = new QLabel(this);
        battito = new QLabel(this);
        chiudi = new QPushButton("Annulla", this);
        layout->addWidget(barra);
        layout->addWidget(riga);
        layout->addWidget(battito);
        layout->addWidget(chiudi);
        resize(720, 200);
        ImpostaControlliLavoro(barra, riga, chiudi, {});
    }
    using TFinestraLavoro::ImpostaOccupato;
    QProgressBar* barra;
    QLabel* riga;
    QLabel* battito;
    QPushButton* chiudi;
};

// The times, from the click, of the events of one kind that a widget gets.
struct Orari : QObject {
    QEvent::Type tipo;
    const QElapsedTimer* orologio;
    std::vector<qint64> quando;
    Orari(QEvent::Type t, const QElapsedTimer* o) : tipo(t), orologio(o) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == tipo && orologio->isValid()) quando.push_back(orologio->elapsed());
        return false;
    }
};

qint64 PausaMassima(std::vector<qint64> t, qint64 fine) {
    t.insert(t.begin(), 0);
    t.push_back(fine);
    qint64 massima = 0;
    for (std::size_t i = 1; i < t.size(); ++i) massima = std::max(massima, t[i] - t[i - 1]);
    return massima;
}

// The --leftover run (see above).
int Rimasugli(int argc, char** argv) {
    const std::string base = std::string(argv[2]) + "/";
    const int quanti = argc == 4 ? std::stoi(argv[3]) : 20000;
    const std::string sorgente = base + "source/";
    if (!EsisteFile(sorgente + "prefs.js")) {
        CreaCartelle(sorgente + "Mail/Local Folders");
        std::ofstream(sorgente + "prefs.js") << "user_pref(\"a\", 1);\n";
        for (int i = 0; i < quanti; ++i)
            std::ofstream(sorgente + "Mail/Local Folders/f" + std::to_string(i)) << "x";
    }
    const std::string radice = base + "root/";
    RimuoviCartella(radice);
    CreaCartelle(radice);
    TPianoTrasferimento piano;
    PreparaPiano(sorgente, mtCompleto, piano);
    const pid_t figlio = ::fork();
    if (figlio == 0) {
        std::string cartella, errore;
        TrasferisciProfilo(piano, radice, "Bench", false,
                           [](const std::string&, std::int64_t fatti, std::int64_t totale, bool&) {
                               if (fatti >= totale) ::_exit(0);
                           },
                           cartella, errore);
        ::_exit(1);
    }
    int stato = -1;
    if (figlio < 0 || ::waitpid(figlio, &stato, 0) != figlio || !WIFEXITED(stato) || WEXITSTATUS(stato) != 0) {
        std::fprintf(stderr, "the killed copy did not stop where it should\n");
        return 1;
    }

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Finestra finestra;
    finestra.show();
    QCoreApplication::processEvents();
    QElapsedTimer orologio;
    Orari pompe(QEvent::Timer, &orologio), disegni(QEvent::Paint, &orologio);
    finestra.battito->installEventFilter(&disegni);
    QTimer battito;
    battito.installEventFilter(&pompe);
    int n = 0;
    QObject::connect(&battito, &QTimer::timeout, [&] { finestra.battito->setText(QString::number(++n)); });
    battito.start(0);

    TAvanzamento gestore = finestra.Gestore();
    qint64 fine = -1;  // the first call for a file of the copy's own
    TAvanzamento misurato = [&](const std::string& f, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        if (fine < 0 && f.rfind(sorgente, 0) == 0) fine = orologio.elapsed();
        gestore(f, fatti, totale, annulla);
    };
    finestra.ImpostaOccupato(true);
    orologio.start();
    std::string cartella, errore;
    const bool riuscito = TrasferisciProfilo(piano, radice, "Bench", false, misurato, cartella, errore);
    finestra.ImpostaOccupato(false);
    if (!riuscito || fine < 0) {
        std::fprintf(stderr, "the copy failed: %s\n", errore.c_str());
        return 1;
    }
    auto Prima = [fine](std::vector<qint64> t) {
        t.erase(std::remove_if(t.begin(), t.end(), [fine](qint64 x) { return x > fine; }), t.end());
        return t;
    };
    std::printf("%d files left by a killed copy: the next copy's first own call after %lld ms; %zu event runs, %zu "
                "repaints before it; longest pause between event runs %lld ms, between repaints %lld ms\n",
                quanti, static_cast<long long>(fine), Prima(pompe.quando).size(), Prima(disegni.quando).size(),
                static_cast<long long>(PausaMassima(Prima(pompe.quando), fine)),
                static_cast<long long>(PausaMassima(Prima(disegni.quando), fine)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && argc <= 4 && std::string(argv[1]) == "--leftover") return Rimasugli(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: cancel_bench FOLDER [MESSAGES]\n       cancel_bench --leftover FOLDER [FILES]\n");
        return 2;
    }
    const std::string base = std::string(argv[1]) + "/";
    const int messaggi = argc == 3 ? std::stoi(argv[2]) : 50000;
    const std::string profilo = base + "profile/";
    if (!EsisteFile(profilo + "prefs.js")) {
        CreaCartelle(profilo + "Mail/Local Folders");
        std::ofstream(profilo + "prefs.js") << "user_pref(\"mail.server.server1.type\", \"none\");\n"
                                               "user_pref(\"mail.server.server1.directory-rel\", "
                                               "\"[ProfD]Mail/Local Folders\");\n"
                                               "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                                               "user_pref(\"mail.account.account1.server\", \"server1\");\n";
        std::ofstream mbox(profilo + "Mail/Local Folders/Inbox");
        for (int i = 0; i < messaggi; ++i)
            mbox << "From - Sat Jan  1 00:00:00 2000\nX-Mozilla-Status: 0001\nSubject: Messaggio " << i
                 << "\n\nTesto del messaggio.\n\n";
    }
    CreaCartelle(base + "out");

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    Finestra finestra;
    finestra.show();
    QCoreApplication::processEvents();

    QElapsedTimer orologio;  // started at the click
    Orari pompe(QEvent::Timer, &orologio), disegni(QEvent::Paint, &orologio);
    finestra.battito->installEventFilter(&disegni);
    QTimer battito;
    battito.setObjectName("battito");
    battito.installEventFilter(&pompe);
    int n = 0;
    QObject::connect(&battito, &QTimer::timeout, [&] { finestra.battito->setText(QString::number(++n)); });
    battito.start(0);

    TAvanzamento gestore = finestra.Gestore();
    TAvanzamento conClic = [&](const std::string& f, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        // Every file written: the user clicks Cancel.
        if (!orologio.isValid() && fatti >= totale) {
            orologio.start();
            finestra.chiudi->click();
        }
        gestore(f, fatti, totale, annulla);
    };
    TOpzioniEsterno opzioni;
    opzioni.IncludiPosta = true;
    opzioni.FormatoPosta = fpEml;
    std::string cartella, errore;
    TRisultatoEsterno risultato;
    finestra.ImpostaOccupato(true);
    const bool riuscito =
        EseguiEsportazione(profilo, "bench", base + "out", opzioni, cartella, conClic, risultato, errore);
    const qint64 fine = orologio.isValid() ? orologio.elapsed() : -1;
    finestra.ImpostaOccupato(false);
    if (riuscito || fine < 0) {
        std::fprintf(stderr, "the export was not cancelled: %s\n", errore.c_str());
        return 1;
    }
    std::printf("%d messages: cancelled, folder removed in %lld ms; %zu event runs, %zu repaints; longest pause "
                "between event runs %lld ms, between repaints %lld ms\n",
                messaggi, static_cast<long long>(fine), pompe.quando.size(), disegni.quando.size(),
                static_cast<long long>(PausaMassima(pompe.quando, fine)),
                static_cast<long long>(PausaMassima(disegni.quando, fine)));
    if (std::getenv("CANCEL_BENCH_TIMES"))
        for (qint64 t : pompe.quando) std::printf("%lld\n", static_cast<long long>(t));
    return 0;
}
