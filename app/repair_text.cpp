/*
 * Builds the plain text that presents a repair plan (TCorrezioni). TestoPianoCorrezioni lists the
 * planned changes and the items to fix by hand, and DomandaCorrezioni adds the backup note and the
 * question used to ask for confirmation.
 */
#include "app/repair_text.h"

#include "language/translate.h"
#include "os/text.h"

#include <algorithm>

namespace corvalent {

namespace {
// Upper bound on the changes listed one by one; any further changes are only counted.
constexpr std::size_t MassimoModifiche = 25;
}

std::string TestoPianoCorrezioni(const TCorrezioni& piano) {
    std::string testo;
    if (piano.NienteDaFare()) {
        testo = Traduci("Non c'è niente da correggere automaticamente.");
    } else {
        testo = Traduci("Verranno fatte queste modifiche:") + "\n";
        const std::size_t mostrate = std::min(piano.FModifiche.size(), MassimoModifiche);
        // Lines that carry prefs.js values: shown as messages show names.
        for (std::size_t i = 0; i < mostrate; ++i) testo += "\n• " + NomeLeggibile(piano.FModifiche[i]);
        // Example: 30 changes list the first 25, then "… e altre 5".
        if (piano.FModifiche.size() > MassimoModifiche)
            testo += "\n" + TraduciFormato("… e altre %d", piano.FModifiche.size() - MassimoModifiche);
    }
    // This part follows either branch above, so hand-fix items appear even when nothing can be
    // repaired automatically. They are all listed, with no cap.
    if (!piano.FDaSistemareAMano.empty()) {
        testo += "\n\n" + Traduci("Da sistemare a mano:");
        for (const auto& voce : piano.FDaSistemareAMano) testo += "\n• " + NomeLeggibile(voce);
    }
    return testo;
}

std::string DomandaCorrezioni(const TCorrezioni& piano) {
    return TestoPianoCorrezioni(piano) + "\n\n" +
           Traduci("Prima di modificare, i file originali vengono copiati in \"corvalent-backup\" dentro il profilo.") +
           "\n" + Traduci("Procedere?");
}

}  // namespace corvalent
