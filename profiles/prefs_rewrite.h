// Rewriting a prefs.js with lists of preferences to set and to delete, and
// making a copied profile's prefs.js name its new folder.
#pragma once

#include "os/errors.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalent {

// Preferences to set, in order: the key and its raw value, already written
// as prefs.js wants it (a string through QuoteJs, quotes included).
using TImpostazioni = std::vector<std::pair<std::string, std::string>>;

// Rewrites the prefs.js at the path, keeping every other line as it is:
// - every line of a key to delete goes;
// - for a key to set, its last line in the file becomes
//   `user_pref("<key as in the file>", <value>);` (the first entry of that
//   key in the list gives the value) and its earlier lines go;
// - keys to set that the file lacks are appended in the list's order (each
//   entry, so a key listed twice is appended twice).
// Keys are matched ignoring the case of ASCII letters; a line followed by a
// comment is no preference line and stays. The mail program reads keys with
// their exact letter case, so a key to set or delete that the file writes in
// more than one letter case is refused before anything is written
// (EChiaveInPiuGrafie): which of its lines the mail program uses cannot be
// told. Every line of the result ends with
// CR LF when the file held CR LF anywhere, else with LF. Time and memory grow
// with the size of the file and of the lists, never with their product.
//
// The file is replaced through a temporary file beside it, renamed over it,
// so at every moment prefs.js is either the old file or the whole new one.
// Raises EErroreFile: the reading or writing error (nothing replaced), or
// ERinominaFallita naming prefs.js when the rename fails (prefs.js
// untouched). A key or value holding a line end is refused before
// anything is written, since it would break the file's lines.
void ApplyPrefsChanges(const std::string& percorso, const TImpostazioni& daImpostare,
                       const std::vector<std::string>& daTogliere);

// The first key of the lists (the keys to set, then those to delete) whose
// preference lines in the prefs.js text spell it in more than one letter
// case, as the file spells it first; "" when there is none.
std::string ChiaveInPiuGrafie(std::string_view testo, const TImpostazioni& daImpostare,
                              const std::vector<std::string>& daTogliere);

// The message that refuses such a key, translated.
std::string TestoChiaveInPiuGrafie(const std::string& chiave);

// The refusal of such a key by ApplyPrefsChanges: what() is
// TestoChiaveInPiuGrafie of the key, which a caller may word its own way.
class EChiaveInPiuGrafie : public EErroreFile {
public:
    explicit EChiaveInPiuGrafie(std::string chiave)
        : EErroreFile(TestoChiaveInPiuGrafie(chiave)), FChiave(std::move(chiave)) {}
    // The key as the file spells it first.
    const std::string& Chiave() const { return FChiave; }

private:
    std::string FChiave;
};

// Rewrites the prefs.js of a profile copied from one of the old folders
// (texts of the same folder, each ending with "/") into nuovaCartella
// (ending with "/"), so that the copy never uses its source's mail store: an
// absolute path value (PercorsiAssoluti, prefs.h) naming one of the old
// folders or a place inside it is removed when its relative twin (the key +
// "-rel", with a "[ProfD]" value) names a place inside the profile, since the
// mail program then finds the place from the twin; otherwise it is made to
// name the same place inside the new folder. A path is inside a folder only
// once "." and ".." are resolved by their text, in both: a value that climbs
// out of an old folder ("<old>/../other.default/Mail") names no place of it
// and stays as it is. The place inside the new folder is the value's own
// text after the old folder's components; for a value that holds "." or
// "..", that of the value resolved. When one value lies in several old
// folders, the first of the list decides. Every other line stays as it is;
// the file is rewritten through ApplyPrefsChanges, and only when something
// changes. Time grows with the size of prefs.js and of the list, never with
// their product. Raises EErroreFile as ApplyPrefsChanges does.
void AggiornaPercorsiPrefs(const std::string& prefs, const std::vector<std::string>& vecchieCartelle,
                           const std::string& nuovaCartella);

}  // namespace corvalent
