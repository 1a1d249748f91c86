#include "export/mail_store.h"

#include "export/export_state.h"
#include "export/mail_fixtures.h"
#include "export/prefs_fixtures.h"
#include "language/translate.h"
#include "os/errors.h"
#include "support/file_state.h"
#include "support/progress_log.h"
#include "support/seams.h"
#include "support/test_support.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// One export's mail step over a source folder, into an output folder.
class Posta : public ::testing::Test {
protected:
    Posta() {
        MakeDir(sorgente.path());
        MakeDir(uscita.path());
        e.FCartellaProfilo = sorgente.path() + "/";
        e.FCartellaUscita = uscita.path() + "/";
    }
    void TearDown() override { ImpostaLingua(lnItaliano); }
    void Prefs(const std::string& testo) {
        WriteBytes(sorgente / "prefs.js", testo);
        ASSERT_TRUE(e.FPrefs.LoadFromFile(sorgente / "prefs.js"));
    }
    // Exports the folder rel of the source (empty or ending with "/").
    void Esporta(TFormatoPosta formato, const std::string& rel = "") {
        e.FOpzioni.FormatoPosta = formato;
        e.EsportaAlbero(sorgente.path() + "/", rel, uscita.path() + "/");
    }
    V Uscita() const { return Albero(uscita.path()); }
    std::string Letto(const std::string& rel) const { return ReadBytes(uscita / rel); }

    TempDir sorgente;
    TempDir uscita;
    TEsportazione e;
};

// Three messages in cur and two in new: a "T" among the flags after ":2,"
// is a trashed message, a lower-case "t" or a "T" before ":2," is not.
void Maildir(const std::string& cartella) {
    WriteBytes(cartella + "/cur/1000.a:2,S", "Subject: uno\n\n1\n");
    WriteBytes(cartella + "/cur/1001.b:2,ST", "Subject: cestinato\n\n2\n");
    WriteBytes(cartella + "/cur/1002.c:2,t", "Subject: tre\n\n3\n");
    WriteBytes(cartella + "/new/1003.T.d", "Subject: quattro\n\n4\n");
    WriteBytes(cartella + "/new/1004.e", "Subject: cinque\n\n5\n");
    MakeDir(cartella + "/tmp");
    SetMtime(cartella + "/cur/1000.a:2,S", 1500000000, 250);
}

}  // namespace

TEST(FileDaSaltare, TheFilesOfAMailFolderThatAreNeverMailboxes) {
    for (const char* nome : {"INBOX.msf", "msgFilterRules.dat", "popstate.dat", "folderTree.json", "x.HTML",
                             "a.sqlite", "Inbox.mozmsgs", "Inbox.corvalent-tmp", "Inbox.CORVALENT-TMP",
                             ".corvalent-tmp", "x.MSF"}) {
        EXPECT_TRUE(FileDaSaltare(nome)) << nome;
    }
    for (const char* nome : {"Inbox", ".msf", ".dat", "x.txt", "Inbox.sbd", "a.msf.bak", "corvalent-tmp"})
        EXPECT_FALSE(FileDaSaltare(nome)) << nome;
}

TEST(SenzaSbd, EveryFolderLosesItsSbdAndNoComponentLeavesItsFolder) {
    const struct {
        const char* rel;
        const char* atteso;
    } casi[] = {
        {"Inbox", "Inbox"},
        {"Inbox.sbd/Lavoro", "Inbox/Lavoro"},
        {"a.sbd/b.sbd/c", "a/b/c"},
        {"a.sbd/", "a/"},
        {"a.sbdx/c", "a.sbdx/c"},
        {"X.sbd.sbd/Y", "X.sbd/Y"},
        {"c.sbd", "c.sbd"},  // a file keeps its name
        {"...sbd/...sbd/x", "_/_/x"},
        {".sbd/x", "_/x"},
        {"..sbd/x", "_/x"},
        {"....sbd/x", ".../x"},
    };
    for (const auto& c : casi) EXPECT_EQ(SenzaSbd(c.rel), c.atteso) << c.rel;
}

