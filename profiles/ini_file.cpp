/*
 * Holds an INI document in memory as sections of typed lines, so a rewrite keeps comments and
 * unrecognised lines in place. The constructor parses the file once. Reads find sections and keys
 * by case-insensitive name, and the first match wins. WriteString and DeleteKey change the lines
 * in memory; unless caching is on, they then call UpdateFile, which rebuilds the bytes with Testo
 * and replaces the file. Keys and values are stored trimmed, so spacing around "=" and blank lines
 * are not kept.
 */
#include "profiles/ini_file.h"

#include "os/file_io.h"
#include "os/text.h"

#include <stdexcept>

namespace corvalent {

namespace {
// When a file starts with these bytes, the constructor strips them and Testo writes them back.
constexpr std::string_view Bom = "\xEF\xBB\xBF";

bool HaFineRiga(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }
}  // namespace

TIniFile::TIniFile(std::string percorso) : FPercorso(std::move(percorso)) {
    // A missing file (or a link to nothing) is an empty document.
    if (!EsisteVoce(FPercorso)) return;
    const std::string dati = LeggiFile(FPercorso);
    std::string_view testo = dati;
    if (IniziaCon(testo, Bom)) {
        FBom = true;
        testo.remove_prefix(Bom.size());
    }
    TSezione* corrente = nullptr;
    std::size_t pos = 0;
    // Example: with "a\nb", the first pass takes "a" and sets pos to 2; the second finds no '\n',
    // takes "b" up to the end and breaks. A trailing '\n' yields one last empty line, which ends
    // the loop.
    while (pos <= testo.size()) {
        std::size_t fine = testo.find('\n', pos);
        if (fine == std::string_view::npos) fine = testo.size();
        std::string_view grezza = testo.substr(pos, fine - pos);
        pos = fine + 1;
        // CRLF files read like LF ones, but Testo writes every line back with "\n" alone.
        if (!grezza.empty() && grezza.back() == '\r') grezza.remove_suffix(1);
        // The trimmed text decides the kind of line. Comment lines and other lines keep grezza, so
        // their leading blanks survive a rewrite.
        std::string_view riga = TagliaSpazi(grezza);
        if (riga.empty()) {
            if (fine == testo.size()) break;
            continue;
        }
        if (riga.front() == ';') {
            if (corrente)
                corrente->Righe.push_back({TipoRiga::Commento, {}, std::string(grezza)});
            else
                FCommentiIniziali.emplace_back(grezza);
        } else if (riga.front() == '[' && riga.back() == ']' && riga.size() >= 2) {
            // The name is not trimmed: "[ A ]" gives " A ". corrente is taken from back() after
            // each push_back, because growth can move the earlier sections.
            FSezioni.push_back({std::string(riga.substr(1, riga.size() - 2)), {}});
            corrente = &FSezioni.back();
        } else if (corrente) {
            // The line splits at its first "=", so "Path = a=b" stores key "Path" with value
            // "a=b".
            auto uguale = riga.find('=');
            if (uguale == std::string_view::npos)
                corrente->Righe.push_back({TipoRiga::Altro, {}, std::string(grezza)});
            else
                corrente->Righe.push_back({TipoRiga::Chiave,
                                           std::string(TagliaSpazi(riga.substr(0, uguale))),
                                           std::string(TagliaSpazi(riga.substr(uguale + 1)))});
        }
        // Other lines ahead of the first section are dropped.
        if (fine == testo.size()) break;
    }
}

TIniFile::TSezione* TIniFile::TrovaSezione(std::string_view nome) {
    for (auto& s : FSezioni)
        if (UgualeSenzaMaiuscole(s.Nome, nome)) return &s;
    return nullptr;
}

const TIniFile::TSezione* TIniFile::TrovaSezione(std::string_view nome) const {
    for (const auto& s : FSezioni)
        if (UgualeSenzaMaiuscole(s.Nome, nome)) return &s;
    return nullptr;
}

const TIniFile::TRiga* TIniFile::TrovaChiave(const TSezione& s, std::string_view chiave) {
    for (const auto& r : s.Righe)
        if (r.Tipo == TipoRiga::Chiave && UgualeSenzaMaiuscole(r.Chiave, chiave)) return &r;
    return nullptr;
}

void TIniFile::ReadSections(std::vector<std::string>& sezioni) const {
    sezioni.clear();
    for (const auto& s : FSezioni) sezioni.push_back(s.Nome);
}

// A section holding only comments or other lines counts as absent.
bool TIniFile::SectionExists(std::string_view sezione) const {
    const TSezione* s = TrovaSezione(sezione);
    if (!s) return false;
    for (const auto& r : s->Righe)
        if (r.Tipo == TipoRiga::Chiave) return true;
    return false;
}

std::string TIniFile::ReadString(std::string_view sezione, std::string_view chiave,
                                 std::string_view predefinito) const {
    const TSezione* s = TrovaSezione(sezione);
    const TRiga* r = s ? TrovaChiave(*s, chiave) : nullptr;
    if (!r) return std::string(predefinito);
    const std::string& v = r->Valore;
    // For example, 'x' and "x" both give x, while "x' or a lone " stays as written.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::int32_t TIniFile::ReadInteger(std::string_view sezione, std::string_view chiave,
                                   std::int32_t predefinito) const {
    auto n = InteroDecimale(ReadString(sezione, chiave, ""));
    return n ? *n : predefinito;
}

void TIniFile::WriteString(std::string_view sezione, std::string_view chiave, std::string_view valore) {
    if (sezione.empty() || chiave.empty()) return;
    if (HaFineRiga(sezione) || HaFineRiga(chiave) || HaFineRiga(valore) ||
        chiave.find('=') != std::string_view::npos || sezione.find(']') != std::string_view::npos)
        throw std::invalid_argument("Unable to write \"" + std::string(chiave) + "\" into \"" +
                                    FPercorso + "\": the name or the value holds a line break, "
                                    "\"=\" or \"]\"");
    TSezione* s = TrovaSezione(sezione);
    if (!s) {
        FSezioni.push_back({std::string(sezione), {}});
        s = &FSezioni.back();
    }
    // TrovaChiave returns a const pointer for the const readers. Here the section is non-const, so
    // the line can be changed through the cast.
    auto* r = const_cast<TRiga*>(TrovaChiave(*s, chiave));
    if (r)
        r->Valore = std::string(valore);
    else
        s->Righe.push_back({TipoRiga::Chiave, std::string(chiave), std::string(valore)});
    if (!FCacheUpdates) UpdateFile();
}

void TIniFile::WriteInteger(std::string_view sezione, std::string_view chiave, std::int64_t valore) {
    WriteString(sezione, chiave, std::to_string(valore));
}

void TIniFile::DeleteKey(std::string_view sezione, std::string_view chiave) {
    TSezione* s = TrovaSezione(sezione);
    if (!s) return;
    auto prima = s->Righe.size();
    // Duplicates go too. The file is written only when something was removed, and a section left
    // empty is still written.
    std::erase_if(s->Righe, [&](const TRiga& r) {
        return r.Tipo == TipoRiga::Chiave && UgualeSenzaMaiuscole(r.Chiave, chiave);
    });
    if (s->Righe.size() != prima && !FCacheUpdates) UpdateFile();
}

std::string TIniFile::Testo() const {
    std::string out;
    if (FBom) out += Bom;
    for (const auto& c : FCommentiIniziali) out += c + "\n";
    bool primo = true;
    for (const auto& s : FSezioni) {
        // Sections get one blank line between them and none before the first.
        if (!primo) out += "\n";
        primo = false;
        out += "[" + s.Nome + "]\n";
        for (const auto& r : s.Righe) {
            if (r.Tipo == TipoRiga::Chiave)
                out += r.Chiave + "=" + r.Valore + "\n";
            else
                out += r.Valore + "\n";
        }
    }
    return out;
}

void TIniFile::UpdateFile() {
    // The folder is created first, so a file can be written under a root that does not exist yet.
    CreaCartelle(CartellaDi(FPercorso));
    ScriviFileSostituendo(FPercorso, Testo());
}

}  // namespace corvalent
