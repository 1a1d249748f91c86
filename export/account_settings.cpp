/*
 * Writes the account-settings text of the export. EsportaAccount runs one TTestoAccount; its Testo
 * walks the account keys, Account writes each incoming server, and Identita writes each identity,
 * its outgoing server and its signature file, all appending CR LF lines to one buffer. The builder
 * shares E (account counter, output folder) with the export and reads prefs through P. FFirme
 * lasts the whole run, so signature names never collide across accounts.
 */
#include "export/account_settings.h"

#include "checks/findings.h"
#include "export/export_state.h"
#include "language/translate.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "os/text.h"

#include <map>
#include <vector>

namespace corvalent {

namespace {

// The pieces of a list value, trimmed, empty ones left out.
std::vector<std::string> Chiavi(std::string_view valore) {
    std::vector<std::string> chiavi;
    // Empty pieces after trimming are dropped: the pieces " a", " ", "b" give {"a","b"}.
    for (const std::string& pezzo : DividiElenco(valore)) {
        const std::string_view chiave = TagliaSpazi(pezzo);
        if (!chiave.empty()) chiavi.emplace_back(chiave);
    }
    return chiavi;
}

// Builds the lines of the settings text and writes the signature files.
class TTestoAccount {
public:
    // Holds references only; the export object must outlive the builder, which EsportaAccount
    // keeps as a temporary.
    explicit TTestoAccount(TEsportazione& esportazione) : E(esportazione), P(esportazione.FPrefs) {}

    std::string Testo() {
        Riga(TraduciFormato("Impostazioni degli account (esportate da Corvalent il %s)",
                            FormattaMomento(OraCorrente(), "dd-mm-yyyy")));
        Riga(Traduci("Servono per configurare la posta in un altro programma. Le password non sono incluse."));
        Riga("");
        // A missing accounts key reads as "", which yields no keys and a text holding only the
        // header lines.
        for (const std::string& account : Chiavi(P.GetString("mail.accountmanager.accounts", ""))) Account(account);
        return FTesto;
    }

private:
    void Riga(std::string_view riga) {
        FTesto += riga;
        // Every line, the last one included, ends in CR LF.
        FTesto += "\r\n";
    }

    // The lines that describe a server, indented by `rientro`.
    void Server(std::int32_t rientro, const std::string& host, std::int32_t porta, std::int32_t sicurezza,
                std::int32_t autenticazione, const std::string& utente) {
        Riga(RigaEtichetta(rientro, Traduci("Server:"), host));
        Riga(RigaEtichetta(rientro, Traduci("Porta:"), std::to_string(porta)));
        Riga(RigaEtichetta(rientro, Traduci("Sicurezza:"), TestoSicurezza(sicurezza)));
        Riga(RigaEtichetta(rientro, Traduci("Autenticazione:"), TestoAutenticazione(autenticazione)));
        Riga(RigaEtichetta(rientro, Traduci("Nome utente:"), utente));
    }

    void Account(const std::string& account) {
        const std::string server = P.GetString("mail.account." + account + ".server", "");
        const std::string s = "mail.server." + server + ".";
        // An empty server key would build "mail.server..type", so the type is left empty and the
        // account skipped.
        const std::string tipo = server.empty() ? std::string() : P.GetString(s + "type", "");
        // Skipped accounts add nothing to NumAccount and write no lines.
        if (tipo.empty() || tipo == "none" || tipo == "rss") return;
        ++E.FRisultato.NumAccount;
        Riga("=== " + P.GetString(s + "name", "") + " ===");
        Riga(Traduci("Posta in arrivo:") + " " + MaiuscoloAscii(tipo));
        const std::int32_t sicurezza = P.GetInt(s + "socketType", 0);
        // The default is only a fallback for a missing port: imap with socketType 3 and no port
        // gives 993, while a stored 0 stays 0.
        Server(2, P.GetString(s + "hostname", ""), P.GetInt(s + "port", PortaPredefinita(tipo, sicurezza)), sicurezza,
               P.GetInt(s + "authMethod", 0), P.GetString(s + "userName", ""));
        for (const std::string& identita : Chiavi(P.GetString("mail.account." + account + ".identities", "")))
            Identita(identita);
        Riga("");
    }

