/*
 * Checks the export of account settings as a text file plus signature files. The fixture writes
 * prefs.js into a temporary profile, loads it into a TEsportazione, runs EsportaAccount and reads
 * the text back from the output folder. The clock is fixed so the header stays stable, and the
 * language is set back to Italian after each test. Free tests pin the helpers that name ports,
 * security and authentication codes and align label columns. Fixture tests check whole texts,
 * which accounts and identities appear, where outgoing servers come from, how signature files are
 * named, and that failed writes raise EErroreFile.
 */
#include "export/account_settings.h"

#include "export/export_state.h"
#include "export/prefs_fixtures.h"
#include "language/translate.h"
#include "os/clock.h"
#include "os/file_io.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// The export of one profile's account settings, on 5 March 2026.
class Account : public ::testing::Test {
protected:
    // A fixed clock makes the header's export date the same on every run. Both folder paths are
    // given with a trailing separator.
    Account() {
        ImpostaOrologio([] { return TMomento{2026, 3, 5, 23, 59, 59}; });
        e.FCartellaProfilo = profilo.path() + "/";
        e.FCartellaUscita = uscita.path() + "/";
    }
    // Restores the real clock and Italian, so a test that switches to English does not change the
    // texts the next test expects.
    ~Account() override {
        ImpostaOrologio({});
        ImpostaLingua(lnItaliano);
    }
    // A failed load records a fatal failure but returns only from this helper, so the caller still
    // goes on to export.
    void Prefs(const std::string& testo) {
        WriteBytes(profilo / "prefs.js", testo);
        ASSERT_TRUE(e.FPrefs.LoadFromFile(profilo / "prefs.js"));
    }
    // Exports the settings of these prefs and gives the text.
    std::string Esporta(const std::string& prefs) {
        Prefs(prefs);
        e.EsportaAccount();
        // Folder and file names pass through Traduci, so the path follows the current language;
        // the English run writes under Accounts instead of Account.
        return ReadBytes(uscita / (NomeCartellaAccount() + "/" + Traduci("impostazioni-account.txt")));
    }
    // Every file under the output folder, with its bytes.
    std::map<std::string, std::string> Uscita() const {
        // Keys are paths relative to the output folder, and folders map to "<dir>", so an equal
        // map proves that nothing else was written.
        std::map<std::string, std::string> m;
        for (const auto& voce : fs::recursive_directory_iterator(uscita.path()))
            m[fs::relative(voce.path(), uscita.path())] = voce.is_regular_file() ? ReadBytes(voce.path()) : "<dir>";
        return m;
    }

    TempDir profilo;
    TempDir uscita;
    // Shared by every export within one test, which is why the loops below clear FRisultato before
    // each export.
    TEsportazione e;
};

// The first three lines, in Italian.
const V Testata = {"Impostazioni degli account (esportate da Corvalent il 05-03-2026)",
                   "Servono per configurare la posta in un altro programma. Le password non sono incluse.", ""};

