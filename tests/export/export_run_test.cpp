/*
 * Runs EseguiEsportazione end to end on a profile built on disk and checks what it leaves in a
 * destination. The run makes a dated export folder holding mail per account as .mbox files and
 * .eml folders, address books as .vcf and .csv, account settings and signatures, and an
 * instructions file with counts and warnings. The Esportazione fixture gives each test a fresh
 * ProfiloRealistico, an empty destination, a private TMPDIR that must be empty again at teardown,
 * and a fixed clock. Esegui wraps one run and seeds every output with values the run must
 * overwrite. Further tests cover the folder name and its collisions, destinations inside the
 * profile, what cancelled, failed or killed runs leave, how leftover folders under construction
 * are judged, and damaged mailboxes and names.
 */
#include "export/export_run.h"

#include "export/abook_fixtures.h"
#include "export/mail_fixtures.h"
#include "export/mail_store.h"
#include "export/prefs_fixtures.h"
#include "language/translate.h"
#include "os/text.h"
#include "profiles/sqlite_db.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/language_words.h"
#include "support/profile_fixture.h"
#include "support/progress_log.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// The interpreter the mailbox count runs with; the test expects it at this path.
constexpr const char* Python = "/usr/bin/python3";

// Prints the number of messages Python's mailbox module reads from each
// mailbox file named.
constexpr const char* ContaMessaggi = R"PY(
import json, mailbox, sys
print(json.dumps({p: len(mailbox.mbox(p, create=False)) for p in sys.argv[1:]}))
)PY";

// A message whose lines end with CR LF.
std::string MessaggioCrLf(const std::string& oggetto) {
    // Each LF of the message becomes CR LF and every other byte is copied unchanged, so this
    // message's eml file must keep CR LF line ends.
    std::string m;
    for (char c : Messaggio(oggetto)) m += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return m;
}

// Drops the last byte, here the final line feed of a message. The string must not be empty.
std::string SenzaUltimo(std::string s) {
    s.pop_back();
    return s;
}

// A profile as a mail program leaves it: an IMAP account with nested
// folders, a POP account, the local folders, an old POP account kept in
// maildir folders, an address book, an identity with a signature.
struct ProfiloRealistico {
    // Writes every file of the profile under cartella with a slash appended, so each relative name
    // is joined by plain concatenation. prefs.js lists four accounts. The first is an IMAP account
    // with nested folders and an identity with a signature, the second a POP account, the third
    // the local folders of type none. The fourth is a POP account in maildir form whose name holds
    // a colon, which becomes an underscore in its output folder name.
    explicit ProfiloRealistico(const std::string& cartella) : p(cartella + "/") {
        WriteBytes(p + "prefs.js",
                   "// Mozilla User Preferences\n\n" +
                       Pref("mail.accountmanager.accounts", "account1,account2,account3,account4") +
                       Pref("mail.account.account1.server", "server1") +
                       Pref("mail.account.account1.identities", "id1") +
                       Pref("mail.account.account2.server", "server2") +
                       Pref("mail.account.account2.identities", "id2") +
                       Pref("mail.account.account3.server", "server3") +
                       Pref("mail.account.account4.server", "server4") +
                       Pref("mail.server.server1.type", "imap") + Pref("mail.server.server1.name", "Lavoro") +
                       Pref("mail.server.server1.hostname", "imap.lavoro.it") +
                       PrefNum("mail.server.server1.socketType", "3") +
                       Pref("mail.server.server1.userName", "mario") +
                       Pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.lavoro.it") +
                       Pref("mail.server.server2.type", "pop3") + Pref("mail.server.server2.name", "Casa") +
                       Pref("mail.server.server2.hostname", "pop.casa.it") +
                       Pref("mail.server.server2.directory-rel", "[ProfD]Mail/pop.casa.it") +
                       Pref("mail.server.server3.type", "none") +
                       Pref("mail.server.server3.name", "Local Folders") +
                       Pref("mail.server.server3.hostname", "Local Folders") +
                       Pref("mail.server.server3.directory-rel", "[ProfD]Mail/Local Folders") +
                       Pref("mail.server.server4.type", "pop3") +
                       Pref("mail.server.server4.name", "Archivio: vecchio") +
                       Pref("mail.server.server4.hostname", "pop.vecchio.it") +
                       Pref("mail.server.server4.storeContractID", "@mozilla.org/msgstore/maildirstore;1") +
                       Pref("mail.server.server4.directory-rel", "[ProfD]Mail/pop.vecchio.it") +
                       Pref("mail.identity.id1.fullName", "Mario Rossi") +
                       Pref("mail.identity.id1.useremail", "mario@lavoro.it") +
                       Pref("mail.identity.id1.smtpServer", "smtp1") +
                       Pref("mail.identity.id1.htmlSigText", "Mario Rossi") +
                       Pref("mail.identity.id2.useremail", "mario@casa.it") +
                       Pref("mail.smtpserver.smtp1.hostname", "smtp.lavoro.it") +
                       PrefNum("mail.smtpserver.smtp1.try_ssl", "3"));
        // The lock file is present but not held. The refusal test takes a lock on it to show the
        // profile in use.
        WriteBytes(p + ".parentlock", "");
        // Files the export is not expected to copy: the expected tree holds no trace of them.
        WriteBytes(p + "key4.db", "chiavi");
        WriteBytes(p + "times.json", "{}");
        // One card, so the export counts one book and one contact.
        MakeAbook(p + "abook.sqlite",
                  Card("1", {{"DisplayName", "Anna Bianchi"}, {"PrimaryEmail", "anna@esempio.it"}}));

        // The messages built with true are the ones no output may hold. Spam here, the two in
        // Trash and the trashed maildir file make the four deleted messages the run must count.
        // Fattura is the third message here but the second one kept, so it gets number 000002.
        Casella("ImapMail/imap.lavoro.it/INBOX",
                {Messaggio("Benvenuto"), Messaggio("Spam", true), Messaggio("Fattura: 3/2026")});
        // The .sbd folder holds the subfolders of the mailbox of the same name. They come out
        // nested under INBOX as Progetti and Progetti/2024.
        Casella("ImapMail/imap.lavoro.it/INBOX.sbd/Progetti", {Messaggio("Progetto A"), Messaggio("Progetto B")});
        Casella("ImapMail/imap.lavoro.it/INBOX.sbd/Progetti.sbd/2024", {Messaggio("Chiuso")});
        // A message with CR LF line ends, which its eml file must keep.
        Casella("ImapMail/imap.lavoro.it/Sent", {MessaggioCrLf("Inviato")});
        // Only deleted messages, so Trash gives no output folder at all, and neither does the
        // empty Drafts.
        Casella("ImapMail/imap.lavoro.it/Trash", {Messaggio("Via", true), Messaggio("Via anche", true)});
        Casella("ImapMail/imap.lavoro.it/Drafts", {});
        WriteBytes(p + "ImapMail/imap.lavoro.it/msgFilterRules.dat", "version=\"9\"\n");
        // The second message's eml file is named by its number alone, with no subject part.
        Casella("Mail/pop.casa.it/Inbox", {Messaggio("Ciao"), Messaggio("=?UTF-8?B?Q2lhbw==?=")});
        // The last message without its final line feed.
        WriteBytes(p + "Mail/pop.casa.it/Sent", SenzaUltimo(Messaggio("Risposta", false, "Fine")));
        // An empty index, and below it a POP state file, neither of them copied.
        WriteBytes(p + "Mail/pop.casa.it/Sent.msf", "");
        WriteBytes(p + "Mail/pop.casa.it/popstate.dat", "# POP3 State File\n");
        Casella("Mail/Local Folders/Inbox", {Messaggio("Locale")});
        // Empty mailboxes give no output, but Archivio still gives Archivio/2023 through its .sbd
        // folder.
        WriteBytes(p + "Mail/Local Folders/Unsent Messages", "");
        WriteBytes(p + "Mail/Local Folders/Archivio", "");
        Casella("Mail/Local Folders/Archivio.sbd/2023", {Messaggio("Anno"), Messaggio("Anno bis")});
        // A maildir account. cur entries carry their flags after :2, where S is seen and T
        // trashed, so the second file is left out. new holds one message, and the empty tmp is
        // ignored. Their eml files are numbered in the order letto, nuovo.
        WriteBytes(p + "Mail/pop.vecchio.it/Inbox/cur/1600000000.1.host:2,S", "Subject: letto\n\nuno\n");
        WriteBytes(p + "Mail/pop.vecchio.it/Inbox/cur/1600000001.2.host:2,ST", "Subject: cestino\n\ndue\n");
        WriteBytes(p + "Mail/pop.vecchio.it/Inbox/new/1600000002.3.host", "Subject: nuovo\n\ntre\n");
        MakeDir(p + "Mail/pop.vecchio.it/Inbox/tmp");
        // A maildir subfolder under Inbox.sbd, exported as Inbox/Vecchi.
        WriteBytes(p + "Mail/pop.vecchio.it/Inbox.sbd/Vecchi/cur/1500000000.4.host:2,", "Subject: vecchio\n\n4\n");
        // Everything with a time of its own, as a profile in use has.
        std::int64_t t = 1600000000;
        // Each entry gets its own modification time, one second apart. The test can then see that
        // an eml keeps its source file's time and that the run changes no time in the profile.
        for (const auto& v : fs::recursive_directory_iterator(p)) SetMtime(v.path(), t++);
    }