    void Identita(const std::string& identita) {
        const std::string i = "mail.identity." + identita + ".";
        const std::string indirizzo = P.GetString(i + "useremail", "");
        Riga(Traduci("Identità:") + " " + P.GetString(i + "fullName", "") + " <" + indirizzo + ">");
        const std::string rispondiA = P.GetString(i + "reply_to", "");
        if (!rispondiA.empty()) Riga(RigaEtichetta(2, Traduci("Rispondi a:"), rispondiA));
        const std::string organizzazione = P.GetString(i + "organization", "");
        if (!organizzazione.empty()) Riga(RigaEtichetta(2, Traduci("Organizzazione:"), organizzazione));

        std::string smtp = P.GetString(i + "smtpServer", "");
        // With neither key set, "mail.smtpserver..hostname" is looked up, and when it is absent no
        // outgoing block is written.
        if (smtp.empty()) smtp = P.GetString("mail.smtp.defaultserver", "");
        const std::string u = "mail.smtpserver." + smtp + ".";
        if (P.Has(u + "hostname")) {
            Riga("  " + Traduci("Posta in uscita (SMTP):"));
            // try_ssl plays the part for the outgoing server that socketType plays for the
            // incoming one.
            const std::int32_t sicurezza = P.GetInt(u + "try_ssl", 0);
            std::int32_t porta = P.GetInt(u + "port", 0);
            // Unlike the incoming port, a stored 0 also takes the default: try_ssl 2 with port 0
            // gives 587.
            if (porta == 0) porta = PortaPredefinita("smtp", sicurezza);
            Server(4, P.GetString(u + "hostname", ""), porta, sicurezza, P.GetInt(u + "authMethod", 0),
                   P.GetString(u + "username", ""));
        }

        const std::string firma = P.GetString(i + "htmlSigText", "");
        // Without a signature text no folder, file or line is made.
        if (firma.empty()) return;
        const std::string cartellaFirme = NomeCartellaAccount() + "/" + Traduci("Firme");
        const std::string nome = NomeFirma(indirizzo, identita, P.GetString(i + "htmlSigFormat", "") == "true");
        // The signature folder is created only once some identity has a signature to write.
        CreaCartelle(E.FCartellaUscita + cartellaFirme);
        SalvaTesto(E.FCartellaUscita + cartellaFirme + "/" + nome, firma);
        Riga(RigaEtichetta(2, Traduci("Firma:"), cartellaFirme + "/" + nome));
    }

    // The signature file's name: the same for one identity, never the same
    // (letter case ignored) for two.
    std::string NomeFirma(const std::string& indirizzo, const std::string& identita, bool html) {
        const std::string radice = NomeSicuro(indirizzo + "-" + identita, 80);
        const char* estensione = html ? ".html" : ".txt";
        std::string nome = radice + estensione;
        for (int n = 2;; ++n) {
            // Keys are lower-cased, so roots that differ only in letter case collide: the first
            // identity keeps "X.txt", a different later one gets "x (2).txt".
            const auto [voce, nuova] = FFirme.try_emplace(MinuscoloAscii(nome), identita);
            // The same identity met again under another account gets its earlier name back and
            // rewrites that file.
            if (nuova || voce->second == identita) return nome;
            nome = radice + " (" + std::to_string(n) + ")" + estensione;
        }
    }

    TEsportazione& E;
    const TPrefs& P;
    std::string FTesto;
    // The signature file names written so far, lower-cased, with their identity.
    std::map<std::string, std::string> FFirme;
};

}  // namespace

std::string TestoSicurezza(std::int32_t valore) {
    switch (valore) {
    case 2:
        return "STARTTLS";
    case 3:
        return "SSL/TLS";
    default:
        return Traduci("nessuna");
    }
}

std::string TestoAutenticazione(std::int32_t valore) {
    switch (valore) {
    case 1:
        return Traduci("nessuna");
    case 3:
        return Traduci("password normale");
    case 4:
        return Traduci("password cifrata");
    case 5:
        return "Kerberos / GSSAPI";
    case 6:
        return "NTLM";
    case 7:
        return Traduci("certificato TLS");
    case 10:
        return Traduci("OAuth2 (accesso dal browser)");
    default:
        return Traduci("predefinita");
    }
}

std::int32_t PortaPredefinita(std::string_view tipo, std::int32_t sicurezza) {
    // Only 3 counts as SSL/TLS; STARTTLS (2) keeps the plain port, so smtp with 2 gives 587.
    const bool ssl = sicurezza == 3;
    if (tipo == "imap") return ssl ? 993 : 143;
    if (tipo == "pop3") return ssl ? 995 : 110;
    if (tipo == "smtp") return ssl ? 465 : 587;
    return 0;
}

std::string RigaEtichetta(std::int32_t rientro, std::string_view etichetta, std::string_view valore) {
    // A negative indent is treated as none.
    const std::size_t margine = rientro > 0 ? static_cast<std::size_t>(rientro) : 0;
    std::string riga(margine, ' ');
    riga += etichetta;
    const std::size_t colonna = margine + 18;
    // Indent 2 with "Porta:" (6 bytes) makes 8 bytes, padded to column 20 with 12 blanks; an
    // 18-byte label at indent 2 reaches 20 and gets a single blank.
    riga.append(riga.size() < colonna ? colonna - riga.size() : 1, ' ');
    riga += valore;
    return riga;
}

void TEsportazione::EsportaAccount() {
    // The signature files are written while Testo runs, before the settings file itself is saved.
    const std::string testo = TTestoAccount(*this).Testo();
    const std::string cartella = FCartellaUscita + NomeCartellaAccount();
    CreaCartelle(cartella);
    SalvaTesto(cartella + "/" + Traduci("impostazioni-account.txt"), testo);
}

}  // namespace corvalent