// A profile with IMAP, POP3, news, local and feed accounts, identities with
// and without outgoing servers, and signatures kept in prefs.js and in files.
const std::string ProfiloCompleto =
    Pref("mail.accountmanager.accounts", " account1,account2 ,account3,account4,\taccount5,") +
    // IMAP: SSL/TLS, no stored port.
    Pref("mail.account.account1.server", "server1") + Pref("mail.account.account1.identities", "id1, id2") +
    Pref("mail.server.server1.type", "imap") + Pref("mail.server.server1.name", "Lavoro") +
    Pref("mail.server.server1.hostname", "imap.lavoro.it") + PrefNum("mail.server.server1.socketType", "3") +
    PrefNum("mail.server.server1.authMethod", "3") + Pref("mail.server.server1.userName", "mario.rossi") +
    // POP3: STARTTLS, port stored as 0, encrypted password.
    Pref("mail.account.account2.server", "server2") + Pref("mail.account.account2.identities", "id3") +
    Pref("mail.server.server2.type", "pop3") + Pref("mail.server.server2.name", "Casa \\u00E8 mia") +
    Pref("mail.server.server2.hostname", "pop.casa.it") + PrefNum("mail.server.server2.socketType", "2") +
    PrefNum("mail.server.server2.port", "0") + PrefNum("mail.server.server2.authMethod", "4") +
    Pref("mail.server.server2.userName", "mario@casa.it") +
    // Local folders and feeds are not described.
    Pref("mail.account.account3.server", "server3") + Pref("mail.server.server3.type", "none") +
    Pref("mail.server.server3.name", "Cartelle locali") + Pref("mail.account.account4.server", "server4") +
    Pref("mail.server.server4.type", "rss") + Pref("mail.server.server4.name", "Notizie") +
    // News: no port of its type, no identity.
    Pref("mail.account.account5.server", "server5") + Pref("mail.server.server5.type", "nntp") +
    Pref("mail.server.server5.name", "news.esempio.it") + Pref("mail.server.server5.hostname", "news.esempio.it") +
    // Identities.
    Pref("mail.identity.id1.fullName", "Mario Rossi") + Pref("mail.identity.id1.useremail", "mario.rossi@lavoro.it") +
    Pref("mail.identity.id1.smtpServer", "smtp1") +
    Pref("mail.identity.id1.htmlSigText", "Mario Rossi\\nUfficio vendite") +
    Pref("mail.identity.id2.fullName", "Mario R.") + Pref("mail.identity.id2.useremail", "m.rossi@lavoro.it") +
    Pref("mail.identity.id2.reply_to", "info@lavoro.it") + Pref("mail.identity.id2.organization", "Lavoro S.p.A.") +
    Pref("mail.identity.id2.smtpServer", "") + PrefNum("mail.identity.id2.htmlSigFormat", "true") +
    Pref("mail.identity.id2.htmlSigText", "<b>Mario</b> \\\"R\\\"") +
    Pref("mail.identity.id3.fullName", "M\\u00E0rio") + Pref("mail.identity.id3.useremail", "mario@casa.it") +
    Pref("mail.identity.id3.smtpServer", "smtp2") + PrefNum("mail.identity.id3.attach_signature", "true") +
    Pref("mail.identity.id3.sig_file", "/home/mario/firma.txt") +
    // Outgoing servers.
    Pref("mail.smtp.defaultserver", "smtp1") + Pref("mail.smtpserver.smtp1.hostname", "smtp.lavoro.it") +
    PrefNum("mail.smtpserver.smtp1.try_ssl", "3") + PrefNum("mail.smtpserver.smtp1.authMethod", "3") +
    Pref("mail.smtpserver.smtp1.username", "mario.rossi@lavoro.it") +
    Pref("mail.smtpserver.smtp2.hostname", "smtp.casa.it") + PrefNum("mail.smtpserver.smtp2.port", "25") +
    PrefNum("mail.smtpserver.smtp2.try_ssl", "2") + PrefNum("mail.smtpserver.smtp2.authMethod", "10") +
    Pref("mail.smtpserver.smtp2.username", "mario@casa.it") + Pref("mail.server.server1.password", "segreta");

}  // namespace