TEST(EtichetteAccount, LabelsFromThePrefsInTheOrderOfTheKeys) {
    TempDir dir;
    WriteBytes(dir / "prefs.js",
               Pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders") +
                   Pref("mail.server.server1.type", "none") + Pref("mail.server.server1.name", "Local Folders") +
                   Pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders-1/") +
                   Pref("mail.server.server2.type", "none") +
                   Pref("mail.server.server3.directory-rel", "[ProfD]ImapMail/imap.lavoro.it") +
                   Pref("mail.server.server3.type", "imap") + Pref("mail.server.server3.name", "Lavoro") +
                   Pref("mail.server.server4.directory-rel", "[ProfD]ImapMail/imap.lavoro-2.it") +
                   Pref("mail.server.server4.type", "imap") + Pref("mail.server.server4.name", "LAVORO") +
                   Pref("mail.server.server5.directory-rel", "[ProfD]Mail/pop.casa.it") +
                   Pref("mail.server.server5.type", "pop3") + Pref("mail.server.server5.hostname", "pop/casa:it") +
                   Pref("mail.server.server6.directory-rel", "/home/altro/Mail/x") +
                   Pref("mail.server.server6.name", "Assoluto") +
                   Pref("mail.server.server7.directory-rel", "[ProfD]mail/POP.CASA.IT") +
                   Pref("mail.server.server7.name", "Casa") + Pref("mail.server.server7.directory", "[ProfD]x"));
    TPrefs prefs;
    ASSERT_TRUE(prefs.LoadFromFile(dir / "prefs.js"));
    const TEtichetteAccount etichette = EtichetteAccount(prefs);
    EXPECT_EQ(etichette, (TEtichetteAccount{{"Mail/Local Folders", "Cartelle locali"},
                                            {"Mail/Local Folders-1", "Cartelle locali (2)"},
                                            {"ImapMail/imap.lavoro.it", "Lavoro"},
                                            {"ImapMail/imap.lavoro-2.it", "LAVORO (2)"},
                                            // The later key for the same folder gives its label.
                                            {"Mail/pop.casa.it", "Casa"}}));
    ASSERT_NE(CercaEtichetta(etichette, "imapmail/IMAP.lavoro.it"), nullptr);
    EXPECT_EQ(*CercaEtichetta(etichette, "imapmail/IMAP.lavoro.it"), "Lavoro");
    EXPECT_EQ(CercaEtichetta(etichette, "Mail/altro"), nullptr);

    ImpostaLingua(lnInglese);
    EXPECT_EQ(EtichetteAccount(prefs)[1].Etichetta, "Local Folders (2)");
    ImpostaLingua(lnItaliano);
}

TEST_F(Posta, WhichFilesAreMailboxesAndWhatIsMeasured) {
    const std::string m = Messaggio("uno");
    for (const char* f : {"Inbox", "x.txt", ".hidden", "msgFilterRules.dat", "a.json", "b.html", "Inbox.msf",
                          "c.sqlite", "d.mozmsgs", "Sent.corvalent-tmp", "Sent.CORVALENT-TMP", "y.txt"})
        WriteBytes(sorgente / f, m);
    WriteBytes(sorgente / "x.txt.msf", "");
    WriteBytes(sorgente / "vuota", "");
    fs::create_symlink(sorgente / "Inbox", sorgente / "link");
    ASSERT_EQ(::mkfifo((sorgente / "fifo").c_str(), 0600), 0);

    Esporta(fpMbox);
    // Only regular files: the FIFO is never opened, the link never read.
    EXPECT_EQ(Uscita(), (V{".hidden.mbox", "Inbox.mbox", "x.txt.mbox"}));
    EXPECT_EQ(Letto("Inbox.mbox"), m);
    EXPECT_EQ(e.FRisultato.NumCartelle, 3);
    EXPECT_EQ(e.FRisultato.NumMessaggi, 3);

    // Every file that is not skipped counts, mailbox or not.
    EXPECT_EQ(DimensionePosta(sorgente.path()), static_cast<std::int64_t>(4 * m.size()));
    EXPECT_EQ(DimensionePosta(sorgente / "missing"), 0);
}

