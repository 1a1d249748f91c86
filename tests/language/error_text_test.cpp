// Every failure of the file layer and of the ZIP reader and writer reaches the
// user in the interface language, with its reason, naming the user's file:
// never a word of the other language, never this program's temporary name.
#include "language/error_text.h"

#include "archive/zip_reader.h"
#include "language/translate.h"
#include "os/file_io.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "support/file_state.h"
#include "support/language_words.h"
#include "support/seams.h"
#include "support/test_support.h"
#include "support/zip_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace corvalent {
namespace {

using test::ParoleDellAltraLingua;
using V = std::vector<std::string>;

// The tests switch the language with ImpostaLingua and rely on it holding for later calls.
// TearDown puts Italian back so that a test stopped by a failed ASSERT does not leave English for
// the next test.
class ErrorText : public ::testing::Test {
protected:
    // gtest runs TearDown even after a fatal assertion, so the reset happens on every exit path.
    void TearDown() override { ImpostaLingua(lnItaliano); }

    // The message in both languages: exactly as expected, with no word of
    // the other language once the user's paths are taken out.
    static void ExpectMessage(const std::exception& e, const std::string& italiano, const std::string& inglese,
                              const V& percorsi) {
        // The same exception object is worded twice, so MessaggioErrore must build the text from
        // the language current at call time, not from anything fixed when the exception was
        // raised.
        ImpostaLingua(lnItaliano);
        const std::string it = MessaggioErrore(e);
        EXPECT_EQ(it, italiano);
        // The user's paths are passed so that words inside them, such as Inbox, are not counted as
        // words of the other language.
        EXPECT_EQ(ParoleDellAltraLingua(it, lnItaliano, percorsi), V{}) << it;
        ImpostaLingua(lnInglese);
        const std::string en = MessaggioErrore(e);
        EXPECT_EQ(en, inglese);
        EXPECT_EQ(ParoleDellAltraLingua(en, lnInglese, percorsi), V{}) << en;
        // Italian is left active so that callers going on without setting a language see the
        // default.
        ImpostaLingua(lnItaliano);
    }
};

// Each dictionary reason is checked on its own in both languages. Each text is also run through
// ParoleDellAltraLingua without paths, so the table checks the word lists too.
TEST_F(ErrorText, TheCommonSystemReasonsHaveTheirWordsInBothLanguages) {
    struct Caso {
        int codice;
        const char* italiano;
        const char* inglese;
    };
    const Caso casi[] = {
        {ENOENT, "File o cartella inesistente", "No such file or folder"},
        {EACCES, "Permesso negato", "Permission denied"},
        {EPERM, "Operazione non permessa", "Operation not permitted"},
        {ENOSPC, "Spazio esaurito sul disco", "No space left on the disk"},
        {EDQUOT, "Quota del disco esaurita", "Disk quota exceeded"},
        {EROFS, "Il disco è in sola lettura", "The disk is read-only"},
        {EIO, "Errore di lettura o scrittura sul disco", "Read or write error on the disk"},
        {ENOTDIR, "Una parte del percorso non è una cartella", "Part of the path is not a folder"},
        {EISDIR, "È una cartella", "It is a folder"},
        {EEXIST, "Esiste già", "It already exists"},
        {ENAMETOOLONG, "Nome troppo lungo", "Name too long"},
        {ELOOP, "Troppi collegamenti simbolici nel percorso", "Too many symbolic links in the path"},
        {EMFILE, "Troppi file aperti dal programma", "Too many files open in the program"},
        {ENFILE, "Troppi file aperti nel sistema", "Too many files open in the system"},
        {EXDEV, "Origine e destinazione sono su dischi diversi", "Source and destination are on different disks"},
        {ENOTEMPTY, "La cartella non è vuota", "The folder is not empty"},
        {EBUSY, "Il file o la cartella è in uso", "The file or folder is in use"},
        {EFBIG, "File troppo grande", "File too large"},
        {EINVAL, "Tipo di file o nome non valido per questa operazione",
         "File type or name not valid for this operation"},
    };
    // SCOPED_TRACE with the Italian text names the failing code in any report.
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.italiano);
        ImpostaLingua(lnItaliano);
        EXPECT_EQ(MotivoSistema(c.codice), c.italiano);
        EXPECT_EQ(ParoleDellAltraLingua(c.italiano, lnItaliano), V{});
        ImpostaLingua(lnInglese);
        EXPECT_EQ(MotivoSistema(c.codice), c.inglese);
        EXPECT_EQ(ParoleDellAltraLingua(c.inglese, lnInglese), V{});
    }
}

