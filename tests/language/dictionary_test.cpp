/*
 * Checks the translation table and the lookup and formatting calls built on it. The table
 * invariants are checked row by row: unique single-line keys, matching placeholder sequences in
 * both languages, and aligned padding. Fixed cases then pin exact English texts, show that lookup
 * matches only whole keys, and show that Italian leaves every text unchanged. The language is
 * global state set by ImpostaLingua and read by Traduci and TraduciFormato. Each test therefore
 * sets the language before translating, and the fixture resets it to Italian around every test.
 */
#include <gtest/gtest.h>

#include "language/translate.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvalent {
namespace {

// The kinds of the %-sequences of a text, in order ("sd" for "%s ... %d").
// Any sequence other than %s and %d, a lone % at the end included, shows as '?'.
std::string Segnaposti(std::string_view testo) {
    std::string tipi;
    for (std::size_t i = 0; i < testo.size(); ++i) {
        if (testo[i] != '%') continue;
        // A '%' as the last character has nothing after it, so '\0' is used instead of reading
        // past the end, and it maps to '?'.
        char tipo = i + 1 < testo.size() ? testo[i + 1] : '\0';
        tipi += (tipo == 's' || tipo == 'd') ? tipo : '?';
        // Skips the kind character so it is never taken as the start of another sequence.
        ++i;
    }
    return tipi;
}

// Linear scan of the whole table returning a pointer into it, or nullptr when no key matches; keys
// are unique (checked below), so the first match is the only one.
const TCoppia* Riga(std::string_view italiano) {
    for (const TCoppia& riga : Traduzioni)
        if (italiano == riga.TestoItaliano) return &riga;
    return nullptr;
}

// Arguments that fit the placeholders of a pattern.
std::vector<TArgomento> ArgomentiPer(std::string_view modello) {
    std::vector<TArgomento> argomenti;
    for (char tipo : Segnaposti(modello)) {
        if (tipo == 's')
            argomenti.emplace_back(std::string("x"));
        else
            argomenti.emplace_back(std::int64_t{7});
    }
    return argomenti;
}

// Ten spaces, the exact indent of the one continuation row in the table; lookup tests vary this
// indent to show that it must match exactly.
const std::string DieciSpazi(10, ' ');
// Equals a real table key, so it translates only when written exactly like this.
const std::string RigaContinuazione =
    DieciSpazi + "o file > Valori separati da virgola > scegli il file .csv";

// SetUp and TearDown both select Italian, so a test that switches to English cannot leak that
// choice into the next test.
class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override { ImpostaLingua(lnItaliano); }
    void TearDown() override { ImpostaLingua(lnItaliano); }
};

// Checks every row of the table and the counts that depend on its contents.
TEST_F(DictionaryTest, EveryRowKeepsTheTableInvariants) {
    // Fixed counts: adding or removing a row changes these totals, so the expected values here
    // must change with it.
    ASSERT_EQ(NumTraduzioniBase, 311);
    ASSERT_GE(NumTraduzioni, NumTraduzioniBase);
    // The table length must equal NumTraduzioni, so loops bounded by either one cover the same
    // rows.
    ASSERT_EQ(std::size(Traduzioni), static_cast<std::size_t>(NumTraduzioni));

    // The views point into the table's own strings, which outlive the test.
    std::set<std::string_view> chiavi;
    int conDieciSpazi = 0;
    int conSegnaposti = 0;
    std::vector<std::string> identiche;
    for (const TCoppia& riga : Traduzioni) {
        ASSERT_NE(riga.TestoItaliano, nullptr);
        ASSERT_NE(riga.TestoInglese, nullptr);
        const std::string_view it = riga.TestoItaliano;
        const std::string_view en = riga.TestoInglese;
        SCOPED_TRACE("row \"" + std::string(it) + "\"");

        // insert reports false in .second when the key is already present, which flags a duplicate
        // key.
        EXPECT_TRUE(chiavi.insert(it).second) << "key repeated";
        EXPECT_FALSE(it.empty());
        EXPECT_FALSE(en.empty());
        // No CR or LF in either text, so every entry stays a single line.
        EXPECT_EQ(it.find_first_of("\r\n"), std::string_view::npos);
        EXPECT_EQ(en.find_first_of("\r\n"), std::string_view::npos);

        const std::string tipi = Segnaposti(it);
        EXPECT_EQ(tipi.find('?'), std::string::npos) << "only %s and %d may occur";
        // The English text must have the same placeholder kinds in the same order, so one argument
        // list fills both languages.
        EXPECT_EQ(Segnaposti(en), tipi) << "English: \"" << en << "\"";
        // The pointer difference is the row index, so only rows before NumTraduzioniBase are
        // counted here.
        if (!tipi.empty() && &riga - Traduzioni < NumTraduzioniBase) ++conSegnaposti;

        if (it.starts_with(DieciSpazi)) {
            ++conDieciSpazi;
            // The English text must also start with exactly ten spaces followed by a non-space,
            // keeping the continuation aligned.
            EXPECT_TRUE(en.starts_with(DieciSpazi) && en[10] != ' ') << en;
        }
        // The mail and contacts lines of the instructions file pad their label to ten columns.
        if (it.starts_with("Posta:    ")) {
            EXPECT_TRUE(en.starts_with("Mail:     ") && en[10] != ' ') << en;
        }
        if (it.starts_with("Contatti: ")) {
            EXPECT_TRUE(en.starts_with("Contacts: ") && en[10] != ' ') << en;
        }

        // Collected in table order, so the comparison below also checks their order.
        if (it == en) identiche.emplace_back(it);
    }
    EXPECT_EQ(conDieciSpazi, 1);
    EXPECT_EQ(conSegnaposti, 90);
    EXPECT_EQ(identiche, (std::vector<std::string>{"?", "Corvalent", "English", "Italiano", "No",
                                                   "Server:", "no"}));
}