TEST_F(Posta, OneTreeInTheThreeFormats) {
    const std::string inbox = Messaggio("Benvenuto") + Messaggio("Vecchio", true) + Messaggio("Fattura: 12/3");
    const std::string lavoro = Messaggio("Riunione");
    WriteBytes(sorgente / "INBOX", inbox);
    WriteBytes(sorgente / "INBOX.msf", "index");
    WriteBytes(sorgente / "INBOX.sbd/Lavoro", lavoro);
    Maildir(sorgente / "Archivio");
    const V emlInbox = {"INBOX/000001 - Benvenuto.eml", "INBOX/000002 - Fattura_ 12_3.eml"};
    const V maildir = {"Archivio/", "Archivio/000001.eml", "Archivio/000002.eml", "Archivio/000003.eml",
                       "Archivio/000004.eml"};
    const struct {
        TFormatoPosta formato;
        V attesi;
    } casi[] = {
        {fpMbox, {"INBOX.mbox", "INBOX/", "INBOX/Lavoro.mbox"}},
        {fpEml, {"INBOX/", emlInbox[0], emlInbox[1], "INBOX/Lavoro/", "INBOX/Lavoro/000001 - Riunione.eml"}},
        {fpEntrambi,
         {"INBOX.mbox", "INBOX/", emlInbox[0], emlInbox[1], "INBOX/Lavoro.mbox", "INBOX/Lavoro/",
          "INBOX/Lavoro/000001 - Riunione.eml"}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.formato);
        fs::remove_all(uscita.path());
        MakeDir(uscita.path());
        e.FRisultato = {};
        e.FByteFatti = 0;
        e.FUscite.clear();
        Esporta(c.formato);
        // Maildir folders come out as message files whatever the format.
        V attesi = c.attesi;
        attesi.insert(attesi.end(), maildir.begin(), maildir.end());
        std::sort(attesi.begin(), attesi.end());
        EXPECT_EQ(Uscita(), attesi);
        // Two mailboxes and the maildir; 3 + 1 + 4 written, 1 + 1 left out.
        EXPECT_EQ(e.FRisultato.NumCartelle, 3);
        EXPECT_EQ(e.FRisultato.NumMessaggi, 7);
        EXPECT_EQ(e.FRisultato.NumCancellati, 2);
        if (c.formato != fpEml) {
            EXPECT_EQ(Letto("INBOX.mbox"), Messaggio("Benvenuto") + Messaggio("Fattura: 12/3"));
            EXPECT_EQ(Letto("INBOX/Lavoro.mbox"), lavoro);
        }
        if (c.formato != fpMbox) {
            EXPECT_EQ(Letto(emlInbox[1]), SenzaSeparatore(Messaggio("Fattura: 12/3")));
        }
        // Numbers run on from cur into new; each copy keeps its time.
        EXPECT_EQ(Letto("Archivio/000001.eml"), "Subject: uno\n\n1\n");
        EXPECT_EQ(Letto("Archivio/000002.eml"), "Subject: tre\n\n3\n");
        EXPECT_EQ(Letto("Archivio/000003.eml"), "Subject: quattro\n\n4\n");
        EXPECT_EQ(Letto("Archivio/000004.eml"), "Subject: cinque\n\n5\n");
        EXPECT_EQ(MtimeOf(uscita / "Archivio/000001.eml").tv_sec, 1500000000);
        EXPECT_EQ(MtimeOf(uscita / "Archivio/000001.eml").tv_nsec, 250);
        // Every byte read is reported.
        EXPECT_EQ(e.FByteFatti, DimensionePosta(sorgente.path()));
    }
}

// The mail program stores a body line "From here" as ">From here" and
// ">From x" as ">>From x": a message file from a mailbox holds the message
// as the mail program shows it, while the .mbox copy keeps the mailbox's
// bytes and a maildir message, stored whole, is copied as it is.
TEST_F(Posta, MessageFilesFromAMailboxLoseTheMailboxQuoting) {
    const std::string corpo = ">From here\r\n>>From there\r\n> From a reply\r\n>Fromage\r\n";
    const std::string inbox = Messaggio("uno", false, corpo) + Messaggio("due", false, ">From the end");
    WriteBytes(sorgente / "Inbox", inbox);
    WriteBytes(sorgente / "Md/cur/1:2,S", "Subject: tre\n\n>From here\n>>From there\n");
    Esporta(fpEntrambi);
    EXPECT_EQ(Uscita(), (V{"Inbox.mbox", "Inbox/", "Inbox/000001 - uno.eml", "Inbox/000002 - due.eml", "Md/",
                           "Md/000001.eml"}));
    EXPECT_EQ(Letto("Inbox.mbox"), inbox);
    EXPECT_EQ(Letto("Inbox/000001 - uno.eml"),
              "X-Mozilla-Status: 0001\nSubject: uno\n\nFrom here\r\n>From there\r\n> From a reply\r\n>Fromage\r\n\n");
    EXPECT_EQ(Letto("Inbox/000002 - due.eml"), "X-Mozilla-Status: 0001\nSubject: due\n\nFrom the end\n");
    EXPECT_EQ(Letto("Md/000001.eml"), "Subject: tre\n\n>From here\n>>From there\n");
}