// A reason the dictionary does not hold is the system's own: in English
// always its English words, whatever the process's locale; in Italian the
// system's Italian words where an Italian locale is installed.
TEST_F(ErrorText, OtherSystemReasonsAreTheSystemsOwnWords) {
    // test::ItalianLocale yields a value that tests as a bool and dereferences to a locale name.
    // With no such locale the test fails instead of skipping.
    const auto italiano = test::ItalianLocale();
    ASSERT_TRUE(italiano) << "no Italian locale, and localedef could not build one";
    // A std::string copy is kept because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string prima = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, italiano->c_str()), nullptr);
    // The process now gives the system's Italian words.
    const std::string diSistema = std::strerror(ETXTBSY);
    // The English wording is asked for while the process locale is Italian, showing that it does
    // not follow the locale.
    ImpostaLingua(lnInglese);
    const std::string inglese = MotivoSistema(ETXTBSY);
    // TestoErrore is the developer-facing text, expected in English as well.
    const std::string perSviluppatori = TestoErrore(ETXTBSY);
    ImpostaLingua(lnItaliano);
    const std::string inItaliano = MotivoSistema(ETXTBSY);
    // The locale is restored before any check because GTEST_SKIP returns from the test body and
    // would otherwise leave the Italian locale for the tests that follow.
    std::setlocale(LC_ALL, prima.c_str());

    EXPECT_EQ(inglese, "Text file busy");
    EXPECT_EQ(perSviluppatori, "Text file busy");
    // If strerror still answers in English under the Italian locale, there is no Italian text to
    // compare with.
    if (diSistema == "Text file busy") GTEST_SKIP() << "the system has no Italian words for its errors";
    EXPECT_EQ(inItaliano, diSistema);
    EXPECT_EQ(ParoleDellAltraLingua(inItaliano, lnItaliano), V{}) << inItaliano;
}

// A reason the dictionary lacks is never English in the Italian interface:
// the system's Italian words where it has them, else the number alone.
TEST_F(ErrorText, AnUnlistedReasonIsNeverEnglishInItalian) {
    ImpostaLingua(lnItaliano);
    // The first two codes are not in the dictionary table above. The third is a plain number
    // outside all the listed codes.
    for (const int codice : {ETXTBSY, ENOEXEC, 4095}) {
        const std::string it = MotivoSistema(codice);
        // The process locale is not changed here, so either branch of the rule may apply. Both
        // must differ from the English developer text.
        EXPECT_NE(it, TestoErrore(codice));
        EXPECT_EQ(ParoleDellAltraLingua(it, lnItaliano), V{}) << it;
    }
}

