/*
 * Tests the export helpers against fixed cases: name cleaning and cutting by byte count, progress
 * counting with cancellation, joining of warnings, choosing output paths that are not already
 * taken, and writing text files byte for byte. Progress and warning tests drive one TEsportazione
 * object through several calls and check its counters and text after each call. Tests that switch
 * the interface language rely on the fixture to set Italian back, so later tests see the default
 * names.
 */
#include "export/export_state.h"

#include "language/translate.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace corvalent;
using namespace corvalent::test;
namespace fs = std::filesystem;

namespace {

// Resets the language to Italian after each test, so a switch to English inside a test does not
// change what later tests expect.
class Inglese : public ::testing::Test {
protected:
    void TearDown() override { ImpostaLingua(lnItaliano); }
};

// One recorded progress call: the file named and the done and total byte counts it was given.
struct Chiamata {
    std::string file;
    std::int64_t fatti, totale;
};

}  // namespace

// A cut counts bytes, not characters: with max 40, a multi-byte character that would cross byte 40
// is dropped whole, never split.
TEST(NomeSicuro, CleansTrimsAndCuts) {
    const std::string cento(100, 'a');
    // 39 letters, then a two-byte character whose second byte would be the 41st.
    const std::string accento = std::string(39, 'b') + "\xC3\xA8" + "zz";
    // A three-byte and a four-byte character split by the cut at 40.
    const std::string euro = std::string(38, 'c') + "\xE2\x82\xAC" + "zz";
    const std::string emoji = std::string(37, 'd') + "\xF0\x9F\x98\x80" + "zz";
    // Bytes that are not UTF-8 are cut where the cut falls.
    const std::string latino = std::string(39, 'e') + "\xE8\xE8\xE8";
    // Eight continuation bytes with no lead byte: the cut at 40 keeps four of them, showing that
    // bytes which do not form a character are cut as plain bytes.
    const std::string sciolte = std::string(36, 'f') + std::string(8, '\x80');
    // Leading and trailing spaces and dots are trimmed and an empty result becomes "_". For
    // example, 39 'g' plus ".abc" cut at 40 leaves 39 'g' and one dot, and trimming the dot gives
    // 39 'g'. Each reserved or control byte becomes one "_".
    struct Caso {
        std::string testo;
        std::int32_t max;
        std::string atteso;
    } casi[] = {
        {"  Posta: in/arrivo  ", 80, "Posta_ in_arrivo"},
        {"..", 80, "_"},
        {".", 80, "_"},
        {"....", 80, "_"},
        {"", 80, "_"},
        {"   ", 80, "_"},
        {"Lettere. . .", 80, "Lettere"},
        {cento, 40, std::string(40, 'a')},
        {accento, 40, std::string(39, 'b')},
        {accento, 41, std::string(39, 'b') + "\xC3\xA8"},
        {euro, 40, std::string(38, 'c')},
        {euro, 39, std::string(38, 'c')},
        {euro, 41, std::string(38, 'c') + "\xE2\x82\xAC"},
        {emoji, 40, std::string(37, 'd')},
        {emoji, 41, std::string(37, 'd') + "\xF0\x9F\x98\x80"},
        {latino, 40, std::string(39, 'e') + "\xE8"},
        {sciolte, 40, std::string(36, 'f') + std::string(4, '\x80')},
        {std::string(39, 'g') + ".abc", 40, std::string(39, 'g')},
        {"\tTab\tinside\t", 80, "Tab_inside"},
        {"a\"b*c/d:e<f>g?h\\i|j", 80, "a_b_c_d_e_f_g_h_i_j"},
        {"ctl\x01\x1f" "end", 80, "ctl__end"},
        {"del\x7f", 80, "del\x7f"},
        {"-.hidden", 80, "-.hidden"},
        {"../../etc", 80, ".._.._etc"},
        {"caf\xE9", 80, "caf\xE9"},
    };
    for (const auto& c : casi) {
        // The input and limit go into the trace, so a failing row of the table can be identified.
        SCOPED_TRACE(::testing::PrintToString(c.testo) + " max " + std::to_string(c.max));
        EXPECT_EQ(NomeSicuro(c.testo, c.max), c.atteso);
    }
}