TEST_F(Posta, OutputsWithoutAMessageAreRemoved) {
    WriteBytes(sorgente / "Cestino", Messaggio("a", true) + Messaggio("b", true));
    WriteBytes(sorgente / "Nulla", "nessun separatore\n");
    WriteBytes(sorgente / "Md/cur/1:2,T", "x");
    WriteBytes(sorgente / "Md/new/2:2,ST", "y");
    WriteBytes(sorgente / "Vuoto.sbd/Cestino", Messaggio("c", true));
    Esporta(fpEntrambi);
    // A folder made only to hold a nested output stays, as the mail folder does.
    EXPECT_EQ(Uscita(), V{"Vuoto/"});
    EXPECT_EQ(e.FRisultato.NumCartelle, 0);
    EXPECT_EQ(e.FRisultato.NumMessaggi, 0);
    EXPECT_EQ(e.FRisultato.NumCancellati, 5);
}

// A mailbox with bytes in which not one message begins is named in the
// warnings, in the interface language: an export of it must not pass for
// complete with nothing in it. One that holds messages, even all deleted
// or after bytes of no message, and one without bytes, is not.
TEST_F(Posta, AMailboxWithBytesButNoMessageIsNamed) {
    WriteBytes(sorgente / "Nulla", "nessun separatore\n" + std::string(3000, 'x') + "\n");
    // A "From " line with no empty line before it opens no message.
    WriteBytes(sorgente / "Sotto.sbd/Dopo", "testo\nFrom a\n\ncorpo\n");
    WriteBytes(sorgente / "Cestino", Messaggio("a", true));
    WriteBytes(sorgente / "Vuota", "");
    WriteBytes(sorgente / "Buona", "preambolo\n\n" + Messaggio("b"));
    for (TLingua lingua : {lnItaliano, lnInglese}) {
        SCOPED_TRACE(lingua == lnItaliano ? "Italian" : "English");
        ImpostaLingua(lingua);
        fs::remove_all(uscita.path());
        MakeDir(uscita.path());
        e.FRisultato = {};
        e.FUscite.clear();
        Esporta(fpEntrambi);
        // Nothing of either file is written: no empty copy of it.
        EXPECT_EQ(Uscita(), (V{"Buona.mbox", "Buona/", "Buona/000001 - b.eml", "Sotto/"}));
        EXPECT_EQ(e.FRisultato.NumCartelle, 1);
        EXPECT_EQ(e.FRisultato.NumCancellati, 1);
        const std::string motivo = lingua == lnItaliano
                                       ? "Posta non esportata (il file non contiene messaggi in formato mbox): "
                                       : "Mail not exported (the file holds no messages in mbox form): ";
        EXPECT_EQ(e.FRisultato.TestoAvvisi,
                  motivo + sorgente.path() + "/Nulla\n" + motivo + sorgente.path() + "/Sotto.sbd/Dopo");
    }
}