TEST_F(Account, TheWholeTextInItalian) {
    const std::string testo = Esporta(ProfiloCompleto);
    EXPECT_EQ(testo, Righe({
                         "Impostazioni degli account (esportate da Corvalent il 05-03-2026)",
                         "Servono per configurare la posta in un altro programma. Le password non sono incluse.",
                         "",
                         "=== Lavoro ===",
                         "Posta in arrivo: IMAP",
                         "  Server:           imap.lavoro.it",
                         "  Porta:            993",
                         "  Sicurezza:        SSL/TLS",
                         "  Autenticazione:   password normale",
                         "  Nome utente:      mario.rossi",
                         "Identità: Mario Rossi <mario.rossi@lavoro.it>",
                         "  Posta in uscita (SMTP):",
                         "    Server:           smtp.lavoro.it",
                         "    Porta:            465",
                         "    Sicurezza:        SSL/TLS",
                         "    Autenticazione:   password normale",
                         "    Nome utente:      mario.rossi@lavoro.it",
                         "  Firma:            Account/Firme/mario.rossi@lavoro.it-id1.txt",
                         "Identità: Mario R. <m.rossi@lavoro.it>",
                         "  Rispondi a:       info@lavoro.it",
                         "  Organizzazione:   Lavoro S.p.A.",
                         "  Posta in uscita (SMTP):",
                         "    Server:           smtp.lavoro.it",
                         "    Porta:            465",
                         "    Sicurezza:        SSL/TLS",
                         "    Autenticazione:   password normale",
                         "    Nome utente:      mario.rossi@lavoro.it",
                         "  Firma:            Account/Firme/m.rossi@lavoro.it-id2.html",
                         "",
                         "=== Casa è mia ===",
                         "Posta in arrivo: POP3",
                         "  Server:           pop.casa.it",
                         "  Porta:            0",
                         "  Sicurezza:        STARTTLS",
                         "  Autenticazione:   password cifrata",
                         "  Nome utente:      mario@casa.it",
                         "Identità: Màrio <mario@casa.it>",
                         "  Posta in uscita (SMTP):",
                         "    Server:           smtp.casa.it",
                         "    Porta:            25",
                         "    Sicurezza:        STARTTLS",
                         "    Autenticazione:   OAuth2 (accesso dal browser)",
                         "    Nome utente:      mario@casa.it",
                         "",
                         "=== news.esempio.it ===",
                         "Posta in arrivo: NNTP",
                         "  Server:           news.esempio.it",
                         "  Porta:            0",
                         "  Sicurezza:        nessuna",
                         "  Autenticazione:   predefinita",
                         "  Nome utente:      ",
                         "",
                     }));
    // Five accounts are listed, but the local and feed ones are not counted.
    EXPECT_EQ(e.FRisultato.NumAccount, 3);
    // The password pref is present in prefs.js but must not reach the text.
    EXPECT_EQ(testo.find("segreta"), std::string::npos);
    // Signature files hold the decoded text. The html format flag picks .html and anything else
    // gives .txt, and each name is the address followed by the identity key.
    EXPECT_EQ(Uscita(), (std::map<std::string, std::string>{
                            {"Account", "<dir>"},
                            {"Account/Firme", "<dir>"},
                            {"Account/Firme/m.rossi@lavoro.it-id2.html", "<b>Mario</b> \"R\""},
                            {"Account/Firme/mario.rossi@lavoro.it-id1.txt", "Mario Rossi\nUfficio vendite"},
                            {"Account/impostazioni-account.txt", testo},
                        }));
}

// Only the language changes: values, order and alignment match the Italian run, while labels,
// value texts and folder names are translated.
TEST_F(Account, TheWholeTextInEnglish) {
    ImpostaLingua(lnInglese);
    const std::string testo = Esporta(ProfiloCompleto);
    EXPECT_EQ(testo, Righe({
                         "Account settings (exported by Corvalent on 05-03-2026)",
                         "Use them to set up the mail in another program. Passwords are not included.",
                         "",
                         "=== Lavoro ===",
                         "Incoming mail: IMAP",
                         "  Server:           imap.lavoro.it",
                         "  Port:             993",
                         "  Security:         SSL/TLS",
                         "  Authentication:   normal password",
                         "  User name:        mario.rossi",
                         "Identity: Mario Rossi <mario.rossi@lavoro.it>",
                         "  Outgoing mail (SMTP):",
                         "    Server:           smtp.lavoro.it",
                         "    Port:             465",
                         "    Security:         SSL/TLS",
                         "    Authentication:   normal password",
                         "    User name:        mario.rossi@lavoro.it",
                         "  Signature:        Accounts/Signatures/mario.rossi@lavoro.it-id1.txt",
                         "Identity: Mario R. <m.rossi@lavoro.it>",
                         "  Reply to:         info@lavoro.it",
                         "  Organization:     Lavoro S.p.A.",
                         "  Outgoing mail (SMTP):",
                         "    Server:           smtp.lavoro.it",
                         "    Port:             465",
                         "    Security:         SSL/TLS",
                         "    Authentication:   normal password",
                         "    User name:        mario.rossi@lavoro.it",
                         "  Signature:        Accounts/Signatures/m.rossi@lavoro.it-id2.html",
                         "",
                         "=== Casa è mia ===",
                         "Incoming mail: POP3",
                         "  Server:           pop.casa.it",
                         "  Port:             0",
                         "  Security:         STARTTLS",
                         "  Authentication:   encrypted password",
                         "  User name:        mario@casa.it",
                         "Identity: Màrio <mario@casa.it>",
                         "  Outgoing mail (SMTP):",
                         "    Server:           smtp.casa.it",
                         "    Port:             25",
                         "    Security:         STARTTLS",
                         "    Authentication:   OAuth2 (sign-in in the browser)",
                         "    User name:        mario@casa.it",
                         "",
                         "=== news.esempio.it ===",
                         "Incoming mail: NNTP",
                         "  Server:           news.esempio.it",
                         "  Port:             0",
                         "  Security:         none",
                         "  Authentication:   default",
                         "  User name:        ",
                         "",
                     }));
    EXPECT_EQ(e.FRisultato.NumAccount, 3);
    // Signature folders use translated names too, matching the paths printed in the text.
    EXPECT_TRUE(Exists(uscita / "Accounts/Signatures/m.rossi@lavoro.it-id2.html"));
    EXPECT_TRUE(Exists(uscita / "Accounts/Signatures/mario.rossi@lavoro.it-id1.txt"));
}

