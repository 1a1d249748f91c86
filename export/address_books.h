// The address-book step of the export: the profile's address books, each
// read from a private copy of its SQLite database, written as one .vcf file
// and one .csv file (see export/contacts.h) in the address-book folder.
//
// TEsportazione::EsportaRubriche (export/export_state.h) runs the step:
//  - Without the SQLite library it adds the warning "Rubriche non esportate:
//    manca la libreria SQLite." and does nothing else (no folder is made).
//  - Otherwise it exports every book of ElencaRubriche, in that order,
//    through TEsportazione::EsportaRubrica.
//
// TEsportazione::EsportaRubrica (file, descrizione, usati), for one book:
//  - Copies the database (and its "-wal" file) into a private folder of the
//    user's temporary folder (TCopiaPrivata), opens the copy and reads
//    "SELECT card, name, value FROM properties ORDER BY card". The folder is
//    gone before the step writes anything or returns, whatever happens.
//  - Rows are grouped by card identifier (compared byte for byte). A "_vCard"
//    row gives the card's vCard text; any other row is a named field whose
//    value has every LF turned into a blank (a CR stays). A card with a
//    vCard text is read from it alone (LeggiVCard), else from its named
//    fields (PropDaCampi). Rows with a NULL or empty identifier come first
//    and their fields go with the first card that has one. A card is
//    written when ContattoDaScrivere says so.
//  - The book (or its "-wal" file) cannot be read to be copied, or the copy
//    cannot be opened: warning "Rubrica non leggibile: %s"; the temporary
//    folder cannot hold the copy (the private folder or the copy cannot be
//    made there: a full or failing disk): warning "Rubrica non esportata: %s
//    (la cartella temporanea %s non ha potuto contenerne la copia: %s)" with
//    that folder and the system's reason; the query cannot be prepared (not
//    a database, no such table): warning "Rubrica in un formato non
//    riconosciuto: %s". Nothing is written then.
//  - The rows stop with an error: what was read is written as usual and the
//    warning "Rubrica letta solo in parte: %s" says so.
//  - A book from which no contact comes writes nothing and does not count.
//  - The base name is NomeSicuro (descrizione, 80), or that followed by
//    " (2)", " (3)" ... while its lower-cased form is in usati or a .vcf or
//    .csv file of that name is already in the folder (so that no book
//    replaces another, also on a disk that ignores letter case). The name
//    chosen goes into usati, lower-cased.
//  - The folder FCartellaUscita + NomeCartellaRubriche is made when missing;
//    base + ".vcf" and base + ".csv" are saved with SalvaTesto. A failure to
//    make the folder or write a file raises EErroreFile out of the step.
//  - NumRubriche grows by 1 and NumContatti by the count, which is returned.
#pragma once

#include "profiles/prefs.h"

#include <string>
#include <vector>

namespace corvalent {

// One address book of a profile.
struct TVoceRubrica {
    std::string File;         // the database, relative to the profile folder
    std::string Descrizione;  // the name shown to the user and given to the output files

    friend bool operator==(const TVoceRubrica&, const TVoceRubrica&) = default;
};

// The address books of the profile (folder ending with "/"), in the order
// they are exported:
//  - For every key "ldap_2.servers.<name>.filename", in the store's order:
//    its file, when its extension is ".sqlite" in any letter case, it names
//    a regular file of the profile (links followed) and no book listed
//    before has the same file name ignoring ASCII letter case. A file name
//    with a ".." component is not taken: an address book lies inside the
//    profile. The description is the value of "ldap_2.servers.<name>.
//    description", or when that is empty the file's name without its
//    extension.
//  - Then "abook.sqlite", described Traduci("Rubrica personale"), and
//    "history.sqlite", described Traduci("Indirizzi raccolti"), each when it
//    is in the profile and not listed yet.
std::vector<TVoceRubrica> ElencaRubriche(const TPrefs& prefs, const std::string& cartellaProfilo);

}  // namespace corvalent