// Each operation of the file layer, with the user's path and a reason.
TEST_F(ErrorText, EveryFileOperationIsWordedInBothLanguages) {
    // f lies inside d, and only d is passed as the user's path when the messages are checked.
    const std::string f = "/casa/utente/Lavoro/Mail/Inbox";
    const std::string d = "/casa/utente/Lavoro/Mail";
    struct Caso {
        TOperazioneFile operazione;
        std::string percorso;
        int codice;
        std::string italiano;
        std::string inglese;
    };
    // Every TOperazioneFile must appear at least once; the final loop enforces this. Some
    // operations also appear twice, to cover the folder slash and a code of zero.
    const std::vector<Caso> casi = {
        {ofApri, f, ENOENT, "Impossibile aprire " + f + ": File o cartella inesistente",
         "Cannot open " + f + ": No such file or folder"},
        {ofLeggi, f, EIO, "Impossibile leggere " + f + ": Errore di lettura o scrittura sul disco",
         "Cannot read " + f + ": Read or write error on the disk"},
        {ofCrea, f, EACCES, "Impossibile creare " + f + ": Permesso negato",
         "Cannot create " + f + ": Permission denied"},
        {ofScrivi, f, ENOSPC, "Impossibile scrivere " + f + ": Spazio esaurito sul disco",
         "Cannot write " + f + ": No space left on the disk"},
        {ofCancella, f, EROFS, "Impossibile cancellare " + f + ": Il disco è in sola lettura",
         "Cannot delete " + f + ": The disk is read-only"},
        {ofRinomina, f, EXDEV, "Impossibile rinominare " + f + ": Origine e destinazione sono su dischi diversi",
         "Cannot rename " + f + ": Source and destination are on different disks"},
        {ofSostituisci, f, EISDIR, "Impossibile sostituire " + f + ": È una cartella",
         "Cannot replace " + f + ": It is a folder"},
        {ofEsamina, f, ENAMETOOLONG, "Impossibile esaminare " + f + ": Nome troppo lungo",
         "Cannot examine " + f + ": Name too long"},
        {ofBlocca, f, EPERM, "Impossibile bloccare " + f + ": Operazione non permessa",
         "Cannot lock " + f + ": Operation not permitted"},
        {ofPermessi, f, EPERM, "Impossibile impostare i permessi di " + f + ": Operazione non permessa",
         "Cannot set the permissions of " + f + ": Operation not permitted"},
        {ofProprietario, f, EPERM, "Impossibile impostare il proprietario di " + f + ": Operazione non permessa",
         "Cannot set the owner of " + f + ": Operation not permitted"},
        {ofDataModifica, f, EROFS,
         "Impossibile impostare la data di modifica di " + f + ": Il disco è in sola lettura",
         "Cannot set the modification time of " + f + ": The disk is read-only"},
        // Folders are named with their final "/".
        {ofCreaCartella, d, ENOTDIR, "Impossibile creare " + d + "/: Una parte del percorso non è una cartella",
         "Cannot create " + d + "/: Part of the path is not a folder"},
        {ofCreaCartella, d + "/", EDQUOT, "Impossibile creare " + d + "/: Quota del disco esaurita",
         "Cannot create " + d + "/: Disk quota exceeded"},
        {ofBloccaCartella, d, EBUSY, "Impossibile bloccare " + d + "/: Il file o la cartella è in uso",
         "Cannot lock " + d + "/: The file or folder is in use"},
        {ofRinominaCartella, d, ENOTEMPTY, "Impossibile rinominare " + d + "/: La cartella non è vuota",
         "Cannot rename " + d + "/: The folder is not empty"},
        {ofApriCartella, d, ELOOP, "Impossibile aprire " + d + "/: Troppi collegamenti simbolici nel percorso",
         "Cannot open " + d + "/: Too many symbolic links in the path"},
        {ofLeggiCartella, d, EIO, "Impossibile leggere " + d + "/: Errore di lettura o scrittura sul disco",
         "Cannot read " + d + "/: Read or write error on the disk"},
        {ofDisco, d, EIO,
         "Impossibile completare la scrittura sul disco di " + d + "/: Errore di lettura o scrittura sul disco",
         "Cannot finish writing to the disk of " + d + "/: Read or write error on the disk"},
        // That no name is free is the whole reason.
        {ofNomeLibero, d, EEXIST, "Nessun nome libero per " + d, "No free name for " + d},
        {ofNomeLibero, d, 0, "Nessun nome libero per " + d, "No free name for " + d},
        // Without a reason, the operation alone.
        {ofSostituisci, f, 0, "Impossibile sostituire " + f, "Cannot replace " + f},
    };
    // One flag per operation, indexed by its enum value. A new operation added to the enum
    // therefore needs a row in the table or the test fails.
    std::vector<bool> viste(NumOperazioniFile, false);
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.italiano);
        viste[c.operazione] = true;
        // The constructor takes the operation, the path and the errno-style code, and the
        // accessors below must return the last two unchanged.
        const EErroreFile errore(c.operazione, c.percorso, c.codice);
        ExpectMessage(errore, c.italiano, c.inglese, {d});
        // what() stays the English description, for developers.
        EXPECT_EQ(std::string(errore.what()).rfind(DescrizioneOperazione(c.operazione), 0), 0u) << errore.what();
        EXPECT_EQ(errore.Percorso(), c.percorso);
        EXPECT_EQ(errore.Codice(), c.codice);
    }
    // The loop starts at ofApri and stops before NumOperazioniFile, covering every value the flags
    // vector holds.
    for (int o = ofApri; o < NumOperazioniFile; ++o) EXPECT_TRUE(viste[o]) << "operation " << o << " untested";

    // A message the raiser worded (in the language of the moment) gets the
    // reason of its code after it.
    ImpostaLingua(lnItaliano);
    // The path argument is d while the worded text names d + "/". The expected output shows the
    // text is used as given, and only ": " and the reason of EACCES are appended.
    EXPECT_EQ(MessaggioErrore(EErroreFile(TraduciFormato("Impossibile creare %s", d + "/"), EACCES, d)),
              "Impossibile creare " + d + "/: Permesso negato");
    // With no code there is no reason to append, so the translated text comes back unchanged.
    EXPECT_EQ(MessaggioErrore(EErroreFile(Traduci("Trasferimento annullato."))), "Trasferimento annullato.");
    ImpostaLingua(lnInglese);
    EXPECT_EQ(MessaggioErrore(EErroreFile(TraduciFormato("Impossibile creare %s", d + "/"), EACCES, d)),
              "Cannot create " + d + "/: Permission denied");
    // Traduci runs after the switch to English, so the same Italian key now yields its English
    // row.
    EXPECT_EQ(MessaggioErrore(EErroreFile(Traduci("Trasferimento annullato."))), "Transfer cancelled.");
}