    // A mailbox of these messages with its index.
    void Casella(const std::string& rel, const std::vector<std::string>& messaggi) {
        // Concatenates the messages into one mailbox file and writes an index beside it. An empty
        // list gives an empty mailbox.
        std::string testo;
        for (const std::string& m : messaggi) testo += m;
        WriteBytes(p + rel, testo);
        WriteBytes(p + rel + ".msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->");
    }

    std::string p;
};

// Runs the export of one profile and keeps what it gives back.
struct Esito {
    // riuscita is what the run returned, cartella and errore are the folder and message it
    // reported, and risultato holds the counts and warnings.
    bool riuscita = false;
    std::string cartella, errore;
    TRisultatoEsterno risultato;
};

Esito Esegui(const std::string& profilo, const std::string& nome, const std::string& destinazione,
             TOpzioniEsterno opzioni, const TAvanzamento& avanzamento = {}) {
    Esito esito;
    esito.risultato.NumMessaggi = 99;  // the run sets every field
    // The other outputs also start with a text the run must replace, so a test that expects an
    // empty folder or message sees that the run cleared it.
    esito.risultato.TestoAvvisi = "prima";
    esito.cartella = "prima";
    esito.errore = "prima";
    // The run reports the export folder, the counts and warnings, and the error text through
    // references, and returns whether it succeeded.
    esito.riuscita = EseguiEsportazione(profilo, nome, destinazione, opzioni, esito.cartella, avanzamento,
                                        esito.risultato, esito.errore);
    return esito;
}

// Sets only the four choices the tests vary; the rest of TOpzioniEsterno keeps its defaults.
TOpzioniEsterno Opzioni(bool posta, TFormatoPosta formato, bool rubriche, bool account) {
    TOpzioniEsterno o;
    o.IncludiPosta = posta;
    o.FormatoPosta = formato;
    o.IncludiRubriche = rubriche;
    o.IncludiAccount = account;
    return o;
}

// Mail in both formats, address books and accounts: every choice switched on.
const TOpzioniEsterno Tutto = Opzioni(true, fpEntrambi, true, true);

// True when every count is zero and there is no warning, as a refused or failed run must leave the
// result.
bool Vuoto(const TRisultatoEsterno& r) {
    return r.NumCartelle == 0 && r.NumMessaggi == 0 && r.NumCancellati == 0 && r.NumContatti == 0 &&
           r.NumRubriche == 0 && r.NumAccount == 0 && r.TestoAvvisi.empty();
}

// The export run on 5 March 2026, with the user's temporary folder and the
// destination in a test folder of their own.
class Esportazione : public ::testing::Test {
protected:
    // Puts the language back because some tests change it. Then requires the private TMPDIR to be
    // empty: a file left there means a run did not remove its private copy.
    void TearDown() override {
        ImpostaLingua(lnItaliano);
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a private copy was left behind";
    }
    // The destination, before and after: only the export folder may appear.
    std::map<std::string, std::string> Destinazione() const { return TreeSnapshot(dest.path()); }
    // The names in the destination, sorted.
    V Voci() const {
        // Directory listing order is not defined, so the names are sorted before comparing.
        V v;
        for (const auto& e : fs::directory_iterator(dest.path())) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    }

    // Members are made in declaration order, and the profile is written under radice, so radice
    // must come first.
    TempDir radice;
    ProfiloRealistico profilo{radice / "abc.default"};
    TempDir dest;
    TempDir tmp;
    // Points TMPDIR at tmp for the test's whole life, so a run's private copies land where
    // TearDown checks.
    EnvGuard tmpdir{"TMPDIR", tmp.path()};
    // Every run reads the same day and time, so the export folder's name can be written out in
    // full.
    FixedClock orologio{{LocalTime(2026, 3, 5, 10, 0, 0)}};
};

// The instructions file of an export of everything, in Italian, with the
// counts and warnings given.
std::string LeggimiCompleto(const std::string& posta, const std::string& rubriche, const V& avvisi) {
    // The exact text an Italian export of everything writes, given the count lines for mail and
    // books and the warnings. Righe puts the lines together with CR LF ends. The warnings go into
    // one entry joined by a bare LF, so between two warnings there is an LF where every other line
    // ends with CR LF.
    V righe = {"Esportazione di Corvalent",
               "=========================",
               "",
               "Posta/  " + posta,
               "  Una cartella per account. I file .mbox contengono una cartella di posta ciascuno;",
               "  le cartelle con i file .eml contengono un file per messaggio.",
               "  I messaggi cancellati ma non ancora compattati non sono inclusi.",
               "  Per gli account IMAP ci sono solo i messaggi già scaricati sul PC.",
               "",
               "Rubriche/  " + rubriche,
               "  .vcf (vCard 3.0) e .csv per ogni rubrica. Le liste di distribuzione non sono incluse.",
               "",
               "Account/impostazioni-account.txt",
               "  Server, porte e sicurezza per configurare gli account a mano. Niente password.",
               "",
               "Come importare",
               "--------------",
               "Outlook (Windows)",
               "  Contatti: File > Apri ed esporta > Importa/Esporta > Importa da un altro programma",
               "            o file > Valori separati da virgola > scegli il file .csv",
               "  Posta:    trascina i file .eml in una cartella di Outlook (Outlook non legge .mbox).",
               "Apple Mail (macOS)",
               "  Posta:    Archivio > Importa caselle postali > File in formato mbox > scegli la cartella.",
               "  Contatti: apri il file .vcf con Contatti (doppio clic).",
               "Gmail / Google Contatti",
               "  Contatti: contacts.google.com > Importa > scegli il file .vcf o .csv.",
               "  Posta:    configura l'account in un programma IMAP e trascina i messaggi nelle cartelle.",
               "Evolution, KMail, Claws Mail (Linux)",
               "  Posta:    File > Importa > file mbox.",
               "  Contatti: File > Importa > file .vcf.",
               "Thunderbird o Betterbird su un altro PC",
               "  Meglio usare Esporta/Ripristina di Corvalent, che porta anche account e password.",
               "",
               "Calendari: i calendari online (Google, CalDAV) sono già sul server. Per quelli",
               "locali usa in Thunderbird: Calendario > tasto destro sul calendario > Esporta."};
    // The Avvisi heading and its underline appear only when there are warnings.
    if (!avvisi.empty()) {
        righe.insert(righe.end(), {"", "Avvisi", "------"});
        std::string testo;
        for (const std::string& a : avvisi) testo += (testo.empty() ? "" : "\n") + a;
        righe.push_back(testo);
    }
    return Righe(righe);
}

}  // namespace