TEST(AccountRighe, NamesPortsAndColumns) {
    struct Porta {
        const char* tipo;
        std::int32_t sicurezza, attesa;
    } porte[] = {{"imap", 3, 993}, {"imap", 2, 143}, {"imap", 0, 143}, {"pop3", 3, 995}, {"pop3", 1, 110},
                 {"smtp", 3, 465}, {"smtp", 2, 587}, {"nntp", 3, 0},   {"IMAP", 3, 0},   {"", 0, 0}};
    // In these cases only socketType 3 picks the TLS port for imap, pop3 and smtp. Otherwise smtp
    // gets 587, imap 143 and pop3 110. nntp, a capitalised type and an empty type all give 0.
    for (const auto& p : porte) {
        SCOPED_TRACE(std::string(p.tipo) + " " + std::to_string(p.sicurezza));
        EXPECT_EQ(PortaPredefinita(p.tipo, p.sicurezza), p.attesa);
    }
    V sicurezza, autenticazione;
    // Only 2 and 3 have names of their own; -1, 0, 1 and 4 all read as none.
    for (std::int32_t v : {-1, 0, 1, 2, 3, 4}) sicurezza.push_back(TestoSicurezza(v));
    EXPECT_EQ(sicurezza, (V{"nessuna", "nessuna", "nessuna", "STARTTLS", "SSL/TLS", "nessuna"}));
    // Codes 1, 3 to 7 and 10 have names of their own, while 0, 2, 8, 9 and 11 fall back to the
    // default text.
    for (std::int32_t v = 0; v <= 11; ++v) autenticazione.push_back(TestoAutenticazione(v));
    EXPECT_EQ(autenticazione,
              (V{"predefinita", "nessuna", "predefinita", "password normale", "password cifrata", "Kerberos / GSSAPI",
                 "NTLM", "certificato TLS", "predefinita", "predefinita", "OAuth2 (accesso dal browser)",
                 "predefinita"}));

    // The value starts 18 bytes after the label's start; an accented letter
    // takes two bytes, a label of 18 bytes or more gets one blank.
    EXPECT_EQ(RigaEtichetta(2, "Porta:", "993"), "  Porta:            993");
    // An empty value still gets the full padding, so the line ends in blanks.
    EXPECT_EQ(RigaEtichetta(4, "Server:", ""), "    Server:           ");
    // "Città:" is six letters but seven bytes, so 11 blanks bring it to 18 bytes and the value
    // starts one letter earlier on screen.
    EXPECT_EQ(RigaEtichetta(0, "Città:", "x"), "Città:           x");
    // Seventeen bytes leave room for exactly one blank.
    EXPECT_EQ(RigaEtichetta(2, "Diciassette byte:", "x"), "  Diciassette byte: x");
    EXPECT_EQ(RigaEtichetta(2, "Diciotto byte, sì:", "x"), "  Diciotto byte, sì: x");
    // A label far past 18 bytes is not cut, only followed by one blank.
    EXPECT_EQ(RigaEtichetta(2, "Un'etichetta molto lunga:", "x"), "  Un'etichetta molto lunga: x");
}

