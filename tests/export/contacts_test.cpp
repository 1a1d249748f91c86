/*
 * Tests the contact conversions. LeggiVCard reads vCard text into a list of name, types and value
 * triples (TProps). PropDaCampi builds the same list from address-book fields (TCampi).
 * ScriviVCard and RigaCsv write such a list as a vCard 3.0 entry and as a CSV row. TogliEscape,
 * MettiEscape, NesimoCampo, TrovaProp and NesimaProp are the text and lookup rules those steps
 * share, and TFileRubrica appends one entry and one row per contact to its two files. The two
 * local Campi overloads build a TCampi from name and value pairs and split a CSV row back into its
 * fields, so rows are compared field by field.
 */
#include "export/contacts.h"

#include <gtest/gtest.h>

#include <ostream>

namespace corvalent {
// Lives in the namespace of TProp so that gtest finds it through argument-dependent lookup. A
// failing comparison of property lists then shows each property as {name, types, value} instead of
// raw bytes.
void PrintTo(const TProp& p, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(p.Nome) << ", " << ::testing::PrintToString(p.Tipi) << ", "
        << ::testing::PrintToString(p.Valore) << "}";
}
}  // namespace corvalent

using namespace corvalent;

namespace {

// Feeds the pairs to Imposta in the order given. A test that names a field twice therefore gets
// whatever Imposta does with a repeated name.
TCampi Campi(std::initializer_list<std::pair<const char*, const char*>> voci) {
    TCampi c;
    for (const auto& [n, v] : voci) c.Imposta(n, v);
    return c;
}

// Splits a CSV row made by RigaCsv back into its fields (every field is
// quoted, so a plain reading is enough here).
std::vector<std::string> Campi(std::string_view riga) {
    // Walks the row with a single index. Each field opens with a quote, a doubled quote inside it
    // stands for one quote, and a lone quote closes it. For the row "a""b","" the first field
    // reads a, then the pair gives a quote, then b, and the next quote ends it as a"b. The comma
    // is stepped over and the second field is empty. An empty row gives no fields at all.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < riga.size()) {
        // EXPECT rather than ASSERT: a malformed row is reported whole and the split goes on, so
        // the test still sees how many fields came out.
        EXPECT_EQ(riga[i], '"') << riga;
        std::string campo;
        for (++i; i < riga.size(); ++i) {
            if (riga[i] == '"') {
                // Two quotes in a row inside a field are the CSV escape for one quote. i steps
                // over the second so it is not read as the end of the field.
                if (i + 1 < riga.size() && riga[i + 1] == '"') {
                    campo += '"';
                    ++i;
                    continue;
                }
                // A lone quote ends the field. i is left on it and is stepped over after the field
                // is stored.
                break;
            }
            campo += riga[i];
        }
        out.push_back(campo);
        i += 1;  // closing quote
        // After the closing quote either the row ends or a comma must follow. The comma is
        // consumed so the next round starts on the next field's opening quote.
        if (i < riga.size()) {
            EXPECT_EQ(riga[i], ',') << riga;
            ++i;
        }
    }
    return out;
}

}  // namespace

