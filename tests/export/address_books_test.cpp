#include "export/address_books.h"

#include "export/abook_fixtures.h"
#include "export/export_state.h"
#include "export/prefs_fixtures.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "profiles/sqlite_db.h"
#include "export/mail_fixtures.h"
#include "support/file_state.h"
#include "support/seams.h"
#include "support/sqlite_fixture.h"
#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <functional>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

using V = std::vector<std::string>;

// A folder inside a test folder.
struct Cartella {
    std::string p;
    const std::string& path() const { return p; }
    std::string operator/(std::string_view rel) const { return p + "/" + std::string(rel); }
};

// An export of a profile into a folder of its own, with the user's temporary
// folder pointed at a folder that must be empty again after every test.
class Rubriche : public ::testing::Test {
protected:
    Rubriche() {
        MakeDir(profilo.path());
        e.FCartellaProfilo = profilo.path() + "/";
        e.FCartellaUscita = uscita.path() + "/";
    }
    void TearDown() override {
        detail::ImpostaLibrerieSQLite(detail::LibrerieSQLite());
        ImpostaLingua(lnItaliano);
        EXPECT_TRUE(fs::is_empty(tmp.path())) << "a private copy was left behind";
    }
    void Prefs(const std::string& testo) {
        WriteBytes(profilo / "prefs.js", testo);
        ASSERT_TRUE(e.FPrefs.LoadFromFile(profilo / "prefs.js"));
    }
    // The files of the address-book folder, sorted.
    V File() const {
        V nomi;
        if (!fs::exists(uscita / "Rubriche")) return nomi;
        for (const auto& voce : fs::directory_iterator(uscita / "Rubriche")) nomi.push_back(voce.path().filename());
        std::sort(nomi.begin(), nomi.end());
        return nomi;
    }
    std::string Vcf(const std::string& base) const { return ReadBytes(uscita / ("Rubriche/" + base + ".vcf")); }
    std::string Csv(const std::string& base) const { return ReadBytes(uscita / ("Rubriche/" + base + ".csv")); }

    TempDir radice;
    const Cartella profilo{radice / "profilo"};
    TempDir uscita;
    TempDir tmp;
    EnvGuard tmpdir{"TMPDIR", tmp.path()};
    TEsportazione e;
};

// A book of one card whose display name is the text.
void UnaScheda(const std::string& percorso, const std::string& nome) {
    MakeAbook(percorso, Card("1", {{"DisplayName", nome}}));
}

const std::string Intestazione =
    "\xEF\xBB\xBF"
    "First Name,Last Name,Display Name,Nickname,E-mail Address,E-mail 2 Address,Mobile Phone,Business Phone,"
    "Home Phone,Company,Job Title,Notes\r\n";

}  // namespace

