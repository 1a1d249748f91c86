// The whole export of a profile's mail, as the export window runs it: the
// measure of the mail, the walk of the stores, the mailboxes split into
// .mbox copies and/or message files, the maildir messages copied, the
// instructions file and the flush of everything to the disk at the end.
//
//   export_bench mbox|eml|both|measure PROFILE DESTDIR
//
// (measure only walks the stores and adds up their sizes, as the window does
// when it opens.) Each run makes a new dated folder in DESTDIR; time it as a
// whole process against cp -r of the same stores followed by sync -f, and
// against bench/export_peer.py (see export_run.sh).
#include "export/export_run.h"
#include "export/mail_store.h"

#include <cstdio>
#include <string>
#include <sys/resource.h>

using namespace corvalent;

int main(int argc, char** argv) {
    const std::string modo = argc == 4 ? argv[1] : "";
    if (modo != "mbox" && modo != "eml" && modo != "both" && modo != "measure") {
        std::fprintf(stderr, "usage: export_bench mbox|eml|both|measure PROFILE DESTDIR\n");
        return 2;
    }
    if (modo == "measure") {
        std::printf("%lld bytes of mail\n", static_cast<long long>(DimensioneProfilo(argv[2])));
        return 0;
    }
    TOpzioniEsterno opzioni;
    opzioni.IncludiPosta = true;
    opzioni.FormatoPosta = modo == "mbox" ? fpMbox : modo == "eml" ? fpEml : fpEntrambi;
    std::string cartella, errore;
    TRisultatoEsterno risultato;
    std::int64_t fatti = 0, totale = 0;
    const TAvanzamento avanzamento = [&](const std::string&, std::int64_t a, std::int64_t t, bool&) {
        fatti = a;
        totale = t;
    };
    if (!EseguiEsportazione(argv[2], "bench", argv[3], opzioni, cartella, avanzamento, risultato, errore)) {
        std::fprintf(stderr, "%s\n", errore.c_str());
        return 1;
    }
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("%s: %d folders, %d messages, %d deleted; %lld of %lld bytes read; peak RSS %ld KiB\n",
                cartella.c_str(), risultato.NumCartelle, risultato.NumMessaggi, risultato.NumCancellati,
                static_cast<long long>(fatti), static_cast<long long>(totale), ru.ru_maxrss);
    return 0;
}
