// The address books of a fixture profile, exported and read back by real
// peers: Python's vobject for the vCards and Python's csv module for the CSV.
#include "export/abook_fixtures.h"
#include "export/export_state.h"
#include "profiles/sqlite_db.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvalent;
using namespace corvalent::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The reader runs under this fixed interpreter path and also needs the vobject module; if either
// is missing, the run below fails with a hint about the dependency script.
constexpr const char* Python = "/usr/bin/python3";

// Prints, as JSON, every card of each .vcf file and every row of each .csv
// file of the folder, by file name.
constexpr std::string_view Lettore = R"PY(
import csv, json, os, sys
import vobject

def testo(v):
    return v if isinstance(v, str) else ['list'] + list(v)

cartella = sys.argv[1]
uscita = {}
for nome in sorted(os.listdir(cartella)):
    percorso = os.path.join(cartella, nome)
    if nome.endswith('.vcf'):
        with open(percorso, encoding='utf-8', newline='') as f:
            schede = []
            for c in vobject.readComponents(f.read()):
                schede.append({
                    'fn': c.fn.value,
                    'family': testo(c.n.value.family),
                    'given': testo(c.n.value.given),
                    'emails': [e.value for e in c.contents.get('email', [])],
                    'tels': [t.value for t in c.contents.get('tel', [])],
                    'org': c.org.value if 'org' in c.contents else [],
                    'note': c.note.value if 'note' in c.contents else '',
                })
        uscita[nome] = schede
    elif nome.endswith('.csv'):
        with open(percorso, 'rb') as f:
            bom = f.read(3) == b'\xef\xbb\xbf'
        with open(percorso, encoding='utf-8-sig', newline='') as f:
            uscita[nome] = {'bom': bom, 'rows': list(csv.reader(f, strict=True))}
print(json.dumps(uscita))
)PY";

// Builds one card in the same shape the reader prints, so a whole book compares against an array
// of these. family and given are plain strings here, so a name part that the reader returns as a
// list (tagged "list") fails the comparison.
json Scheda(const std::string& fn, const std::string& family, const std::string& given, json emails, json tels,
            json org, const std::string& note) {
    return {{"fn", fn}, {"family", family}, {"given", given}, {"emails", std::move(emails)},
            {"tels", std::move(tels)}, {"org", std::move(org)}, {"note", note}};
}

// The twelve CSV column titles that must form the first row of every CSV file. The expected rows
// below are compared by position against this order.
const json Intestazione = json::array({"First Name", "Last Name", "Display Name", "Nickname", "E-mail Address",
                                       "E-mail 2 Address", "Mobile Phone", "Business Phone", "Home Phone", "Company",
                                       "Job Title", "Notes"});

}  // namespace