// For each listed Italian text, the table row and the English result of Traduci must both equal
// the expected text exactly.
TEST_F(DictionaryTest, FixedEnglishTextsAreExact) {
    struct Caso {
        const char* italiano;
        const char* inglese;
    };
    const Caso casi[] = {
        // File and folder names the program writes or opens, texts naming them, and
        // the texts of the message boxes and the main window.
        {"aiuto.html", "aiuto_EN.html"},
        {"Posta", "Mail"},
        {"Rubriche", "Address books"},
        {"Account", "Accounts"},
        {"Firme", "Signatures"},
        {"LEGGIMI.txt", "README.txt"},
        {"impostazioni-account.txt", "account-settings.txt"},
        {"Corvalent-esportazione-", "Corvalent-export-"},
        {"Cartelle locali", "Local Folders"},
        {"Rubrica personale", "Personal Address Book"},
        {"Indirizzi raccolti", "Collected Addresses"},
        {"L'elenco di cosa è stato fatto è in corvalent-backup dentro il profilo.",
         "The list of what was done is in corvalent-backup inside the profile."},
        {"Prima di modificare, i file originali vengono copiati in \"corvalent-backup\" dentro il profilo.",
         "Before any change, the original files are copied to \"corvalent-backup\" inside the profile."},
        {"Corvalent - correzioni del %s", "Corvalent - fixes of %s"},
        {"          o file > Valori separati da virgola > scegli il file .csv",
         "          or file > Comma Separated Values > choose the .csv file"},
        {"Posta:    File > Importa > file mbox.", "Mail:     File > Import > mbox file."},
        {"Sì", "Yes"},
        {"sì", "yes"},
        {"Attenzione", "Warning"},
        {"Errore", "Error"},
        {"Conferma", "Confirm"},
        {"Correggi", "Fix"},
        {"%d profili trovati", "%d profiles found"},
        {"Gli originali sono in %s", "The originals are in %s"},
        {"… e altre %d", "… and %d more"},
        // Texts that stay the same in English.
        {"?", "?"},
        {"English", "English"},
        {"Italiano", "Italiano"},
        {"Corvalent", "Corvalent"},
        {"No", "No"},
        {"Server:", "Server:"},
        {"no", "no"},
        // Severities and words of the findings list.
        {"Avviso", "Warning"},
        {"Manuale", "Manual"},
        // Findings of the profile check.
        {"Il profilo è aperto in Thunderbird: chiudilo prima di correggere",
         "The profile is open in Thunderbird: close it before fixing"},
        {"File \"lock\" residuo di una chiusura non regolare: Thunderbird lo sostituisce da solo",
         "Leftover \"lock\" file from an unclean shutdown: Thunderbird replaces it by itself"},
        {"Cartella del profilo non trovata", "Profile folder not found"},
        {"File prefs.js mancante o illeggibile", "prefs.js file missing or unreadable"},
        {"Versione", "Version"},
        {"Ultima versione di Thunderbird che ha usato il profilo: %s",
         "Last Thunderbird version that used the profile: %s"},
        {"Nessun account configurato (mail.accountmanager.accounts è vuoto)",
         "No accounts configured (mail.accountmanager.accounts is empty)"},
        {"L'account predefinito non è presente nell'elenco degli account",
         "The default account is not in the account list"},
        {"Account ripetuto nell'elenco degli account", "Account listed twice in the account list"},
        {"Account senza server associato", "Account without a server"},
        {"Il server %s non è definito", "Server %s is not defined"},
        {"L'identità %s usa il server SMTP %s, che non esiste",
         "Identity %s uses SMTP server %s, which does not exist"},
        {"Percorso assoluto diverso da quello relativo (Thunderbird usa il relativo): %s",
         "Absolute path differs from the relative one (Thunderbird uses the relative one): %s"},
        {"Percorso assoluto che non esiste su questa macchina e nessun percorso relativo: %s",
         "Absolute path that does not exist on this machine and no relative path: %s"},
        {"Cartella dei messaggi assente: verrà ricreata e riscaricata dal server",
         "Message folder missing: it will be recreated and downloaded again from the server"},
        {"Cartella assente: %s", "Folder missing: %s"},
        {"Cartella non usata da nessun account", "Folder not used by any account"},
        {"Percorso di un altro PC o di un'altra cartella (si usa quello relativo): %s",
         "Path from another PC or another folder (the relative one is used): %s"},
        {"La firma usa un file che su questo PC non c'è: %s. Copialo e indicalo di nuovo nelle impostazioni dell'account.",
         "The signature uses a file that is not on this PC: %s. Copy it and select it again in the account settings."},
        {"Account configurato più volte: %s", "Account configured more than once: %s"},
        {"Esiste logins.json ma manca key4.db: le password salvate non si possono leggere",
         "logins.json exists but key4.db is missing: the saved passwords cannot be read"},
        {"Esiste key4.db ma non logins.json: nessuna password salvata",
         "key4.db exists but logins.json does not: no saved passwords"},
        {"Nessuna credenziale salvata nel profilo", "No credentials saved in the profile"},
        {"File non valido: %s", "Invalid file: %s"},
        {"Struttura inattesa: manca l'elenco \"logins\"",
         "Unexpected structure: the \"logins\" list is missing"},
        {"Password salvate: %d, account che le usano: %d (se non hai scelto di ricordare la password è normale)",
         "Saved passwords: %d, accounts using them: %d (this is normal if you did not choose to remember the password)"},
        {"Password salvate per un server che non è più configurato in nessun account",
         "Saved passwords for a server that is no longer configured in any account"},
        {"Accessi OAuth2 salvati: %d, account che li usano: %d. Gli account senza token chiederanno un nuovo accesso dal browser",
         "Saved OAuth2 logins: %d, accounts using them: %d. Accounts without a token will ask you to sign in again in the browser"},
        {"Account con accesso OAuth2 (se il token non è valido serve un nuovo accesso): %s",
         "Accounts with OAuth2 sign-in (if the token is no longer valid you need to sign in again): %s"},
        {"Database di ricerca globale molto grande (%s): con molti messaggi può rallentare Thunderbird",
         "Very large global search database (%s): with many messages it can slow Thunderbird down"},
        {"Database di ricerca globale: %s", "Global search database: %s"},
        {"Cartella molto grande (%s): conviene archiviare o compattare",
         "Very large folder (%s): consider archiving or compacting it"},
        {"Archivio messaggi", "Message store"},
        {"%d cartelle, %s in totale", "%d folders, %s in total"},
        // Menu items and change logs.
        {"Archivio per un altro PC (Corvalent)...", "Archive for another PC (Corvalent)..."},
        {"Per altri programmi (mbox, eml, vCard, CSV)...",
         "For other programs (mbox, eml, vCard, CSV)..."},
        {"Corvalent - posta aggiunta il %s", "Corvalent - mail added on %s"},
        {"Esportazione annullata.", "Export cancelled."},
        // Names in an export, and the lines of its instructions file.
        {"Esportazione di Corvalent", "Corvalent export"},
        {"%d cartelle, %d messaggi", "%d folders, %d messages"},
        {"Una cartella per account. I file .mbox contengono una cartella di posta ciascuno;",
         "One folder per account. Each .mbox file contains one mail folder;"},
        {"le cartelle con i file .eml contengono un file per messaggio.",
         "folders with .eml files contain one file per message."},
        {"I messaggi cancellati ma non ancora compattati non sono inclusi.",
         "Messages deleted but not yet compacted are not included."},
        {"Per gli account IMAP ci sono solo i messaggi già scaricati sul PC.",
         "For IMAP accounts only the messages already downloaded to the PC are included."},
        {"%d rubriche, %d contatti", "%d address books, %d contacts"},
        {".vcf (vCard 3.0) e .csv per ogni rubrica. Le liste di distribuzione non sono incluse.",
         ".vcf (vCard 3.0) and .csv for each address book. Mailing lists are not included."},
        {"Server, porte e sicurezza per configurare gli account a mano. Niente password.",
         "Servers, ports and security for setting up the accounts by hand. No passwords."},
        {"Come importare", "How to import"},
        {"Contatti: File > Apri ed esporta > Importa/Esporta > Importa da un altro programma",
         "Contacts: File > Open & Export > Import/Export > Import from another program"},
        {"Posta:    trascina i file .eml in una cartella di Outlook (Outlook non legge .mbox).",
         "Mail:     drag the .eml files into an Outlook folder (Outlook does not read .mbox)."},
        {"Posta:    Archivio > Importa caselle postali > File in formato mbox > scegli la cartella.",
         "Mail:     File > Import Mailboxes > Files in mbox format > choose the folder."},
        {"Contatti: apri il file .vcf con Contatti (doppio clic).",
         "Contacts: open the .vcf file with Contacts (double-click)."},
        {"Gmail / Google Contatti", "Gmail / Google Contacts"},
        {"Contatti: contacts.google.com > Importa > scegli il file .vcf o .csv.",
         "Contacts: contacts.google.com > Import > choose the .vcf or .csv file."},
        {"Posta:    configura l'account in un programma IMAP e trascina i messaggi nelle cartelle.",
         "Mail:     set up the account in an IMAP program and drag the messages into the folders."},
        {"Contatti: File > Importa > file .vcf.", "Contacts: File > Import > .vcf file."},
        {"Thunderbird o Betterbird su un altro PC", "Thunderbird or Betterbird on another PC"},
        {"Meglio usare Esporta/Ripristina di Corvalent, che porta anche account e password.",
         "Better to use Corvalent's Export/Restore, which also brings accounts and passwords."},
        {"Calendari: i calendari online (Google, CalDAV) sono già sul server. Per quelli",
         "Calendars: online calendars (Google, CalDAV) are already on the server. For local"},
        {"locali usa in Thunderbird: Calendario > tasto destro sul calendario > Esporta.",
         "ones use in Thunderbird: Calendar > right-click the calendar > Export."},
        {"Avvisi", "Warnings"},
        // Address-book warnings and the account settings text.
        {"Rubrica non leggibile: %s", "Address book cannot be read: %s"},
        {"Rubrica in un formato non riconosciuto: %s",
         "Address book in an unrecognized format: %s"},
        {"Rubriche non esportate: manca la libreria SQLite.",
         "Address books not exported: the SQLite library is missing."},
        {"nessuna", "none"},
        {"password normale", "normal password"},
        {"password cifrata", "encrypted password"},
        {"certificato TLS", "TLS certificate"},
        {"OAuth2 (accesso dal browser)", "OAuth2 (sign-in in the browser)"},
        {"predefinita", "default"},
        {"Porta:", "Port:"},
        {"Sicurezza:", "Security:"},
        {"Autenticazione:", "Authentication:"},
        {"Nome utente:", "User name:"},
        {"Rispondi a:", "Reply to:"},
        {"Organizzazione:", "Organization:"},
        {"Firma:", "Signature:"},
        {"Posta in arrivo:", "Incoming mail:"},
        {"Identità:", "Identity:"},
        {"Posta in uscita (SMTP):", "Outgoing mail (SMTP):"},
        {"Impostazioni degli account (esportate da Corvalent il %s)",
         "Account settings (exported by Corvalent on %s)"},
        {"Servono per configurare la posta in un altro programma. Le password non sono incluse.",
         "Use them to set up the mail in another program. Passwords are not included."},
    };
    // English is selected once for the whole loop; the fixture restores Italian afterwards.
    ImpostaLingua(lnInglese);
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.italiano);
        const TCoppia* riga = Riga(c.italiano);
        // ASSERT stops the test here, so the next line never dereferences nullptr.
        ASSERT_NE(riga, nullptr) << "no row for this text";
        EXPECT_STREQ(riga->TestoInglese, c.inglese);
        // Checks the text through the real lookup as well as the raw row, so a wrong lookup shows
        // up even when the row is right.
        EXPECT_EQ(Traduci(c.italiano), c.inglese);
    }
}

