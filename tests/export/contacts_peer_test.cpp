// The exported address-book files read back by real peers: Python's vobject
// for the vCards and Python's csv module for the CSV.
#include "export/contacts.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvalent;
using namespace corvalent::test;
using nlohmann::json;

namespace {

// Fixed interpreter path. The reader script also imports vobject, which must be installed for it.
constexpr const char* Python = "/usr/bin/python3";

// Reads the two files and prints what the peers found, as JSON.
constexpr std::string_view Lettore = R"PY(
import csv, json, sys
import vobject

def testo(v):
    return v if isinstance(v, str) else ['list'] + list(v)

with open(sys.argv[1], encoding='utf-8', newline='') as f:
    vcf = f.read()
schede = []
for c in vobject.readComponents(vcf):
    n = c.n.value
    schede.append({
        'fn': c.fn.value,
        'family': testo(n.family),
        'given': testo(n.given),
        'nickname': c.nickname.value if 'nickname' in c.contents else '',
        'emails': [e.value for e in c.contents.get('email', [])],
        'tels': [t.value for t in c.contents.get('tel', [])],
        'org': c.org.value if 'org' in c.contents else [],
        'title': c.title.value if 'title' in c.contents else '',
        'note': c.note.value if 'note' in c.contents else '',
    })
with open(sys.argv[2], 'rb') as f:
    bom = f.read(3) == b'\xef\xbb\xbf'
with open(sys.argv[2], encoding='utf-8-sig', newline='') as f:
    righe = list(csv.reader(f, strict=True))
print(json.dumps({'cards': schede, 'rows': righe, 'bom': bom}))
)PY";

// Line breaks as a reader gives them back: every CR LF and every CR is a LF.
std::string Linee(std::string s) {
    std::string out;
    // Each CR becomes a LF, and a LF right after a CR is skipped so that CR LF gives a single LF.
    // For example, "a\r\nb\rc" gives "a\nb\nc".
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += '\n';
        } else {
            out += s[i];
        }
    }
    return out;
}

// One contact as its card's named fields, and what the peers must read.
struct Contatto {
    // The named fields in list order. If a name appears twice, Campo sees only its first entry,
    // while Campi passes both to Imposta.
    std::vector<std::pair<std::string, std::string>> campi;

    // Returns the value of the first pair with that name, or an empty string when there is none.
    std::string Campo(const std::string& nome) const {
        for (const auto& [n, v] : campi)
            if (n == nome) return v;
        return {};
    }
    // Passes every pair to Imposta in list order, giving the input that PropDaCampi turns into
    // card properties.
    TCampi Campi() const {
        TCampi c;
        for (const auto& [n, v] : campi) c.Imposta(n, v);
        return c;
    }
    // The card the reader should print. E-mail addresses and phones appear only when non-empty,
    // phones in the order mobile, work, home, fax. The company becomes a one-element organization,
    // and every value goes through Linee.
    json Scheda() const {
        json emails = json::array(), tels = json::array(), org = json::array();
        for (const char* e : {"PrimaryEmail", "SecondEmail"})
            if (!Campo(e).empty()) emails.push_back(Linee(Campo(e)));
        for (const char* t : {"CellularNumber", "WorkPhone", "HomePhone", "FaxNumber"})
            if (!Campo(t).empty()) tels.push_back(Linee(Campo(t)));
        if (!Campo("Company").empty()) org.push_back(Linee(Campo("Company")));
        std::string fn = Campo("DisplayName");
        if (fn.empty()) fn = Indirizzi()[0];
        // With neither a last nor a first name, the family name is empty and the given name
        // repeats FN. The contact with only a home phone therefore reads both as empty.
        const bool conN = !Campo("LastName").empty() || !Campo("FirstName").empty();
        return {{"fn", Linee(fn)},
                {"family", conN ? Linee(Campo("LastName")) : ""},
                {"given", conN ? Linee(Campo("FirstName")) : Linee(fn)},
                {"nickname", Linee(Campo("NickName"))},
                {"emails", emails},
                {"tels", tels},
                {"org", org},
                {"title", Linee(Campo("JobTitle"))},
                {"note", Linee(Campo("Notes"))}};
    }
    // The first two e-mail addresses that are set (an empty first one moves
    // the second up).
    std::vector<std::string> Indirizzi() const {
        std::vector<std::string> e;
        for (const char* campo : {"PrimaryEmail", "SecondEmail"})
            if (!Campo(campo).empty()) e.push_back(Campo(campo));
        // Padding with empty strings keeps both indexes valid. A contact with only SecondEmail "
        // x@y " gives {" x@y ", ""}, so that address moves up to the first column.
        e.resize(2);
        return e;
    }
    // The CSV row in header order. Display Name is taken as stored, with none of the fallback that
    // FN gets in Scheda.
    json Riga() const {
        std::string mobile = Campo("CellularNumber"), ufficio = Campo("WorkPhone"), casa = Campo("HomePhone");
        // The fax number appears only as the mobile phone, and only when no other phone is set.
        // The contact with home and fax shows just the home number, while the one with fax "0"
        // alone shows "0" as mobile.
        if (mobile.empty() && ufficio.empty() && casa.empty()) mobile = Campo("FaxNumber");
        return json::array({Linee(Campo("FirstName")), Linee(Campo("LastName")), Linee(Campo("DisplayName")),
                            Linee(Campo("NickName")), Linee(Indirizzi()[0]), Linee(Indirizzi()[1]),
                            Linee(mobile), Linee(ufficio), Linee(casa), Linee(Campo("Company")),
                            Linee(Campo("JobTitle")), Linee(Campo("Notes"))});
    }
};

