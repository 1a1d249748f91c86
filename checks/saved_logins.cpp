#include "checks/saved_logins.h"

#include "checks/findings.h"
#include "language/translate.h"
#include "profiles/file_io.h"
#include "profiles/text.h"

namespace corvalent {

const char* const SchemiServerPosta[3] = {"imap://", "smtp://", "mailbox://"};

namespace {

const nlohmann::ordered_json* ElencoAccessi(const nlohmann::ordered_json& documento) {
    if (!documento.is_object()) return nullptr;
    auto it = documento.find("logins");
    if (it == documento.end() || !it->is_array()) return nullptr;
    return &*it;
}

}  // namespace

std::optional<std::string> OrigineServerPosta(const nlohmann::ordered_json& accesso) {
    std::string origine;
    if (!HostnameLogin(accesso, origine)) return std::nullopt;
    for (const char* schema : SchemiServerPosta)
        if (IniziaCon(origine, schema)) return origine;
    return std::nullopt;
}

bool AccessoDaTogliere(const nlohmann::ordered_json& accesso, const std::vector<std::string>& origini) {
    const auto origine = OrigineServerPosta(accesso);
    return origine && ContieneSenzaMaiuscole(origini, *origine);
}

std::vector<std::pair<std::string, int>> ContaAccessiDaTogliere(const nlohmann::ordered_json& documento,
                                                                 const std::vector<std::string>& indirizziNoti) {
    std::vector<std::pair<std::string, int>> conti;
    const nlohmann::ordered_json* accessi = ElencoAccessi(documento);
    if (accessi == nullptr) return conti;
    for (const auto& accesso : *accessi) {
        const auto origine = OrigineServerPosta(accesso);
        if (!origine || ContieneSenzaMaiuscole(indirizziNoti, *origine)) continue;
        bool trovata = false;
        for (auto& [forma, numero] : conti)
            if (UgualeSenzaMaiuscole(forma, *origine)) {
                ++numero;
                trovata = true;
                break;
            }
        if (!trovata) conti.emplace_back(*origine, 1);
    }
    return conti;
}

int TogliAccessi(nlohmann::ordered_json& documento, const std::vector<std::string>& origini) {
    if (ElencoAccessi(documento) == nullptr)
        throw EErroreFile("logins.json: " + Traduci("Struttura inattesa: manca l'elenco \"logins\""));
    nlohmann::ordered_json& accessi = documento["logins"];
    int tolti = 0;
    for (std::size_t i = accessi.size(); i-- > 0;)
        if (AccessoDaTogliere(accessi[i], origini)) {
            accessi.erase(i);
            ++tolti;
        }
    return tolti;
}

}  // namespace corvalent
