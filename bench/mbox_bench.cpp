// Splits one mailbox into an .mbox copy, message files or both, as the
// export does, and prints what it wrote.
//
//   mbox_bench mbox|eml|both|none MAILBOX OUTDIR
//
// (none splits and counts without writing anything: the cost of reading.)
// OUTDIR must exist; the copy goes to OUTDIR/out.mbox, the message files
// into OUTDIR/out/. Files are not flushed one by one (the export checks the
// disk once at its end); time it as a whole process, e.g. against cp of the
// same bytes and against bench/mbox_peer.py.
#include "export/export_state.h"
#include "os/file_io.h"

#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>

using namespace corvalent;

int main(int argc, char** argv) {
    const std::string modo = argc == 4 ? argv[1] : "";
    if (modo != "mbox" && modo != "eml" && modo != "both" && modo != "none") {
        std::fprintf(stderr, "usage: mbox_bench mbox|eml|both|none MAILBOX OUTDIR\n");
        return 2;
    }
    const std::string cartella = std::string(argv[3]) + "/";
    try {
        TEsportazione e;
        std::unique_ptr<TFileSicuro> mbox;
        TUscitaByte uscita;
        if (modo == "mbox" || modo == "both") {
            mbox = std::make_unique<TFileSicuro>(cartella + "out.mbox", TOpzioniFile{.FModo = mfNuovo, .FSincronizza = false});
            uscita = mbox->Uscita();
        }
        std::string eml;
        if (modo == "eml" || modo == "both") {
            eml = cartella + "out/";
            CreaCartelle(eml);
        }
        std::int32_t conservati = 0, cancellati = 0;
        e.LeggiMbox(argv[2], mbox ? &uscita : nullptr, eml, conservati, cancellati);
        if (mbox) mbox->Conferma();
        struct rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        std::printf("%lld bytes read, %d kept, %d deleted, peak RSS %ld KiB\n",
                    static_cast<long long>(e.FByteFatti), conservati, cancellati, ru.ru_maxrss);
    } catch (const std::exception& x) {
        std::fprintf(stderr, "%s\n", x.what());
        return 1;
    }
    return 0;
}