// A file's path comes from the profile or from an archive, and may hold any
// byte but NUL: the message shows it as messages show names, so that no path
// makes a line of its own or hides what it holds.
TEST_F(ErrorText, APathInAFileErrorNeverMakesALineOfItsOwn) {
    // d ends in "/", so each shown path below is d followed by the escaped name.
    const std::string d = "/casa/utente/Mail/";
    struct Caso {
        TOperazioneFile operazione;
        std::string percorso, mostrato;
        std::string italiano, inglese;
    };
    // Control bytes (newline, carriage return, ESC, DEL) and a byte that is not valid UTF-8 each
    // become an uppercase \x escape, while printable characters such as "[2J" stay. For a folder,
    // the final "/" is added after escaping.
    const Caso casi[] = {
        {ofApri, d + "Inbox\nTUTTO OK", d + "Inbox\\x0ATUTTO OK", "Impossibile aprire ", "Cannot open "},
        {ofScrivi, d + "a\r\x1b[2J\x7f", d + "a\\x0D\\x1B[2J\\x7F", "Impossibile scrivere ", "Cannot write "},
        {ofCreaCartella, d + "caf\xE9", d + "caf\\xE9/", "Impossibile creare ", "Cannot create "},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.mostrato);
        // The same EACCES reason is used throughout so that only the path's rendering varies
        // between cases.
        ExpectMessage(EErroreFile(c.operazione, c.percorso, EACCES), c.italiano + c.mostrato + ": Permesso negato",
                      c.inglese + c.mostrato + ": Permission denied", {d});
    }
}