// Only an empty name, "." or "..", or a name holding "/" or a NUL byte is changed; spaces, leading
// dots and non-UTF-8 bytes stay as they are.
TEST(ComponenteSicuro, OnlyNamesThatAreNotOneComponentChange) {
    struct Caso {
        std::string nome, atteso;
    } casi[] = {
        {"Inbox", "Inbox"},
        {"..x", "..x"},
        {" Spazi ", " Spazi "},  // a real name stays as the profile has it
        {"caf\xE9", "caf\xE9"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"a/b", "a_b"},
        {"../x", ".._x"},
        {std::string("a\0b", 3), "a_b"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.nome));
        EXPECT_EQ(ComponenteSicuro(c.nome), c.atteso);
    }
}

// Avanza adds the bytes before it calls the callback and checks the cancel flag only afterwards.
// The third call therefore still reports 150 of 500 and then throws EAnnullato.
TEST(TEsportazione, AvanzaCountsCallsAndCancelsAfterTheCallback) {
    TEsportazione e;
    e.FByteTotali = 500;
    std::vector<Chiamata> chiamate;
    e.FOnAvanzamento = [&](const std::string& f, std::int64_t fatti, std::int64_t totale, bool& annulla) {
        EXPECT_FALSE(annulla);  // every call starts with the flag down
        chiamate.push_back({f, fatti, totale});
        // The flag is raised only on the third call, so the first two calls return normally.
        annulla = chiamate.size() == 3;
    };
    e.Avanza("/p/Mail/a", 100);
    e.Avanza("/p/Mail/a", 0);  // no new bytes: the callback still runs
    try {
        e.Avanza("/p/Mail/b", 50);
        FAIL() << "no cancel";
    } catch (const EAnnullato& x) {
        EXPECT_STREQ(x.what(), "Esportazione annullata.");
    }
    ASSERT_EQ(chiamate.size(), 3u);
    EXPECT_EQ(chiamate[0].file, "/p/Mail/a");
    EXPECT_EQ(chiamate[0].fatti, 100);
    EXPECT_EQ(chiamate[1].fatti, 100);
    EXPECT_EQ(chiamate[2].file, "/p/Mail/b");
    EXPECT_EQ(chiamate[2].fatti, 150);
    EXPECT_EQ(chiamate[2].totale, 500);
    // The bytes of the cancelled call stay counted.
    EXPECT_EQ(e.FByteFatti, 150);
}

// With no callback set, Avanza never throws and only adds to FByteFatti.
TEST(TEsportazione, WithoutCallbackAvanzaOnlyCounts) {
    TEsportazione e;
    e.Avanza("x", 7);
    e.Avanza("x", 0);
    EXPECT_EQ(e.FByteFatti, 7);
}

// The Italian names are checked first; they hold because TearDown restores Italian after every
// test.
TEST_F(Inglese, CancelAndFolderNamesFollowTheLanguage) {
    EXPECT_EQ(NomeCartellaPosta(), "Posta");
    EXPECT_EQ(NomeCartellaRubriche(), "Rubriche");
    EXPECT_EQ(NomeCartellaAccount(), "Account");
    ImpostaLingua(lnInglese);
    EXPECT_EQ(NomeCartellaPosta(), "Mail");
    EXPECT_EQ(NomeCartellaRubriche(), "Address books");
    EXPECT_EQ(NomeCartellaAccount(), "Accounts");
    TEsportazione e;
    e.FOnAvanzamento = [](const std::string&, std::int64_t, std::int64_t, bool& annulla) { annulla = true; };
    try {
        e.Avanza("x", 1);
        FAIL() << "no cancel";
    } catch (const EAnnullato& x) {
        EXPECT_STREQ(x.what(), "Export cancelled.");
    }
}

// The separator appears only between warnings: no newline before the first warning and none after
// the last.
TEST(TEsportazione, WarningsAreLinesJoinedByLineFeeds) {
    TEsportazione e;
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "");
    e.AggiungiAvviso("uno");
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "uno");
    e.AggiungiAvviso("due");
    e.AggiungiAvviso("tre");
    EXPECT_EQ(e.FRisultato.TestoAvvisi, "uno\ndue\ntre");
}

