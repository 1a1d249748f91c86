// The plan of an automatic repair: everything the repair would do to a
// profile, built from its files without writing anything. Applying the plan
// is repair_apply.h's work.
#pragma once

#include "profiles/prefs_rewrite.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvalent {

// The three files of the global search database, in the order they are moved.
extern const char* const FileDbRicerca[3];

// From this size on (1 GiB) the search database is moved aside.
inline constexpr std::int64_t SogliaDbRicerca = 1073741824;

class TCorrezioni {
public:
    // One line per planned change, in the order the planning steps add
    // them; translated when added.
    std::vector<std::string> FModifiche;
    // One line per problem left to the user; translated when added.
    std::vector<std::string> FDaSistemareAMano;
    // Prefs to set: key and prefs.js literal (QuoteJs, quotes included).
    // The order is the order in which missing keys are appended to prefs.js.
    // Set through Imposta, which keeps one entry per key.
    TImpostazioni FDaImpostare;
    // Pref keys to delete; a key may occur twice.
    std::vector<std::string> FDaTogliere;
    // Login origins ("hostname" of logins.json) whose saved logins go.
    std::vector<std::string> FPasswordDaTogliere;
    // Move the search database files into the backup folder.
    bool FSpostaDbRicerca = false;

    // True when nothing would be written: no pref to set or delete, no saved
    // login to remove, no database to move. The change lines and the items
    // to fix by hand do not count.
    bool NienteDaFare() const;

    // Sets a pref: the entry of that key (ignoring the case of ASCII
    // letters) gets the value, keeping its place and spelling; a new key is
    // appended.
    void Imposta(const std::string& chiave, const std::string& valore);
    // The value planned for the key (ignoring letter case), or nullptr.
    const std::string* ValoreImpostato(const std::string& chiave) const;
};

// The items joined with "," and no blanks; "" for an empty list.
std::string UnisciElenco(const std::vector<std::string>& elenco);

// The deepest nesting of arrays and objects that CaricaJSON accepts. The
// mail program's files nest a few levels; a deeper document is corrupt or
// hostile, and writing it back would recurse once per level.
inline constexpr int LimiteAnnidamentoJSON = 256;

// The JSON document of a file, read whole and parsed as UTF-8, members kept
// in their order. Raises EErroreFile when the file is missing or cannot be
// read or nests arrays and objects deeper than LimiteAnnidamentoJSON, and
// nlohmann::json::exception when it is not valid JSON.
nlohmann::ordered_json CaricaJSON(const std::string& percorso);

// Fills the plan (expected empty) for the profile folder (with or without a
// trailing "/"), reading prefs.js, logins.json, the mail folders and the
// size of the search database. Writes nothing anywhere. False, with the
// error text, when prefs.js is missing; the plan then stays empty. A prefs.js
// that exists but cannot be read raises EErroreFile.
//
// The steps run in this order and add to the same lists, so the change lines
// come out grouped: accounts, default account and identities; mail folder
// paths; other paths; saved logins; the search database.
bool PreparaCorrezioni(const std::string& cartella, TCorrezioni& piano, std::string& errore);

}  // namespace corvalent