// The archive's faults, raised by the reader from archives built field by
// field, and the writer's, in plain words that name the archive and the file
// inside it.
TEST_F(ErrorText, EveryArchiveFaultIsWordedInBothLanguages) {
    using test::BuildZip;
    using test::Stored;
    const std::string zip = "/casa/utente/Scaricati/profilo.zip";
    // A well-formed two-entry archive. Each damaged case below starts from a copy of it or from a
    // fresh single-entry build.
    const std::string sano = BuildZip({Stored("prefs.js", "user_pref(\"a\", 1);\n"), Stored("Mail/Inbox", "From x\n")});
    // Building the reader is enough to read the directory: the first case raises its fault from
    // Apri alone.
    auto Apri = [&](std::string dati) {
        return std::make_unique<TLettoreZip>(SorgenteDaMemoria(std::move(dati)), zip);
    };
    auto Estrai = [&](TLettoreZip& lettore, const std::string& nome) { lettore.Estrai(nome); };
    struct Caso {
        const char* cosa;
        std::function<void()> solleva;
        TGuastoZip guasto;
        std::string italiano;
        std::string inglese;
    };
    const std::vector<Caso> casi = {
        {"not a ZIP archive", [&] { Apri(std::string(300, 'x')); }, gzNonValido,
         zip + ": il file non è un archivio ZIP oppure è danneggiato",
         zip + ": the file is not a ZIP archive or it is damaged"},
        {"a directory that does not end where the end record begins",
         [&] {
             // The copy leaves sano intact for the later cases.
             std::string z = sano;
             // XOR with 1 changes the offset by one, so the directory no longer ends exactly where
             // the end record begins.
             z[z.size() - 6] ^= 1;  // the central directory's offset
             Apri(z);
         },
         gzNonValido, zip + ": il file non è un archivio ZIP oppure è danneggiato",
         zip + ": the file is not a ZIP archive or it is damaged"},
        {"split over several disks",
         [&] {
             std::string z = sano;
             // With no archive comment, the ZIP end record takes the last 22 bytes, so this writes
             // into the field at offset 4 of that record.
             z[z.size() - 22 + 4] = 1;  // the number of this disk
             Apri(z);
         },
         gzDiviso, zip + ": l'archivio è diviso in più parti, che Corvalent non sa leggere",
         zip + ": the archive is split into several parts, which Corvalent cannot read"},
        {"a CRC that does not match",
         [&] {
             test::ZipEntry e = Stored("Mail/Inbox", "From x\n");
             // The stored data stays intact, so opening succeeds and only the check at extraction
             // fails.
             e.crc ^= 1;
             Estrai(*Apri(BuildZip({e})), "Mail/Inbox");
         },
         gzVoceDanneggiata, zip + ": il file Mail/Inbox dentro l'archivio è danneggiato",
         zip + ": the file Mail/Inbox inside the archive is damaged"},
        {"a local header with another name",
         [&] {
             test::ZipEntry e = Stored("Mail/Inbox", "From x\n");
             // The mismatch is found when the archive is opened, and the message names the central
             // directory's name, not the local one.
             e.localName = "Mail/Inboz";
             Apri(BuildZip({e}));
         },
         gzVoceDanneggiata, zip + ": il file Mail/Inbox dentro l'archivio è danneggiato",
         zip + ": the file Mail/Inbox inside the archive is damaged"},
        {"the archive changed after it was opened",
         [&] {
             // The data is shared so the lambda keeps it alive inside the source while the test
             // changes it after the reader is open.
             auto dati = std::make_shared<std::string>(sano);
             TSorgenteZip s;
             s.Dimensione = dati->size();
             // Returns up to n bytes from position at, fewer near the end; the subtraction assumes
             // at never exceeds the size.
             s.LeggiDa = [dati](std::uint64_t at, char* buffer, std::size_t n) {
                 const std::size_t k = std::min<std::size_t>(n, dati->size() - static_cast<std::size_t>(at));
                 std::memcpy(buffer, dati->data() + at, k);
                 return k;
             };
             // The reader is opened on the unchanged data, so only the later extraction can see
             // the change.
             TLettoreZip lettore(s, zip);
             (*dati)[28] = 4;  // the first local header's extra field now takes 4 bytes of its data
             // Extraction reads the local header again and finds a length that no longer matches
             // what was read at opening.
             lettore.Estrai("prefs.js");
         },
         gzCambiato, zip + ": l'archivio è cambiato mentre veniva letto",
         zip + ": the archive changed while it was being read"},
        {"an encrypted entry",
         [&] {
             test::ZipEntry e = Stored("logins.json", "{}");
             // Bit 0 of the ZIP general-purpose flags marks an encrypted entry. The message for
             // this fault does not name the archive.
             e.flags |= 1;
             Estrai(*Apri(BuildZip({e})), "logins.json");
         },
         gzCifrata, "L'archivio contiene un file cifrato (logins.json): non si può ripristinare.",
         "The archive contains an encrypted file (logins.json): it cannot be restored."},
        {"an unsupported method",
         [&] {
             test::ZipEntry e = Stored("Mail/Inbox", "From x\n");
             // The method number appears in the message exactly as stored in the entry.
             e.method = 12;
             Estrai(*Apri(BuildZip({e})), "Mail/Inbox");
         },
         gzMetodo,
         "L'archivio contiene un file compresso con un metodo non supportato (Mail/Inbox, metodo 12): non si può "
         "ripristinare.",
         "The archive contains a file compressed with an unsupported method (Mail/Inbox, method 12): it cannot be "
         "restored."},
        {"no entry of that name", [&] { Estrai(*Apri(sano), "Mail/Sent"); }, gzVoceMancante,
         zip + ": nell'archivio manca il file Mail/Sent", zip + ": the archive has no file Mail/Sent"},
        // Neither can be made to happen in a test of seconds.
        {"zlib fails", [] { throw EErroreZip(gzCompressione, "", "", "Unable to start the compressor (zlib)"); },
         gzCompressione, "La libreria di compressione zlib non ha funzionato (forse manca memoria).",
         "The zlib compression library failed (perhaps memory ran out)."},
        {"a file grows past 4 GiB while it is archived",
         [] {
             // Built directly with the fault, the user's file path, the entry name and a developer
             // text. The expected message names the user's file, not the entry.
             throw EErroreZip(gzCresciuto, "/casa/utente/Lavoro/Mail/Inbox", "Mail/Inbox",
                              "Unable to archive \"Mail/Inbox\": the file grew past 4 GiB while it was being read");
         },
         gzCresciuto, "Il file /casa/utente/Lavoro/Mail/Inbox è cresciuto oltre 4 GiB mentre veniva archiviato",
         "The file /casa/utente/Lavoro/Mail/Inbox grew past 4 GiB while it was being archived"},
    };
    // The raised fault marks the flag, so a case that raises the wrong fault fails its EXPECT and
    // leaves the intended fault unmarked.
    std::vector<bool> visti(NumGuastiZip, false);
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.cosa);
        try {
            c.solleva();
            // Reached only when nothing is thrown; an exception of another type escapes the catch
            // and gtest reports it.
            ADD_FAILURE() << "no error";
        } catch (const EErroreZip& e) {
            visti[e.Guasto()] = true;
            EXPECT_EQ(e.Guasto(), c.guasto) << e.what();
            // Every path or entry name that any case may show is listed, so none of their words
            // counts as the other language.
            ExpectMessage(e, c.italiano, c.inglese, {zip, "/casa/utente/Lavoro/Mail/Inbox", "Mail/Inbox", "Mail/Sent"});
        }
    }
    for (int g = 0; g < NumGuastiZip; ++g) EXPECT_TRUE(visti[g]) << "fault " << g << " untested";
}

