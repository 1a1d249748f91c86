#include "checks/account_repairs.h"

#include "checks/findings.h"
#include "language/translate.h"
#include "os/text.h"

#include <optional>

namespace corvalent {

namespace {

std::string ValoreDi(const TPrefs& prefs, const std::string& chiave) { return prefs.GetString(chiave, ""); }

bool ServerSmtpDefinito(const TPrefs& prefs, const std::string& id) {
    return !id.empty() && prefs.Has("mail.smtpserver." + id + ".hostname");
}

// An account that stays in the list, with the key of its server.
struct TAccountTenuto {
    std::string Account;
    std::string Server;
};

bool Tenuto(const std::vector<TAccountTenuto>& tenuti, std::string_view account) {
    for (const TAccountTenuto& t : tenuti)
        if (UgualeSenzaMaiuscole(t.Account, account)) return true;
    return false;
}

// Drops from the account list the entries without a server, with a server
// that is not defined, and the repeats; returns the accounts that stay.
std::vector<TAccountTenuto> CorreggiElencoAccount(const TPrefs& prefs, TCorrezioni& piano,
                                                  std::vector<std::string>& serverUsati) {
    std::vector<TAccountTenuto> tenuti;
    std::size_t voci = 0;
    for (const std::string& voce : DividiElenco(ValoreDi(prefs, "mail.accountmanager.accounts"))) {
        const std::string account(TagliaSpazi(voce));
        if (account.empty()) continue;
        ++voci;
        const std::string server = ValoreDi(prefs, "mail.account." + account + ".server");
        if (server.empty()) {
            piano.FModifiche.push_back(TraduciFormato("%s: tolto dall'elenco account (non ha un server)", account));
        } else if (!prefs.Has("mail.server." + server + ".type")) {
            piano.FModifiche.push_back(
                TraduciFormato("%s: tolto dall'elenco account (il server %s non è definito)", account, server));
        } else if (Tenuto(tenuti, account)) {
            piano.FModifiche.push_back(TraduciFormato("%s: tolto dall'elenco account (ripetuto)", account));
        } else {
            tenuti.push_back({account, server});
            if (!ContieneSenzaMaiuscole(serverUsati, server)) serverUsati.push_back(server);
        }
    }
    // A list that loses nothing stays as written, blanks and empty places too.
    if (tenuti.size() < voci) {
        std::vector<std::string> elenco;
        for (const TAccountTenuto& t : tenuti) elenco.push_back(t.Account);
        piano.Imposta("mail.accountmanager.accounts", QuoteJs(UnisciElenco(elenco)));
    }
    return tenuti;
}

// A default account that is not among the accounts that stay gives way to
// the first of them that is not the local folders, else to the first.
void CorreggiPredefinito(const TPrefs& prefs, TCorrezioni& piano, const std::vector<TAccountTenuto>& tenuti) {
    const std::string vecchio = ValoreDi(prefs, "mail.accountmanager.defaultaccount");
    if (vecchio.empty() || Tenuto(tenuti, vecchio)) return;
    if (tenuti.empty()) {
        piano.FDaTogliere.push_back("mail.accountmanager.defaultaccount");
        piano.FModifiche.push_back(
            TraduciFormato("Account predefinito %s tolto (non resta nessun account)", vecchio));
        return;
    }
    const TAccountTenuto* nuovo = &tenuti.front();
    for (const TAccountTenuto& t : tenuti)
        if (ValoreDi(prefs, "mail.server." + t.Server + ".type") != "none") {
            nuovo = &t;
            break;
        }
    piano.Imposta("mail.accountmanager.defaultaccount", QuoteJs(nuovo->Account));
    piano.FModifiche.push_back(TraduciFormato("Account predefinito: da %s a %s (%s)", vecchio, nuovo->Account,
                                              NomeServer(prefs, nuovo->Server)));
}

// The outgoing server that takes the place of a missing one: the default
// outgoing server, else the first listed one, else the first in the store's
// key order; each only when its host name is defined.
std::optional<std::string> ServerSmtpRiserva(const TPrefs& prefs) {
    const std::string predefinito = ValoreDi(prefs, "mail.smtp.defaultserver");
    if (ServerSmtpDefinito(prefs, predefinito)) return predefinito;
    for (const std::string& voce : DividiElenco(ValoreDi(prefs, "mail.smtpservers"))) {
        const std::string id(TagliaSpazi(voce));
        if (ServerSmtpDefinito(prefs, id)) return id;
    }
    std::vector<std::string> chiavi;
    prefs.KeysWithPrefix("mail.smtpserver.", chiavi);
    for (const std::string& chiave : chiavi) {
        std::string id;
        if (IdServerSmtp(chiave, id)) return id;
    }
    return std::nullopt;
}

// Identities of the accounts that stay whose outgoing server is not defined:
// re-pointed to the fallback server, or their reference removed.
void CorreggiIdentita(const TPrefs& prefs, TCorrezioni& piano, const std::vector<TAccountTenuto>& tenuti) {
    const std::optional<std::string> riserva = ServerSmtpRiserva(prefs);
    for (const TAccountTenuto& t : tenuti)
        for (const std::string& voce : DividiElenco(ValoreDi(prefs, "mail.account." + t.Account + ".identities"))) {
            const std::string identita(TagliaSpazi(voce));
            if (identita.empty()) continue;
            const std::string chiave = "mail.identity." + identita + ".smtpServer";
            const std::string smtp = ValoreDi(prefs, chiave);
            if (smtp.empty() || prefs.Has("mail.smtpserver." + smtp + ".hostname")) continue;
            if (riserva) {
                piano.Imposta(chiave, QuoteJs(*riserva));
                piano.FModifiche.push_back(TraduciFormato("Identità %s: SMTP da %s (inesistente) a %s (%s)", identita,
                                                          smtp, *riserva,
                                                          ValoreDi(prefs, "mail.smtpserver." + *riserva + ".hostname")));
            } else {
                piano.FDaTogliere.push_back(chiave);
                piano.FModifiche.push_back(
                    TraduciFormato("Identità %s: tolto il riferimento allo SMTP inesistente %s (non ci sono server "
                                   "SMTP: andrà configurato in Thunderbird)",
                                   identita, smtp));
            }
        }
}

}  // namespace

void CorreggiAccount(const TPrefs& prefs, TCorrezioni& piano, std::vector<std::string>& serverUsati) {
    const std::vector<TAccountTenuto> tenuti = CorreggiElencoAccount(prefs, piano, serverUsati);
    CorreggiPredefinito(prefs, piano, tenuti);
    CorreggiIdentita(prefs, piano, tenuti);
}

}  // namespace corvalent