// One profile with three books (the personal one, the collected addresses and one named in
// prefs.js) is exported once, and each output file is checked as the peers read it.
TEST(RubricheLetteDaiPari, EveryCardOfEveryBookComesBack) {
    // TMPDIR points at tmp, so any private copy of a database made by the export lands there and
    // must be gone when the export returns.
    TempDir profilo, uscita, tmp;
    EnvGuard tmpdir("TMPDIR", tmp.path());
    // Without a loadable SQLite library the export would only warn and write nothing, so the test
    // stops here instead.
    ASSERT_TRUE(SQLiteDisponibile());
    // The description carries a comma and a semicolon and must reappear unchanged as the base name
    // of that book's two files.
    WriteBytes(profilo / "prefs.js",
               "user_pref(\"ldap_2.servers.Lavoro.filename\", \"abook-2.sqlite\");\n"
               "user_pref(\"ldap_2.servers.Lavoro.description\", \"Lavoro, sede; Milano\");\n");
    // Card 01 puts separators, a backslash and a CR LF into named fields. Card 02 has multi-byte
    // UTF-8. Card 03 has only a stored vCard 4.0 text. Card 04 has only a company and is expected
    // to yield no card, so this book gives three contacts.
    MakeAbook(profilo / "abook.sqlite",
              Card("01", {{"DisplayName", "Rossi, Mario"},
                          {"LastName", "De;Luca"},
                          {"FirstName", "Mario"},
                          {"PrimaryEmail", "mario@esempio.it"},
                          {"SecondEmail", "m.rossi@esempio.it"},
                          {"CellularNumber", "+39 333 1234567"},
                          {"WorkPhone", "02 1234, int. 5"},
                          {"Company", "Studio, Uno; Vendite"},
                          {"Notes", "C:\\nuovo\r\nseconda riga; fine"}}) +
                  Card("02", {{"DisplayName", "Jos\xC3\xA9 Mu\xC3\xB1oz"},
                              {"LastName", "Mu\xC3\xB1oz"},
                              {"FirstName", "Jos\xC3\xA9"},
                              {"PrimaryEmail", "jose@esempio.es"},
                              {"HomePhone", "+34 91 123"},
                              {"Company", "Universit\xC3\xA0"},
                              {"Notes", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}}) +
                  Card("03", {{"_vCard", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bianchi\\, Anna\r\nN:Bianchi;Anna;;;\r\n"
                                         "EMAIL;PREF=1:anna@esempio.it\r\nTEL;TYPE=cell:+39 320 000\r\n"
                                         "NOTE:prima riga\\nseconda\\, con virgola\\; e punto e virgola\r\n"
                                         "END:VCARD\r\n"}}) +
                  Card("04", {{"Company", "Senza nome"}}));
    // A card with only an e-mail address. Its vCard takes the address as FN and as given name,
    // while its CSV row leaves Display Name empty.
    MakeAbook(profilo / "history.sqlite", Card("x", {{"PrimaryEmail", "raccolto@esempio.it"}}));
    // The double-quoted display name tests CSV quoting. The tel: prefix of the work phone is
    // expected to be gone in both files.
    MakeAbook(profilo / "abook-2.sqlite",
              Card("k", {{"DisplayName", "Verdi \"il Capo\""}, {"WorkPhone", "tel:+39 02 555"}}), 0);

    TEsportazione e;
    // Both folders are given with a trailing slash.
    e.FCartellaProfilo = profilo.path() + "/";
    e.FCartellaUscita = uscita.path() + "/";
    ASSERT_TRUE(e.FPrefs.LoadFromFile(profilo / "prefs.js"));
    e.EsportaRubriche();
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
    // Three books and five contacts: three from the personal book, one collected and one from the
    // named book.
    EXPECT_EQ(e.FRisultato.NumRubriche, 3);
    EXPECT_EQ(e.FRisultato.NumContatti, 5);
    // No private copy may remain in the temporary folder once the export has returned.
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // The script goes into tmp only after the emptiness check and is removed once it has run.
    WriteBytes(tmp / "leggi.py", Lettore);
    std::string testo;
    // The books are expected under the Rubriche folder of the output. Any parse error in the
    // reader, including strict CSV errors, makes it exit nonzero and fails here.
    ASSERT_EQ(RunProgram({Python, tmp / "leggi.py", uscita / "Rubriche"}, &testo), 0)
        << "the reader failed; python3-vobject comes with scripts/deps.sh";
    fs::remove(tmp / "leggi.py");
    // parse throws if the reader printed anything other than JSON, which fails the test.
    const json letto = json::parse(testo);

    // A line feed in a named field is a blank; the CR before it stays a line break.
    const std::string nota1 = "C:\\nuovo\n seconda riga; fine";
    // Cards come back in card-identifier order, without card 04. Separators in names and company
    // come back literally, the stored vCard's escapes come back decoded, and its missing ORG gives
    // an empty list.
    EXPECT_EQ(letto["Rubrica personale.vcf"],
              json::array({Scheda("Rossi, Mario", "De;Luca", "Mario", {"mario@esempio.it", "m.rossi@esempio.it"},
                                  {"+39 333 1234567", "02 1234, int. 5"}, {"Studio, Uno; Vendite"}, nota1),
                           Scheda("Jos\xC3\xA9 Mu\xC3\xB1oz", "Mu\xC3\xB1oz", "Jos\xC3\xA9", {"jose@esempio.es"},
                                  {"+34 91 123"}, {"Universit\xC3\xA0"}, "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
                           Scheda("Bianchi, Anna", "Bianchi", "Anna", {"anna@esempio.it"}, {"+39 320 000"},
                                  json::array(), "prima riga\nseconda, con virgola; e punto e virgola")}));
    // The CSV must start with a UTF-8 byte order mark, and every field must survive a strict
    // reader. Card 02's home phone fills Home Phone and card 03's cell TEL fills Mobile Phone.
    EXPECT_EQ(letto["Rubrica personale.csv"],
              (json{{"bom", true},
                    {"rows",
                     {Intestazione,
                      {"Mario", "De;Luca", "Rossi, Mario", "", "mario@esempio.it", "m.rossi@esempio.it",
                       "+39 333 1234567", "02 1234, int. 5", "", "Studio, Uno; Vendite", "", nota1},
                      {"Jos\xC3\xA9", "Mu\xC3\xB1oz", "Jos\xC3\xA9 Mu\xC3\xB1oz", "", "jose@esempio.es", "", "",
                       "", "+34 91 123", "Universit\xC3\xA0", "", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
                      {"Anna", "Bianchi", "Bianchi, Anna", "", "anna@esempio.it", "", "+39 320 000", "", "", "", "",
                       "prima riga\nseconda, con virgola; e punto e virgola"}}}}));

    // FN and the given name both fall back to the address, with an empty family name and no phone
    // or company.
    EXPECT_EQ(letto["Indirizzi raccolti.vcf"],
              json::array({Scheda("raccolto@esempio.it", "", "raccolto@esempio.it", {"raccolto@esempio.it"},
                                  json::array(), json::array(), "")}));
    // Only the E-mail Address column is filled. Display Name stays empty because the card has no
    // DisplayName field.
    EXPECT_EQ(letto["Indirizzi raccolti.csv"]["rows"],
              json::array({Intestazione, {"", "", "", "", "raccolto@esempio.it", "", "", "", "", "", "", ""}}));

    // The book named in prefs.js, whose rows are all in its -wal file.
    EXPECT_EQ(letto["Lavoro, sede; Milano.vcf"],
              json::array({Scheda("Verdi \"il Capo\"", "", "Verdi \"il Capo\"", json::array(), {"+39 02 555"},
                                  json::array(), "")}));
    // The work phone lands in Business Phone without its tel: prefix.
    EXPECT_EQ(letto["Lavoro, sede; Milano.csv"]["rows"],
              json::array({Intestazione, {"", "", "Verdi \"il Capo\"", "", "", "", "", "+39 02 555", "", "", "", ""}}));
}
