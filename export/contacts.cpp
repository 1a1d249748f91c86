/*
 * Turns one address-book card into a contact and writes that contact out twice: as a vCard 3.0
 * entry and as one quoted CSV row. A contact, which is a list of properties, is built either by
 * LeggiVCard from the card's stored vCard text or by PropDaCampi from its named fields. The caller
 * checks it with ContattoDaScrivere and then passes it to TFileRubrica::Aggiungi. Aggiungi appends
 * the output of ScriviVCard and RigaCsv to the two growing texts. Values stay in escaped vCard
 * form throughout, and only the CSV side unescapes them, through TogliEscape and NesimoCampo.
 */
#include "export/contacts.h"

#include "profiles/prefs.h"
#include "os/text.h"

#include <algorithm>

namespace corvalent {

namespace {

// Every occurrence of da, left to right and without scanning what was put in.
std::string SostituisciTutto(std::string_view testo, std::string_view da, std::string_view a) {
    std::string out;
    out.reserve(testo.size());
    std::size_t inizio = 0;
    // Each search runs on the input text, starting just past the previous match, so text already
    // replaced is never matched again.
    for (std::size_t p = testo.find(da); p != std::string_view::npos; p = testo.find(da, inizio)) {
        out.append(testo, inizio, p - inizio);
        out.append(a);
        inizio = p + da.size();
    }
    // The tail after the last match is copied here; with no match at all, this copies the whole
    // input.
    out.append(testo, inizio);
    return out;
}

// The pieces of the text between the separators, all of them, empty ones too.
std::vector<std::string_view> Dividi(std::string_view testo, char separatore) {
    std::vector<std::string_view> pezzi;
    std::size_t inizio = 0;
    for (;;) {
        const std::size_t p = testo.find(separatore, inizio);
        if (p == std::string_view::npos) break;
        pezzi.push_back(testo.substr(inizio, p - inizio));
        inizio = p + 1;
    }
    // The last piece is always added, so "" gives one empty piece and "a," gives "a" and "".
    pezzi.push_back(testo.substr(inizio));
    return pezzi;
}

void AggiungiTipo(std::string& tipi, std::string_view parola) {
    // A double quote left in a type word would open a quoted parameter in
    // the written line, and readers then reject the whole file.
    std::string p;
    for (char c : TagliaSpazi(parola))
        if (c != '"') p += c;
    p = MaiuscoloAscii(TagliaSpazi(p));
    if (p.empty()) return;
    // Words are compared whole: with tipi "HOME,PREF", the word " pref " trims and upper-cases to
    // "PREF", matches, and adds nothing.
    for (std::string_view gia : Dividi(tipi, ','))
        if (!tipi.empty() && gia == p) return;
    if (!tipi.empty()) tipi += ',';
    tipi += p;
}

// Without a leading "tel:" in any case of its letters.
std::string_view SenzaTel(std::string_view valore) {
    if (valore.size() >= 4 && UgualeSenzaMaiuscole(valore.substr(0, 4), "tel:")) return valore.substr(4);
    return valore;
}

// A value as it goes into a vCard line: a line break inside it would end
// the line there, so it is written as the escape "\n".
void AggiungiValore(std::string& out, std::string_view valore) {
    for (std::size_t i = 0; i < valore.size(); ++i) {
        const char c = valore[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair consumes both bytes, so it gives one "\n" and not two.
            if (c == '\r' && i + 1 < valore.size() && valore[i + 1] == '\n') ++i;
            out += "\\n";
        } else {
            out += c;
        }
    }
}

void AggiungiRiga(std::string& out, std::string_view testa, std::string_view valore) {
    out += testa;
    AggiungiValore(out, valore);
    out += "\r\n";
}

bool Semplice(std::string_view nome) {
    // The match is exact and case-sensitive, which works because Nome is already upper case.
    return std::find(ProprietaSemplici.begin(), ProprietaSemplici.end(), nome) != ProprietaSemplici.end();
}

}  // namespace

void TCampi::Imposta(std::string_view nome, std::string_view valore) {
    // The first name matching regardless of case keeps its original spelling and takes the new
    // value.
    for (auto& [n, v] : FVoci)
        if (UgualeSenzaMaiuscole(n, nome)) {
            v = valore;
            return;
        }
    FVoci.emplace_back(nome, valore);
}

std::string TCampi::Valore(std::string_view nome) const {
    for (const auto& [n, v] : FVoci)
        if (UgualeSenzaMaiuscole(n, nome)) return v;
    return {};
}

void AggiungiProp(TProps& props, std::string_view nome, std::string_view tipi, std::string_view valore) {
    // Dropping empty values keeps every Valore non-empty, so an empty result from TrovaProp can
    // only mean "absent".
    if (valore.empty()) return;
    props.push_back({std::string(nome), std::string(tipi), std::string(valore)});
}

std::string TipiParametri(std::string_view parametri) {
    std::string tipi;
    for (std::string_view pezzo : Dividi(parametri, ';')) {
        const std::size_t uguale = pezzo.find('=');
        if (uguale == std::string_view::npos) {
            AggiungiTipo(tipi, pezzo);
            continue;
        }
        const std::string chiave = MaiuscoloAscii(TagliaSpazi(pezzo.substr(0, uguale)));
        std::string valore;
        // Quotes are removed before the split at ",", so TYPE="HOME,WORK" gives both HOME and
        // WORK.
        for (char c : pezzo.substr(uguale + 1))
            if (c != '"') valore += c;
        if (chiave == "TYPE") {
            for (std::string_view parola : Dividi(valore, ',')) AggiungiTipo(tipi, parola);
        } else if (chiave == "PREF") {
            AggiungiTipo(tipi, "PREF");
        }
    }
    return tipi;
}

TProps LeggiVCard(std::string_view testo) {
    // CR LF must become LF before the unfolding steps: for "x\r\n y", this gives "x\n y", and the
    // next step gives "xy".
    std::string t = SostituisciTutto(testo, "\r\n", "\n");
    t = SostituisciTutto(t, "\n ", "");
    t = SostituisciTutto(t, "\n\t", "");
    TProps contatto;
    for (const std::string& riga : SplitPrefsLines(t)) {
        const std::string_view linea = riga;
        // The split is at the first colon only, so values that contain colons, such as
        // "tel:+39..." or URLs, stay whole.
        const std::size_t duePunti = linea.find(':');
        if (duePunti == std::string_view::npos) continue;
        const std::string_view testa = linea.substr(0, duePunti);
        const std::size_t puntoVirgola = testa.find(';');
        std::string_view nome = testa.substr(0, puntoVirgola);
        const std::string_view parametri =
            puntoVirgola == std::string_view::npos ? std::string_view() : testa.substr(puntoVirgola + 1);
        // The group prefix is cut from the name: "item1.EMAIL" becomes "EMAIL".
        if (const std::size_t punto = nome.rfind('.'); punto != std::string_view::npos)
            nome = nome.substr(punto + 1);
        const std::string nomeMaiuscolo = MaiuscoloAscii(nome);
        if (nomeMaiuscolo == "BEGIN" || nomeMaiuscolo == "END" || nomeMaiuscolo == "VERSION") continue;
        // The value is kept raw, with its escapes, as the Valore form requires.
        AggiungiProp(contatto, nomeMaiuscolo, TipiParametri(parametri), linea.substr(duePunti + 1));
    }
    return contatto;
}

TProps PropDaCampi(const TCampi& campi) {
    TProps p;
    const auto testo = [&](const char* campo) { return MettiEscape(campi.Valore(campo)); };
    AggiungiProp(p, "FN", "", testo("DisplayName"));
    const std::string cognome = campi.Valore("LastName"), nome = campi.Valore("FirstName");
    // For example, LastName "Rossi" with no FirstName gives N "Rossi;;;;".
    if (!cognome.empty() || !nome.empty())
        AggiungiProp(p, "N", "", MettiEscape(cognome) + ";" + MettiEscape(nome) + ";;;");
    AggiungiProp(p, "NICKNAME", "", testo("NickName"));
    AggiungiProp(p, "EMAIL", "PREF", testo("PrimaryEmail"));
    AggiungiProp(p, "EMAIL", "", testo("SecondEmail"));
    AggiungiProp(p, "TEL", "CELL", testo("CellularNumber"));
    AggiungiProp(p, "TEL", "WORK", testo("WorkPhone"));
    AggiungiProp(p, "TEL", "HOME", testo("HomePhone"));
    AggiungiProp(p, "TEL", "FAX", testo("FaxNumber"));
    AggiungiProp(p, "ORG", "", testo("Company"));
    AggiungiProp(p, "TITLE", "", testo("JobTitle"));
    // A URI's commas and semicolons belong to it, so this value is left unescaped.
    AggiungiProp(p, "URL", "", campi.Valore("WebPage1"));
    AggiungiProp(p, "NOTE", "", testo("Notes"));
    return p;
}

std::string TrovaProp(const TProps& props, std::string_view nome, std::string_view tipo) {
    for (const TProp& p : props)
        if (p.Nome == nome && (tipo.empty() || p.Tipi.find(tipo) != std::string::npos)) return p.Valore;
    return {};
}

std::string NesimaProp(const TProps& props, std::string_view nome, std::int32_t n) {
    if (n < 0) return {};
    for (const TProp& p : props)
        if (p.Nome == nome && n-- == 0) return p.Valore;
    return {};
}

std::string MettiEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string TogliEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A lone backslash at the end is copied as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char dopo = s[i + 1];
        if (dopo == 'n' || dopo == 'N') {
            out += '\n';
            ++i;
        } else if (dopo == ',' || dopo == ';' || dopo == '\\') {
            out += dopo;
            ++i;
        } else {
            // Only the backslash is written here; the next byte is handled on the next pass, so
            // "\t" stays as those two characters.
            out += '\\';
        }
    }
    return out;
}