// Lookup only matches a whole key exactly. Case, surrounding spaces, trailing punctuation or an
// already filled pattern all miss, and a missed text comes back unchanged.
TEST_F(DictionaryTest, LookupInEnglishIsExact) {
    struct Caso {
        std::string testo;
        std::string atteso;
    };
    // "3 profili trovati" misses because the key is "%d profili trovati". The RigaContinuazione
    // variants drop one leading space, add one, or drop all ten, and none of them matches.
    const Caso casi[] = {
        {"Sì", "Yes"},
        {"sì", "yes"},
        {"SÌ", "SÌ"},
        {"Sì ", "Sì "},
        {" Sì", " Sì"},
        {"Sì.", "Sì."},
        {"Posta", "Mail"},
        {"posta", "posta"},
        {"Corvalent", "Corvalent"},
        {"No", "No"},
        {"", ""},
        {"Testo che non è nel dizionario", "Testo che non è nel dizionario"},
        {"3 profili trovati", "3 profili trovati"},
        {RigaContinuazione, DieciSpazi + "or file > Comma Separated Values > choose the .csv file"},
        {RigaContinuazione.substr(1), RigaContinuazione.substr(1)},
        {" " + RigaContinuazione, " " + RigaContinuazione},
        {RigaContinuazione.substr(10), RigaContinuazione.substr(10)},
    };
    ImpostaLingua(lnInglese);
    for (const Caso& c : casi) EXPECT_EQ(Traduci(c.testo), c.atteso) << "\"" << c.testo << "\"";
}