TEST_F(Posta, WhatIsAMaildirFolder) {
    // A folder with "cur" is a maildir alone: its mailboxes and other
    // folders are not read.
    WriteBytes(sorgente / "Md/cur/1", "uno");
    WriteBytes(sorgente / "Md/Inbox", Messaggio("non letto"));
    WriteBytes(sorgente / "Md/sotto/Inbox", Messaggio("nemmeno"));
    WriteBytes(sorgente / "Md/cur/sotto/2", "in una cartella di cur");
    // A ".sbd" folder holds sub-folders, also a maildir folder named "cur".
    WriteBytes(sorgente / "Inbox.sbd/cur/cur/1.host", "dalla cartella cur");
    WriteBytes(sorgente / "Inbox.sbd/Lavoro", Messaggio("lavoro"));
    // A "cur" that is a link does not make a maildir, and is not followed.
    WriteBytes(sorgente.path() + "-segreti/id_rsa", "chiave");
    WriteBytes(sorgente / "Falso/new/3.host", "tre");
    fs::create_symlink(sorgente.path() + "-segreti", sorgente / "Falso/cur");
    // In a real maildir, links and FIFOs among the messages are not read.
    WriteBytes(sorgente / "Vero/cur/1", "vero");
    fs::create_symlink(sorgente.path() + "-segreti/id_rsa", sorgente / "Vero/cur/2");
    MakeDir(sorgente / "Vero/new");
    ASSERT_EQ(::mkfifo((sorgente / "Vero/new/3").c_str(), 0600), 0);
    fs::create_symlink(sorgente.path() + "-segreti", sorgente / "Vero/new/4");

    Esporta(fpMbox);
    EXPECT_EQ(Uscita(), (V{"Inbox/", "Inbox/Lavoro.mbox", "Inbox/cur/", "Inbox/cur/000001.eml", "Md/",
                           "Md/000001.eml", "Vero/", "Vero/000001.eml"}));
    EXPECT_EQ(Letto("Inbox/cur/000001.eml"), "dalla cartella cur");
    EXPECT_EQ(Letto("Vero/000001.eml"), "vero");
    EXPECT_EQ(e.FRisultato.NumCartelle, 4);
    EXPECT_EQ(e.FRisultato.NumMessaggi, 4);
    fs::remove_all(sorgente.path() + "-segreti");
}

TEST_F(Posta, AMaildirMessageThatCannotBeReadIsNamedAndNotCounted) {
    Maildir(sorgente / "Md");
    // Once the first message is copied, the others of cur can no longer be
    // read where they were listed.
    ProgressLog log;
    bool spostata = false;
    e.FOnAvanzamento = [&](const std::string& f, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        log.Callback()(f, fatti, totale, annulla);
        if (!spostata) fs::rename(sorgente / "Md/cur", sorgente / "Md/altrove");
        spostata = true;
    };
    Esporta(fpMbox);
    EXPECT_EQ(Uscita(), (V{"Md/", "Md/000001.eml", "Md/000002.eml", "Md/000003.eml"}));
    EXPECT_EQ(Letto("Md/000002.eml"), "Subject: quattro\n\n4\n");
    EXPECT_EQ(e.FRisultato.NumMessaggi, 3);
    EXPECT_EQ(e.FRisultato.NumCancellati, 1);
    EXPECT_EQ(e.FRisultato.TestoAvvisi,
              "Messaggio non esportato (impossibile leggerlo): " + sorgente.path() + "/Md/cur/1002.c:2,t");
    // Every message gives the user a chance to cancel.
    EXPECT_EQ(log.calls.size(), 5u);
}

TEST_F(Posta, ACopyThatCannotBeWrittenFailsTheStep) {
    Maildir(sorgente / "Md");
    FileSizeLimit limite(8);
    EXPECT_THROW(Esporta(fpMbox), EErroreFile);
}

// An account output is removed when it holds no file; one whose listing
// fails is never taken for empty: the step fails naming it, and what was
// exported into it stays for the run to deal with.
TEST_F(Posta, AnAccountOutputThatCannotBeListedIsNeverTakenForEmpty) {
    WriteBytes(sorgente / "Mail/Local Folders/Inbox.sbd/Lavoro", Messaggio("lavoro"));
    WriteBytes(sorgente / "Mail/Local Folders/Inbox.sbd/Lavoro.msf", "");
    const struct {
        const char* nome;
        std::string parte;     // of the folder whose listing fails
        std::string percorso;  // what the failure names
        int codice;
    } casi[] = {
        {"the account output", "/Posta/Local Folders", uscita.path() + "/Posta/Local Folders/", EIO},
        {"a folder inside it", "/Posta/Local Folders/Inbox", uscita.path() + "/Posta/Local Folders/Inbox", EACCES},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(uscita.path());
        MakeDir(uscita.path());
        e.FUscite.clear();
        e.FOpzioni.FormatoPosta = fpEntrambi;
        FailingListing disco(c.parte, c.codice);
        try {
            e.EsportaPosta();
            ADD_FAILURE() << "the step succeeded";
        } catch (const EErroreFile& x) {
            EXPECT_EQ(x.Operazione(), ofLeggi);
            EXPECT_EQ(x.Percorso(), c.percorso);
            EXPECT_EQ(x.Codice(), c.codice);
        }
        EXPECT_EQ(Uscita(), (V{"Posta/", "Posta/Local Folders/", "Posta/Local Folders/Inbox/",
                               "Posta/Local Folders/Inbox/Lavoro.mbox", "Posta/Local Folders/Inbox/Lavoro/",
                               "Posta/Local Folders/Inbox/Lavoro/000001 - lavoro.eml"}));
    }
}