std::string NesimoCampo(std::string_view s, std::int32_t n) {
    if (n < 0) return {};
    std::size_t inizio = 0;
    // The loop runs to i == size, which acts as a final separator. For "Rossi;Mario;;;" with n =
    // 1, the ";" at 5 lowers n to 0 and sets inizio to 6, and the ";" at 11 returns "Mario".
    for (std::size_t i = 0;; ++i) {
        if (i < s.size()) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                ++i;  // the escaped byte never separates
                continue;
            }
            if (s[i] != ';') continue;
        }
        if (n-- == 0) return TogliEscape(s.substr(inizio, i - inizio));
        // Past the last component, the end is reached with n still above 0, so the result is
        // empty.
        if (i >= s.size()) return {};
        inizio = i + 1;
    }
}

std::string ScriviVCard(const TProps& props) {
    std::string fn = TrovaProp(props, "FN");
    // FN falls back to the first e-mail; for a contact with only a telephone, it stays empty.
    if (fn.empty()) fn = TrovaProp(props, "EMAIL");
    std::string out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    AggiungiRiga(out, "FN:", fn);
    if (const std::string n = TrovaProp(props, "N"); !n.empty())
        AggiungiRiga(out, "N:", n);
    else
        AggiungiRiga(out, "N:;", fn + ";;;");
    for (const TProp& p : props) {
        if (p.Nome == "EMAIL") {
            // INTERNET always comes first; held types follow it, as in
            // "EMAIL;TYPE=INTERNET,PREF:".
            AggiungiRiga(out, p.Tipi.empty() ? "EMAIL;TYPE=INTERNET:" : "EMAIL;TYPE=INTERNET," + p.Tipi + ":",
                         p.Valore);
        } else if (p.Nome == "TEL" || p.Nome == "ADR") {
            // SenzaTel is applied to ADR values as well as to TEL values.
            AggiungiRiga(out, p.Tipi.empty() ? p.Nome + ":" : p.Nome + ";TYPE=" + p.Tipi + ":", SenzaTel(p.Valore));
        } else if (Semplice(p.Nome)) {
            AggiungiRiga(out, p.Nome + ":", p.Valore);
        }
    }
    out += "END:VCARD\r\n";
    return out;
}