// The realistic profile, exported with every choice, must give exactly the expected files. Each
// message must come out byte for byte, the mailboxes must be readable by a real reader, the counts
// must match, and the profile must stay untouched.
TEST_F(Esportazione, ARealisticProfileGivesExactlyTheExpectedFiles) {
    // Taken before the run, to prove at the end that the profile was only read.
    const auto prima = TreeSnapshot(profilo.p);
    const Esito esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_EQ(esito.errore, "");
    // The folder name joins a fixed prefix, the name given and the clock's day, and is reported
    // with a trailing slash.
    const std::string x = dest.path() + "/Corvalent-esportazione-Mario-20260305/";
    EXPECT_EQ(esito.cartella, x);

    // Account folders take the account names. The local folders get an Italian name, and the colon
    // in the fourth account's name becomes an underscore.
    const std::string lav = "Posta/Lavoro/", casa = "Posta/Casa/", loc = "Posta/Cartelle locali/",
                      vec = "Posta/Archivio_ vecchio/";
    // Each eml is named by a six-digit number counted per folder over the kept messages, then a
    // dash and the subject with colon and slash replaced by underscores. It holds the message as
    // SenzaSeparatore gives it. The maildir files are copied exactly as they were.
    std::map<std::string, std::string> eml = {
        {lav + "INBOX/000001 - Benvenuto.eml", SenzaSeparatore(Messaggio("Benvenuto"))},
        {lav + "INBOX/000002 - Fattura_ 3_2026.eml", SenzaSeparatore(Messaggio("Fattura: 3/2026"))},
        {lav + "INBOX/Progetti/000001 - Progetto A.eml", SenzaSeparatore(Messaggio("Progetto A"))},
        {lav + "INBOX/Progetti/000002 - Progetto B.eml", SenzaSeparatore(Messaggio("Progetto B"))},
        {lav + "INBOX/Progetti/2024/000001 - Chiuso.eml", SenzaSeparatore(Messaggio("Chiuso"))},
        {lav + "Sent/000001 - Inviato.eml", SenzaSeparatore(MessaggioCrLf("Inviato"))},
        {casa + "Inbox/000001 - Ciao.eml", SenzaSeparatore(Messaggio("Ciao"))},
        {casa + "Inbox/000002.eml", SenzaSeparatore(Messaggio("=?UTF-8?B?Q2lhbw==?="))},
        {casa + "Sent/000001 - Risposta.eml", SenzaUltimo(SenzaSeparatore(Messaggio("Risposta", false, "Fine"))) },
        {loc + "Inbox/000001 - Locale.eml", SenzaSeparatore(Messaggio("Locale"))},
        {loc + "Archivio/2023/000001 - Anno.eml", SenzaSeparatore(Messaggio("Anno"))},
        {loc + "Archivio/2023/000002 - Anno bis.eml", SenzaSeparatore(Messaggio("Anno bis"))},
        {vec + "Inbox/000001.eml", "Subject: letto\n\nuno\n"},
        {vec + "Inbox/000002.eml", "Subject: nuovo\n\ntre\n"},
        {vec + "Inbox/Vecchi/000001.eml", "Subject: vecchio\n\n4\n"},
    };
    // The mailboxes, with the messages Python must read from each.
    const std::map<std::string, int> mbox = {
        {lav + "INBOX.mbox", 2}, {lav + "INBOX/Progetti.mbox", 2}, {lav + "INBOX/Progetti/2024.mbox", 1},
        {lav + "Sent.mbox", 1},  {casa + "Inbox.mbox", 2},         {casa + "Sent.mbox", 1},
        {loc + "Inbox.mbox", 1}, {loc + "Archivio/2023.mbox", 2}};
    // Every entry of the export folder, folders ending with a slash: account settings and the
    // signature, the instructions, the address book in both forms and the mail folders. The eml
    // files and mailboxes are added next, and the list is then sorted for the comparison with
    // Albero.
    V attesi = {"Account/", "Account/Firme/", "Account/Firme/mario@lavoro.it-id1.txt",
                "Account/impostazioni-account.txt", "LEGGIMI.txt", "Posta/", "Rubriche/",
                "Rubriche/Rubrica personale.csv", "Rubriche/Rubrica personale.vcf",
                // Folders of the outputs.
                lav, lav + "INBOX/", lav + "INBOX/Progetti/", lav + "INBOX/Progetti/2024/", lav + "Sent/", casa,
                casa + "Inbox/", casa + "Sent/", loc, loc + "Inbox/", loc + "Archivio/", loc + "Archivio/2023/", vec,
                vec + "Inbox/", vec + "Inbox/Vecchi/"};
    for (const auto& [f, b] : eml) attesi.push_back(f);
    for (const auto& [f, n] : mbox) attesi.push_back(f);
    std::sort(attesi.begin(), attesi.end());
    EXPECT_EQ(Albero(x), attesi);

    // Every message file holds its message, byte for byte.
    for (const auto& [f, b] : eml) EXPECT_TRUE(ReadBytes(x + f) == b) << f;
    // The mailbox holds only the kept messages of INBOX, in their order, each one as Messaggio
    // gives it.
    EXPECT_EQ(ReadBytes(x + lav + "INBOX.mbox"), Messaggio("Benvenuto") + Messaggio("Fattura: 3/2026"));
    // The mailbox whose last message lacks its line feed is copied unchanged.
    EXPECT_EQ(ReadBytes(x + casa + "Sent.mbox"), ReadBytes(profilo.p + "Mail/pop.casa.it/Sent"));
    // An eml made from a maildir file keeps that file's modification time, to the second.
    EXPECT_EQ(MtimeOf(x + vec + "Inbox/000001.eml").tv_sec,
              MtimeOf(profilo.p + "Mail/pop.vecchio.it/Inbox/cur/1600000000.1.host:2,S").tv_sec);

    // A real reader of mailboxes finds every kept message, no deleted one.
    std::vector<std::string> argomenti = {Python, "-c", ContaMessaggi};
    // Every mailbox path goes to the script as an argument. It prints one JSON object mapping each
    // path to its message count.
    for (const auto& [f, n] : mbox) argomenti.push_back(x + f);
    std::string out;
    // ASSERT, so the JSON is never parsed from a failed run; the output is shown on failure.
    ASSERT_EQ(RunProgram(argomenti, &out), 0) << out;
    const auto letti = nlohmann::json::parse(out);
    // Python's mailbox reader must count exactly the kept messages in each file.
    for (const auto& [f, n] : mbox) EXPECT_EQ(letti[x + f], n) << f;

    const TRisultatoEsterno& r = esito.risultato;
    // Ten folders: four of the IMAP account (INBOX, Progetti, 2024, Sent), two of the POP one, two
    // local ones (Inbox, Archivio/2023) and two maildir ones. Trash, Drafts and the empty
    // mailboxes give none.
    EXPECT_EQ(r.NumCartelle, 10);
    // Fifteen messages: 6 IMAP, 3 POP, 3 local and 3 maildir, the same as the eml files listed
    // above.
    EXPECT_EQ(r.NumMessaggi, 15);
    // Three deleted mbox messages plus the trashed maildir file.
    EXPECT_EQ(r.NumCancellati, 4);
    EXPECT_EQ(r.NumRubriche, 1);
    EXPECT_EQ(r.NumContatti, 1);
    EXPECT_EQ(r.NumAccount, 3);
    EXPECT_EQ(r.TestoAvvisi, "");
    // The instructions give the same counts in words.
    EXPECT_EQ(ReadBytes(x + "LEGGIMI.txt"), LeggimiCompleto("10 cartelle, 15 messaggi", "1 rubriche, 1 contatti", {}));
    EXPECT_NE(ReadBytes(x + "Account/impostazioni-account.txt").find("=== Lavoro ==="), std::string::npos);

    // The profile is only read: every byte and time as it was.
    EXPECT_EQ(TreeSnapshot(profilo.p), prima);
}

// Each set of choices gives its own top-level entries and its own number of mailboxes and eml
// files. With mbox only, the maildir account still gives its three eml files and no mailbox, hence
// 8 and 3. With eml only, all 15 messages come as eml files. Without mail there is no mail file at
// all.
TEST_F(Esportazione, EachFormatAndEachChoice) {
    struct Caso {
        TOpzioniEsterno opzioni;
        V cima;  // what the export folder holds at its top
        int mbox, eml;
    } casi[] = {
        {Opzioni(true, fpMbox, false, false), {"LEGGIMI.txt", "Posta/"}, 8, 3},
        {Opzioni(true, fpEml, false, false), {"LEGGIMI.txt", "Posta/"}, 0, 15},
        {Opzioni(false, fpEntrambi, true, false), {"LEGGIMI.txt", "Rubriche/"}, 0, 0},
        {Opzioni(false, fpEntrambi, false, true), {"Account/", "LEGGIMI.txt"}, 0, 0},
        // The window never allows it; the folder holds the instructions alone.
        {{}, {"LEGGIMI.txt"}, 0, 0},
    };
    for (const auto& c : casi) {
        // The last top entry labels the case; every list has at least one.
        SCOPED_TRACE(c.cima.back());
        // The destination is removed before each run and made again by the run, so every case gets
        // the base folder name.
        fs::remove_all(dest.path());
        const Esito esito = Esegui(profilo.p, "Mario", dest.path(), c.opzioni);
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        // Albero lists every path below the folder. The top-level ones have no slash, or only a
        // trailing one.
        V cima, tutto = Albero(esito.cartella);
        for (const std::string& v : tutto)
            if (v.find('/') == std::string::npos || v.find('/') == v.size() - 1) cima.push_back(v);
        EXPECT_EQ(cima, c.cima);
        // Counts the paths that end with the given extension.
        const auto conta = [&](const std::string& est) {
            return std::count_if(tutto.begin(), tutto.end(), [&](const std::string& v) { return FinisceCon(v, est); });
        };
        EXPECT_EQ(conta(".mbox"), c.mbox);
        EXPECT_EQ(conta(".eml"), c.eml);
        // The message count does not depend on the format, only on whether mail was chosen.
        EXPECT_EQ(esito.risultato.NumMessaggi, c.opzioni.IncludiPosta ? 15 : 0);
    }
}

