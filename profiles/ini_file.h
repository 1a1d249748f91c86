// INI files as the mail programs and this program write them: profiles.ini,
// installs.ini and the settings file.
//
// Section and key names compare ignoring the case of ASCII letters; the first
// section and the first key of a name win. Comment lines (";") keep their
// place, and so does any other line inside a section. Every change is written
// to the disk at once, through a new file renamed over the old one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {

class TIniFile {
public:
    // Reads the file once. A missing file gives an empty document; a file
    // that exists but cannot be read raises EErroreFile.
    explicit TIniFile(std::string percorso);

    const std::string& Percorso() const { return FPercorso; }

    // Clears the list, then adds every section name in file order.
    void ReadSections(std::vector<std::string>& sezioni) const;
    // True when the section holds at least one key.
    bool SectionExists(std::string_view sezione) const;
    // The value, without one pair of matching quotes around it; the default
    // when the section or the key is absent.
    std::string ReadString(std::string_view sezione, std::string_view chiave,
                           std::string_view predefinito) const;
    // The value as a decimal integer; the default when empty or not one.
    std::int32_t ReadInteger(std::string_view sezione, std::string_view chiave,
                             std::int32_t predefinito) const;

    // Replace the key's value in place, else append the key at the end of
    // its section, else append the section. Empty names change nothing.
    // A name or value holding a line break, a key holding "=" or a section
    // name holding "]" is refused (it would change the file's structure).
    void WriteString(std::string_view sezione, std::string_view chiave, std::string_view valore);
    void WriteInteger(std::string_view sezione, std::string_view chiave, std::int64_t valore);
    // Removes every entry of the key in the section; nothing when absent.
    void DeleteKey(std::string_view sezione, std::string_view chiave);
    // Writes the whole document to its file, creating its folder.
    void UpdateFile();
    // While true, writes and deletes change the document in memory only and
    // UpdateFile writes them all at once; false (the default) writes each
    // change at once.
    void SetCacheUpdates(bool attivo) { FCacheUpdates = attivo; }

    // The document's bytes as UpdateFile writes them.
    std::string Testo() const;

private:
    enum class TipoRiga { Chiave, Commento, Altro };
    struct TRiga {
        TipoRiga Tipo;
        std::string Chiave;  // Chiave only
        std::string Valore;  // Chiave: the value; otherwise the line as read
    };
    struct TSezione {
        std::string Nome;
        std::vector<TRiga> Righe;
    };

    TSezione* TrovaSezione(std::string_view nome);
    const TSezione* TrovaSezione(std::string_view nome) const;
    static const TRiga* TrovaChiave(const TSezione& s, std::string_view chiave);

    std::string FPercorso;
    bool FBom = false;
    bool FCacheUpdates = false;
    std::vector<std::string> FCommentiIniziali;
    std::vector<TSezione> FSezioni;
};

}  // namespace corvalent