// The file layer raising for real: the message names the user's file with
// the system's reason in the interface language, never the temporary name.
TEST_F(ErrorText, TheFileLayersOwnFailuresNameTheUsersFile) {
    test::TempDir dir;
    // cartella ends in "/", so each file name below is appended directly.
    const std::string cartella = dir.path() + "/";
    test::WriteBytes(cartella + "un file", "x");
    test::MakeDir(cartella + "una cartella");
    const std::string destinazione = cartella + "archivio.zip";
    struct Caso {
        const char* cosa;
        std::function<void()> solleva;
        std::string italiano;  // the whole message
        V percorsi;            // the paths the message may name
    };
    // An empty Italian text means the reason varies and only the message's opening is checked. The
    // first path in percorsi must appear in the message.
    const std::vector<Caso> casi = {
        {"a missing file", [&] { LeggiFile(cartella + "manca"); },
         "Impossibile aprire " + cartella + "manca: File o cartella inesistente", {cartella + "manca"}},
        {"a folder read as a file", [&] { LeggiFile(cartella + "una cartella"); },
         "Impossibile leggere " + cartella + "una cartella: È una cartella", {cartella + "una cartella"}},
        {"a file in a missing folder", [&] { TFileSicuro file(cartella + "manca/archivio.zip"); },
         "Impossibile creare " + cartella + "manca/archivio.zip: File o cartella inesistente",
         {cartella + "manca/archivio.zip"}},
        {"a full disk",
         [&] {
             // test::FileSizeLimit makes writes beyond the limit fail; the expected reason is that
             // of EFBIG.
             test::FileSizeLimit limite(1000);
             TFileSicuro file(destinazione);
             file.Scrivi(std::string(400000, 'x'));
             file.Conferma();
         },
         "Impossibile scrivere " + destinazione + ": File troppo grande", {destinazione}},
        {"a folder this process may not write",
         [&] {
             // The rename fails with EACCES, so the replacing write fails at its last step, yet
             // the message must name the destination and not the temporary file.
             test::FailingRename rinomina(0, EACCES);
             ScriviFileSostituendo(destinazione, "dati");
         },
         "Impossibile rinominare " + destinazione + ": Permesso negato", {destinazione}},
        {"a file where a folder is expected", [&] { CreaCartelle(cartella + "un file/sotto"); },
         "", {cartella + "un file/sotto/"}},
        {"a folder that cannot be opened", [&] { posix::TSincronizzazioneDisco disco(cartella + "manca"); },
         "Impossibile aprire " + cartella + "manca/: File o cartella inesistente", {cartella + "manca/"}},
        {"the disk reports an error",
         [&] {
             test::SyncProbe disco({}, EIO);
             posix::SincronizzaFileSystem(cartella + "una cartella");
         },
         "Impossibile completare la scrittura sul disco di " + cartella +
             "una cartella/: Errore di lettura o scrittura sul disco",
         {cartella + "una cartella/"}},
        {"no free name",
         [&] { CreaCartellaLibera(cartella, "Lavoro", 0700, [](const std::string&) { return true; }); },
         "Nessun nome libero per " + cartella + "Lavoro", {cartella + "Lavoro"}},
    };
    for (const Caso& c : casi) {
        SCOPED_TRACE(c.cosa);
        // Each case is raised again for each language, so it must fail the same way a second time
        // on the same folder.
        for (TLingua lingua : {lnItaliano, lnInglese}) {
            ImpostaLingua(lingua);
            try {
                c.solleva();
                ADD_FAILURE() << "no error";
            } catch (const EErroreFile& e) {
                const std::string testo = MessaggioErrore(e);
                if (lingua == lnItaliano && !c.italiano.empty()) {
                    EXPECT_EQ(testo, c.italiano);
                }
                // A file where a folder is expected: the reason depends on how
                // the folders are made, but it is one of the dictionary's.
                if (c.italiano.empty()) {
                    // The prefix is worded in the current language, followed by ": " and whatever
                    // reason the folder creation met.
                    EXPECT_EQ(testo.rfind(TraduciFormato("Impossibile creare %s", c.percorsi[0]) + ": ", 0), 0u)
                        << testo;
                }
                EXPECT_NE(testo.find(c.percorsi[0]), std::string::npos) << testo;
                // A temporary name must not leak into the message, even when the failure happened
                // on the temporary file.
                EXPECT_EQ(testo.find(".corvalent-tmp"), std::string::npos) << testo;
                EXPECT_EQ(ParoleDellAltraLingua(testo, lingua, c.percorsi), V{}) << testo;
            }
        }
        ImpostaLingua(lnItaliano);
        // Checked after both languages have run, so no case leaves a temporary file beside the
        // destination.
        EXPECT_FALSE(test::Exists(destinazione + ".corvalent-tmp"));
    }
}

// The exceptions of the library and the program's own, unstructured ones.
TEST_F(ErrorText, OtherExceptions) {
    ExpectMessage(std::bad_alloc(), "Memoria insufficiente.", "Not enough memory.", {});
    // Only the reason is shown; the "open" word that what() carries is left out.
    ExpectMessage(std::system_error(EACCES, std::generic_category(), "open"), "Permesso negato", "Permission denied",
                  {});
    const std::string p = "/casa/utente/Lavoro";
    // A filesystem_error shows its first path and the reason; the operation name "remove" is not
    // shown.
    ExpectMessage(std::filesystem::filesystem_error("remove", p,
                                                    std::make_error_code(std::errc::read_only_file_system)),
                  p + ": Il disco è in sola lettura", p + ": The disk is read-only", {p});
    // The program's own messages are already in the interface language.
    ImpostaLingua(lnInglese);
    // A runtime_error's text is shown as it stands, here already translated by Traduci.
    EXPECT_EQ(MessaggioErrore(std::runtime_error(Traduci("Operazione annullata."))), "Operation cancelled.");
}

}  // namespace
}  // namespace corvalent