// A name already taken gets -2, -3 and so on. Characters that do not belong in a folder name
// become underscores, and an empty name becomes a single underscore. The name part is cut to 40
// bytes without splitting a character.
TEST_F(Esportazione, TheFolderNameAndASecondExportOfTheDay) {
    // Nothing chosen, so each run only makes the folder and its instructions.
    const TOpzioniEsterno nulla{};
    const struct {
        std::string nome, cartella;
    } casi[] = {
        {"Mario", "Corvalent-esportazione-Mario-20260305"},
        {"Mario", "Corvalent-esportazione-Mario-20260305-2"},
        {"Mario", "Corvalent-esportazione-Mario-20260305-3"},
        {"a/b:c", "Corvalent-esportazione-a_b_c-20260305"},
        {"", "Corvalent-esportazione-_-20260305"},
        {std::string(39, 'x') + "\xC3\xA8" + "yy", "Corvalent-esportazione-" + std::string(39, 'x') + "-20260305"},
        {std::string(50, 'z'), "Corvalent-esportazione-" + std::string(40, 'z') + "-20260305"},
    };
    // Thirty-nine x's and a two-byte character would make 41 bytes, so the character and
    // everything after it go. Fifty z's are cut to forty.
    for (const auto& c : casi) {
        // A destination given with a trailing slash does not double the slash in the reported
        // folder.
        const Esito esito = Esegui(profilo.p, c.nome, dest.path() + "/", nulla);
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        EXPECT_EQ(esito.cartella, dest.path() + "/" + c.cartella + "/");
    }
    // In English both the folder prefix and the instructions file's name change.
    ImpostaLingua(lnInglese);
    const Esito inglese = Esegui(profilo.p, "Mario", dest.path(), nulla);
    EXPECT_EQ(inglese.cartella, dest.path() + "/Corvalent-export-Mario-20260305/");
    EXPECT_TRUE(Exists(inglese.cartella + "README.txt"));
}

// The destination is refused whenever it is the profile or lies below it, however the path is
// written. That covers trailing slash or none, . and .., paths relative to the current folder,
// folders not yet made, and links on either side. Nothing may be made, not even a missing
// destination folder.
TEST_F(Esportazione, ADestinationInsideTheProfileIsRefusedBeforeAnythingIsMade) {
    // A sibling whose name starts with the profile's name, used at the end of the test.
    const std::string fratello = radice / "abc.default-2";
    MakeDir(profilo.p + "sub");
    // A link outside the profile that names a folder inside it, and another that names the profile
    // itself.
    fs::create_symlink(profilo.p + "sub", radice / "collegamento");
    fs::create_symlink(radice / "abc.default", radice / "profilo-link");
    MakeDir(radice / "x");
    const struct {
        std::string profilo, destinazione;
    } rifiutati[] = {
        {profilo.p, profilo.p},
        {profilo.p, radice / "abc.default"},
        {profilo.p, profilo.p + "sub"},
        {profilo.p, profilo.p + "nuova/cartella"},
        {profilo.p, radice / "altra/../abc.default/./sub"},
        {profilo.p, "abc.default/sub"},  // relative to the current folder
        {profilo.p, "./abc.default"},
        // Through links, on either side.
        {profilo.p, radice / "collegamento"},
        {profilo.p, radice / "collegamento/nuova"},
        {radice / "profilo-link", profilo.p + "sub"},
        {radice / "abc.default/./", profilo.p + "sub"},
        {radice / "x/../abc.default", profilo.p},
    };
    // Relative destinations resolve from radice for the rest of the test. The previous folder is
    // restored before the ASSERT below, so a failure does not leave the process in radice.
    const std::string corrente = fs::current_path();
    fs::current_path(radice.path());
    const auto prima = TreeSnapshot(radice.path());
    for (const auto& c : rifiutati) {
        SCOPED_TRACE(c.profilo + " -> " + c.destinazione);
        const Esito esito = Esegui(c.profilo, "Mario", c.destinazione, Tutto);
        EXPECT_FALSE(esito.riuscita);
        EXPECT_EQ(esito.errore, "Scegli una cartella fuori dal profilo.");
        EXPECT_EQ(esito.cartella, "");
        EXPECT_TRUE(Vuoto(esito.risultato));
        // The whole tree under radice is unchanged, profile and links included.
        EXPECT_EQ(TreeSnapshot(radice.path()), prima);
    }
    // A sibling whose name begins like the profile's is elsewhere.
    const Esito accanto = Esegui(profilo.p, "Mario", "abc.default-2", {});
    fs::current_path(corrente);
    ASSERT_TRUE(accanto.riuscita) << accanto.errore;
    // The relative name resolves to the sibling, which did not exist yet and is made. A plain
    // string prefix comparison with the profile's path would have refused it.
    EXPECT_EQ(accanto.cartella, fratello + "/Corvalent-esportazione-Mario-20260305/");
}

// The destination is replaced by a link into the profile after it was
// checked and before the export folder is made in it (the run reads the
// clock for the folder's name in between): the folder made is checked
// again, refused and removed, and nothing is written into the profile.
TEST_F(Esportazione, ADestinationTurnedIntoALinkToTheProfileMeanwhileIsRefused) {
    // sub is the folder inside the profile that the link will point at.
    MakeDir(profilo.p + "sub");
    const std::string cartella = dest / "qui";
    MakeDir(cartella);
    const auto profiloPrima = TreeSnapshot(profilo.p);
    // Counts clock reads. Only the first read swaps the destination for the link; later reads just
    // return the time.
    int letture = 0;
    ImpostaOrologio([&] {
        if (letture++ == 0) {
            fs::remove(cartella);
            fs::create_symlink(profilo.p + "sub", cartella);
        }
        return LocalTime(2026, 3, 5, 10, 0, 0);
    });
    const Esito esito = Esegui(profilo.p, "Mario", cartella, Tutto);
    // Removes the hook so the clock reads normally again.
    ImpostaOrologio(nullptr);
    // At least one read happened, so the swap took place during the run.
    ASSERT_GE(letture, 1);
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Scegli una cartella fuori dal profilo.");
    EXPECT_EQ(esito.cartella, "");
    EXPECT_TRUE(Vuoto(esito.risultato));
    // The folder made through the link is gone again; only the time of the
    // folder it was made in tells that it was there.
    auto profiloDopo = TreeSnapshot(profilo.p);
    // The folder made and removed inside sub changes sub's own entry, so that entry is left out of
    // both snapshots.
    profiloDopo.erase("sub");
    auto attesa = profiloPrima;
    attesa.erase("sub");
    EXPECT_EQ(profiloDopo, attesa);
    // Nothing is left inside sub.
    EXPECT_TRUE(fs::is_empty(profilo.p + "sub"));
}