// Each case pairs a whole vCard text with the full property list LeggiVCard must give, in order. A
// line starting with one space or tab continues the previous one, and only that one blank is
// dropped. A lone CR, a lone LF or CR LF ends a line, and the group before the last dot goes.
// Names are upper-cased. BEGIN, VERSION and END in any case give nothing, as do lines without a
// colon, and an empty value adds no property.
TEST(LeggiVCard, EveryKindOfLineGivesItsProperty) {
    // nome labels the case in failure messages; atteso is the complete expected list, so an extra
    // or missing property fails too.
    struct Caso {
        const char* nome;
        std::string testo;
        TProps atteso;
    };
    // The type rules the cases trace: TYPE values and bare words are upper-cased, joined by commas
    // in order of first appearance and kept once each. Types are compared as whole words, so
    // X-HOMEFAX and HOME both stay. A PREF parameter adds PREF whatever its value. VALUE,
    // ENCODING, CHARSET and other parameters add nothing, and the value after the first colon is
    // kept raw, backslash escapes and encoded bytes included.
    const std::vector<Caso> casi = {
        {"a value folded by CR LF and one blank", "BEGIN:VCARD\r\nNOTE:abc\r\n def\r\nEND:VCARD\r\n",
         {{"NOTE", "", "abcdef"}}},
        {"only one blank of a fold goes", "NOTE:abc\r\n  def", {{"NOTE", "", "abc def"}}},
        {"a fold by LF and a tab", "NOTE:abc\n\tdef\n", {{"NOTE", "", "abcdef"}}},
        {"a group prefix and repeated type parameters", "item1.EMAIL;type=INTERNET;type=pref:x",
         {{"EMAIL", "INTERNET,PREF", "x"}}},
        {"quoted type list and PREF with a value", "TEL;TYPE=\"cell,voice\";PREF=1:555",
         {{"TEL", "CELL,VOICE,PREF", "555"}}},
        {"a bare type word", "TEL;HOME:1234", {{"TEL", "HOME", "1234"}}},
        {"a type given twice", "TEL;TYPE=HOME;TYPE=home:1234", {{"TEL", "HOME", "1234"}}},
        {"types compared as whole words", "TEL;TYPE=X-HOMEFAX,HOME:1234", {{"TEL", "X-HOMEFAX,HOME", "1234"}}},
        {"VALUE=uri keeps the tel: of the value", "TEL;VALUE=uri:tel:555-0123", {{"TEL", "", "tel:555-0123"}}},
        {"an empty value adds nothing", "NOTE:\r\nFN:x", {{"FN", "", "x"}}},
        {"BEGIN, VERSION and END in any case", "begin:vcard\nVERSION:4.0\nEnd:VCARD\n", {}},
        {"lines without a colon", "FN\n\nsomething else\n", {}},
        {"further colons belong to the value", "URL:http://a.example:8080/x", {{"URL", "", "http://a.example:8080/x"}}},
        {"escapes are kept as they stand", "FN:Rossi\\, Mario\nN:Ro\\;ssi;Mario;;;",
         {{"FN", "", "Rossi\\, Mario"}, {"N", "", "Ro\\;ssi;Mario;;;"}}},
        {"a lone CR ends a line", "FN:a\rEMAIL:b", {{"FN", "", "a"}, {"EMAIL", "", "b"}}},
        {"the last dot of a group name counts", "a.b.tel;type=Work:1", {{"TEL", "WORK", "1"}}},
        {"other parameters are ignored, encodings not decoded",
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=C3=A8", {{"NOTE", "", "=C3=A8"}}},
        {"keys are trimmed and upper-cased", "TEL; pref = 1 ; Type = work :1", {{"TEL", "PREF,WORK", "1"}}},
        {"a stray quote in a bare type word goes", "TEL;\"X:1", {{"TEL", "X", "1"}}},
        {"every property is kept, names upper-cased",
         "photo;ENCODING=b:AAAA\nUID:1\nX-Mozilla-Html:TRUE",
         {{"PHOTO", "", "AAAA"}, {"UID", "", "1"}, {"X-MOZILLA-HTML", "", "TRUE"}}},
        {"two cards land in one contact",
         "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n",
         {{"FN", "", "A"}, {"FN", "", "B"}}},
        {"non-ASCII bytes pass untouched", "FN:Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
         {{"FN", "", "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"}}},
        {"an empty text", "", {}},
    };
    // Each case runs under its own trace, so a wrong case names itself and the rest still run.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // The whole list is compared, so a reordered property fails the case as well, and PrintTo
        // shows both lists.
        EXPECT_EQ(LeggiVCard(c.testo), c.atteso);
    }
}

// TipiParametri gets the parameter text alone, without the name or the value. Empty entries
// between semicolons are skipped, an empty TYPE item adds nothing, and blanks around keys and
// values go. Quote characters are dropped, so "a""b" leaves AB. Any PREF becomes PREF, a key with
// no name gives nothing, and a type given several ways is kept once, in the order first seen.
TEST(TipiParametri, OddParameterTexts) {
    struct Caso {
        const char* parametri;
        const char* atteso;
    };
    const std::vector<Caso> casi = {
        {"", ""},
        {";;", ""},
        {"TYPE=,,a", "A"},
        {"TYPE= home ,HOME", "HOME"},
        {"X-LABEL=foo;VALUE=text", ""},
        {"pref", "PREF"},
        {"PREF=0", "PREF"},
        {"TYPE=\"a\"\"b\"", "AB"},
        {"TYPE=WORK;WORK;type=work", "WORK"},
        {"TYPE=HOMEFAX;HOME", "HOMEFAX,HOME"},
        {"=x", ""},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.parametri);
        // The parameter text doubles as the trace label; for the first case it is blank.
        EXPECT_EQ(TipiParametri(c.parametri), c.atteso);
    }
}