// In Italian every key and every other text, including the empty string and the English word
// "Yes", comes back as given.
TEST_F(DictionaryTest, ItalianLeavesEveryTextUnchanged) {
    for (const TCoppia& riga : Traduzioni)
        EXPECT_EQ(Traduci(riga.TestoItaliano), riga.TestoItaliano);
    for (const char* testo : {"", "Sì ", "3 profili trovati", "Yes"}) EXPECT_EQ(Traduci(testo), testo);
}

// Switching to Italian and back to English must reproduce the same English results, so no state
// left by an earlier lookup changes a later one.
TEST_F(DictionaryTest, SwitchingLanguagesBackAndForthGivesTheSameTexts) {
    std::vector<std::string> testi;
    // The table rows come first, in table order, so the first NumTraduzioni results line up with
    // the rows for the check at the end.
    for (const TCoppia& riga : Traduzioni) testi.emplace_back(riga.TestoItaliano);
    // Texts that are not keys are added after the rows; they must round-trip unchanged in both
    // languages.
    testi.insert(testi.end(), {"", "Sì.", "SÌ", "3 profili trovati"});

    ImpostaLingua(lnInglese);
    std::vector<std::string> prima;
    // English results from the first pass, compared later against the third pass.
    for (const std::string& t : testi) prima.push_back(Traduci(t));

    ImpostaLingua(lnItaliano);
    for (const std::string& t : testi) EXPECT_EQ(Traduci(t), t);

    ImpostaLingua(lnInglese);
    for (std::size_t i = 0; i < testi.size(); ++i) EXPECT_EQ(Traduci(testi[i]), prima[i]) << testi[i];
    // Relies on the table rows being first in testi, so prima[i] is the result for row i.
    for (int i = 0; i < NumTraduzioni; ++i) EXPECT_EQ(prima[i], Traduzioni[i].TestoInglese);
}