const std::vector<Contatto>& ContattiDiProva() {
    // Built once on the first call and shared by the card and row checks. The values carry
    // separators, quotes, backslashes, bare CRs, control bytes, whitespace-only fields and a
    // leading "=".
    static const std::vector<Contatto> contatti = {
        {{{"DisplayName", "Rossi, Mario"},
          {"LastName", "De;Luca"},
          {"FirstName", "Mario"},
          {"NickName", "Mariolino, detto Mario"},
          {"PrimaryEmail", "mario@esempio.it"},
          {"SecondEmail", "m.rossi@esempio.it"},
          {"CellularNumber", "+39 333 1234567"},
          {"WorkPhone", "02 1234, int. 5"},
          {"Company", "Studio, Uno; Vendite"},
          {"JobTitle", "Capo\\reparto"},
          {"Notes", "C:\\new\r\nriga 2; fine"}}},
        {{{"DisplayName", "Jos\xC3\xA9 Mu\xC3\xB1oz M\xC3\xBCller"},
          {"LastName", "Mu\xC3\xB1oz M\xC3\xBCller"},
          {"FirstName", "Jos\xC3\xA9"},
          {"PrimaryEmail", "jose@xn--mller-kva.de"},
          {"HomePhone", "+49 30 123456"},
          {"FaxNumber", "+49 30 123457"},
          {"Company", "Universit\xC3\xA0 degli Studi"},
          {"Notes", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x80\x94 \xC2\xAB" "citazione\xC2\xBB \xF0\x9F\x98\x80"}}},
        {{{"PrimaryEmail", "solo@esempio.it"}}},
        {{{"HomePhone", "+39 06 1234567"}}},
        {{{"DisplayName", "Il \"Capo\""}, {"Company", "\"Virgolette\""}, {"WorkPhone", "1"}}},
        {{{"DisplayName", "Back\\ Slash\\n"},
          {"LastName", "Back\\"},
          {"FirstName", "Slash\\n"},
          {"FaxNumber", "0"},
          {"Notes", "a\r b"}}},
        {{{"DisplayName", "  \tSpazi\x01 "},
          {"NickName", " "},
          {"SecondEmail", " x@y "},
          {"CellularNumber", "\t"},
          {"JobTitle", "=SOMMA(A1:A2)"},
          {"Notes", "\x7f:=;\"'\\"}}},
    };
    return contatti;
}

// Runs the reader over the two files of the book.
json LeggiConIPari(const TempDir& dir, const TFileRubrica& rubrica) {
    // The book's two texts are written byte for byte, so the reader sees exactly what Aggiungi
    // assembled.
    WriteBytes(dir / "rubrica.vcf", rubrica.FVcf);
    WriteBytes(dir / "rubrica.csv", rubrica.FCsv);
    WriteBytes(dir / "leggi.py", Lettore);
    std::string uscita;
    const int esito = RunProgram({Python, dir / "leggi.py", dir / "rubrica.vcf", dir / "rubrica.csv"}, &uscita);
    EXPECT_EQ(esito, 0) << "the reader failed; python3-vobject comes with scripts/deps.sh";
    // On failure the null JSON trips the caller's is_object assertion instead of letting parse
    // throw on empty or partial output.
    return esito == 0 ? json::parse(uscita) : json();
}

// The twelve column titles that the first CSV row must match, in order.
const json IntestazioneAttesa = json::array({"First Name", "Last Name", "Display Name", "Nickname", "E-mail Address",
                                             "E-mail 2 Address", "Mobile Phone", "Business Phone", "Home Phone",
                                             "Company", "Job Title", "Notes"});

}  // namespace

TEST(ContattiLettiDaiPari, CardsFromNamedFieldsComeBackAsTheyWere) {
    TempDir dir;
    TFileRubrica rubrica;
    // Contacts are added in list order, so card i and row i+1 both belong to contact i.
    for (const auto& c : ContattiDiProva()) rubrica.Aggiungi(PropDaCampi(c.Campi()));
    const json letto = LeggiConIPari(dir, rubrica);
    ASSERT_TRUE(letto.is_object());

    ASSERT_EQ(letto["cards"].size(), ContattiDiProva().size());
    // One row more than there are contacts, for the header.
    ASSERT_EQ(letto["rows"].size(), ContattiDiProva().size() + 1);
    // The file must open with a UTF-8 byte order mark, which the reader strips before parsing the
    // rows.
    EXPECT_TRUE(letto["bom"].get<bool>());
    EXPECT_EQ(letto["rows"][0], IntestazioneAttesa);
    for (std::size_t i = 0; i < ContattiDiProva().size(); ++i) {
        // Names the failing contact by its index.
        SCOPED_TRACE("contact " + std::to_string(i));
        const Contatto& c = ContattiDiProva()[i];
        EXPECT_EQ(letto["cards"][i], c.Scheda());
        EXPECT_EQ(letto["rows"][i + 1], c.Riga());
    }
}

// Cards parsed from vCard texts must keep their values through export, whatever the version, line
// endings or groups of the input.
TEST(ContattiLettiDaiPari, CardsFromVCardTextsKeepTheirValues) {
    TempDir dir;
    TFileRubrica rubrica;
    // A vCard 4.0 as the mail program keeps it, and a 3.0 with groups and folds.
    rubrica.Aggiungi(LeggiVCard("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bianchi\\, Anna\r\nN:Bianchi;Anna;;;\r\n"
                                "EMAIL;PREF=1:anna@esempio.it\r\nTEL;VALUE=TEXT;TYPE=cell:+39 320 000\r\n"
                                "TEL;VALUE=uri;TYPE=work:tel:+39-02-555\r\nUID:8c1b9f7e\r\n"
                                "NOTE:prima riga\\nseconda\\, con virgola\r\nEND:VCARD\r\n"));
    rubrica.Aggiungi(LeggiVCard("BEGIN:VCARD\nVERSION:3.0\nitem1.FN:Verdi Luca\nN:Verdi;Luca;;;\n"
                                "item2.EMAIL;type=INTERNET;type=HOME:luca.verdi@\n esempio.it\n"
                                "X-ABLabel:casa\nORG:Verdi\\; figli;Ufficio\nNOTE:lungo\n\t testo\nEND:VCARD\n"));
    // A stray double quote among the parameters must not spoil the file.
    rubrica.Aggiungi(LeggiVCard("BEGIN:VCARD\nFN:Neri\nTEL;\"cell:555\nEND:VCARD\n"));
    const json letto = LeggiConIPari(dir, rubrica);
    ASSERT_TRUE(letto.is_object());

    // The uri TEL of the 4.0 card loses its tel: prefix, and UID is not among the fields read. The
    // escaped semicolon stays inside the first ORG component. The third card has no N, so its
    // family name is empty and its given name repeats FN.
    const json atteso = json::array(
        {{{"fn", "Bianchi, Anna"},
          {"family", "Bianchi"},
          {"given", "Anna"},
          {"nickname", ""},
          {"emails", {"anna@esempio.it"}},
          {"tels", {"+39 320 000", "+39-02-555"}},
          {"org", json::array()},
          {"title", ""},
          {"note", "prima riga\nseconda, con virgola"}},
         {{"fn", "Verdi Luca"},
          {"family", "Verdi"},
          {"given", "Luca"},
          {"nickname", ""},
          {"emails", {"luca.verdi@esempio.it"}},
          {"tels", json::array()},
          {"org", {"Verdi; figli", "Ufficio"}},
          {"title", ""},
          {"note", "lungo testo"}},
         {{"fn", "Neri"},
          {"family", ""},
          {"given", "Neri"},
          {"nickname", ""},
          {"emails", json::array()},
          {"tels", {"555"}},
          {"org", json::array()},
          {"title", ""},
          {"note", ""}}});
    EXPECT_EQ(letto["cards"], atteso);
    // The cell and work TELs fill Mobile and Business Phone. Company takes only the first ORG
    // component. The third card's TEL, read despite the stray quote, lands in Mobile Phone.
    EXPECT_EQ(letto["rows"],
              json::array({IntestazioneAttesa,
                           {"Anna", "Bianchi", "Bianchi, Anna", "", "anna@esempio.it", "", "+39 320 000",
                            "+39-02-555", "", "", "", "prima riga\nseconda, con virgola"},
                           {"Luca", "Verdi", "Verdi Luca", "", "luca.verdi@esempio.it", "", "", "", "", "Verdi; figli",
                            "", "lungo testo"},
                           {"", "", "Neri", "", "", "", "555", "", "", "", "", ""}}));
}