// TogliEscape takes a backslash and the byte after it as one pair. n or N gives a line feed, and a
// comma, semicolon or backslash gives itself. Any other pair, and a backslash at the very end,
// stays as written. Reading from the left matters: C:, two backslashes, new gives C:, one
// backslash, new, because the pair is consumed before the n is seen.
TEST(TogliEscape, ReadsEscapesFromLeftToRight) {
    struct Caso {
        std::string in, atteso;
    };
    // Three backslashes then n give a backslash and a line feed: the first two make one backslash
    // and the third escapes the n. Two backslashes then a comma give a backslash and a plain
    // comma, since the comma has no backslash of its own left.
    const std::vector<Caso> casi = {
        {"", ""},
        {"a\\nb", "a\nb"},
        {"a\\Nb", "a\nb"},
        {"Studio\\, Uno", "Studio, Uno"},
        {"a\\;b", "a;b"},
        {"a\\\\b", "a\\b"},
        // An escaped backslash followed by n is a backslash and an n.
        {"C:\\\\new", "C:\\new"},
        {"\\\\\\n", "\\\n"},
        {"\\x and \\:", "\\x and \\:"},
        {"end\\", "end\\"},
        {"\\\\,", "\\,"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(TogliEscape(c.in), c.atteso);
    }
}

// Checks MettiEscape against exact outputs and then by round trips. A backslash, a comma and a
// semicolon each get a backslash, and every line break of any kind becomes backslash n. Quotes,
// colons and non-ASCII bytes pass as they are.
TEST(MettiEscape, GivesBackWhatTogliEscapeUndoes) {
    struct Caso {
        std::string in, atteso;
    };
    const std::vector<Caso> casi = {
        {"", ""},
        {"Rossi, Mario", "Rossi\\, Mario"},
        {"a;b", "a\\;b"},
        {"C:\\new", "C:\\\\new"},
        {"riga 1\nriga 2", "riga 1\\nriga 2"},
        {"a\r\nb\rc\n\nd", "a\\nb\\nc\\n\\nd"},
        {"Universit\xC3\xA0 \"Uno\": x", "Universit\xC3\xA0 \"Uno\": x"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MettiEscape(c.in), c.atteso);
        // The round trip cannot give back a CR, so the expected text first turns each CR LF into
        // LF and then each remaining CR into LF. The other order would turn a CR LF into two line
        // feeds. For a, CR LF, b, CR, c, LF, LF, d this gives a, b, c, an empty line and d, each
        // ended by LF.
        std::string senzaCr = c.in;
        // erase(p, 1) removes only the CR of the pair found; the search then starts again from the
        // front.
        for (std::size_t p; (p = senzaCr.find("\r\n")) != std::string::npos;) senzaCr.erase(p, 1);
        for (auto& ch : senzaCr)
            if (ch == '\r') ch = '\n';
        // TogliEscape must undo MettiEscape exactly, apart from the line breaks made uniform
        // above.
        EXPECT_EQ(TogliEscape(MettiEscape(c.in)), senzaCr);
        // A value and its components survive as one component.
        EXPECT_EQ(NesimoCampo(MettiEscape(c.in) + ";x", 0), senzaCr);
        // The appended component is still the second one: no semicolon inside the escaped value
        // splits it.
        EXPECT_EQ(NesimoCampo(MettiEscape(c.in) + ";x", 1), "x");
    }
}

// NesimoCampo picks component n of a structured value. It splits only on semicolons that no
// backslash escapes and unescapes the result as TogliEscape does. An index past the end or below
// zero gives an empty string, as do empty components. An escaped backslash before a semicolon is
// consumed as a pair, so that semicolon still separates.
TEST(NesimoCampo, ComponentsOfStructuredValues) {
    struct Caso {
        std::string s;
        // Signed, so the case with a negative index can be written.
        std::int32_t n;
        std::string atteso;
    };
    const std::vector<Caso> casi = {
        {"Cognome;Nome;;;", 0, "Cognome"},
        {"Cognome;Nome;;;", 1, "Nome"},
        {"Cognome;Nome;;;", 2, ""},
        {"Cognome;Nome;;;", 4, ""},
        {"Cognome;Nome;;;", 5, ""},
        {"Cognome;Nome;;;", -1, ""},
        {"Ab\\;cd;Nome", 0, "Ab;cd"},
        {"Ab\\;cd;Nome", 1, "Nome"},
        {"Studio\\, Uno;Vendite", 0, "Studio, Uno"},
        {"Studio\\, Uno;Vendite", 1, "Vendite"},
        {"a;b", 2, ""},
        {";b", 0, ""},
        {";b", 1, "b"},
        {"", 0, ""},
        {"", 1, ""},
        {"solo", 0, "solo"},
        // An escaped backslash before a separator: the separator counts.
        {"C:\\\\;Nome", 0, "C:\\"},
        {"C:\\\\;Nome", 1, "Nome"},
        {"x\\", 0, "x\\"},
        {"x\\", 1, ""},
        {"a\\nb;c", 0, "a\nb"},
    };
    for (const auto& c : casi) {
        // The label joins the value and the index, since the same value appears with several
        // indexes.
        SCOPED_TRACE(c.s + " #" + std::to_string(c.n));
        EXPECT_EQ(NesimoCampo(c.s, c.n), c.atteso);
    }
}

// TrovaProp returns the value of the first property whose name equals the one asked, case
// included, and whose types contain the given text anywhere. With no type text the first property
// of that name wins, and when none is found the result is an empty string. NesimaProp counts the
// properties of that name in list order, from zero.
TEST(TrovaProp, FirstMatchByNameAndTypeSubstring) {
    const TProps p = {{"TEL", "X-HOMEFAX", "1"}, {"TEL", "HOME", "2"}, {"EMAIL", "", "a"},
                      {"EMAIL", "PREF", "b"}, {"tel", "", "3"}};
    // The first TEL in the list, whatever its types.
    EXPECT_EQ(TrovaProp(p, "TEL"), "1");
    EXPECT_EQ(TrovaProp(p, "TEL", "HOME"), "1");  // a substring of the types
    // FAX is found inside X-HOMEFAX, so the first property again.
    EXPECT_EQ(TrovaProp(p, "TEL", "FAX"), "1");
    // No TEL has CELL among its types, so the result is empty, not the first TEL.
    EXPECT_EQ(TrovaProp(p, "TEL", "CELL"), "");
    EXPECT_EQ(TrovaProp(p, "EMAIL", "PREF"), "b");
    // Names are compared exactly: Tel matches neither TEL nor tel.
    EXPECT_EQ(TrovaProp(p, "Tel"), "");
    EXPECT_EQ(NesimaProp(p, "EMAIL", 0), "a");
    EXPECT_EQ(NesimaProp(p, "EMAIL", 1), "b");
    EXPECT_EQ(NesimaProp(p, "EMAIL", 2), "");
    // A negative index finds nothing rather than the first property.
    EXPECT_EQ(NesimaProp(p, "EMAIL", -1), "");
    // The lower-case name matches only the property stored in lower case.
    EXPECT_EQ(NesimaProp(p, "tel", 0), "3");
}

// PropDaCampi looks field names up in any case and writes properties in its own fixed order, not
// in the order the fields were set. Text values go through MettiEscape, while the web page is kept
// as it stands. N is the last and first names as its first two components, each escaped, followed
// by three empty ones. Fields with no property of their own, such as _AimScreenName and BirthYear,
// add nothing.
TEST(PropDaCampi, FieldsInTableOrderEscapedAsVCardText) {
    const TCampi c = Campi({
        {"Notes", "riga 1\nriga 2"},
        {"WebPage1", "http://x.example/a,b;c"},
        {"JobTitle", "Capo; reparto"},
        {"Company", "Studio, Uno"},
        {"FaxNumber", "4"},
        {"HomePhone", "3"},
        {"WorkPhone", "2"},
        {"CellularNumber", "+39 333, int. 1"},
        {"SecondEmail", "b@x.example"},
        {"primaryemail", "a@x.example"},  // names are looked up in any case
        {"NickName", "Bob"},
        {"FirstName", "Mario"},
        {"LastName", "De;Luca\\"},
        {"DisplayName", "Rossi, Mario"},
        {"_AimScreenName", "never read"},
        {"BirthYear", "1970"},
    });
    // N traced: LastName De;Luca plus a backslash escapes to De\;Luca\\, FirstName Mario stays,
    // and ;;; closes the five components. The primary e-mail gets PREF and comes before the second
    // one. The telephones follow as cell, work, home, fax.
    const TProps atteso = {
        {"FN", "", "Rossi\\, Mario"},
        {"N", "", "De\\;Luca\\\\;Mario;;;"},
        {"NICKNAME", "", "Bob"},
        {"EMAIL", "PREF", "a@x.example"},
        {"EMAIL", "", "b@x.example"},
        {"TEL", "CELL", "+39 333\\, int. 1"},
        {"TEL", "WORK", "2"},
        {"TEL", "HOME", "3"},
        {"TEL", "FAX", "4"},
        {"ORG", "", "Studio\\, Uno"},
        {"TITLE", "", "Capo\\; reparto"},
        {"URL", "", "http://x.example/a,b;c"},  // a URI, not text
        {"NOTE", "", "riga 1\\nriga 2"},
    };
    EXPECT_EQ(PropDaCampi(c), atteso);
}

// With no name fields, or only empty ones, neither FN nor N is made. A first name alone still
// gives N, with an empty first component. The CSV row then puts that name in its first column and
// leaves the second one empty.
TEST(PropDaCampi, EmptyAndMissingFieldsAddNothing) {
    EXPECT_EQ(PropDaCampi(TCampi()), TProps());
    EXPECT_EQ(PropDaCampi(Campi({{"DisplayName", ""}, {"LastName", ""}, {"FirstName", ""}})), TProps());
    // Only a first name: N keeps the empty family name.
    const TProps soloNome = PropDaCampi(Campi({{"FirstName", "Nome"}}));
    // ASSERT, so the row below is never split from a wrong list.
    ASSERT_EQ(soloNome, (TProps{{"N", "", ";Nome;;;"}}));
    // The string overload of Campi splits the row written for these properties.
    const auto riga = Campi(RigaCsv(soloNome));
    EXPECT_EQ(riga[0], "Nome");
    EXPECT_EQ(riga[1], "");
    // A later value of a field replaces the earlier one, whatever its case.
    TCampi c = Campi({{"DisplayName", "Primo"}});
    // A name in another case replaces the earlier value, so FN carries the later one.
    c.Imposta("DISPLAYNAME", "Secondo");
    EXPECT_EQ(PropDaCampi(c), (TProps{{"FN", "", "Secondo"}}));
    // Setting the field to empty, in yet another case, removes FN entirely, because an empty value
    // adds no property.
    c.Imposta("displayName", "");
    EXPECT_EQ(PropDaCampi(c), TProps());
}

// One contact written both ways, exactly. The vCard has VERSION 3.0 and CR LF line ends, the
// primary e-mail typed INTERNET,PREF and the cell phone typed CELL. The CSV row has twelve quoted
// fields in the header's column order: first name, last name, display name, nickname, two e-mails,
// mobile, business, home, company, job title, notes.
TEST(ScriviVCard, WorkedExample) {
    const TProps p = PropDaCampi(Campi({{"DisplayName", "Nome Cognome"},
                                        {"FirstName", "Nome"},
                                        {"LastName", "Cognome"},
                                        {"PrimaryEmail", "nome.cognome@esempio.it"},
                                        {"CellularNumber", "555 0123"},
                                        {"Company", "Studio Cognome"}}));
    EXPECT_EQ(ScriviVCard(p),
              "BEGIN:VCARD\r\n"
              "VERSION:3.0\r\n"
              "FN:Nome Cognome\r\n"
              "N:Cognome;Nome;;;\r\n"
              "EMAIL;TYPE=INTERNET,PREF:nome.cognome@esempio.it\r\n"
              "TEL;TYPE=CELL:555 0123\r\n"
              "ORG:Studio Cognome\r\n"
              "END:VCARD\r\n");
    // No line end closes the row; TFileRubrica adds one for each row it appends.
    EXPECT_EQ(RigaCsv(p),
              "\"Nome\",\"Cognome\",\"Nome Cognome\",\"\",\"nome.cognome@esempio.it\",\"\","
              "\"555 0123\",\"\",\"\",\"Studio Cognome\",\"\",\"\"");
}

// ScriviVCard always puts FN and N first, each once, taking the first of each from the list.
// Without FN the first e-mail stands in; without N the FN value becomes the given name; with
// neither, both lines are written empty. Other properties keep list order. EMAIL gets INTERNET in
// front of its types even when they already hold it, and a leading tel: in any case goes from TEL
// and ADR values.
TEST(ScriviVCard, OrderFallbacksAndLeftOutProperties) {
    struct Caso {
        const char* nome;
        TProps props;
        std::string atteso;  // between VERSION and END
    };
    // In the list-order case URL loses its WORK type. In the tel: case only a prefix goes, so
    // 555tel: keeps its ending. PHOTO, UID, the X- property, KEY, REV and LABEL are dropped.
    const std::vector<Caso> casi = {
        {"no FN and no N: the first e-mail stands for both",
         {{"EMAIL", "", "a@x.example"}, {"EMAIL", "", "b@x.example"}},
         "FN:a@x.example\r\nN:;a@x.example;;;\r\n"
         "EMAIL;TYPE=INTERNET:a@x.example\r\nEMAIL;TYPE=INTERNET:b@x.example\r\n"},
        {"no FN, no e-mail, no N", {{"TEL", "", "1"}}, "FN:\r\nN:;;;;\r\nTEL:1\r\n"},
        {"FN and N are written once, at the top",
         {{"TEL", "", "1"}, {"N", "", "B;A;;;"}, {"FN", "", "A B"}, {"FN", "", "other"}},
         "FN:A B\r\nN:B;A;;;\r\nTEL:1\r\n"},
        {"e-mail types follow INTERNET as they stand", {{"FN", "", "x"}, {"EMAIL", "INTERNET,HOME", "a@x"}},
         "FN:x\r\nN:;x;;;\r\nEMAIL;TYPE=INTERNET,INTERNET,HOME:a@x\r\n"},
        {"tel: goes from telephones and addresses in any case",
         {{"FN", "", "x"}, {"TEL", "", "TEL:555"}, {"TEL", "CELL", "Tel:556"}, {"ADR", "WORK", "tel:;;Via Roma 1;;;;"},
          {"TEL", "", "555tel:"}},
         "FN:x\r\nN:;x;;;\r\nTEL:555\r\nTEL;TYPE=CELL:556\r\nADR;TYPE=WORK:;;Via Roma 1;;;;\r\nTEL:555tel:\r\n"},
        {"the simple properties in list order",
         {{"CATEGORIES", "", "a,b"}, {"ROLE", "", "r"}, {"NOTE", "", "n"}, {"BDAY", "", "1970-01-01"},
          {"URL", "WORK", "http://u"}, {"TITLE", "", "t"}, {"ORG", "", "o;u"}, {"NICKNAME", "", "k"}},
         "FN:\r\nN:;;;;\r\nCATEGORIES:a,b\r\nROLE:r\r\nNOTE:n\r\nBDAY:1970-01-01\r\nURL:http://u\r\nTITLE:t\r\n"
         "ORG:o;u\r\nNICKNAME:k\r\n"},
        {"photos, identifiers and private properties never reach the output",
         {{"FN", "", "x"}, {"PHOTO", "", "AAAA"}, {"UID", "", "1"}, {"X-MOZILLA-HTML", "", "TRUE"},
          {"KEY", "", "k"}, {"REV", "", "r"}, {"LABEL", "", "l"}},
         "FN:x\r\nN:;x;;;\r\n"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // Every entry is framed the same way, so the cases state only what lies between VERSION
        // and END.
        EXPECT_EQ(ScriviVCard(c.props), "BEGIN:VCARD\r\nVERSION:3.0\r\n" + c.atteso + "END:VCARD\r\n");
    }
}

TEST(ScriviVCard, NoValueCanEndItsLine) {
    // A web page is written as it stands, and a list may be built by hand:
    // a line break in a value must not start a line of its own.
    TCampi campi = Campi({{"DisplayName", "Mario\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Intruso"},
                          {"WebPage1", "http://x\r\nEMAIL:intruso@x\rTEL:1\nNOTE:n"},
                          {"PrimaryEmail", "a@x\r\nUID:1"},
                          {"WorkPhone", "1\r2"}});
    // PropDaCampi already escapes the text fields. The web page, which it keeps as it stands, and
    // the two properties pushed by hand reach ScriviVCard with raw CR and LF. Each kind of break,
    // CR LF, lone CR or lone LF, comes out as backslash n, so the END:VCARD text inside the name
    // stays part of the FN value.
    TProps props = PropDaCampi(campi);
    props.push_back({"NOTE", "", "a\r\nb"});
    props.push_back({"TEL", "HOME", "1\n2"});
    const std::string v = ScriviVCard(props);
    EXPECT_EQ(v,
              "BEGIN:VCARD\r\nVERSION:3.0\r\n"
              "FN:Mario\\nEND:VCARD\\nBEGIN:VCARD\\nFN:Intruso\r\n"
              "N:;Mario\\nEND:VCARD\\nBEGIN:VCARD\\nFN:Intruso;;;\r\n"
              "EMAIL;TYPE=INTERNET,PREF:a@x\\nUID:1\r\n"
              "TEL;TYPE=WORK:1\\n2\r\n"
              "URL:http://x\\nEMAIL:intruso@x\\nTEL:1\\nNOTE:n\r\n"
              "NOTE:a\\nb\r\n"
              "TEL;TYPE=HOME:1\\n2\r\n"
              "END:VCARD\r\n");
    // Whatever the input, the entry is whole lines ended by CR LF.
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Each CR must be followed by LF and each LF preceded by CR. Only the writer's own line
        // ends may break lines.
        if (v[i] == '\r') {
            EXPECT_EQ(v[i + 1], '\n') << i;
        }
        if (v[i] == '\n') {
            EXPECT_EQ(v[i - 1], '\r') << i;
        }
    }
}

// RigaCsv fills twelve columns: first and last name from N components 1 and 0, the first component
// of ORG, and the first two e-mails in list order whatever PREF says. Telephones go by CELL, WORK
// and HOME. Mobile falls back to the first telephone only when none has any of those types. Values
// are unescaped and a leading tel: goes.
TEST(RigaCsv, ColumnsFromTheProperties) {
    struct Caso {
        const char* nome;
        TProps props;
        std::vector<std::string> atteso;
    };
    const std::vector<Caso> casi = {
        {"nothing at all", {}, {"", "", "", "", "", "", "", "", "", "", "", ""}},
        {"names, company and escapes from a vCard text",
         LeggiVCard("FN:Rossi\\, Mario\nN:Ab\\;cd;Mario;;;\nNICKNAME:Bob\\nby\nORG:Studio\\, Uno;Vendite\n"
                    "TITLE:Capo\\; reparto\nNOTE:C:\\\\new\\nriga 2\n"),
         {"Mario", "Ab;cd", "Rossi, Mario", "Bob\nby", "", "", "", "", "", "Studio, Uno", "Capo; reparto",
          "C:\\new\nriga 2"}},
        {"telephones by type, the first one when none fits",
         {{"TEL", "FAX", "1"}, {"TEL", "PAGER", "2"}, {"TEL", "VOICE", "3"}},
         {"", "", "", "", "", "", "1", "", "", "", "", ""}},
        {"a work telephone only leaves Mobile empty", {{"TEL", "VOICE", "9"}, {"TEL", "WORK", "1"}},
         {"", "", "", "", "", "", "", "1", "", "", "", ""}},
        {"cell, work and home, tel: removed",
         {{"TEL", "HOME", "tel:3"}, {"TEL", "WORK", "TEL:2"}, {"TEL", "CELL,VOICE", "1"}},
         {"", "", "", "", "", "", "1", "2", "3", "", "", ""}},
        {"first two e-mail addresses in list order",
         {{"EMAIL", "", "a@x"}, {"EMAIL", "PREF", "b@x"}, {"EMAIL", "", "c@x"}},
         {"", "", "", "", "a@x", "b@x", "", "", "", "", "", ""}},
        {"double quotes and line breaks inside fields",
         {{"FN", "", "Il \"Capo\""}, {"NOTE", "", "a\\nb"}, {"ORG", "", "\"\""}},
         {"", "", "Il \"Capo\"", "", "", "", "", "", "", "\"\"", "", "a\nb"}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // The fields must split back exactly, quotes included.
        const std::string riga = RigaCsv(c.props);
        EXPECT_EQ(Campi(riga), c.atteso);
        // A line break inside a value is written as a bare LF, so no CR LF may appear in the row.
        EXPECT_EQ(riga.find("\r\n"), std::string::npos);
    }
    // No properties still give all twelve columns, each one an empty quoted field.
    EXPECT_EQ(RigaCsv({}), "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"");
    // CampoCsv quotes the text and doubles each quote in it. a, quote, b, two quotes becomes a
    // quoted field holding a, two quotes, b, four quotes.
    EXPECT_EQ(CampoCsv("a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
    EXPECT_EQ(CampoCsv(""), "\"\"");
}

// A contact is written only when it has FN, EMAIL or TEL. An organisation and a structured name
// alone are not enough, and an empty list never is.
TEST(ContattoDaScrivere, NeedsANameAnAddressOrATelephone) {
    EXPECT_FALSE(ContattoDaScrivere({}));
    EXPECT_FALSE(ContattoDaScrivere({{"ORG", "", "Studio"}, {"N", "", "A;B;;;"}}));
    EXPECT_TRUE(ContattoDaScrivere({{"FN", "", "x"}}));
    EXPECT_TRUE(ContattoDaScrivere({{"EMAIL", "", "x"}}));
    EXPECT_TRUE(ContattoDaScrivere({{"TEL", "", "x"}}));
}

// The two files of a small address book, byte for byte.
TEST(TFileRubrica, WholeFilesOfASmallBook) {
    // A new book already holds the CSV header row, ended by CR LF, and no vCard text.
    TFileRubrica f;
    EXPECT_EQ(f.FCsv, "\xEF\xBB\xBF" "First Name,Last Name,Display Name,Nickname,E-mail Address,E-mail 2 Address,"
                      "Mobile Phone,Business Phone,Home Phone,Company,Job Title,Notes\r\n");
    EXPECT_EQ(f.FVcf, "");
    // Kept so the rows appended below can be checked on their own.
    const std::string intestazione = f.FCsv;

    // A contact from fields. The lone CR in the notes becomes backslash n in the vCard and a bare
    // LF in the CSV. The quotes in the company stay as they are in the vCard and are doubled in
    // the CSV, and its comma is escaped only in the vCard.
    f.Aggiungi(PropDaCampi(Campi({{"DisplayName", "Rossi, Mario"},
                                  {"LastName", "De;Luca"},
                                  {"FirstName", "Mario"},
                                  {"PrimaryEmail", "mario@esempio.it"},
                                  {"Company", "Studio \"Uno\", Milano"},
                                  {"Notes", "C:\\new\r riga 2"}})));
    // A contact read from a version 4.0 card. The folded e-mail is joined, its group name dropped
    // and its work type kept after INTERNET. The tel: of the uri value goes on output, PHOTO and
    // UID are left out, and VERSION is written as 3.0.
    f.Aggiungi(LeggiVCard("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Jos\xC3\xA9 Mu\xC3\xB1oz\r\n"
                          "N:Mu\xC3\xB1oz;Jos\xC3\xA9;;;\r\nitem1.EMAIL;TYPE=work:jose@\r\n esempio.es\r\n"
                          "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+34-600\r\nPHOTO;ENCODING=b:AAAA\r\n"
                          "UID:42\r\nNOTE:Universit\xC3\xA0\\, \xE6\x97\xA5\xE6\x9C\xAC\r\nEND:VCARD\r\n"));
    // A work telephone alone is enough for an entry, written with empty FN and N lines.
    f.Aggiungi(PropDaCampi(Campi({{"WorkPhone", "02 1234"}})));
    // Each of the three calls counted one contact.
    EXPECT_EQ(f.FNumContatti, 3);

    // One BEGIN-to-END entry per contact, one after another in the vCard file.
    EXPECT_EQ(f.FVcf,
              "BEGIN:VCARD\r\nVERSION:3.0\r\n"
              "FN:Rossi\\, Mario\r\n"
              "N:De\\;Luca;Mario;;;\r\n"
              "EMAIL;TYPE=INTERNET,PREF:mario@esempio.it\r\n"
              "ORG:Studio \"Uno\"\\, Milano\r\n"
              "NOTE:C:\\\\new\\n riga 2\r\n"
              "END:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\n"
              "FN:Jos\xC3\xA9 Mu\xC3\xB1oz\r\n"
              "N:Mu\xC3\xB1oz;Jos\xC3\xA9;;;\r\n"
              "EMAIL;TYPE=INTERNET,WORK:jose@esempio.es\r\n"
              "TEL;TYPE=CELL,VOICE:+34-600\r\n"
              "NOTE:Universit\xC3\xA0\\, \xE6\x97\xA5\xE6\x9C\xAC\r\n"
              "END:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\n"
              "FN:\r\n"
              "N:;;;;\r\n"
              "TEL;TYPE=WORK:02 1234\r\n"
              "END:VCARD\r\n");
    // Each row ends with CR LF, while the break in the first contact's notes stays a bare LF
    // inside its quoted field. N gives the second contact's first and last names.
    EXPECT_EQ(f.FCsv, intestazione +
                          "\"Mario\",\"De;Luca\",\"Rossi, Mario\",\"\",\"mario@esempio.it\",\"\",\"\",\"\",\"\","
                          "\"Studio \"\"Uno\"\", Milano\",\"\",\"C:\\new\n riga 2\"\r\n"
                          "\"Jos\xC3\xA9\",\"Mu\xC3\xB1oz\",\"Jos\xC3\xA9 Mu\xC3\xB1oz\",\"\",\"jose@esempio.es\",\"\","
                          "\"+34-600\",\"\",\"\",\"\",\"\",\"Universit\xC3\xA0, \xE6\x97\xA5\xE6\x9C\xAC\"\r\n"
                          "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"02 1234\",\"\",\"\",\"\",\"\"\r\n");
}