// Every row containing '%' must format without throwing in both languages when given arguments
// built from its placeholders.
TEST_F(DictionaryTest, EveryPatternFormatsInBothLanguages) {
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        ImpostaLingua(lingua);
        for (const TCoppia& riga : Traduzioni) {
            const std::string_view it = riga.TestoItaliano;
            // Rows without '%' take no arguments and are skipped.
            if (it.find('%') == std::string_view::npos) continue;
            // The pattern is translated first, then filled, which is the same order TraduciFormato
            // follows in the next test.
            EXPECT_NO_THROW(Formatta(Traduci(it), ArgomentiPer(it)))
                << "language " << lingua << ", \"" << it << "\"";
        }
    }
}

// TraduciFormato translates the pattern and then fills it, so each argument appears unchanged in
// both languages ("Lavoro" and "1,5 MB" stay as given). A %d takes int, negative values and a
// std::int64_t beyond 32 bits. A %s takes a const char*, a std::string or a std::string_view.
TEST_F(DictionaryTest, FormatTranslatesThePatternThenFillsIt) {
    struct Caso {
        std::function<std::string()> formatta;
        std::string italiano;
        std::string inglese;
    };
    // The last case has no placeholders and no arguments. It is not a key, so English returns it
    // unchanged.
    const Caso casi[] = {
        {[] { return TraduciFormato("%d profili trovati", 3); }, "3 profili trovati",
         "3 profiles found"},
        {[] { return TraduciFormato("%d profili trovati", std::int64_t{5000000000}); },
         "5000000000 profili trovati", "5000000000 profiles found"},
        {[] { return TraduciFormato("%d profili trovati", -2); }, "-2 profili trovati",
         "-2 profiles found"},
        {[] { return TraduciFormato("%d cartelle, %s in totale", 4, std::string("1,5 MB")); },
         "4 cartelle, 1,5 MB in totale", "4 folders, 1,5 MB in total"},
        {[] { return TraduciFormato("Account predefinito: da %s a %s (%s)", "a1", "a2", "Lavoro"); },
         "Account predefinito: da a1 a a2 (Lavoro)", "Default account: from a1 to a2 (Lavoro)"},
        {[] { return TraduciFormato("… e altre %d", 5); }, "… e altre 5", "… and 5 more"},
        {[] { return TraduciFormato("Gli originali sono in %s", std::string_view("/p/b/")); },
         "Gli originali sono in /p/b/", "The originals are in /p/b/"},
        {[] { return TraduciFormato("3 profili trovati"); }, "3 profili trovati",
         "3 profili trovati"},
    };
    // Each case is run once in each language, with the language set right before each call.
    for (const Caso& c : casi) {
        ImpostaLingua(lnItaliano);
        EXPECT_EQ(c.formatta(), c.italiano);
        ImpostaLingua(lnInglese);
        EXPECT_EQ(c.formatta(), c.inglese);
    }
}