TEST_F(Rubriche, BooksOfTheProfileAndTheirNames) {
    Prefs(Pref("ldap_2.servers.a.filename", "lavoro1.sqlite") + Pref("ldap_2.servers.a.description", "Lavoro") +
          Pref("ldap_2.servers.b.filename", "lavoro2.sqlite") + Pref("ldap_2.servers.b.description", "Lavoro") +
          Pref("ldap_2.servers.c.filename", "lavoro3.SQLite") + Pref("ldap_2.servers.c.description", "lavoro") +
          Pref("ldap_2.servers.d.filename", "abook-1.sqlite") + Pref("ldap_2.servers.d.description", "") +
          // The first key naming a file wins, whatever the letter case of the name.
          Pref("ldap_2.servers.e.filename", "LAVORO1.sqlite") + Pref("ldap_2.servers.e.description", "Doppia") +
          // Other formats, missing files, folders and paths out of the profile are not books.
          Pref("ldap_2.servers.f.filename", "impab.mab") + Pref("ldap_2.servers.g.filename", "manca.sqlite") +
          Pref("ldap_2.servers.h.filename", "cartella.sqlite") +
          Pref("ldap_2.servers.i.filename", "../fuori.sqlite") +
          Pref("ldap_2.servers.i2.filename", "sub/../../fuori.sqlite") +
          Pref("ldap_2.servers.j.FileName", "maiuscole.sqlite") +
          // The personal book named in prefs.js keeps its description and comes once.
          Pref("ldap_2.servers.pab.filename", "abook.sqlite") + Pref("ldap_2.servers.pab.description", "Personale") +
          Pref("ldap_2.servers.sub.filename", "rubriche/altra.sqlite") +
          Pref("ldap_2.servers.sub.description", "Altra: a/b") + Pref("ldap_2.servers.zzz.filename", "ABOOK.sqlite") +
          Pref("ldap_2.servers.history.description", "Raccolti"));
    MakeDir(profilo / "rubriche");
    for (const char* file : {"lavoro1.sqlite", "lavoro2.sqlite", "lavoro3.SQLite", "abook-1.sqlite", "impab.mab",
                             "maiuscole.sqlite", "abook.sqlite", "history.sqlite", "rubriche/altra.sqlite"})
        UnaScheda(profilo / file, file);
    MakeDir(profilo / "cartella.sqlite");
    UnaScheda(radice / "fuori.sqlite", "fuori");

    const std::vector<TVoceRubrica> attese = {
        {"lavoro1.sqlite", "Lavoro"},         {"lavoro2.sqlite", "Lavoro"},
        {"lavoro3.SQLite", "lavoro"},         {"abook-1.sqlite", "abook-1"},
        {"abook.sqlite", "Personale"},        {"rubriche/altra.sqlite", "Altra: a/b"},
        {"history.sqlite", "Indirizzi raccolti"}};
    EXPECT_EQ(ElencaRubriche(e.FPrefs, e.FCartellaProfilo), attese);

    e.EsportaRubriche();
    EXPECT_EQ(File(), (V{"Altra_ a_b.csv", "Altra_ a_b.vcf", "Indirizzi raccolti.csv", "Indirizzi raccolti.vcf",
                         "Lavoro (2).csv", "Lavoro (2).vcf", "Lavoro.csv", "Lavoro.vcf", "Personale.csv",
                         "Personale.vcf", "abook-1.csv", "abook-1.vcf", "lavoro (3).csv", "lavoro (3).vcf"}));
    EXPECT_EQ(Vcf("Lavoro"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:lavoro1.sqlite\r\nN:;lavoro1.sqlite;;;\r\nEND:VCARD\r\n");
    EXPECT_NE(Vcf("Lavoro (2)").find("FN:lavoro2.sqlite"), std::string::npos);
    EXPECT_NE(Vcf("lavoro (3)").find("FN:lavoro3.SQLite"), std::string::npos);
    EXPECT_NE(Vcf("Personale").find("FN:abook.sqlite"), std::string::npos);
    EXPECT_EQ(e.FRisultato.NumRubriche, 7);
    EXPECT_EQ(e.FRisultato.NumContatti, 7);
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
}

TEST_F(Rubriche, OnlyTheStandardBooksInEnglish) {
    ImpostaLingua(lnInglese);
    Prefs("user_pref(\"a\", 1);\n");
    EXPECT_EQ(ElencaRubriche(e.FPrefs, e.FCartellaProfilo), std::vector<TVoceRubrica>{});
    UnaScheda(profilo / "history.sqlite", "Raccolto");
    e.EsportaRubriche();
    EXPECT_TRUE(fs::is_directory(uscita / "Address books"));
    EXPECT_EQ(ReadBytes(uscita / "Address books/Collected Addresses.csv"),
              Intestazione + "\"\",\"\",\"Raccolto\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
    EXPECT_EQ(e.FRisultato.NumRubriche, 1);
}

// A name that the disk already shows in the folder (as a disk that ignores
// letter case shows another book's file) is not written over.
TEST_F(Rubriche, NoBookReplacesAFileOfTheFolder) {
    Prefs("");
    UnaScheda(profilo / "abook.sqlite", "Anna");
    WriteBytes(uscita / "Rubriche/Rubrica personale.csv", "altro");
    e.EsportaRubriche();
    EXPECT_EQ(ReadBytes(uscita / "Rubriche/Rubrica personale.csv"), "altro");
    EXPECT_EQ(File(), (V{"Rubrica personale (2).csv", "Rubrica personale (2).vcf", "Rubrica personale.csv"}));
}

TEST_F(Rubriche, CardsAsTheyAreAssembled) {
    Prefs("");
    // Inserted out of order: the files follow the card identifiers.
    MakeAbook(profilo / "abook.sqlite",
              Card("e", {{"HomePhone", "06 123"}}) +
                  Card("d", {{"DisplayName", "Dario"}, {"Notes", "uno\ndue\r\ntre"}, {"LastName", "Bruni\nBianchi"}}) +
                  Card("c", {{"Company", "Solo Azienda"}, {"JobTitle", "Nessuno"}}) +
                  Card("b", {{"DisplayName", "Dai campi"},
                             {"_vCard", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bice dal vCard\r\nN:Neri;Bice;;;\r\n"
                                        "EMAIL;PREF=1:bice@esempio.it\r\nUID:123\r\nEND:VCARD\r\n"},
                             {"Company", "Ignorata"}}) +
                  Card("a", {{"DisplayName", "Anna"}, {"PrimaryEmail", "anna@esempio.it"},
                             {"primaryemail", "anna@nuovo.it"}}) +
                  // Rows without an identifier come first and go with the first card.
                  std::vector<AbookRow>{{std::nullopt, "NickName", "Orfano"}, {"", "JobTitle", "Senza scheda"}});
    e.EsportaRubriche();
    EXPECT_EQ(Vcf("Rubrica personale"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna\r\nN:;Anna;;;\r\nNICKNAME:Orfano\r\n"
              "EMAIL;TYPE=INTERNET,PREF:anna@nuovo.it\r\nTITLE:Senza scheda\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bice dal vCard\r\nN:Neri;Bice;;;\r\n"
              "EMAIL;TYPE=INTERNET,PREF:bice@esempio.it\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dario\r\nN:Bruni Bianchi;;;;\r\nNOTE:uno due\\n tre\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\r\nN:;;;;\r\nTEL;TYPE=HOME:06 123\r\nEND:VCARD\r\n");
    EXPECT_EQ(Csv("Rubrica personale"),
              Intestazione +
                  "\"\",\"\",\"Anna\",\"Orfano\",\"anna@nuovo.it\",\"\",\"\",\"\",\"\",\"\",\"Senza scheda\",\"\"\r\n"
                  "\"Bice\",\"Neri\",\"Bice dal vCard\",\"\",\"bice@esempio.it\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"
                  "\"\",\"Bruni Bianchi\",\"Dario\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"uno due\n tre\"\r\n"
                  "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"06 123\",\"\",\"\",\"\"\r\n");
    EXPECT_EQ(e.FRisultato.NumContatti, 4);
    EXPECT_EQ(e.FRisultato.NumRubriche, 1);
}

// The mail program keeps its books open: rows still in the -wal file are
// read, and neither the database nor its companion files change.
TEST_F(Rubriche, RowsOfTheWalFileAndTheOriginalsUntouched) {
    Prefs("");
    MakeAbook(profilo / "abook.sqlite",
              Card("1", {{"DisplayName", "Nel database"}}) + Card("2", {{"DisplayName", "Solo nel wal"}}), 1);
    ASSERT_GT(StatOf(profilo / "abook.sqlite-wal").st_size, 0);
    const auto prima = TreeSnapshot(profilo.path());
    e.EsportaRubriche();
    EXPECT_EQ(TreeSnapshot(profilo.path()), prima);
    EXPECT_NE(Vcf("Rubrica personale").find("FN:Nel database"), std::string::npos);
    EXPECT_NE(Vcf("Rubrica personale").find("FN:Solo nel wal"), std::string::npos);
    EXPECT_EQ(e.FRisultato.NumContatti, 2);
}

// Another process holds the database locked in the middle of a write, as
// the running mail program can: the committed cards are exported.
TEST_F(Rubriche, ABookLockedByAnotherProcess) {
    Prefs("");
    MakeAbook(profilo / "abook.sqlite", Card("1", {{"DisplayName", "Salvata"}}));
    int pronto[2], fine[2];
    ASSERT_EQ(::pipe(pronto), 0);
    ASSERT_EQ(::pipe(fine), 0);
    const pid_t figlio = ::fork();
    ASSERT_GE(figlio, 0);
    if (figlio == 0) {
        ::close(pronto[0]);
        ::close(fine[1]);
        sqlite3* db = nullptr;
        const std::string percorso = profilo / "abook.sqlite";
        bool ok = sqlite3_open_v2(percorso.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  sqlite3_exec(db,
                               "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                               "INSERT INTO properties VALUES ('2', 'DisplayName', 'In corso');",
                               nullptr, nullptr, nullptr) == SQLITE_OK;
        char c = ok ? 'y' : 'n';
        if (::write(pronto[1], &c, 1) != 1) ::_exit(2);
        while (::read(fine[0], &c, 1) > 0) {
        }
        ::_exit(ok ? 0 : 1);
    }
    ::close(pronto[1]);
    ::close(fine[0]);
    char c = 0;
    ASSERT_EQ(::read(pronto[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    {
        // In place, the database is out of reach.
        TDatabaseSQLite diretto;
        ASSERT_TRUE(diretto.Apri(profilo / "abook.sqlite"));
        TInterrogazione righe(diretto, "SELECT card FROM properties");
        EXPECT_FALSE(righe.Pronta() && righe.Passo());
    }
    e.EsportaRubriche();
    ::close(fine[1]);
    ::close(pronto[0]);
    int stato = 0;
    ASSERT_EQ(::waitpid(figlio, &stato, 0), figlio);
    EXPECT_TRUE(WIFEXITED(stato) && WEXITSTATUS(stato) == 0);
    EXPECT_EQ(Vcf("Rubrica personale"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Salvata\r\nN:;Salvata;;;\r\nEND:VCARD\r\n");
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
}

// A book that cannot be read is named in a warning and the others are
// exported all the same.
TEST_F(Rubriche, BooksThatCannotBeReadGiveWarnings) {
    Prefs(Pref("ldap_2.servers.a.filename", "testo.sqlite") + Pref("ldap_2.servers.a.description", "Testo") +
          Pref("ldap_2.servers.b.filename", "vuota.sqlite") + Pref("ldap_2.servers.b.description", "Vuota") +
          Pref("ldap_2.servers.c.filename", "illeggibile.sqlite") +
          Pref("ldap_2.servers.c.description", "Illeggibile") + Pref("ldap_2.servers.d.filename", "buona.sqlite") +
          Pref("ldap_2.servers.d.description", "Buona") + Pref("ldap_2.servers.e.filename", "liste.sqlite") +
          Pref("ldap_2.servers.e.description", "Solo liste"));
    WriteBytes(profilo / "testo.sqlite", "Non sono un database.\n");
    WriteBytes(profilo / "vuota.sqlite", "");
    MakeUnreadable(profilo / "illeggibile.sqlite");
    UnaScheda(profilo / "buona.sqlite", "Buona");
    MakeAbook(profilo / "liste.sqlite", {});
    {
        SqliteFile altro(profilo / "history.sqlite");
        altro.Exec("CREATE TABLE cards (uid TEXT, name TEXT)");
        altro.Exec("INSERT INTO cards VALUES ('1', 'x')");
    }
    e.EsportaRubriche();
    EXPECT_EQ(e.FRisultato.TestoAvvisi,
              "Rubrica in un formato non riconosciuto: Testo\n"
              "Rubrica in un formato non riconosciuto: Vuota\n"
              "Rubrica non leggibile: Illeggibile\n"
              "Rubrica in un formato non riconosciuto: Indirizzi raccolti");
    EXPECT_EQ(File(), (V{"Buona.csv", "Buona.vcf"}));
    EXPECT_EQ(e.FRisultato.NumRubriche, 1);
    EXPECT_EQ(e.FRisultato.NumContatti, 1);
}

// A book that can be read but whose copy the temporary folder cannot hold
// (a full or failing disk there) is not called unreadable: the warning says
// what went wrong, naming that folder, with the reason in the interface
// language. Nothing of the book is written, and the book stays as it was.
TEST_F(Rubriche, ACopyTheTemporaryFolderCannotHoldIsNamedWithItsReason) {
    Prefs(Pref("ldap_2.servers.a.filename", "lavoro.sqlite") + Pref("ldap_2.servers.a.description", "Lavoro"));
    UnaScheda(profilo / "lavoro.sqlite", "Anna");
    const std::string libro = ReadBytes(profilo / "lavoro.sqlite");
    // A temporary folder whose path leaves no room for the name of the
    // private folder in it.
    std::string profonda = tmp.path();
    while (profonda.size() < PATH_MAX - 12) {
        profonda += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 12 - profonda.size()), 'p');
        MakeDir(profonda);
    }
    const struct {
        const char* nome;
        std::function<std::shared_ptr<void>()> guasto;
        std::string cartella;  // the temporary folder named
        const char* motivo;
        const char* reason;
    } casi[] = {
        {"a full disk", [] { return std::make_shared<FailingClose>(ENOSPC); }, tmp.path() + "/",
         "Spazio esaurito sul disco", "No space left on the disk"},
        {"a copy larger than a file may grow", [] { return std::make_shared<FileSizeLimit>(4096); }, tmp.path() + "/",
         "File troppo grande", "File too large"},
        {"no room for the private folder's name",
         [&] { return std::make_shared<EnvGuard>("TMPDIR", profonda); }, profonda + "/", "Nome troppo lungo",
         "Name too long"},
    };
    for (const auto& c : casi) {
        for (TLingua lingua : {lnItaliano, lnInglese}) {
            SCOPED_TRACE(std::string(c.nome) + (lingua == lnItaliano ? ", Italian" : ", English"));
            ImpostaLingua(lingua);
            e.FRisultato = {};
            {
                const std::shared_ptr<void> guasto = c.guasto();
                e.EsportaRubriche();
            }
            EXPECT_EQ(e.FRisultato.TestoAvvisi,
                      lingua == lnItaliano ? "Rubrica non esportata: Lavoro (la cartella temporanea " + c.cartella +
                                                 " non ha potuto contenerne la copia: " + c.motivo + ")"
                                           : "Address book not exported: Lavoro (the temporary folder " +
                                                 c.cartella + " could not hold its copy: " + c.reason + ")");
            EXPECT_EQ(File(), V{});
            EXPECT_EQ(e.FRisultato.NumRubriche, 0);
            EXPECT_EQ(e.FRisultato.NumContatti, 0);
            EXPECT_EQ(Albero(profonda), V{});
        }
    }
    EXPECT_EQ(ReadBytes(profilo / "lavoro.sqlite"), libro);
    fs::remove_all(tmp / std::string(200, 'p'));
    // With room again, the same book is exported.
    e.FRisultato = {};
    ImpostaLingua(lnItaliano);
    e.EsportaRubriche();
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
    EXPECT_EQ(File(), (V{"Lavoro.csv", "Lavoro.vcf"}));
}

// A database damaged in the middle: what comes before the damage is
// written, and a warning says that the book is not whole.
TEST_F(Rubriche, ABookReadOnlyInPartSaysSo) {
    ImpostaLingua(lnInglese);
    Prefs("");
    std::vector<AbookRow> righe;
    for (int i = 0; i < 100; ++i) {
        char card[16];
        std::snprintf(card, sizeof card, "card-%03d", i);
        righe = righe + Card(card, {{"DisplayName", card}, {"Notes", card + std::string(" ") + std::string(300, 'x')}});
    }
    MakeAbook(profilo / "abook.sqlite", righe);
    std::string bytes = ReadBytes(profilo / "abook.sqlite");
    const std::size_t pagina = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    ASSERT_EQ(pagina, 4096u);
    const std::size_t dove = bytes.find("card-060 xxx");
    ASSERT_NE(dove, std::string::npos);
    std::fill_n(bytes.begin() + static_cast<long>(dove / pagina * pagina), pagina, '\xff');
    fs::remove(profilo / "abook.sqlite");
    WriteBytes(profilo / "abook.sqlite", bytes);

    e.EsportaRubriche();
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "Address book only partly read: Personal Address Book");
    const std::string vcf = ReadBytes(uscita / "Address books/Personal Address Book.vcf");
    std::int32_t schede = 0;
    for (std::size_t p = 0; (p = vcf.find("BEGIN:VCARD", p)) != std::string::npos; ++p) ++schede;
    EXPECT_GT(schede, 10);
    EXPECT_LT(schede, 61);
    EXPECT_EQ(e.FRisultato.NumContatti, schede);
    EXPECT_NE(vcf.find("FN:card-000\r\n"), std::string::npos);
    EXPECT_EQ(vcf.find("FN:card-099\r\n"), std::string::npos);
}

// Without the library the step says so once and the export goes on; a
// later export loads the library again.
TEST_F(Rubriche, WithoutSQLiteTheOtherStepsGoOn) {
    Prefs(Pref("mail.accountmanager.accounts", "account1") + Pref("mail.account.account1.server", "server1") +
          Pref("mail.server.server1.type", "imap") + Pref("mail.server.server1.name", "Lavoro"));
    UnaScheda(profilo / "abook.sqlite", "Anna");
    detail::ImpostaLibrerieSQLite({"libcorvalent-none.so.0", "libcorvalent-none.so"});
    e.EsportaRubriche();
    e.EsportaAccount();
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "Rubriche non esportate: manca la libreria SQLite.");
    EXPECT_FALSE(Exists(uscita / "Rubriche"));
    EXPECT_EQ(e.FRisultato.NumRubriche, 0);
    EXPECT_EQ(e.FRisultato.NumAccount, 1);
    EXPECT_TRUE(Exists(uscita / "Account/impostazioni-account.txt"));

    detail::ImpostaLibrerieSQLite(detail::LibrerieSQLite());
    TEsportazione poi;
    poi.FCartellaProfilo = e.FCartellaProfilo;
    poi.FCartellaUscita = e.FCartellaUscita;
    poi.EsportaRubriche();
    EXPECT_EQ(poi.FRisultato.TestoAvvisi, "");
    EXPECT_EQ(poi.FRisultato.NumRubriche, 1);
}

// An output that cannot be written fails the step, and the private copy
// is gone all the same (checked by the fixture).
TEST_F(Rubriche, AFailedWriteRaisesAndLeavesNoCopy) {
    Prefs("");
    UnaScheda(profilo / "abook.sqlite", "Anna");
    WriteBytes(uscita / "Rubriche", "un file, non una cartella");
    EXPECT_THROW(e.EsportaRubriche(), EErroreFile);
    EXPECT_EQ(e.FRisultato.NumRubriche, 0);
    EXPECT_EQ(ReadBytes(uscita / "Rubriche"), "un file, non una cartella");
}

// A book from which no contact comes writes nothing and does not count.
TEST_F(Rubriche, ABookWithoutContactsWritesNothing) {
    Prefs("");
    MakeAbook(profilo / "abook.sqlite", Card("1", {{"Company", "Azienda"}, {"Notes", "solo note"}}));
    std::vector<std::string> usati;
    EXPECT_EQ(e.EsportaRubrica(profilo / "abook.sqlite", "Vuota", usati), 0);
    EXPECT_EQ(usati, V{});
    EXPECT_FALSE(Exists(uscita / "Rubriche"));
    EXPECT_EQ(e.FRisultato.NumRubriche, 0);
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
    // A file that is not there at all cannot be read.
    EXPECT_EQ(e.EsportaRubrica(profilo / "manca.sqlite", "Manca", usati), 0);
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "Rubrica non leggibile: Manca");
}