// A path counts as taken if this object has handed it out before or if anything exists there, a
// dangling link included. In that case "-N", starting at 2, goes before the extension.
TEST(TEsportazione, UscitaLiberaNeverGivesAPathTwice) {
    TempDir dir;
    const std::string c = dir.path() + "/";
    TEsportazione e;
    EXPECT_EQ(e.UscitaLibera(c, "Inbox", ".mbox"), c + "Inbox.mbox");
    // Given out before, even though nothing was written there yet.
    EXPECT_EQ(e.UscitaLibera(c, "Inbox", ".mbox"), c + "Inbox-2.mbox");
    // Taken on the disk: a file, a folder, a dangling link.
    WriteBytes(c + "Inbox-3.mbox", "x");
    MakeDir(c + "Inbox-4.mbox");
    fs::create_symlink(c + "nowhere", c + "Inbox-5.mbox");
    EXPECT_EQ(e.UscitaLibera(c, "Inbox", ".mbox"), c + "Inbox-6.mbox");
    // A folder output without extension.
    EXPECT_EQ(e.UscitaLibera(c, "Inbox"), c + "Inbox");
    EXPECT_EQ(e.UscitaLibera(c, "Inbox"), c + "Inbox-2");
    // A name too long is given as it is; creating it reports the error.
    const std::string lungo(300, 'x');
    EXPECT_EQ(e.UscitaLibera(c, lungo, ".eml"), c + lungo + ".eml");
    // The 304-byte name is too long for a folder entry, so creating the file as new fails with
    // EErroreFile.
    EXPECT_THROW(TFileSicuro(c + lungo + ".eml", {.FModo = mfNuovo}), EErroreFile);
}

TEST(SalvaTesto, WritesTheBytesAsTheyAre) {
    TempDir dir;
    // The cases are empty text, CRLF lines, a leading BOM, an embedded NUL (the length of 9 keeps
    // the bytes after it), and more than 3 MiB.
    const std::string testi[] = {"", "riga 1\r\nriga 2\r\n", "\xEF\xBB\xBF" "con BOM\n",
                                 std::string("nul\0byte\r", 9), std::string(3 * 1048576 + 5, 'q')};
    int n = 0;
    for (const auto& t : testi) {
        SCOPED_TRACE(n);
        const std::string p = dir / ("t" + std::to_string(n++));
        SalvaTesto(p, t);
        EXPECT_EQ(ReadBytes(p), t);
    }
}

// A shorter text replacing a longer one leaves no old tail, and a link is replaced by a file
// rather than written through.
TEST(SalvaTesto, ReplacesAFileOrALinkNeverWhatTheLinkNames) {
    TempDir dir;
    WriteBytes(dir / "a.txt", "a much longer old text");
    SalvaTesto(dir / "a.txt", "new");
    EXPECT_EQ(ReadBytes(dir / "a.txt"), "new");
    WriteBytes(dir / "target", "outside");
    fs::create_symlink(dir / "target", dir / "link.txt");
    SalvaTesto(dir / "link.txt", "new");
    EXPECT_EQ(ReadBytes(dir / "target"), "outside");
    EXPECT_EQ(ReadBytes(dir / "link.txt"), "new");
    MakeDir(dir / "folder");
    EXPECT_THROW(SalvaTesto(dir / "folder", "x"), EErroreFile);
    EXPECT_THROW(SalvaTesto(dir / "missing/x.txt", "x"), EErroreFile);
}

TEST(SalvaTesto, AFullDiskFailsAndLeavesNoFile) {
    TempDir dir;
    {
        // The limit holds only inside this block, so the check for a leftover file runs without
        // it.
        FileSizeLimit limite(100);
        EXPECT_THROW(SalvaTesto(dir / "big.txt", std::string(5000, 'z')), EErroreFile);
    }
    EXPECT_FALSE(Exists(dir / "big.txt"));
}

// An empty string makes no call to the output. The NUL byte passes because its length is explicit,
// and an exception thrown by the output reaches the caller.
TEST(ScriviStringa, AnEmptyTextReachesNoOutput) {
    int chiamate = 0;
    std::string preso;
    const TUscitaByte uscita{[&](std::string_view d) {
        ++chiamate;
        preso += d;
    }};
    ScriviStringa(uscita, "");
    EXPECT_EQ(chiamate, 0);
    ScriviStringa(uscita, std::string("a\0b", 3));
    EXPECT_EQ(chiamate, 1);
    EXPECT_EQ(preso, std::string("a\0b", 3));
    const TUscitaByte rotta{[](std::string_view) { throw EErroreFile("disk full"); }};
    EXPECT_THROW(ScriviStringa(rotta, "x"), EErroreFile);
}