TEST_F(Posta, NoOutputPathIsWrittenTwice) {
    // A plain folder and a ".sbd" folder give one output folder; a mailbox
    // named like one written there already takes the first name free for
    // its copy and its message files alike.
    WriteBytes(sorgente / "X/M", Messaggio("dalla cartella"));
    WriteBytes(sorgente / "X/M-2", Messaggio("M-2"));
    WriteBytes(sorgente / "X.sbd/M", Messaggio("dalla sbd"));
    Esporta(fpEntrambi);
    EXPECT_EQ(Uscita(), (V{"X/", "X/M-2.mbox", "X/M-2/", "X/M-2/000001 - M-2.eml", "X/M-3.mbox", "X/M-3/",
                           "X/M-3/000001 - dalla sbd.eml", "X/M.mbox", "X/M/", "X/M/000001 - dalla cartella.eml"}));
    EXPECT_EQ(Letto("X/M-3.mbox"), Messaggio("dalla sbd"));
    EXPECT_EQ(e.FRisultato.NumMessaggi, 3);

    // Nothing already in the output folder is replaced either.
    TEsportazione altra;
    altra.FOpzioni.FormatoPosta = fpMbox;
    altra.EsportaAlbero(sorgente.path() + "/", "X.sbd/", uscita.path() + "/");
    EXPECT_EQ(ReadBytes(uscita / "X/M.mbox"), Messaggio("dalla cartella"));
    EXPECT_EQ(ReadBytes(uscita / "X/M-4.mbox"), Messaggio("dalla sbd"));
}

TEST_F(Posta, NothingLeavesTheOutputFolder) {
    // "...sbd" would be ".." once its ".sbd" is gone: up to three levels.
    WriteBytes(sorgente / "...sbd/...sbd/...sbd/x", Messaggio("fuori?"));
    WriteBytes(sorgente / "...sbd/..sbd/y", Messaggio("fuori?"));
    WriteBytes(sorgente / "..sbd/z", Messaggio("fuori?"));
    // The output four levels down in a folder of this test's own: whatever
    // escaped would land inside it, never in the shared temporary folder,
    // and the whole of it is looked at.
    TempDir privata;
    const std::string profonda = privata / "1/2/3/4/uscita/";
    MakeDir(profonda);
    e.FCartellaUscita = profonda;
    e.FOpzioni.FormatoPosta = fpEntrambi;
    e.EsportaAlbero(sorgente.path() + "/", "", profonda);
    EXPECT_EQ(Albero(privata.path()),
              (V{"1/", "1/2/", "1/2/3/", "1/2/3/4/", "1/2/3/4/uscita/", "1/2/3/4/uscita/_/", "1/2/3/4/uscita/_/_/",
                 "1/2/3/4/uscita/_/_/_/", "1/2/3/4/uscita/_/_/_/x.mbox", "1/2/3/4/uscita/_/_/_/x/",
                 "1/2/3/4/uscita/_/_/_/x/000001 - fuori_.eml", "1/2/3/4/uscita/_/_/y.mbox", "1/2/3/4/uscita/_/_/y/",
                 "1/2/3/4/uscita/_/_/y/000001 - fuori_.eml", "1/2/3/4/uscita/_/z.mbox", "1/2/3/4/uscita/_/z/",
                 "1/2/3/4/uscita/_/z/000001 - fuori_.eml"}));
}