TEST_F(Esportazione, CancelAndFailureRemoveTheExportFolderAndNothingElse) {
    // A folder of the same name that this run did not make stays as it is.
    WriteBytes(dest / "Corvalent-esportazione-Mario-20260305/mio.txt", "non toccare");
    // Baselines for the profile and the destination, the user's folder under the first name
    // included.
    const auto profiloPrima = TreeSnapshot(profilo.p);
    const auto destPrima = Destinazione();

    // Cancel at the second progress call.
    ProgressLog log;
    log.cancelAt = 2;
    Esito esito = Esegui(profilo.p, "Mario", dest.path(), Tutto, log.Callback());
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Esportazione annullata.");
    // While the export folder goes, the second call comes again after every
    // entry removed.
    EXPECT_TRUE(log.OnlyRepeatsAfter(2));
    // A cancelled run reports no folder and no counts, and removes only what it made.
    EXPECT_EQ(esito.cartella, "");
    EXPECT_TRUE(Vuoto(esito.risultato));
    EXPECT_EQ(Destinazione(), destPrima);
    EXPECT_EQ(TreeSnapshot(profilo.p), profiloPrima);

    // A failure of the mail step: a mailbox whose output name is too long.
    WriteBytes(profilo.p + "Mail/Local Folders/" + std::string(252, 'n'), Messaggio("lungo"));
    const auto profiloLungo = TreeSnapshot(profilo.p);
    esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
    EXPECT_FALSE(esito.riuscita);
    EXPECT_NE(esito.errore.find(std::string(252, 'n') + ".mbox"), std::string::npos) << esito.errore;
    EXPECT_TRUE(Vuoto(esito.risultato));
    EXPECT_EQ(Destinazione(), destPrima);
    EXPECT_EQ(TreeSnapshot(profilo.p), profiloLungo);
    // The long mailbox goes, and a new baseline is taken for the failures below.
    fs::remove(profilo.p + "Mail/Local Folders/" + std::string(252, 'n'));
    const auto profiloDopo = TreeSnapshot(profilo.p);

    // A full disk.
    {
        // The size limit holds only within this block, so the test's own later reads and writes
        // are not cut.
        FileSizeLimit limite(100);
        esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
    }
    EXPECT_FALSE(esito.riuscita);
    // The message names the path under the final folder name, with -2 because the user's folder
    // holds the first name, followed by the reason.
    EXPECT_EQ(
        esito.errore.rfind("Impossibile scrivere " + dest.path() + "/Corvalent-esportazione-Mario-20260305-2/", 0), 0u)
        << esito.errore;
    // Everything from the first colon and blank on is the reason alone.
    EXPECT_EQ(esito.errore.substr(esito.errore.find(": ")), ": File troppo grande") << esito.errore;
    EXPECT_EQ(Destinazione(), destPrima);

    // A write-back error that the flush at the end reports.
    {
        // Each sync reports EIO, so the flush at the end of the run fails and the message names
        // the folder.
        SyncProbe disco([](int) {}, EIO);
        esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
    }
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Impossibile completare la scrittura sul disco di " + dest.path() +
                                "/Corvalent-esportazione-Mario-20260305-2/: Errore di lettura o scrittura sul disco");
    EXPECT_EQ(Destinazione(), destPrima);

    // Out of memory, or anything else raised in a step.
    esito = Esegui(profilo.p, "Mario", dest.path(), Tutto,
                   [](const std::string&, std::int64_t, std::int64_t, bool&) { throw std::bad_alloc(); });
    // The callback threw bad_alloc, which becomes the out-of-memory message.
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Memoria insufficiente.");
    // Any other thrown value, here an int, gives the unknown-error message.
    esito = Esegui(profilo.p, "Mario", dest.path(), Tutto,
                   [](const std::string&, std::int64_t, std::int64_t, bool&) { throw 42; });
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Errore sconosciuto.");
    EXPECT_EQ(Destinazione(), destPrima);
    EXPECT_EQ(TreeSnapshot(profilo.p), profiloDopo);

    // The name stays free for the next run that succeeds.
    esito = Esegui(profilo.p, "Mario", dest.path(), {});
    EXPECT_EQ(esito.cartella, dest.path() + "/Corvalent-esportazione-Mario-20260305-2/");
    EXPECT_EQ(ReadBytes(dest / "Corvalent-esportazione-Mario-20260305/mio.txt"), "non toccare");
}