// Too few arguments, too many, or the wrong kind for a placeholder must all throw EConversione.
// Swapped order counts as the wrong kind.
TEST_F(DictionaryTest, FormatRejectsArgumentsThatDoNotFitThePattern) {
    struct Caso {
        const char* descrizione;
        std::function<std::string()> formatta;
    };
    const Caso casi[] = {
        {"too few", [] { return TraduciFormato("%d profili trovati"); }},
        {"too few of two", [] { return TraduciFormato("%d cartelle, %s in totale", 4); }},
        {"too many", [] { return TraduciFormato("%d profili trovati", 3, 4); }},
        {"too many for no placeholder", [] { return TraduciFormato("Procedere?", 1); }},
        {"text for %d", [] { return TraduciFormato("%d profili trovati", "tre"); }},
        {"integer for %s", [] { return TraduciFormato("Gli originali sono in %s", 7); }},
        {"swapped", [] { return TraduciFormato("%d cartelle, %s in totale", "1 MB", 4); }},
    };
    // Every case must throw in both languages, so the argument check does not depend on which
    // pattern text is in use.
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        ImpostaLingua(lingua);
        for (const Caso& c : casi)
            EXPECT_THROW(c.formatta(), EConversione) << c.descrizione << ", language " << lingua;
    }
}

}  // namespace
}  // namespace corvalent