TEST_F(Posta, NamesAreBytes) {
    // Not UTF-8: exported under the same bytes.
    WriteBytes(sorgente / "caf\xe9", Messaggio("a"));
    WriteBytes(sorgente / "\xc3\xa8 posta", Messaggio("b"));
    Esporta(fpMbox);
    EXPECT_EQ(Uscita(), (V{"caf\xe9.mbox", "\xc3\xa8 posta.mbox"}));

    // A name of 251 to 255 bytes gives an output name longer than a folder
    // entry can be: a clear failure.
    for (std::size_t n : {251u, 255u}) {
        SCOPED_TRACE(n);
        TempDir s, u;
        WriteBytes(s / std::string(n, 'a'), Messaggio("lungo"));
        TEsportazione lungo;
        lungo.FOpzioni.FormatoPosta = fpMbox;
        try {
            lungo.EsportaAlbero(s.path() + "/", "", u.path() + "/");
            ADD_FAILURE() << "no failure";
        } catch (const EErroreFile& x) {
            EXPECT_EQ(x.Codice(), ENAMETOOLONG);
            EXPECT_NE(std::string(x.what()).find(std::string(n, 'a') + ".mbox"), std::string::npos) << x.what();
        }
        // As message files alone the name fits.
        TEsportazione eml;
        eml.FOpzioni.FormatoPosta = fpEml;
        eml.EsportaAlbero(s.path() + "/", "", u.path() + "/");
        EXPECT_EQ(eml.FRisultato.NumMessaggi, 1);
    }
}

TEST_F(Posta, ProgressAndCancel) {
    WriteBytes(sorgente / "Inbox", Messaggio("a") + std::string(3 * 1048576, 'x') + "\n");
    Maildir(sorgente / "Md");
    ProgressLog log;
    e.FOnAvanzamento = log.Callback();
    e.FByteTotali = DimensionePosta(sorgente.path());
    Esporta(fpMbox);
    // Three MiB reported as they are read, the rest at the end of the
    // mailbox, then one call per maildir message.
    ASSERT_EQ(log.calls.size(), 4u + 5u);
    EXPECT_EQ(log.calls[3].file, sorgente.path() + "/Inbox");
    EXPECT_EQ(log.calls[4].file, sorgente.path() + "/Md/cur/1000.a:2,S");
    EXPECT_EQ(log.calls.back().done, e.FByteTotali);
    EXPECT_EQ(log.calls.back().total, e.FByteTotali);

    TEsportazione annullata;
    ProgressLog stop;
    stop.cancelAt = 6;
    annullata.FOnAvanzamento = stop.Callback();
    TempDir u;
    EXPECT_THROW(annullata.EsportaAlbero(sorgente.path() + "/", "", u.path() + "/"), EAnnullato);
    EXPECT_EQ(stop.calls.size(), 6u);
}