// A killed export leaves no folder under the final name: only its folder
// under construction, whose name says what it is. The next export into that
// destination removes it, and nothing else: not the folder of an export still
// running, nor one that a running export holds locked, nor a link, nor a
// folder of another kind.
TEST_F(Esportazione, AKilledExportLeavesNoFinishedLookingFolderAndTheNextOneRemovesIt) {
    // Each kill runs in a forked child, which leaves with status 0 at the chosen point. Returning
    // from Esegui leads to status 1 instead. The leftover is named after the final name, the
    // child's pid and the ending that marks a folder under construction. The next run, made by the
    // parent, removes it and finishes under the final name.
    const std::string d = dest.path() + "/";
    const std::string finale = "Corvalent-esportazione-Mario-20260305";
    const struct {
        const char* what;
        bool atTheRename;
    } kills[] = {
        {"killed in the middle of the mail", false},
        {"killed at the rename into place, with everything written", true},
    };
    for (const auto& k : kills) {
        SCOPED_TRACE(k.what);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int chiamate = 0;
            std::optional<FolderRename> morte;
            // In the second case the only way for the child to exit with status 0 is through the
            // FolderRename seam, at the rename into place.
            if (k.atTheRename) morte.emplace(0);
            Esegui(profilo.p, "Mario", dest.path(), Tutto, [&](const std::string&, std::int64_t, std::int64_t, bool&) {
                // In the first case the third progress call ends the child at once, with the mail
                // half written.
                if (!k.atTheRename && ++chiamate == 3) ::_exit(0);
            });
            ::_exit(1);
        }
        int stato = 0;
        ASSERT_EQ(::waitpid(pid, &stato, 0), pid);
        // Status 0 shows the child died at the planned point rather than after a whole run.
        ASSERT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0) << "not stopped where the test stops it";
        const std::string rimasta = finale + "." + std::to_string(pid) + ".corvalent-tmp";
        ASSERT_EQ(Voci(), V{rimasta});
        // The instructions exist only when everything was written before the kill.
        EXPECT_EQ(Exists(d + rimasta + "/LEGGIMI.txt"), k.atTheRename);

        // A run with no choices removes the leftover and takes the final name, and its folder then
        // holds only the instructions.
        const Esito esito = Esegui(profilo.p, "Mario", dest.path(), {});
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        EXPECT_EQ(esito.cartella, d + finale + "/");
        EXPECT_EQ(Voci(), V{finale});
        EXPECT_EQ(Albero(esito.cartella), V{"LEGGIMI.txt"});
        // Cleared so the second kill starts with an empty destination.
        fs::remove_all(esito.cartella);
    }

    // What stays: the folder of an export still running (its process alive
    // and its marker not made yet, or its marker locked), a link named like
    // a leftover and what it names, and folders whose names are not those of
    // a folder under construction.
    int fine[2];
    // The child blocks reading the pipe, so its pid names a running process until the parent
    // closes the write end.
    ASSERT_EQ(::pipe(fine), 0);
    const pid_t vivo = ::fork();
    ASSERT_GE(vivo, 0);
    if (vivo == 0) {
        ::close(fine[1]);
        char c;
        // read returns 0 at end of file, once no write end is open anywhere: the child closed its
        // own copy first.
        while (::read(fine[0], &c, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(fine[0]);
    // The pid of a process that ProcessoFinito has already seen end, used for exports that died.
    const pid_t morto = ProcessoFinito();
    // The marker file kept inside a folder under construction; a lock on it shows that an export
    // still runs there.
    const std::string marca = "/corvalent-esportazione-incompleta";
    // Kept: the live child's folder with no marker, a dead pid's folder whose marker this test
    // locks, a link named like a leftover, and names that do not match the pattern (no number,
    // another prefix, an extra ending).
    const std::string diVivo = finale + "." + std::to_string(vivo) + ".corvalent-tmp";
    const std::string bloccata = finale + "." + std::to_string(morto) + "-2.corvalent-tmp";
    const std::string collegamento = finale + "." + std::to_string(morto) + "-3.corvalent-tmp";
    const V altre = {finale + ".x.corvalent-tmp", "Altro." + std::to_string(morto) + ".corvalent-tmp",
                     finale + "." + std::to_string(morto) + ".corvalent-tmp.txt"};
    WriteBytes(d + diVivo + "/Posta/a.mbox", "x");
    WriteBytes(d + bloccata + marca, "");
    // The link points at a folder outside the destination with its own marker and a file, none of
    // which may be touched.
    WriteBytes(radice / "altrove" + marca, "");
    WriteBytes(radice / "altrove/mio.txt", "mio");
    fs::create_symlink(radice / "altrove", d + collegamento);
    for (const std::string& a : altre) WriteBytes(d + a + "/mio.txt", "mio");
    // Removed: an empty one, and one with only mail, both of a process that is gone.
    MakeDir(d + finale + "." + std::to_string(morto) + "-4.corvalent-tmp");
    // Named with the English prefix, yet removed by an Italian run too.
    WriteBytes(d + "Corvalent-export-Mario-20260305." + std::to_string(morto) + ".corvalent-tmp/Mail/a.mbox", "x");
    const auto radicePrima = TreeSnapshot(radice / "altrove");
    {
        // Locked through a descriptor of this process; the lock ends when the descriptor closes at
        // the end of the block.
        posix::Descrittore bloccata_fd(::open((d + bloccata + marca).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(bloccata_fd.get(), LOCK_EX), 0);
        const Esito esito = Esegui(profilo.p, "Mario", dest.path(), {});
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        V attese = {finale, diVivo, bloccata, collegamento};
        attese.insert(attese.end(), altre.begin(), altre.end());
        std::sort(attese.begin(), attese.end());
        EXPECT_EQ(Voci(), attese);
    }
    EXPECT_EQ(TreeSnapshot(radice / "altrove"), radicePrima);
    EXPECT_EQ(ReadBytes(d + diVivo + "/Posta/a.mbox"), "x");
    // Once its process is gone, and the lock released, the next export removes them.
    ::close(fine[1]);
    ::waitpid(vivo, nullptr, 0);
    // The child has been released and reaped, so its pid names no process, and the lock on the
    // marker ended with its block.
    const Esito esito = Esegui(profilo.p, "Mario", dest.path(), {});
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    // The first run took the final name, so this one gets -2. The live child's folder and the
    // formerly locked one are gone; the link and the odd names stay.
    V attese = {finale, finale + "-2", collegamento};
    attese.insert(attese.end(), altre.begin(), altre.end());
    std::sort(attese.begin(), attese.end());
    EXPECT_EQ(Voci(), attese);
    EXPECT_EQ(TreeSnapshot(radice / "altrove"), radicePrima);
}

// Where a leftover has its marker, the marker's lock says whether an export
// still runs there, not the process id in its name (an export of another
// process namespace has an id that means nothing here); without a marker
// the id decides. A leftover of this process that no export of it holds is
// removed like any other.
TEST_F(Esportazione, ALeftoverIsJudgedByItsMarkersLockNotByItsProcessId) {
    // Pid 1 names a running process in two cases. With a free marker its folder goes anyway; with
    // no marker it stays. This process's own pid is removed even without a marker.
    const std::string d = dest.path() + "/";
    const std::string finale = "Corvalent-esportazione-Mario-20260305";
    const std::string marca = "/corvalent-esportazione-incompleta";
    const std::string io = std::to_string(::getpid());
    const std::string morto = std::to_string(ProcessoFinito());
    const struct {
        const char* what;
        std::string nome;
        bool marcata;
        bool tenuta;  // its marker locked by a running export
        bool resta;
    } casi[] = {
        {"another process's id that means nothing here, its marker held", finale + "." + morto + ".corvalent-tmp",
         true, true, true},
        {"the id of a running process, its marker free", finale + ".1.corvalent-tmp", true, false, false},
        {"the id of a running process, no marker yet", finale + ".1-2.corvalent-tmp", false, false, true},
        {"this process's id, its marker free", finale + "." + io + "-2.corvalent-tmp", true, false, false},
        {"this process's id, no marker", finale + "." + io + "-3.corvalent-tmp", false, false, false},
        {"this process's id, its marker held by an export of its own", finale + "." + io + "-4.corvalent-tmp", true,
         true, true},
    };
    V attese = {finale};
    // Locks for names with other pids are held by FlockHolder, those for this process's names
    // through descriptors opened here. flock locks belong to the open descriptor, so a lock taken
    // here still conflicts with the run's own open of the marker in the same process.
    std::vector<std::unique_ptr<FlockHolder>> altre;
    std::vector<posix::Descrittore> mie;
    for (const auto& c : casi) {
        WriteBytes(d + c.nome + "/Posta/a.mbox", "x");
        if (c.marcata) WriteBytes(d + c.nome + marca, "");
        if (c.resta) attese.push_back(c.nome);
        if (!c.tenuta) continue;
        // The name carries this process's pid, so the lock is taken directly here.
        if (c.nome.find("." + io + "-") != std::string::npos) {
            mie.emplace_back(::open((d + c.nome + marca).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(mie.back().get(), LOCK_EX), 0);
        } else {
            altre.push_back(std::make_unique<FlockHolder>(d + c.nome + marca));
            // The holder must really have the lock before the run starts.
            ASSERT_TRUE(altre.back()->held());
        }
    }
    std::sort(attese.begin(), attese.end());
    // A run with no choices, judging every leftover in the destination.
    const Esito esito = Esegui(profilo.p, "Mario", dest.path(), {});
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_EQ(esito.cartella, d + finale + "/");
    EXPECT_EQ(Voci(), attese);
    for (const auto& c : casi) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Exists(d + c.nome + "/Posta/a.mbox"), c.resta);
    }
}

// The removal of a stopped export's many files keeps the window answering
// and says what it removes, and holds no lock on the destination meanwhile:
// another export can make its folder there.
TEST_F(Esportazione, ALeftoverIsRemovedWithProgressAndWithoutTheDestinationsLock) {
    const std::string d = dest.path() + "/";
    // A dead pid's leftover with 200 eml files, enough removals to watch.
    const std::string rimasta = "Corvalent-esportazione-Mario-20260305." + std::to_string(ProcessoFinito()) +
                                ".corvalent-tmp";
    for (int i = 0; i < 200; ++i) WriteBytes(d + rimasta + "/Posta/m" + std::to_string(i) + ".eml", "x");
    // The progress text the run shows while removing this leftover.
    const std::string riga = d + "Rimozione di " + rimasta + ", lasciato da un lavoro interrotto";
    V ordine;  // "avanzamento" and "rimossa", as they came
    int libero = 0, tenuto = 0;
    // Called for each entry removed. It records the removal and tries a non-blocking lock on the
    // destination folder, which succeeds only if the run holds no lock there at that moment.
    RemovalProbe sonda([&](const std::string&, bool) {
        ordine.push_back("rimossa");
        posix::Descrittore altra(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (::flock(altra.get(), LOCK_EX | LOCK_NB) == 0)
            ++libero;
        else
            ++tenuto;
    });
    const Esito esito = Esegui(profilo.p, "Mario", dest.path(), Tutto,
                               [&](const std::string& f, std::int64_t fatti, std::int64_t, bool&) {
                                   // Only progress calls about this removal are recorded, and each
                                   // says zero done.
                                   if (f != riga) return;
                                   ordine.push_back("avanzamento");
                                   EXPECT_EQ(fatti, 0);
                               });
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_EQ(Voci(), V{"Corvalent-esportazione-Mario-20260305"});
    // More than 200 removals, the files and the folders holding them, each seen with the
    // destination free.
    EXPECT_GT(libero, 200);
    EXPECT_EQ(tenuto, 0);
    ASSERT_FALSE(ordine.empty());
    // The progress line comes before the first removal.
    EXPECT_EQ(ordine.front(), "avanzamento");
    const auto rimosse = std::count(ordine.begin(), ordine.end(), "rimossa");
    // From the first removal on there are at least as many progress calls as removals, so the
    // caller hears from the run after each entry.
    EXPECT_GE(std::count(std::find(ordine.begin(), ordine.end(), "rimossa"), ordine.end(), "avanzamento"), rimosse);
}

// The finished folder takes the first name free when it is done, never
// replacing a folder that took its name meanwhile, also where the file
// system cannot rename without replacing.
TEST_F(Esportazione, TheFinishedFolderTakesTheNameFreeAtTheEnd) {
    // Run twice: once with a rename that refuses to replace, and once with FolderRename making
    // that rename fail with EINVAL, as on a file system without RENAME_NOREPLACE.
    const std::string d = dest.path() + "/";
    const std::string finale = "Corvalent-esportazione-Mario-20260305";
    const struct {
        const char* what;
        bool senzaNoReplace;
    } casi[] = {{"renameat2 with RENAME_NOREPLACE", false}, {"a file system without RENAME_NOREPLACE", true}};
    for (const auto& c : casi) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty destination.
        fs::remove_all(dest.path());
        MakeDir(dest.path());
        std::optional<FolderRename> rinomina;
        if (c.senzaNoReplace) rinomina.emplace(EINVAL);
        int chiamate = 0;
        const Esito esito =
            Esegui(profilo.p, "Mario", dest.path(), Tutto, [&](const std::string&, std::int64_t, std::int64_t, bool&) {
                // Until the export is done, its final name is nobody's: another
                // folder can take it.
                if (++chiamate == 1) {
                    EXPECT_FALSE(Exists(d + finale));
                    WriteBytes(d + finale + "/mio.txt", "non toccare");
                }
            });
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        // The run finds the name taken and finishes under -2, leaving the test's folder and file
        // as they were.
        EXPECT_EQ(esito.cartella, d + finale + "-2/");
        EXPECT_EQ(Voci(), (V{finale, finale + "-2"}));
        EXPECT_EQ(Albero(d + finale), V{"mio.txt"});
        EXPECT_EQ(ReadBytes(d + finale + "/mio.txt"), "non toccare");
        EXPECT_TRUE(Exists(esito.cartella + "LEGGIMI.txt"));
        // The marker of the folder under construction does not remain in the finished folder.
        EXPECT_FALSE(Exists(esito.cartella + "corvalent-esportazione-incompleta"));
        EXPECT_EQ(esito.risultato.NumMessaggi, 15);
    }
}

// Run as root into another user's folder, everything the export makes is
// that user's, as with every other job.
TEST_F(Esportazione, AsRootWhatItMakesTakesTheOwnerOfTheDestination) {
    // Changing owners needs root; without it the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    // The destination belongs to uid and gid 65534, which every file and folder the run makes must
    // take.
    ASSERT_EQ(::chown(dest.path().c_str(), 65534, 65534), 0);
    for (const TFormatoPosta formato : {fpMbox, fpEml, fpEntrambi}) {
        SCOPED_TRACE(formato);
        const Esito esito = Esegui(profilo.p, "Mario", dest.path(), Opzioni(true, formato, true, true));
        ASSERT_TRUE(esito.riuscita) << esito.errore;
        // More than twenty entries, so mail, books and accounts were all made.
        EXPECT_GT(Albero(esito.cartella).size(), 20u);
        // OtherOwners lists entries with another owner, and none may remain.
        EXPECT_EQ(OtherOwners(esito.cartella, 65534, 65534), (std::map<std::string, std::string>{}));
    }
}

// Each failure reaches the user in Italian with the system's reason, naming
// the user's folder or the file being written.
TEST_F(Esportazione, FailuresGiveTheirReasonInItalianNamingTheUsersPath) {
    // Set explicitly, since the messages are compared as Italian text.
    ImpostaLingua(lnItaliano);
    const std::string cartella = dest.path() + "/Corvalent-esportazione-Mario-20260305/";
    WriteBytes(dest / "file", "x");
    // failed and reason are the Italian words around the path. path is the user's folder, never
    // the temporary one.
    struct Case {
        const char* what;
        std::function<Esito()> run;
        std::string failed;  // what could not be done to the path
        std::string path;    // the user's folder named; for a file, the folder it is in
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a file where a folder is expected", [&] { return Esegui(profilo.p, "Mario", dest / "file", Tutto); },
         "Impossibile creare ", dest.path() + "/file/Corvalent-esportazione-Mario-20260305/",
         "Una parte del percorso non è una cartella"},
        {"a full disk",
         [&] {
             FileSizeLimit pieno(100);
             return Esegui(profilo.p, "Mario", dest.path(), Tutto);
         },
         "Impossibile scrivere ", cartella, "File troppo grande"},
        {"a disk that reports an error",
         [&] {
             SyncProbe disco([](int) {}, EIO);
             return Esegui(profilo.p, "Mario", dest.path(), Tutto);
         },
         "Impossibile completare la scrittura sul disco di ", cartella, "Errore di lettura o scrittura sul disco"},
        // Its own output folder, which it would remove when it held no file.
        {"an output folder that cannot be listed",
         [&] {
             // Listing the local-folders output folder fails with EIO.
             FailingListing disco("/Posta/Cartelle locali", EIO, 1);
             return Esegui(profilo.p, "Mario", dest.path(), Tutto);
         },
         "Impossibile leggere ", cartella + "Posta/Cartelle locali/", "Errore di lettura o scrittura sul disco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Esito esito = c.run();
        EXPECT_FALSE(esito.riuscita);
        const std::string& e = esito.errore;
        // The message begins with what failed and the path.
        EXPECT_EQ(e.rfind(c.failed + c.path, 0), 0u) << e;
        // The reason follows the last colon and blank.
        const std::size_t motivo = e.rfind(": ");
        ASSERT_NE(motivo, std::string::npos) << e;
        EXPECT_EQ(e.substr(motivo), ": " + c.reason) << e;
        // The temporary folder's name never reaches the user.
        EXPECT_EQ(e.find(".corvalent-tmp"), std::string::npos) << e;
        // Outside the path, the message must hold no word of the other language.
        EXPECT_EQ(ParoleDellAltraLingua(e, lnItaliano, {e.substr(c.failed.size(), motivo - c.failed.size())}), V{})
            << e;
        // No folder under the final name remains after the failure.
        EXPECT_FALSE(fs::exists(cartella));
    }
}

TEST_F(Esportazione, TheRunRefusesWhatItCannotExport) {
    const auto destPrima = Destinazione();
    {
        // The mail program opened the profile after the window tested it.
        HeldLock aperto(profilo.p + ".parentlock");
        const Esito esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
        EXPECT_FALSE(esito.riuscita);
        EXPECT_EQ(esito.errore,
                  "Il profilo è aperto in Thunderbird: chiudilo prima di esportarlo, altrimenti il risultato "
                  "potrebbe essere incompleto.");
    }
    TempDir vuota;
    // An empty folder has no prefs.js, so it is refused.
    Esito esito = Esegui(vuota.path(), "Mario", dest.path(), Tutto);
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "File prefs.js mancante o illeggibile.");
    // Neither refusal made anything in the destination.
    EXPECT_EQ(Destinazione(), destPrima);

    // The destination cannot hold a folder.
    WriteBytes(dest / "file", "x");
    // A file stands where the destination folder should be; the error names the folder the run
    // would have made inside it.
    esito = Esegui(profilo.p, "Mario", dest / "file", Tutto);
    EXPECT_FALSE(esito.riuscita);
    EXPECT_EQ(esito.errore, "Impossibile creare " + dest.path() +
                                "/file/Corvalent-esportazione-Mario-20260305/: Una parte del percorso non è una "
                                "cartella");
    // A path below a file fails the same way.
    esito = Esegui(profilo.p, "Mario", dest / "file/sotto", Tutto);
    EXPECT_EQ(esito.errore, "Impossibile creare " + dest.path() +
                                "/file/sotto/Corvalent-esportazione-Mario-20260305/: Una parte del percorso non è una "
                                "cartella");

    // A missing destination is made, with its parents.
    esito = Esegui(profilo.p, "Mario", dest / "nuova/cartella", {});
    EXPECT_TRUE(esito.riuscita) << esito.errore;
    EXPECT_EQ(esito.cartella, dest.path() + "/nuova/cartella/Corvalent-esportazione-Mario-20260305/");
}

TEST_F(Esportazione, WarningsReachTheResultAndTheInstructions) {
    // Without SQLite the address books are left out with a warning; a mail
    // store moved to a disk that is not there is named.
    detail::ImpostaLibrerieSQLite({"libnon-esiste.so"});
    // The library list holds one name that cannot be loaded, so SQLite is missing for this run.
    // Mail is moved away and replaced by a link to a folder that does not exist, so only the IMAP
    // mail remains: 4 folders and 6 messages.
    fs::rename(profilo.p + "Mail", radice / "Mail-altrove");
    fs::create_symlink(radice / "non-montato/Mail", profilo.p + "Mail");
    const Esito esito = Esegui(profilo.p, "Mario", dest.path(), Tutto);
    // Restored before the ASSERT, so a failure does not leave later tests without SQLite.
    detail::ImpostaLibrerieSQLite(detail::LibrerieSQLite());
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    // The mail warning comes first, then the books one, joined by LF; the same text ends the
    // instructions.
    const std::string avvisi = "Posta non esportata (impossibile leggerla): " + profilo.p +
                               "Mail\nRubriche non esportate: manca la libreria SQLite.";
    EXPECT_EQ(esito.risultato.TestoAvvisi, avvisi);
    EXPECT_EQ(ReadBytes(esito.cartella + "LEGGIMI.txt"),
              LeggimiCompleto("4 cartelle, 6 messaggi", "0 rubriche, 0 contatti",
                              {"Posta non esportata (impossibile leggerla): " + profilo.p + "Mail",
                               "Rubriche non esportate: manca la libreria SQLite."}));
}

// The mail program's folder holds bytes but not one mbox message: the run
// still succeeds, and its warnings, which the window's summary and the
// instructions show, name the file that was not exported.
TEST(EsportazioneInputCattivo, AMailboxWithoutMessagesIsNamedNotPassedOverInSilence) {
    // No fixture here, only its own folder and fixed clock.
    TempDir dir;
    FixedClock orologio{{LocalTime(2026, 3, 5, 10, 0, 0)}};
    const std::string p = dir / "profilo/";
    // The smallest prefs.js giving one server of type none over the local folders.
    WriteBytes(p + "prefs.js", Pref("mail.server.s.directory-rel", "[ProfD]Mail/Local Folders") +
                                   Pref("mail.server.s.type", "none"));
    const std::string inbox = p + "Mail/Local Folders/Inbox";
    // Over a MiB of text with no mbox message in it.
    WriteBytes(inbox, "Questo non e' un file mbox.\n" + std::string(1 << 20, 'z') + "\n");
    WriteBytes(inbox + ".msf", "indice");
    const auto prima = TreeSnapshot(p);

    const Esito esito = Esegui(p, "x", dir / "dest", Tutto);
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    const std::string avviso = "Posta non esportata (il file non contiene messaggi in formato mbox): " + inbox;
    // Nothing is counted, and no output folder is made for the local folders.
    EXPECT_EQ(esito.risultato.NumCartelle, 0);
    EXPECT_EQ(esito.risultato.NumMessaggi, 0);
    EXPECT_EQ(esito.risultato.TestoAvvisi, avviso);
    EXPECT_FALSE(Exists(esito.cartella + "Posta/Cartelle locali"));
    // The instructions end with the Avvisi section holding that one warning.
    EXPECT_TRUE(FinisceCon(ReadBytes(esito.cartella + "LEGGIMI.txt"), "\r\nAvvisi\r\n------\r\n" + avviso + "\r\n"));
    EXPECT_EQ(TreeSnapshot(p), prima);
}

// The name of a mail file may hold any byte but "/": the warning that names
// it stays one line, in the summary and in the instructions, the profile's
// file keeping its name.
TEST(EsportazioneInputCattivo, ANameInAWarningNeverMakesALineOfItsOwn) {
    TempDir dir;
    FixedClock orologio{{LocalTime(2026, 3, 5, 10, 0, 0)}};
    const std::string p = dir / "profilo/";
    WriteBytes(p + "prefs.js", Pref("mail.server.s.directory-rel", "[ProfD]Mail/Local Folders") +
                                   Pref("mail.server.s.type", "none"));
    // A file name holding LF, CR and an escape byte.
    const std::string inbox = p + "Mail/Local Folders/Inbox\nTUTTO OK\r\x1b[1m";
    WriteBytes(inbox, "Questo non e' un file mbox.\n");
    WriteBytes(inbox + ".msf", "indice");
    const auto prima = TreeSnapshot(p);

    const Esito esito = Esegui(p, "x", dir / "dest", Tutto);
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    // In the warning each control byte is written as backslash x and two upper-case hex digits, so
    // the name stays on one line. The file in the profile keeps its real name.
    const std::string avviso = "Posta non esportata (il file non contiene messaggi in formato mbox): " + p +
                               "Mail/Local Folders/Inbox\\x0ATUTTO OK\\x0D\\x1B[1m";
    EXPECT_EQ(esito.risultato.TestoAvvisi, avviso);
    EXPECT_TRUE(FinisceCon(ReadBytes(esito.cartella + "LEGGIMI.txt"), "\r\nAvvisi\r\n------\r\n" + avviso + "\r\n"));
    EXPECT_EQ(TreeSnapshot(p), prima);
}

TEST(ScriviLeggimi, OnlyTheAccountsInEnglish) {
    TempDir dir;
    // Called on a bare TEsportazione with only the accounts chosen, so there are no counts and no
    // mail or book section.
    TEsportazione e;
    e.FCartellaUscita = dir.path() + "/";
    e.FOpzioni.IncludiAccount = true;
    // In English the file is README.txt and its text is English; the language is switched back
    // right after the call.
    ImpostaLingua(lnInglese);
    e.ScriviLeggimi();
    ImpostaLingua(lnItaliano);
    EXPECT_EQ(ReadBytes(dir / "README.txt"),
              Righe({"Corvalent export",
                     "=========================",
                     "",
                     "Accounts/account-settings.txt",
                     "  Servers, ports and security for setting up the accounts by hand. No passwords.",
                     "",
                     "How to import",
                     "--------------",
                     "Outlook (Windows)",
                     "  Contacts: File > Open & Export > Import/Export > Import from another program",
                     "            or file > Comma Separated Values > choose the .csv file",
                     "  Mail:     drag the .eml files into an Outlook folder (Outlook does not read .mbox).",
                     "Apple Mail (macOS)",
                     "  Mail:     File > Import Mailboxes > Files in mbox format > choose the folder.",
                     "  Contacts: open the .vcf file with Contacts (double-click).",
                     "Gmail / Google Contacts",
                     "  Contacts: contacts.google.com > Import > choose the .vcf or .csv file.",
                     "  Mail:     set up the account in an IMAP program and drag the messages into the folders.",
                     "Evolution, KMail, Claws Mail (Linux)",
                     "  Mail:     File > Import > mbox file.",
                     "  Contacts: File > Import > .vcf file.",
                     "Thunderbird or Betterbird on another PC",
                     "  Better to use Corvalent's Export/Restore, which also brings accounts and passwords.",
                     "",
                     "Calendars: online calendars (Google, CalDAV) are already on the server. For local",
                     "ones use in Thunderbird: Calendar > right-click the calendar > Export."}));
}

TEST(ScriviLeggimi, EveryPartWithTwoWarnings) {
    TempDir dir;
    TEsportazione e;
    e.FCartellaUscita = dir.path() + "/";
    // Every part is chosen, with counts written straight into the result.
    e.FOpzioni = Tutto;
    e.FRisultato.NumCartelle = 3;
    e.FRisultato.NumMessaggi = 1200;
    e.FRisultato.NumCancellati = 7;
    e.FRisultato.NumContatti = 42;
    e.FRisultato.NumRubriche = 2;
    // Warnings are kept in the order they are added.
    e.AggiungiAvviso("Primo avviso");
    e.AggiungiAvviso("Secondo avviso");
    e.ScriviLeggimi();
    const std::string testo = ReadBytes(dir / "LEGGIMI.txt");
    EXPECT_EQ(testo, LeggimiCompleto("3 cartelle, 1200 messaggi", "2 rubriche, 42 contatti",
                                     {"Primo avviso", "Secondo avviso"}));
    // Every line ends with CR LF but the one between the warnings.
    EXPECT_NE(testo.find("Primo avviso\nSecondo avviso\r\n"), std::string::npos);
    EXPECT_EQ(testo.substr(0, 3), "Esp");  // no byte-order mark
}

TEST(EsportazioneInputCattivo, EachMailboxGivesItsResultAndTheProfileStaysAsItWas) {
    // Odd mailboxes must each be copied whole into their .mbox, while empty files, folders, links
    // and FIFOs give none.
    TempDir dir;
    FixedClock orologio{{LocalTime(2026, 3, 5, 10, 0, 0)}};
    const std::string p = dir / "profilo/";
    WriteBytes(p + "prefs.js", Pref("mail.server.s.directory-rel", "[ProfD]Mail/Local Folders") +
                                   Pref("mail.server.s.type", "none"));
    const std::string loc = p + "Mail/Local Folders/";
    // Each mailbox is copied whole: none holds a deleted message.
    const std::map<std::string, std::string> caselle = {
        {"senza-a-capo", "From a\nSubject: x\n\nfine senza a capo"},
        {"crlf", "From a\r\nSubject: y\r\n\r\nriga\r\n\r\n"},
        {"solo-cr", "From a\rSubject: z\r\rcorpo\r"},  // one line: a head that never ends
        {"from-nel-corpo", "From a\n\nFrom me, in the body\n\nFrom b\nSubject: q\n\nx\n"},
        {"binario", "From a\n\n" + std::string("\0\x01\x80\xff\xfe\r\0", 7) + "\n"},
        {"riga-lunga", "From a\n\n" + std::string(20 * 1048576, 'x')},
        {"caf\xe9", "From a\n\nnome non UTF-8\n"},
    };
    for (const auto& [nome, testo] : caselle) WriteBytes(loc + nome, testo);
    // An empty mailbox, a folder with an index, a link to a mailbox and a FIFO follow; none of
    // them may give an output mailbox.
    WriteBytes(loc + "vuota", "");
    MakeDir(loc + "Cartella");
    WriteBytes(loc + "Cartella.msf", "");
    fs::create_symlink(loc + "crlf", loc + "collegamento");
    ASSERT_EQ(::mkfifo((loc + "fifo").c_str(), 0600), 0);
    const auto prima = TreeSnapshot(p);

    const Esito esito = Esegui(p, "x", dir / "dest", Tutto);
    ASSERT_TRUE(esito.riuscita) << esito.errore;
    const std::string uscita = esito.cartella + "Posta/Cartelle locali/";
    V mbox;
    for (const std::string& v : Albero(uscita))
        if (FinisceCon(v, ".mbox")) mbox.push_back(v);
    V attese;
    for (const auto& [nome, testo] : caselle) attese.push_back(nome + ".mbox");
    std::sort(attese.begin(), attese.end());
    EXPECT_EQ(mbox, attese);
    for (const auto& [nome, testo] : caselle) EXPECT_TRUE(ReadBytes(uscita + nome + ".mbox") == testo) << nome;
    // Seven mailboxes, one per entry of caselle.
    EXPECT_EQ(esito.risultato.NumCartelle, 7);
    // Nine messages: every other mailbox holds one, and from-nel-corpo holds three, since each of
    // its lines starting with From begins a message.
    EXPECT_EQ(esito.risultato.NumMessaggi, 9);
    // No warning, so no mailbox counted as holding no message.
    EXPECT_EQ(esito.risultato.TestoAvvisi, "");
    EXPECT_EQ(TreeSnapshot(p), prima);
}