// How each port and security value shows, one account at a time.
TEST_F(Account, PortsSecurityAndAuthentication) {
    // A port written as a string is ignored and the default is shown. A numeric 0 is shown as 0
    // even with SSL/TLS, and a numeric port of its own is shown as stored.
    struct Caso {
        std::string nome, prefs;
        V righe;  // the lines from "Porta:" to "Autenticazione:"
    } casi[] = {
        {"imap STARTTLS, no port", Pref("mail.server.s.type", "imap") + PrefNum("mail.server.s.socketType", "2"),
         {"  Porta:            143", "  Sicurezza:        STARTTLS", "  Autenticazione:   predefinita"}},
        {"imap, port in quotes", Pref("mail.server.s.type", "imap") + Pref("mail.server.s.port", "1993") +
                                     PrefNum("mail.server.s.authMethod", "2"),
         {"  Porta:            143", "  Sicurezza:        nessuna", "  Autenticazione:   predefinita"}},
        {"pop3 port 0", Pref("mail.server.s.type", "pop3") + PrefNum("mail.server.s.port", "0") +
                            PrefNum("mail.server.s.socketType", "3") + PrefNum("mail.server.s.authMethod", "9"),
         {"  Porta:            0", "  Sicurezza:        SSL/TLS", "  Autenticazione:   predefinita"}},
        {"pop3 own port", Pref("mail.server.s.type", "pop3") + PrefNum("mail.server.s.port", "1110") +
                              PrefNum("mail.server.s.socketType", "1") + PrefNum("mail.server.s.authMethod", "7"),
         {"  Porta:            1110", "  Sicurezza:        nessuna", "  Autenticazione:   certificato TLS"}},
        {"nntp", Pref("mail.server.s.type", "nntp") + PrefNum("mail.server.s.socketType", "3") +
                     PrefNum("mail.server.s.authMethod", "1"),
         {"  Porta:            0", "  Sicurezza:        SSL/TLS", "  Autenticazione:   nessuna"}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // Cleared so that the count checked below covers only this export.
        e.FRisultato = {};
        const std::string testo =
            Esporta(Pref("mail.accountmanager.accounts", "a") + Pref("mail.account.a.server", "s") + c.prefs);
        // The slice runs from the port line up to, but not including, the user-name line.
        const auto inizio = testo.find("  Porta:");
        ASSERT_NE(inizio, std::string::npos);
        const auto fine = testo.find("  Nome utente:");
        EXPECT_EQ(testo.substr(inizio, fine - inizio), Righe(c.righe));
        EXPECT_EQ(e.FRisultato.NumAccount, 1);
    }
}

// The outgoing block of an identity: its own server, else the default one,
// and only when that server has a hostname key.
TEST_F(Account, OutgoingServers) {
    // Identity i has no name or address, so its line reads "Identità:  <>" and everything after it
    // is the outgoing block plus the closing blank line.
    const std::string base = Pref("mail.accountmanager.accounts", "a") + Pref("mail.account.a.server", "s") +
                             Pref("mail.server.s.type", "imap") + Pref("mail.account.a.identities", "i");
    // With no try_ssl, security reads none and the port falls to the smtp default of 587.
    const V blocco = {"  Posta in uscita (SMTP):",      "    Server:           ",
                      "    Porta:            587",       "    Sicurezza:        nessuna",
                      "    Autenticazione:   predefinita", "    Nome utente:      "};
    auto Blocco = [](std::string server, std::string porta, std::string sicurezza) {
        return V{"  Posta in uscita (SMTP):",  "    Server:           " + server, "    Porta:            " + porta,
                 "    Sicurezza:        " + sicurezza, "    Autenticazione:   predefinita",
                 "    Nome utente:      "};
    };
    // A non-empty own server key is used without falling back to the default, even when that
    // server has no hostname. An empty key uses mail.smtp.defaultserver. A server without a
    // hostname key gives no block, while an empty hostname value still gives one. A stored
    // outgoing port of 0 is replaced by the default, here 465 for try_ssl 3, unlike incoming
    // ports.
    struct Caso {
        std::string nome, prefs;
        V righe;  // the lines after the identity's
    } casi[] = {
        {"no outgoing server at all", "", {}},
        {"default server without a hostname key",
         Pref("mail.smtp.defaultserver", "smtp1") + Pref("mail.smtpserver.smtp1.port", "25"), {}},
        {"empty server of its own: the default one",
         Pref("mail.identity.i.smtpServer", "") + Pref("mail.smtp.defaultserver", "smtp1") +
             Pref("mail.smtpserver.smtp1.hostname", "smtp.uno.it"),
         Blocco("smtp.uno.it", "587", "nessuna")},
        {"its own server, port stored as 0",
         Pref("mail.identity.i.smtpServer", "smtp2") + Pref("mail.smtp.defaultserver", "smtp1") +
             Pref("mail.smtpserver.smtp1.hostname", "smtp.uno.it") +
             Pref("mail.smtpserver.smtp2.hostname", "smtp.due.it") + PrefNum("mail.smtpserver.smtp2.port", "0") +
             PrefNum("mail.smtpserver.smtp2.try_ssl", "3"),
         Blocco("smtp.due.it", "465", "SSL/TLS")},
        {"an empty hostname still counts", Pref("mail.identity.i.smtpServer", "smtp3") +
                                               Pref("mail.smtpserver.smtp3.hostname", ""),
         blocco},
        {"its own server missing: no block",
         Pref("mail.identity.i.smtpServer", "smtp9") + Pref("mail.smtp.defaultserver", "smtp1") +
             Pref("mail.smtpserver.smtp1.hostname", "smtp.uno.it"),
         {}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        const std::string testo = Esporta(base + c.prefs);
        // Lines of the text end in CRLF.
        const std::string identita = "Identità:  <>\r\n";
        const auto inizio = testo.find(identita);
        ASSERT_NE(inizio, std::string::npos);
        V righe = c.righe;
        // The account's section ends with an empty line.
        righe.push_back("");
        EXPECT_EQ(testo.substr(inizio + identita.size()), Righe(righe));
    }
}

TEST_F(Account, AccountListHygiene) {
    const std::string account = Pref("mail.account.a.server", "s") + Pref("mail.server.s.type", "imap") +
                                Pref("mail.server.s.name", "Uno") + Pref("mail.account.b.server", "t") +
                                Pref("mail.server.t.type", "pop3") + Pref("mail.server.t.name", "Due");
    // Two clean keys give the reference text.
    const std::string pulito = Esporta(Pref("mail.accountmanager.accounts", "a,b") + account);
    EXPECT_EQ(e.FRisultato.NumAccount, 2);
    e.FRisultato = {};
    // Blanks, a tab and empty items between commas are dropped, and the text matches the clean one
    // byte for byte.
    EXPECT_EQ(Esporta(Pref("mail.accountmanager.accounts", " a ,\\tb,, ,") + account), pulito);
    EXPECT_EQ(e.FRisultato.NumAccount, 2);

    // A key listed twice is described twice.
    e.FRisultato = {};
    const std::string doppio = Esporta(Pref("mail.accountmanager.accounts", "a,a") + account);
    EXPECT_EQ(e.FRisultato.NumAccount, 2);
    // Each heading "=== name ===" holds six '=' and neither name contains one, so 12 means exactly
    // two headings.
    EXPECT_EQ(std::count(doppio.begin(), doppio.end(), '='), 12);

    // Accounts that are skipped: local folders, feeds, no server, no type,
    // a type in other letter case is described.
    struct Caso {
        std::string nome, prefs;
        std::int32_t numero;
    } casi[] = {
        {"nothing", "", 0},
        {"local and feeds",
         Pref("mail.accountmanager.accounts", "l,r") + Pref("mail.account.l.server", "s1") +
             Pref("mail.server.s1.type", "none") + Pref("mail.account.r.server", "s2") +
             Pref("mail.server.s2.type", "rss"),
         0},
        {"no server or type",
         Pref("mail.accountmanager.accounts", "x,y") + Pref("mail.account.y.server", "s3") +
             Pref("mail.server..type", "imap"),
         0},
        {"RSS in capitals", Pref("mail.accountmanager.accounts", "r") + Pref("mail.account.r.server", "s2") +
                                Pref("mail.server.s2.type", "RSS"),
         1},
    };
    // Account x has no server key. Server s3 of account y has no type, since mail.server..type
    // belongs to an empty server id. The skip for local and feed types is case-sensitive, so RSS
    // is described.
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        e.FRisultato = {};
        const std::string testo = Esporta(c.prefs);
        EXPECT_EQ(e.FRisultato.NumAccount, c.numero);
        if (c.numero == 0) {
            // With nothing described, the text is the three header lines alone.
            EXPECT_EQ(testo, Righe(Testata));
        }
    }
}

TEST_F(Account, SignatureFiles) {
    // Account b shares server s and identity id1 with account a, so id1 is described under both
    // accounts.
    const std::string testo = Esporta(
        Pref("mail.accountmanager.accounts", "a,b") + Pref("mail.account.a.server", "s") +
        Pref("mail.server.s.type", "imap") + Pref("mail.account.a.identities", "id1,id2,id3,id4,id5") +
        Pref("mail.account.b.server", "s") + Pref("mail.account.b.identities", "id1") +
        // Characters that cannot stand in a file name.
        Pref("mail.identity.id1.useremail", "a:b/c@x.it") + Pref("mail.identity.id1.htmlSigText", "uno") +
        Pref("mail.identity.id1.htmlSigFormat", "True") +
        // An empty signature: no file, no line.
        Pref("mail.identity.id2.useremail", "d@x.it") + Pref("mail.identity.id2.htmlSigText", "") +
        PrefNum("mail.identity.id2.htmlSigFormat", "true") +
        // Addresses so long that the cut takes the identity key away: two
        // identities must still give two files.
        Pref("mail.identity.id3.useremail", std::string(90, 'l') + "@x.it") +
        Pref("mail.identity.id3.htmlSigText", "tre") +
        Pref("mail.identity.id4.useremail", std::string(90, 'l') + "@x.it") +
        Pref("mail.identity.id4.htmlSigText", "quattro") + Pref("mail.identity.id5.useremail", "e@x.it") +
        PrefNum("mail.identity.id5.htmlSigFormat", "true") + Pref("mail.identity.id5.htmlSigText", "<p>\\r\\n</p>"));
    // The 95-character addresses are cut to 80 bytes, which drops the identity key. The second one
    // gets " (2)" so both files survive.
    const std::string lunga(80, 'l');
    // ':' and '/' become '_'. htmlSigFormat given as the string "True" is not the boolean, so id1
    // still gets .txt. id2's empty text gives no file.
    EXPECT_EQ(Uscita(), (std::map<std::string, std::string>{
                            {"Account", "<dir>"},
                            {"Account/Firme", "<dir>"},
                            {"Account/Firme/a_b_c@x.it-id1.txt", "uno"},
                            {"Account/Firme/" + lunga + ".txt", "tre"},
                            {"Account/Firme/" + lunga + " (2).txt", "quattro"},
                            {"Account/Firme/e@x.it-id5.html", "<p>\r\n</p>"},
                            {"Account/impostazioni-account.txt", testo},
                        }));
    V firme;
    // Collects each signature line, in order, up to its CRLF.
    for (std::size_t p = 0; (p = testo.find("  Firma:", p)) != std::string::npos; ++p)
        firme.push_back(testo.substr(p, testo.find("\r\n", p) - p));
    // Account b's id1 reuses the name made for account a, and no second file is written.
    EXPECT_EQ(firme, (V{"  Firma:            Account/Firme/a_b_c@x.it-id1.txt",
                        "  Firma:            Account/Firme/" + lunga + ".txt",
                        "  Firma:            Account/Firme/" + lunga + " (2).txt",
                        "  Firma:            Account/Firme/e@x.it-id5.html",
                        // The identity of two accounts, twice under one name.
                        "  Firma:            Account/Firme/a_b_c@x.it-id1.txt"}));

    // Without any signature the accounts folder holds the text alone.
    fs::remove_all(uscita / "Account");
    Esporta(Pref("mail.accountmanager.accounts", "a") + Pref("mail.account.a.server", "s") +
            Pref("mail.server.s.type", "imap") + Pref("mail.account.a.identities", "id2") +
            Pref("mail.identity.id2.sig_file", "/home/mario/firma.txt"));
    // A sig_file alone writes no signature, so the signature folder is never created.
    EXPECT_EQ(fs::exists(uscita / "Account/Firme"), false);
}

// A file that cannot be written fails the step.
TEST_F(Account, AFailedWriteRaises) {
    // A regular file where the accounts folder should go makes the step fail.
    WriteBytes(uscita / "Account", "un file");
    Prefs(Pref("mail.accountmanager.accounts", "a"));
    EXPECT_THROW(e.EsportaAccount(), EErroreFile);
    fs::remove(uscita / "Account");
    // A folder at the text file's path makes the text write fail.
    MakeDir(uscita / "Account/impostazioni-account.txt");
    EXPECT_THROW(e.EsportaAccount(), EErroreFile);
}
