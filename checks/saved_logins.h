// Which saved logins of logins.json the repair removes: one rule for the
// plan that counts them and for the rewrite that removes them, so that the
// change log tells exactly what went.
//
// logins.json is a JSON object whose "logins" array holds one object per
// saved login, with its origin in the member "hostname" (imap:// and a host,
// for instance). Nothing else of an element is read; nothing is decrypted.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvalent {

// The schemes under which the mail program saves the logins of its mail
// servers: "imap://", "smtp://", "mailbox://" (letter case counts).
extern const char* const SchemiServerPosta[3];

// The origin of a saved login that belongs to a mail server: the "hostname"
// of an element that is an object whose "hostname" is a text beginning with
// one of those schemes. Nothing for any other element (OAuth2 tokens, web
// sites, a "hostname" that is missing or not a text, an element that is no
// object): such logins are never removed.
std::optional<std::string> OrigineServerPosta(const nlohmann::ordered_json& accesso);

// True when the saved login goes with the given origins: it belongs to a
// mail server and its origin is in the list, ignoring letter case.
bool AccessoDaTogliere(const nlohmann::ordered_json& accesso, const std::vector<std::string>& origini);

// True when the origin of a saved login is a mail server's: it begins with
// one of SchemiServerPosta.
bool OrigineDiServerPosta(const std::string& origine);

// The saved logins of mail servers that the known addresses (ignoring letter
// case) do not hold, among the origins of the saved logins (one per login):
// each origin with its number of logins, in the order of first appearance;
// origins that differ only in letter case share one entry under the form met
// first.
std::vector<std::pair<std::string, int>> ContaOriginiDaTogliere(const std::vector<std::string>& origini,
                                                                 const std::vector<std::string>& indirizziNoti);

// ContaOriginiDaTogliere over the elements of logins.json: the number of
// elements that AccessoDaTogliere removes for each origin. Empty when the
// document is not an object with a "logins" array.
std::vector<std::pair<std::string, int>> ContaAccessiDaTogliere(const nlohmann::ordered_json& documento,
                                                                 const std::vector<std::string>& indirizziNoti);

// Removes from the "logins" array every element that AccessoDaTogliere gives
// for the origins, keeping everything else in its order; returns how many
// went. Raises EErroreFile when the document is not an object with a
// "logins" array.
int TogliAccessi(nlohmann::ordered_json& documento, const std::vector<std::string>& origini);

// The saved logins of a current mail program may be kept in the SQLite
// database logins.db instead of logins.json: table "loginsL", one row per
// login, its origin ("imap://host", "oauth://issuer"...) in the column
// "origin", the same text as the "hostname" of logins.json. Rows marked
// "is_deleted" are no logins; the sync mirror "loginsM" is not read. The
// database is only ever read, through a private copy (sqlite_db.h), and the
// repair never writes it.
enum class TLetturaLoginsDb { Letti, SenzaSQLite, Illeggibile };

// The origins of the saved logins of logins.db at the path, one per login,
// in the table's order (rows without an origin are passed over). Illeggibile
// when the copy cannot be made or opened, the table or its columns are not
// there, or the reading stops on an error; the list is then empty.
TLetturaLoginsDb LeggiOriginiLoginsDb(const std::string& percorso, std::vector<std::string>& origini);

}  // namespace corvalent
