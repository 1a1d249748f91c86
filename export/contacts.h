// Contacts of an address book and their two exported forms: a vCard 3.0
// entry and a CSV row.
//
// A contact is an ordered list of card properties. It comes either from the
// vCard text that the mail program keeps for a card (LeggiVCard) or from the
// card's named fields (PropDaCampi). Nothing here touches a file: every
// routine is a function of its arguments, on byte strings that hold UTF-8;
// lengths and positions count bytes.
//
// Every Valore is held in vCard text form: a value read from a vCard text
// keeps its escapes exactly as they stand there, and a value built from a
// named field is escaped on the way in (MettiEscape), so that "Rossi, Mario"
// or a last name with ";" is read back by other programs as it was. The CSV
// columns undo those escapes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalent {

// One property of a contact.
struct TProp {
    // ASCII upper case, group prefix removed: "FN", "N", "EMAIL", "TEL",
    // "ADR", "NICKNAME" or any other name a vCard holds (PHOTO, UID, X-...).
    std::string Nome;
    // The type words in ASCII upper case, joined by "," without blanks, each
    // once, in the order first met; empty when there is none.
    std::string Tipi;
    // Never empty; in vCard text form (see above).
    std::string Valore;

    friend bool operator==(const TProp&, const TProp&) = default;
};

// A contact: its properties in the order they were added. Several entries
// may share a name (two EMAIL, several TEL); nothing merges them.
using TProps = std::vector<TProp>;

// The properties the vCard writer copies as name and value, in this order.
inline constexpr std::array<std::string_view, 8> ProprietaSemplici = {
    "NICKNAME", "ORG", "TITLE", "URL", "BDAY", "NOTE", "ROLE", "CATEGORIES"};