std::string CampoCsv(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Each quote is doubled: a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string RigaCsv(const TProps& props) {
    std::string mobile = TrovaProp(props, "TEL", "CELL");
    const std::string ufficio = TrovaProp(props, "TEL", "WORK");
    const std::string casa = TrovaProp(props, "TEL", "HOME");
    // When no telephone is typed CELL, WORK or HOME, the first telephone of any type, such as a
    // FAX, goes into Mobile Phone.
    if (mobile.empty() && ufficio.empty() && casa.empty()) mobile = TrovaProp(props, "TEL");
    const std::string n = TrovaProp(props, "N");
    // NesimoCampo already unescapes, so N and ORG need no TogliEscape. Component 1 of N (the first
    // name) comes before component 0 (the last name) to match the header.
    const std::string campi[12] = {
        NesimoCampo(n, 1),
        NesimoCampo(n, 0),
        TogliEscape(TrovaProp(props, "FN")),
        TogliEscape(TrovaProp(props, "NICKNAME")),
        TogliEscape(NesimaProp(props, "EMAIL", 0)),
        TogliEscape(NesimaProp(props, "EMAIL", 1)),
        TogliEscape(SenzaTel(mobile)),
        TogliEscape(SenzaTel(ufficio)),
        TogliEscape(SenzaTel(casa)),
        NesimoCampo(TrovaProp(props, "ORG"), 0),
        TogliEscape(TrovaProp(props, "TITLE")),
        TogliEscape(TrovaProp(props, "NOTE")),
    };
    std::string riga;
    for (const std::string& c : campi) {
        // Comparing addresses finds the first field, so no comma is written before it.
        if (&c != &campi[0]) riga += ',';
        riga += CampoCsv(c);
    }
    return riga;
}

bool ContattoDaScrivere(const TProps& props) {
    return !TrovaProp(props, "FN").empty() || !TrovaProp(props, "EMAIL").empty() ||
           !TrovaProp(props, "TEL").empty();
}

void TFileRubrica::Aggiungi(const TProps& contatto) {
    // Each CSV row ends with CR LF, as the header line does.
    FVcf += ScriviVCard(contatto);
    FCsv += RigaCsv(contatto);
    FCsv += "\r\n";
    ++FNumContatti;
}

}  // namespace corvalent
