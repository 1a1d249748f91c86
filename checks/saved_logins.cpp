/*
 * Decides and carries out which saved logins go. An element counts only when OrigineServerPosta
 * finds a text "hostname" that starts with a mail-server scheme, and both the counting
 * (ContaAccessiDaTogliere) and the removal (TogliAccessi) go through that test. ElencoAccessi is
 * their shared check of the document's shape. LeggiOriginiLoginsDb reads origins from the SQLite
 * store through a private copy and reports failure as a status instead of raising.
 */
#include "checks/saved_logins.h"

#include "checks/findings.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/sqlite_db.h"
#include "os/text.h"

namespace corvalent {

const char* const SchemiServerPosta[3] = {"imap://", "smtp://", "mailbox://"};

namespace {

// Null for a non-object document or a missing or non-array "logins", so counting yields an empty
// list and removal raises.
const nlohmann::ordered_json* ElencoAccessi(const nlohmann::ordered_json& documento) {
    if (!documento.is_object()) return nullptr;
    auto it = documento.find("logins");
    if (it == documento.end() || !it->is_array()) return nullptr;
    return &*it;
}

}  // namespace

bool OrigineDiServerPosta(const std::string& origine) {
    for (const char* schema : SchemiServerPosta)
        if (IniziaCon(origine, schema)) return true;
    return false;
}

std::optional<std::string> OrigineServerPosta(const nlohmann::ordered_json& accesso) {
    std::string origine;
    // Short-circuit: the scheme is checked only once HostnameLogin has produced a hostname.
    if (!HostnameLogin(accesso, origine) || !OrigineDiServerPosta(origine)) return std::nullopt;
    return origine;
}

bool AccessoDaTogliere(const nlohmann::ordered_json& accesso, const std::vector<std::string>& origini) {
    const auto origine = OrigineServerPosta(accesso);
    // Both must hold: a listed origin whose scheme is not a mail server's never causes a removal.
    return origine && ContieneSenzaMaiuscole(origini, *origine);
}

std::vector<std::pair<std::string, int>> ContaOriginiDaTogliere(const std::vector<std::string>& origini,
                                                                 const std::vector<std::string>& indirizziNoti) {
    std::vector<std::pair<std::string, int>> conti;
    for (const std::string& origine : origini) {
        if (!OrigineDiServerPosta(origine) || ContieneSenzaMaiuscole(indirizziNoti, origine)) continue;
        bool trovata = false;
        for (auto& [forma, numero] : conti)
            if (UgualeSenzaMaiuscole(forma, origine)) {
                ++numero;
                trovata = true;
                break;
            }
        if (!trovata) conti.emplace_back(origine, 1);
    }
    return conti;
}

std::vector<std::pair<std::string, int>> ContaAccessiDaTogliere(const nlohmann::ordered_json& documento,
                                                                 const std::vector<std::string>& indirizziNoti) {
    std::vector<std::string> origini;
    if (const nlohmann::ordered_json* accessi = ElencoAccessi(documento))
        for (const auto& accesso : *accessi)
            if (auto origine = OrigineServerPosta(accesso)) origini.push_back(std::move(*origine));
    return ContaOriginiDaTogliere(origini, indirizziNoti);
}

int TogliAccessi(nlohmann::ordered_json& documento, const std::vector<std::string>& origini) {
    if (ElencoAccessi(documento) == nullptr)
        throw EErroreFile("logins.json: " + Traduci("Struttura inattesa: manca l'elenco \"logins\""));
    // The shape check above ensures operator[] finds the existing array instead of inserting a new
    // member.
    nlohmann::ordered_json& accessi = documento["logins"];
    int tolti = 0;
    // Walking from the end means erasing index i shifts only elements already visited, so none is
    // skipped: a size of 3 visits 2, 1, 0. An empty array never enters the loop.
    for (std::size_t i = accessi.size(); i-- > 0;)
        if (AccessoDaTogliere(accessi[i], origini)) {
            accessi.erase(i);
            ++tolti;
        }
    return tolti;
}

}  // namespace corvalent

namespace corvalent {

TLetturaLoginsDb LeggiOriginiLoginsDb(const std::string& percorso, std::vector<std::string>& origini) {
    origini.clear();
    // Without SQLite the list stays empty and the file is not touched.
    if (!SQLiteDisponibile()) return TLetturaLoginsDb::SenzaSQLite;
    try {
        // Declared in this order, they go in the reverse one: the query, the
        // connection, then the private folder.
        TCopiaPrivata copia(percorso);
        TDatabaseSQLite database;
        if (!database.Apri(copia.Percorso())) return TLetturaLoginsDb::Illeggibile;
        // A NULL is_deleted counts as not deleted, so only rows explicitly marked are left out.
        TInterrogazione righe(database, "SELECT origin FROM loginsL WHERE IFNULL(is_deleted, 0) = 0");
        if (!righe.Pronta()) return TLetturaLoginsDb::Illeggibile;
        while (righe.Passo())
            if (auto origine = righe.Colonna(0)) origini.push_back(std::move(*origine));
        // An error part way through discards the partial list, so the caller gets either every
        // origin or none.
        if (!righe.Completa()) {
            origini.clear();
            return TLetturaLoginsDb::Illeggibile;
        }
        return TLetturaLoginsDb::Letti;
    } catch (const std::exception&) {
        origini.clear();
        return TLetturaLoginsDb::Illeggibile;
    }
}

}  // namespace corvalent