// The profile's mail step: account folders, their labels, links.
TEST_F(Posta, AccountFoldersAndTheirLabels) {
    Prefs(Pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/imap.lavoro.it") +
          Pref("mail.server.server1.type", "imap") + Pref("mail.server.server1.name", "Lavoro") +
          Pref("mail.server.server2.directory-rel", "[ProfD]Mail/Local Folders") +
          Pref("mail.server.server2.type", "none") +
          Pref("mail.server.server3.directory-rel", "[ProfD]Mail/pop.casa.it") +
          Pref("mail.server.server3.type", "pop3") + Pref("mail.server.server3.hostname", "pop.casa.it") +
          Pref("mail.server.server4.directory-rel", "[ProfD]Mail/spostata") +
          Pref("mail.server.server4.type", "pop3") + Pref("mail.server.server4.name", "Spostata"));
    WriteBytes(sorgente / "ImapMail/imap.lavoro.it/INBOX", Messaggio("lavoro"));
    WriteBytes(sorgente / "ImapMail/imap.lavoro.it/INBOX.msf", "");
    WriteBytes(sorgente / "Mail/Local Folders/Inbox", Messaggio("locale"));
    WriteBytes(sorgente / "Mail/pop.casa.it/Inbox", Messaggio("casa"));
    // A folder that no preference names, labelled like another account.
    WriteBytes(sorgente / "Mail/Lavoro/Inbox", Messaggio("senza account"));
    // Hidden folders, files and an account without a kept message.
    WriteBytes(sorgente / "Mail/.nascosta/Inbox", Messaggio("nascosta"));
    WriteBytes(sorgente / "Mail/popstate.dat", "x");
    WriteBytes(sorgente / "Mail/vuoto/Inbox", Messaggio("cancellato", true));
    // Mail moved to another disk: the link at a place of the profile's mail
    // is followed, other links are not.
    WriteBytes(sorgente.path() + "-disco/conto/Inbox", Messaggio("spostata"));
    fs::create_symlink(sorgente.path() + "-disco/conto", sorgente / "Mail/spostata");
    fs::create_symlink(sorgente.path() + "-disco/conto", sorgente / "Mail/altro-link");
    fs::create_symlink(sorgente.path(), sorgente / "Mail/profilo");
    const auto profilo = TreeSnapshot(sorgente.path());

    e.FOpzioni.FormatoPosta = fpMbox;
    e.EsportaPosta();
    EXPECT_EQ(Uscita(), (V{"Posta/", "Posta/Cartelle locali/", "Posta/Cartelle locali/Inbox.mbox", "Posta/Lavoro-2/",
                           "Posta/Lavoro-2/Inbox.mbox", "Posta/Lavoro/", "Posta/Lavoro/INBOX.mbox",
                           "Posta/Spostata/", "Posta/Spostata/Inbox.mbox", "Posta/pop.casa.it/",
                           "Posta/pop.casa.it/Inbox.mbox"}));
    EXPECT_EQ(Letto("Posta/Lavoro/INBOX.mbox"), Messaggio("lavoro"));
    EXPECT_EQ(Letto("Posta/Lavoro-2/Inbox.mbox"), Messaggio("senza account"));
    EXPECT_EQ(Letto("Posta/Spostata/Inbox.mbox"), Messaggio("spostata"));
    EXPECT_EQ(e.FRisultato.NumCartelle, 5);
    EXPECT_EQ(e.FRisultato.NumCancellati, 1);
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
    EXPECT_EQ(TreeSnapshot(sorgente.path()), profilo);

    // The measure counts what the walk reads, the linked place once.
    const std::int64_t attesa = static_cast<std::int64_t>(
        Messaggio("lavoro").size() + Messaggio("locale").size() + Messaggio("casa").size() +
        Messaggio("senza account").size() + Messaggio("nascosta").size() + Messaggio("cancellato", true).size() +
        Messaggio("spostata").size());
    EXPECT_EQ(DimensioneProfilo(sorgente.path()), attesa);
    EXPECT_EQ(DimensioneProfilo(sorgente.path() + "/"), attesa);
    fs::remove_all(sorgente.path() + "-disco");
}

TEST_F(Posta, AMovedMailStoreThatIsNotThereIsNamed) {
    Prefs(Pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders"));
    WriteBytes(sorgente / "ImapMail/a/INBOX", Messaggio("c'è"));
    fs::create_symlink(sorgente.path() + "-disco-staccato/Mail", sorgente / "Mail");
    e.EsportaPosta();
    EXPECT_EQ(Uscita(), (V{"Posta/", "Posta/a/", "Posta/a/INBOX.mbox"}));
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "Posta non esportata (impossibile leggerla): " + sorgente.path() + "/Mail");
    EXPECT_EQ(DimensioneProfilo(sorgente.path()), static_cast<std::int64_t>(Messaggio("c'è").size()));
}

TEST(DimensioneProfilo, LinksLeadNowhereTwiceAndMissingStoresCountNothing) {
    TempDir dir;
    const std::string p = dir / "p";
    EXPECT_EQ(DimensioneProfilo(p), 0);
    WriteBytes(p + "/prefs.js", Pref("mail.server.s.directory-rel", "[ProfD]ImapMail/a"));
    WriteBytes(p + "/ImapMail/x/INBOX", "12345");
    WriteBytes(p + "/ImapMail/x/INBOX.msf", "123456789");
    WriteBytes(p + "/Mail/y/Inbox", "123");
    WriteBytes(p + "/other.txt", "1234567");
    // A place that leads to a folder counted already, a link back to the
    // profile, a link that is not a place.
    fs::create_symlink(p + "/Mail/y", p + "/ImapMail/a");
    fs::create_symlink(p, p + "/Mail/y/back");
    fs::create_symlink(p + "/Mail/y", p + "/Mail/z");
    EXPECT_EQ(DimensioneProfilo(p), 8);
}