// The named fields of one card: name and value pairs, names compared without
// regard to ASCII letter case.
class TCampi {
public:
    // Sets the field: the first field of that name takes the value, or a new
    // one is appended. An empty value leaves the field empty.
    void Imposta(std::string_view nome, std::string_view valore);
    // The field's value; empty when there is no field of that name.
    std::string Valore(std::string_view nome) const;
    bool Vuoto() const { return FVoci.empty(); }
    void Svuota() { FVoci.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> FVoci;
};

// Appends one property; does nothing when valore is empty.
void AggiungiProp(TProps& props, std::string_view nome, std::string_view tipi, std::string_view valore);

// The type list of one vCard property from the text of its parameters
// (everything between the first ";" and the ":" of its line). The text is
// split at every ";". A piece without "=" is a bare type word (as in
// TEL;HOME:...); in key=value pieces the key is trimmed and compared in upper
// case: TYPE gives each ","-separated word of the value, PREF gives the word
// "PREF" whatever its value, any other key (VALUE, CHARSET, ENCODING ...) is
// ignored. Words are trimmed of blanks and control characters, upper-cased,
// stripped of double quotes and kept once each (whole words compared).
std::string TipiParametri(std::string_view parametri);

// Parses a vCard text into a new contact. CR LF becomes LF, then folded lines
// are joined (every LF followed by a blank loses both, then every LF followed
// by a tab). Each line (ended by LF, CR or CR LF) up to its first ":" is the
// head, the rest the value; the name is the head up to its first ";", after
// its last "." (a group such as item1. is dropped), in ASCII upper case.
// Lines without ":", and BEGIN, END and VERSION, are skipped; properties with
// an empty value are dropped. Nothing is validated: the lines of several
// cards all land in one contact, and vCard 2.1 encodings are not decoded.
TProps LeggiVCard(std::string_view testo);

// Builds a contact from a card's named fields, in this order: DisplayName
// (FN), LastName and FirstName (N, "Last;First;;;", only when one of the two
// is set), NickName (NICKNAME), PrimaryEmail (EMAIL, type PREF), SecondEmail
// (EMAIL), CellularNumber, WorkPhone, HomePhone and FaxNumber (TEL, types
// CELL, WORK, HOME, FAX), Company (ORG), JobTitle (TITLE), WebPage1 (URL) and
// Notes (NOTE). Empty fields add nothing. Every value except the web page (a
// URI) is escaped with MettiEscape; in N each of the two names is escaped
// alone, so their ";" separates nothing.
TProps PropDaCampi(const TCampi& campi);

// The Valore of the first property whose Nome is exactly nome and, when tipo
// is not empty, whose Tipi contains tipo as a substring; empty when none.
std::string TrovaProp(const TProps& props, std::string_view nome, std::string_view tipo = {});

// The Valore of entry n (from 0) among the properties whose Nome is exactly
// nome, in list order; empty when there are not that many (or n < 0).
std::string NesimaProp(const TProps& props, std::string_view nome, std::int32_t n);

// A text as a vCard text value: backslash, comma and semicolon get a
// backslash before them, and every line break (CR LF, CR or LF) becomes the
// two characters "\n".
std::string MettiEscape(std::string_view s);

// Undoes the escapes of a vCard value, reading from left to right: "\n" and
// "\N" give a line feed, "\,", "\;" and "\\" give the character after the
// backslash. A backslash before any other byte, or at the very end, stays
// with what follows it. So an escaped backslash followed by "n" stays a
// backslash and an "n".
std::string TogliEscape(std::string_view s);

// Component n (from 0) of a structured value such as N or ORG, unescaped.
// Components are separated by every ";" that no backslash escapes (read from
// left to right, so "a\\;b" has two components). An empty text has one empty
// component; past the last component (or n < 0) the result is empty.
std::string NesimoCampo(std::string_view s, std::int32_t n);

// The whole vCard 3.0 entry of a contact, every line ended by CR LF:
// BEGIN:VCARD, VERSION:3.0, FN (the first FN, else the first EMAIL, possibly
// empty), N (the first N, else ";" + that FN + ";;;"), then one line per
// EMAIL ("EMAIL;TYPE=INTERNET[,types]:"), TEL and ADR (a leading "tel:" in
// any case removed, ";TYPE=types" when typed) and property of
// ProprietaSemplici, in list order, and END:VCARD. Every other property
// (PHOTO, UID, X-...) is left out. Values are written as they are held;
// nothing is folded or re-encoded, except that a line break inside a value
// (possible only in a list built by hand or in a web page) is written as
// "\n", so no value can end its line or start another.
std::string ScriviVCard(const TProps& props);

// One CSV field: in double quotes, every double quote doubled; an empty
// text gives two double quotes.
std::string CampoCsv(std::string_view s);

// The header line of the CSV file, without its line end; English whatever
// the interface language.
inline constexpr std::string_view IntestazioneCsv =
    "First Name,Last Name,Display Name,Nickname,E-mail Address,E-mail 2 Address,"
    "Mobile Phone,Business Phone,Home Phone,Company,Job Title,Notes";

// The UTF-8 byte-order mark that begins the CSV file.
inline constexpr std::string_view BomUtf8 = "\xEF\xBB\xBF";

// One CSV row of 12 quoted fields joined by ",", without a line end:
// first and last name (components 1 and 0 of N), display name, nickname, the
// first two e-mail addresses, mobile, business and home telephone, company
// (component 0 of ORG), job title and notes, all unescaped. The telephones
// are chosen by type (CELL, WORK, HOME as substrings of the types); when none
// of the three is found the first telephone goes into Mobile Phone. A
// leading "tel:" in any case is removed from the three.
std::string RigaCsv(const TProps& props);

// True when the contact has something to be found by: a non-empty FN,
// EMAIL or TEL. A card without any of them is not exported.
bool ContattoDaScrivere(const TProps& props);

// The two files of one address book, built whole in memory: the .vcf text
// (the vCard entries one after the other, no byte-order mark) and the .csv
// text (byte-order mark, header, CR LF, then one row and CR LF per contact).
// The export saves the two texts as they are once the book is read.
struct TFileRubrica {
    std::string FVcf;
    std::string FCsv = std::string(BomUtf8) + std::string(IntestazioneCsv) + "\r\n";
    std::int32_t FNumContatti = 0;

    // Appends the contact to both texts and counts it. Does not test
    // ContattoDaScrivere: the caller decides.
    void Aggiungi(const TProps& contatto);
};

}  // namespace corvalent
