/*
 * Checks the mailbox splitter, which turns mbox bytes into a copy without deleted messages plus
 * numbered message files, each without its separator line. Table cases pin each rule: where a
 * "From " line splits, how ">From" lines are quoted or unquoted, which X-Mozilla-Status values
 * delete, and how a Subject names a file. Each expected result is compared with Dividi fed in
 * pieces of many sizes and with Modello, so piece boundaries must never change the output. Random
 * and multi-megabyte inputs check lines longer than a read block. A fixture then runs LeggiMbox on
 * real files for progress, cancel, failed writes, file kinds and name clashes.
 */
#include "export/mbox.h"

#include "export/export_state.h"
#include "export/mbox_fixtures.h"
#include "os/file_io.h"
#include "support/file_state.h"
#include "support/test_support.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// 2^20 bytes. The cases below use it as the progress step, as the bound on a held header block,
// and as a piece size that a long line crosses.
constexpr std::size_t MiB = 1048576;

using Files = std::vector<std::pair<std::string, std::string>>;

// Every file of a folder, name and bytes, by name.
Files Cartella(const std::string& dir) {
    // Collects name and content pairs so that message files on disk can be compared with a
    // Divisione's eml list.
    Files f;
    for (const auto& e : fs::directory_iterator(dir)) f.emplace_back(e.path().filename(), ReadBytes(e.path()));
    // directory_iterator gives entries in no set order, so the pairs are sorted by name to make
    // the comparison independent of the file system.
    std::sort(f.begin(), f.end());
    return f;
}

// Divisione names carry no extension while the files on disk do, so each expected name gets
// ".eml". For example "000001 - s" becomes "000001 - s.eml".
Files ConEml(Files f) {
    for (auto& [n, b] : f) n += ".eml";
    return f;
}

}  // namespace

// Only a bare LF or CR LF counts as empty. A line of blanks, a lone CR or "\r\r\n" is not empty,
// which is why such lines never let a following "From " line split.
TEST(RigaVuota, OnlyLineFeedOrCarriageReturnLineFeed) {
    EXPECT_TRUE(RigaVuota("\n"));
    EXPECT_TRUE(RigaVuota("\r\n"));
    for (const char* r : {"", " \n", "\r", "\r\r\n", "\t\n", "x"}) EXPECT_FALSE(RigaVuota(r)) << r;
}

// Only the first header whose name is exactly "X-Mozilla-Status" at a line start counts, and its
// value is read as hexadecimal. Any malformed value yields 0: a 0x prefix, an inner space, no
// digits, or more than 32 bits. Leading zeros do not count against the limit, so "0000000008"
// gives 8, and "00fF" with tabs and blanks around it gives 255.
TEST(StatoMessaggio, FirstHeaderReadAsHexadecimal) {
    struct Caso {
        std::string blocco;
        std::uint32_t atteso;
    } casi[] = {
        {"X-Mozilla-Status: 0009\n", 9},
        {"Subject: a\nX-Mozilla-Status: 0008\r\n\r\n", 8},
        {"X-Mozilla-Status:\t 00fF \t\n", 0xff},
        {"X-Mozilla-Status: 0001\nX-Mozilla-Status: 0009\n", 1},  // only the first counts
        {"X-Mozilla-Status2: 00000008\n", 0},
        {"x-mozilla-status: 0009\n", 0},
        {" X-Mozilla-Status: 0009\n", 0},
        {"Subject: X-Mozilla-Status: 0009\n", 0},
        {"X-Mozilla-Status: zz\n", 0},
        {"X-Mozilla-Status: 0x0008\n", 0},
        {"X-Mozilla-Status: 8 8\n", 0},
        {"X-Mozilla-Status: \n", 0},
        {"X-Mozilla-Status: 100000008\n", 0},  // past 32 bits
        {"X-Mozilla-Status: 0000000008\n", 8},  // leading zeros fit
        {"X-Mozilla-Status: FFFFFFFF\n", 0xFFFFFFFF},
        {"X-Mozilla-Status: 0009\rX-Other: 1\n", 9},  // a CR ends the value
        {"X-Mozilla-Status: 0009", 9},              // the end of the block too
        {std::string("X-Mozilla-Status: 0009\0\n", 24), 9},
        {"", 0},
    };
    for (const auto& c : casi) {
        // PrintToString escapes the block, so a failing case with NUL or CR bytes is still shown
        // readably.
        SCOPED_TRACE(::testing::PrintToString(c.blocco));
        EXPECT_EQ(StatoMessaggio(c.blocco), c.atteso);
    }
    // A value cut by the bound is unknown; one that ended before is not.
    EXPECT_EQ(StatoMessaggio("X-Mozilla-Status: 0009   ", true), 0u);
    // The value ended at its LF before the cut, so 9 stands even though a later line was cut.
    EXPECT_EQ(StatoMessaggio("X-Mozilla-Status: 0009\nX-Long: aaaa", true), 9u);
}

// Only a plain printable ASCII subject gives a name part. An encoded word, non-ASCII bytes or a
// lower-case header name give "". A blank subject or one made only of dots gives "_". The
// separators "/", ":" and tab become "_", edges are trimmed, the result is cut to 50 bytes, and
// only the first line of a folded subject is used.
TEST(OggettoPerNome, SubjectToNamePart) {
    struct Caso {
        std::string blocco, atteso;
    } casi[] = {
        {"From: a\n\n", ""},
        {"Subject: Ciao\n", "Ciao"},
        {"Subject:   Ciao a tutti  \r\n", "Ciao a tutti"},
        {"Subject: =?UTF-8?B?Q2lhbw==?=\n", ""},
        {"Subject: prima =?iso-8859-1?q?x?= dopo\n", ""},
        {"Subject:    \n", "_"},
        {"Subject:\n", "_"},
        {"Subject: Perch\xC3\xA9 no\n", ""},
        {"Subject: Re: a/b\n", "Re_ a_b"},
        {"Subject: " + std::string(80, 'k') + "\n", std::string(50, 'k')},
        {"Subject: Piegato\n su due righe\n", "Piegato"},
        {"Subject: ../../x\n", ".._.._x"},
        {"Subject: a\tb\n", "a_b"},
        {"subject: minuscolo\n", ""},
        {"Subject: uno\nSubject: due\n", "uno"},
        {"X: 1\nSubject: fine", "fine"},
        {"Subject: ...\n", "_"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(::testing::PrintToString(c.blocco));
        EXPECT_EQ(OggettoPerNome(c.blocco), c.atteso);
    }
}

// The number is zero-padded to at least six digits, then " - " and the name part if it is not
// empty. 1000000 keeps all seven digits.
TEST(NomeMessaggio, AtLeastSixDigits) {
    EXPECT_EQ(NomeMessaggio(1, ""), "000001");
    EXPECT_EQ(NomeMessaggio(3, "Ciao"), "000003 - Ciao");
    EXPECT_EQ(NomeMessaggio(999999, "_"), "999999 - _");
    EXPECT_EQ(NomeMessaggio(1000000, ""), "1000000");
}

TEST(TDivisoreMbox, SplittingTable) {
    struct Caso {
        const char* nome;
        std::string in;
        std::string mbox;
        Files eml;
        // Number of messages left out as deleted. The kept count is derived from eml below, so it
        // is not listed here.
        std::int32_t cancellati = 0;
    };
    // The rules these rows pin down are as follows. A "From " line splits only on the first line
    // or after an empty line. Any other "From " line of a kept message gets a ">" in the copy.
    // Message files drop one ">" from a ">…>From " line. A deleted message, here one with status
    // 9, 8 or 0008, leaves its separator and every line out of the copy and takes no number.
    const Caso casi[] = {
        {"empty file", "", "", {}},
        {"no separator", "just text\n\nmore\n", "", {}},
        {"first line opens", "From a\nS: 1\n\nbody\n", "From a\nS: 1\n\nbody\n", {{"000001", "S: 1\n\nbody\n"}}},
        {"lines before the first separator are dropped",
         "junk\nFrom not after empty\n\nFrom a\nH: 1\n\nb\n",
         "From a\nH: 1\n\nb\n",
         {{"000001", "H: 1\n\nb\n"}}},
        {"after an empty line a From line splits",
         "From a\nH: 1\n\nb1\n\nFrom b\nH: 2\n\nb2\n",
         "From a\nH: 1\n\nb1\n\nFrom b\nH: 2\n\nb2\n",
         {{"000001", "H: 1\n\nb1\n\n"}, {"000002", "H: 2\n\nb2\n"}}},
        {"after a line of blanks it is body, quoted in the copy",
         "From a\nH: 1\n\nb1\n \nFrom b\n",
         "From a\nH: 1\n\nb1\n \n>From b\n",
         {{"000001", "H: 1\n\nb1\n \nFrom b\n"}}},
        {"every From line inside a message is quoted in the copy alone",
         "From a\nH: 1\n\nb1\nFrom b\n>From c\nFrom\n\nFrom d\nFrom e\r\nFrom f\n\n",
         "From a\nH: 1\n\nb1\n>From b\n>From c\nFrom\n\nFrom d\n>From e\r\n>From f\n\n",
         {{"000001", "H: 1\n\nb1\nFrom b\nFrom c\nFrom\n\n"}, {"000002", "From e\r\nFrom f\n\n"}}},
        {"a From line in a header block is quoted in the copy",
         "From a\nFrom b\nSubject: s\nFrom c\n\nx\n",
         "From a\n>From b\nSubject: s\n>From c\n\nx\n",
         {{"000001 - s", "From b\nSubject: s\nFrom c\n\nx\n"}}},
        {"the From lines of a deleted message are not written",
         "From a\nX-Mozilla-Status: 0009\nFrom b\n\nbody\nFrom c\n\nFrom d\n\nx\nFrom e\n",
         "From d\n\nx\n>From e\n",
         {{"000001", "\nx\nFrom e\n"}},
         1},
        {"a From line at the very end", "From a\n\nx\nFrom ", "From a\n\nx\n>From ", {{"000001", "\nx\nFrom "}}},
        {"after CR LF it splits",
         "From a\r\nH: 1\r\n\r\nb1\r\n\r\nFrom b\r\nH: 2\r\n\r\n",
         "From a\r\nH: 1\r\n\r\nb1\r\n\r\nFrom b\r\nH: 2\r\n\r\n",
         {{"000001", "H: 1\r\n\r\nb1\r\n\r\n"}, {"000002", "H: 2\r\n\r\n"}}},
        {"a lone CR is no line end and no empty line",
         "From a\nH: 1\n\nb1\r\rFrom b\n\r\nFrom c\n\r",
         "From a\nH: 1\n\nb1\r\rFrom b\n\r\nFrom c\n\r",
         {{"000001", "H: 1\n\nb1\r\rFrom b\n\r\n"}, {"000002", "\r"}}},
        {"lower-case from never splits",
         "From a\nH: 1\n\n\nfrom b\n\nFROM c\n\n>From d\n",
         "From a\nH: 1\n\n\nfrom b\n\nFROM c\n\n>From d\n",
         {{"000001", "H: 1\n\n\nfrom b\n\nFROM c\n\nFrom d\n"}}},
        {"From without its blank does not split", "From a\n\n\nFrom\n\nFromx\n", "From a\n\n\nFrom\n\nFromx\n",
         {{"000001", "\n\nFrom\n\nFromx\n"}}},
        {"deleted ones are counted and take no number",
         "From 1\nX-Mozilla-Status: 0009\nSubject: uno\n\nb1\n\n"
         "From 2\nX-Mozilla-Status: 0001\nSubject: due\n\nb2\n\n"
         "From 3\nX-Mozilla-Status: 0008\n\nb3\n\n"
         "From 4\nX-Mozilla-Status: 0000\n\nb4\n\n"
         "From 5\nSubject: cinque\n\nb5\n\n"
         "From 6\nX-Mozilla-Status: zz\n\nb6\n\n"
         "From 7\nX-Mozilla-Status2: 0008\n\nb7\n",
         "From 2\nX-Mozilla-Status: 0001\nSubject: due\n\nb2\n\n"
         "From 4\nX-Mozilla-Status: 0000\n\nb4\n\n"
         "From 5\nSubject: cinque\n\nb5\n\n"
         "From 6\nX-Mozilla-Status: zz\n\nb6\n\n"
         "From 7\nX-Mozilla-Status2: 0008\n\nb7\n",
         {{"000001 - due", "X-Mozilla-Status: 0001\nSubject: due\n\nb2\n\n"},
          {"000002", "X-Mozilla-Status: 0000\n\nb4\n\n"},
          {"000003 - cinque", "Subject: cinque\n\nb5\n\n"},
          {"000004", "X-Mozilla-Status: zz\n\nb6\n\n"},
          {"000005", "X-Mozilla-Status2: 0008\n\nb7\n"}},
         2},
        {"a status in the body does not count",
         "From a\nH: 1\n\nX-Mozilla-Status: 0009\n", "From a\nH: 1\n\nX-Mozilla-Status: 0009\n",
         {{"000001", "H: 1\n\nX-Mozilla-Status: 0009\n"}}},
        {"every message deleted", "From a\nX-Mozilla-Status: 0009\n\nb\n\nFrom b\nX-Mozilla-Status: 8\n\n", "",
         {}, 2},
        {"the end inside a header keeps the head",
         "From a\nH: 1\n\nb\n\nFrom b\nSubject: fine\nH: 2", "From a\nH: 1\n\nb\n\nFrom b\nSubject: fine\nH: 2",
         {{"000001", "H: 1\n\nb\n\n"}, {"000002 - fine", "Subject: fine\nH: 2"}}},
        {"the end inside a header of a deleted one", "From b\nX-Mozilla-Status: 0009", "", {}, 1},
        {"the end inside the separator line", "x\n\nFrom abc", "From abc", {{"000001", ""}}},
        {"a separator at the very end", "From a\n\nb\n\nFrom b\n", "From a\n\nb\n\nFrom b\n",
         {{"000001", "\nb\n\n"}, {"000002", ""}}},
        {"a last line without LF stays without", "From a\n\nlast", "From a\n\nlast", {{"000001", "\nlast"}}},
        {"NUL and binary bytes pass", "From a\nH: \0\xff\n\n\0\0\x80\xfe\r\n\xff\n"s,
         "From a\nH: \0\xff\n\n\0\0\x80\xfe\r\n\xff\n"s,
         {{"000001", "H: \0\xff\n\n\0\0\x80\xfe\r\n\xff\n"s}}},
        {"an empty line right after the separator ends an empty head",
         "From a\n\nSubject: not a header\n", "From a\n\nSubject: not a header\n",
         {{"000001", "\nSubject: not a header\n"}}},
        {"a deleted message hides a separator that follows it without an empty line",
         "From a\nX-Mozilla-Status: 0009\n\nb\nFrom b\nH: 2\n\n", "", {}, 1},
        // The mailbox stores "From x" as ">From x" and ">From x" as ">>From x".
        {"a quoted From line loses one > in the message file alone",
         "From a\nH: 1\n\n>From b\n>>From c\n>>>From d\n>>>>>>>>>>>>From e\n",
         "From a\nH: 1\n\n>From b\n>>From c\n>>>From d\n>>>>>>>>>>>>From e\n",
         {{"000001", "H: 1\n\nFrom b\n>From c\n>>From d\n>>>>>>>>>>>From e\n"}}},
        {"lines that are not a quoted From line stay",
         "From a\n\n>\n>>\n> From x\n>Fro\n>From\n>from x\n>>Fromx\n >From x\nx>From y\n>\n>From\r\n>FROM z\n",
         "From a\n\n>\n>>\n> From x\n>Fro\n>From\n>from x\n>>Fromx\n >From x\nx>From y\n>\n>From\r\n>FROM z\n",
         {{"000001", "\n>\n>>\n> From x\n>Fro\n>From\n>from x\n>>Fromx\n >From x\nx>From y\n>\n>From\r\n>FROM z\n"}}},
        {"quoted From lines with CR LF, right after an empty line and as the last line",
         "From a\r\n\r\n>From x\r\n\r\n>>From y\r\n\r\nFrom b\r\n\r\n>From z",
         "From a\r\n\r\n>From x\r\n\r\n>>From y\r\n\r\nFrom b\r\n\r\n>From z",
         {{"000001", "\r\nFrom x\r\n\r\n>From y\r\n\r\n"}, {"000002", "\r\nFrom z"}}},
        {"a quoted From line in a header block",
         "From a\n>From b\nSubject: s\n>>From c\n\nx\n",
         "From a\n>From b\nSubject: s\n>>From c\n\nx\n",
         {{"000001 - s", "From b\nSubject: s\n>From c\n\nx\n"}}},
        {"the file ending inside a quoted line's start",
         "From a\n\nb\n\nFrom b\n\n>>Fr\n\nFrom c\n\n>>>",
         "From a\n\nb\n\nFrom b\n\n>>Fr\n\nFrom c\n\n>>>",
         {{"000001", "\nb\n\n"}, {"000002", "\n>>Fr\n\n"}, {"000003", "\n>>>"}}},
        {"the file ending right after a quoted From", "From a\n\n>>From ", "From a\n\n>>From ",
         {{"000001", "\n>From "}}},
        {"the quoted lines of a deleted message are not written",
         "From a\nX-Mozilla-Status: 0009\n\n>From b\n\nFrom c\n\n>From d\n",
         "From c\n\n>From d\n",
         {{"000001", "\nFrom d\n"}},
         1},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        Divisione atteso;
        atteso.mbox = c.mbox;
        atteso.eml = c.eml;
        // Every kept message yields exactly one message file, so the kept count equals the number
        // of expected files.
        atteso.conservati = static_cast<std::int32_t>(c.eml.size());
        atteso.cancellati = c.cancellati;
        EXPECT_EQ(Dividi(c.in), atteso);
        // The model of the rules agrees with the table.
        EXPECT_EQ(Modello(c.in), atteso);
        // Any cut of the input into pieces gives the same.
        for (std::size_t k = 1; k < c.in.size(); ++k) {
            // A first piece of k bytes and then the rest puts one piece boundary at each byte
            // offset in turn: inside separators, ">" runs, status values and CR LF pairs.
            SCOPED_TRACE("cut at " + std::to_string(k));
            ASSERT_EQ(Dividi(c.in, {k, c.in.size()}), atteso);
        }
        // Uniform small pieces put many boundaries into each input at once.
        for (std::size_t k : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
            SCOPED_TRACE("pieces of " + std::to_string(k));
            // ASSERT stops at the first failing cut, so the trace names one offset and not a
            // cascade.
            ASSERT_EQ(Dividi(c.in, {k}), atteso);
        }
        // Each output alone is the same as with both.
        Divisione soloMbox = atteso, soloEml = atteso;
        soloMbox.eml.clear();
        soloEml.mbox.clear();
        EXPECT_EQ(Dividi(c.in, {}, true, false), soloMbox);
        EXPECT_EQ(Dividi(c.in, {}, false, true), soloEml);
    }
}

TEST(TDivisoreMbox, ByteExactProperties) {
    // With no deleted message and "From " on line 1, the copy is the source;
    // each separator followed by its message file gives the copy again, but
    // for the ">" that the mailbox put before a "From " line.
    const std::string in =
        "From a@b Sat Jan  1 00:00:00 2000\r\nSubject: uno\r\n\r\ncorpo\r\n>From quoted\r\n\r\n"
        "From c@d Sun Jan  2 00:00:00 2000\nSubject: due\n\nx\n\n\n"
        "From e@f Mon Jan  3 00:00:00 2000\n\nno final LF";
    // Pieces of 3 bytes split every separator and the ">From" token.
    const Divisione d = Dividi(in, {3});
    // With "From " on the first line and no deleted message, the copy must equal the source byte
    // for byte, mixed LF and CR LF included.
    EXPECT_EQ(d.mbox, in);
    ASSERT_EQ(d.eml.size(), 3u);
    const char* separatori[] = {"From a@b Sat Jan  1 00:00:00 2000\r\n", "From c@d Sun Jan  2 00:00:00 2000\n",
                                "From e@f Mon Jan  3 00:00:00 2000\n"};
    std::string ricomposto;
    // Putting each separator line back before its message file must rebuild the source.
    for (std::size_t i = 0; i < 3; ++i) ricomposto += separatori[i] + d.eml[i].second;
    std::string atteso = in;
    // The one difference is the ">" that message files drop from ">From quoted".
    atteso.erase(atteso.find(">From quoted"), 1);
    EXPECT_EQ(ricomposto, atteso);
    // The last line had no LF, and the message file must not gain one: its last byte is the "F" of
    // "LF".
    EXPECT_EQ(d.eml[2].second.back(), 'F');
}

TEST(TDivisoreMbox, AgreesWithTheModelOnRandomMailboxes) {
    // Mailboxes made of pieces that meet every rule at piece and line
    // boundaries, fed in pieces of random sizes.
    const std::vector<std::string> parti = {
        "From a\n", "From \r\n", "From", " ", "\n", "\r\n", "\r", "X-Mozilla-Status: 0009\n",
        "X-Mozilla-Status: 0001\r\n", "X-Mozilla-Status: 8", "Subject: ciao\n", "Subject: =?x?=\n",
        "from x\n", "testo del corpo\n", " \n", std::string("\0\xff", 2), "Fro", "m ", ">From z\n",
        "Subject: a/b:c\r\n", "\n\n", "F", "ro",
    };
    // A fixed seed makes every run build the same 3000 mailboxes, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int prova = 0; prova < 3000; ++prova) {
        std::string in;
        // From 0 to 39 parts, so empty inputs occur as well.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) in += parti[rng() % parti.size()];
        std::vector<std::size_t> pezzi;
        // Eight piece sizes from 1 to 12 bytes, so boundaries fall inside the short parts.
        for (int i = 0; i < 8; ++i) pezzi.push_back(1 + rng() % 12);
        SCOPED_TRACE(::testing::PrintToString(in));
        // Only agreement with the model is checked, so the rules are those already tied to the
        // table.
        ASSERT_EQ(Dividi(in, pezzi), Modello(in));
    }
}

TEST(TDivisoreMbox, QuotedFromLinesCutAnywhereAgreeWithTheModel) {
    // Runs of ">" before "From " or before something else, cut by the pieces
    // at any byte, after LF and after CR LF, in heads and bodies.
    const std::vector<std::string> parti = {
        ">", ">>", ">>>>", "From ", "From a\n", "Fro", "m", " ", "x", "\n", "\r\n", "\r", "\n\n",
        "X-Mozilla-Status: 0009\n", "Subject: s\n", ">From z\n", ">>From y\r\n", "F",
    };
    std::mt19937 rng(54321);
    for (int prova = 0; prova < 3000; ++prova) {
        // Each input opens a message first, so the ">" runs land in heads and bodies and not in
        // skipped junk.
        std::string in = "From 0\n";
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) in += parti[rng() % parti.size()];
        std::vector<std::size_t> pezzi;
        for (int i = 0; i < 8; ++i) pezzi.push_back(1 + rng() % 12);
        SCOPED_TRACE(::testing::PrintToString(in));
        ASSERT_EQ(Dividi(in, pezzi), Modello(in));
    }
    // A run of ">" longer than a piece, and longer than what is written at once.
    const std::string maggiori(10000, '>');
    for (const std::string& coda : {std::string("From x\n"), std::string("Frog\n"), std::string("From")}) {
        SCOPED_TRACE(coda);
        const std::string in = "From a\n\n" + maggiori + coda + "y\n";
        const Divisione d = Dividi(in, {7, 4096, 3});
        ASSERT_EQ(d.eml.size(), 1u);
        // Only a run followed by "From " loses one ">". "Frog" and "From" with no blank after it
        // keep the whole run.
        const bool da = coda == "From x\n";
        // EXPECT_TRUE here prints no 10000-byte strings on failure.
        EXPECT_TRUE(d.eml[0].second == "\n" + maggiori.substr(da ? 1 : 0) + coda + "y\n");
        EXPECT_TRUE(d.mbox == in);
    }
}

TEST(TDivisoreMbox, LongLinesCrossingPieces) {
    // Lines longer than a read block, in every place of a message; the
    // model holds them whole, the splitter never does.
    const std::string lunga(3 * MiB + 17, 'L');
    const std::string mezza(MiB / 2, 'M');
    // The exact-size row's header block is "X-Big: " (7 bytes), then MiB − 8 'h', then LF: 7 + MiB
    // − 8 + 1 = MiB bytes, so the status line after it is still head. One more 'h' makes MiB + 1
    // bytes, and the status after it is body.
    struct Caso {
        const char* nome;
        std::string in;
    } casi[] = {
        {"body line", "From a\nSubject: s\n\n" + lunga + "\n\nFrom b\n\nx\n"},
        {"body line without LF at the end", "From a\n\n" + lunga},
        {"body line with CR only", "From a\n\n" + std::string(2 * MiB, '\r') + "\n\nFrom b\n\n"},
        {"junk line before the first message", lunga + "\n\nFrom a\n\nx\n"},
        {"line of a deleted message", "From a\nX-Mozilla-Status: 0009\n\n" + lunga + "\n\nFrom b\n\nx\n"},
        // A header block that passes 1 MiB ends after that line; what follows is body.
        {"header block past its limit",
         "From a\nX-Big: " + mezza + "\nX-Big2: " + mezza + "\nX-Mozilla-Status: 0009\nSubject: late\n\nb\n"},
        {"header line of 1 MiB", "From a\nSubject: s\nX-Big: " + std::string(MiB - 10, 'h') + "\n\nb\n"},
        {"header block of exactly 1 MiB goes on",
         "From a\nX-Big: " + std::string(MiB - 8, 'h') + "\n" + "X-Mozilla-Status: 0009\n\nb\n"},
        {"header block of 1 MiB and a byte ends",
         "From a\nX-Big: " + std::string(MiB - 7, 'h') + "\n" + "X-Mozilla-Status: 0009\n\nb\n"},
        // A header line of up to 1 MiB decides with all of its value.
        {"subject of half a MiB on a full block",
         "From a\nX-Big: " + std::string(MiB - 20, 'h') + "\nSubject: " + mezza + "\xC3\xA8\n\nb\n"},
        {"status of half a MiB on a full block",
         "From a\nX-Big: " + std::string(MiB - 20, 'h') + "\nX-Mozilla-Status: 0009" + std::string(MiB / 2, ' ') + "\n\nb\n"},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // The expected result comes from the model, which holds long lines whole. Only Dividi sees
        // them in pieces.
        const Divisione atteso = Modello(c.in);
        // 1000003 lines up with neither MiB nor any power of two, so block and line limits fall at
        // shifting offsets.
        for (std::size_t pezzo : {MiB, 65536ul, 1000003ul}) {
            SCOPED_TRACE(pezzo);
            EXPECT_EQ(Dividi(c.in, {pezzo}), atteso);
        }
    }
}

TEST(TDivisoreMbox, HeadsOfMegabytesAreCutNeverLost) {
    const std::string enorme(3 * MiB, 'h');
    // A header line past what is held: the head ends inside it, the message
    // is decided on what came before, and every byte is still written.
    {
        const std::string in =
            "From a\nSubject: s\nX-Mozilla-Status: 0001\nX-Huge: " + enorme + "\nX-After: 1\n\nbody\n";
        // The X-Huge line of 3 MiB is longer than one piece. The status 0001 and Subject s before
        // it still decide the message.
        const Divisione d = Dividi(in, {MiB});
        EXPECT_EQ(d.mbox, in);
        ASSERT_EQ(d.eml.size(), 1u);
        // The name comes from the Subject read before the cut.
        EXPECT_EQ(d.eml[0].first, "000001 - s");
        // Skipping the 7 bytes of "From a\n" leaves every later byte, the 3 MiB line included, in
        // the message file.
        EXPECT_EQ(d.eml[0].second, in.substr(7));
    }
    {
        const std::string in = "From a\nX-Mozilla-Status: 0009\nX-Huge: " + enorme + "\n\nbody\n\nFrom b\n\nx\n";
        const Divisione d = Dividi(in, {MiB});
        EXPECT_EQ(d.cancellati, 1);
        // Status 9 came before the huge line, so the whole first message, huge line included, is
        // left out.
        EXPECT_EQ(d.mbox, "From b\n\nx\n");
    }
    // A status value that the bound cuts is unknown: the message is kept.
    {
        // The status value runs into 3 MiB of blanks, so the bound cuts it. As with
        // StatoMessaggio(…, true), the value is unknown and the message is kept.
        const std::string in = "From a\nX-Mozilla-Status: 0009" + std::string(3 * MiB, ' ') + "!\n\nbody\n";
        const Divisione d = Dividi(in, {MiB});
        EXPECT_EQ(d.cancellati, 0);
        EXPECT_EQ(d.mbox, in);
    }
}

TEST(TDivisoreMbox, ASeparatorLineOfMegabytesWaitsForItsHeaderBlock) {
    // A separator line longer than what is held: the message is still
    // decided on its header block, and a kept one is written whole.
    const std::string sep = "From " + std::string(2 * MiB, 's') + "\n";
    struct Caso {
        const char* nome;
        std::string in;
        std::int32_t conservati, cancellati;
    } casi[] = {
        {"deleted", "From a\n\nx\n\n" + sep + "X-Mozilla-Status: 0009\nSubject: s\n\nbody\nFrom q\n\nFrom c\n\ny\n", 2, 1},
        {"kept", "From a\n\nx\n\n" + sep + "X-Mozilla-Status: 0001\nSubject: s\n\nbody\nFrom q\n\nFrom c\n\ny\n", 3, 0},
        {"deleted, the file ending in its head", sep + "X-Mozilla-Status: 0008\nSubject: s", 0, 1},
        {"kept, the file ending in the separator line", "From a\n\nx\n\n" + sep.substr(0, sep.size() - 1), 2, 0},
        {"two in a row", sep + "X-Mozilla-Status: 0009\n\nb\n\n" + sep + "Subject: t\n\nc\n", 1, 1},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.nome);
        // The model's counts are checked against the table first, so the comparison below rests on
        // known numbers.
        const Divisione atteso = Modello(c.in);
        EXPECT_EQ(atteso.conservati, c.conservati);
        EXPECT_EQ(atteso.cancellati, c.cancellati);
        // 262144 is 256 KiB, one more size that does not divide the separator's length.
        for (std::size_t pezzo : {MiB, 65536ul, 1000003ul, 262144ul}) {
            SCOPED_TRACE(pezzo);
            const Divisione d = Dividi(c.in, {pezzo});
            // A summary of counts and sizes is printed in place of multi-megabyte strings.
            EXPECT_TRUE(d == atteso) << "kept " << d.conservati << ", deleted " << d.cancellati << ", mbox "
                                     << d.mbox.size() << " bytes (" << atteso.mbox.size() << " expected)";
        }
    }
    // The kept one: its subject names its file, its separator is whole.
    const Divisione d = Dividi(casi[1].in, {MiB});
    ASSERT_EQ(d.eml.size(), 3u);
    EXPECT_EQ(d.eml[1].first, "000002 - s");
    // The "From q" body line reaches the message file unquoted.
    EXPECT_EQ(d.eml[1].second, "X-Mozilla-Status: 0001\nSubject: s\n\nbody\nFrom q\n\n");
    // The same line gets its ">" in the copy, while the long separator is written whole.
    EXPECT_TRUE(d.mbox == "From a\n\nx\n\n" + sep + "X-Mozilla-Status: 0001\nSubject: s\n\nbody\n>From q\n\nFrom c\n\ny\n");
}

// ---- LeggiMbox on files ----

class LeggiMboxFile : public ::testing::Test {
protected:
    // Writes the mailbox as dir_/Inbox and returns its path.
    std::string Mailbox(std::string_view bytes) {
        const std::string p = dir_ / "Inbox";
        WriteBytes(p, bytes);
        return p;
    }
    std::string Eml() {
        // The trailing slash lets tests form file paths by appending a name, as in eml + "000001 -
        // Hi.eml".
        const std::string p = dir_ / "out/Inbox/";
        MakeDir(p);
        return p;
    }
    // Splits the mailbox into out/Inbox.mbox and the message files in eml.
    void SplitInto(const std::string& box, const std::string& eml) {
        // The copy is written through this file's output. Conferma is reached only if LeggiMbox
        // returns; the full-disk test shows that an unconfirmed file does not remain.
        TFileSicuro mbox(dir_ / "out/Inbox.mbox", {.FModo = mfNuovo});
        const TUscitaByte u = mbox.Uscita();
        e_.LeggiMbox(box, &u, eml, conservati_, cancellati_);
        mbox.Conferma();
    }
    TempDir dir_;
    TEsportazione e_;
    // Starting at -1 keeps a count that LeggiMbox left unset from passing as 0.
    std::int32_t conservati_ = -1, cancellati_ = -1;
};

TEST_F(LeggiMboxFile, WritesTheCopyAndTheMessageFiles) {
    // The third subject is an encoded word, so its file gets no name part. The last line has no
    // LF.
    const std::string in =
        "From a\nSubject: Ciao\n\nuno\n\nFrom b\nX-Mozilla-Status: 0009\n\ndue\n\nFrom c\nSubject: =?x?=\n\ntre";
    const std::string box = Mailbox(in);
    const std::string eml = Eml();
    SplitInto(box, eml);
    EXPECT_EQ(conservati_, 2);
    EXPECT_EQ(cancellati_, 1);
    // The file on disk must match the model's copy byte for byte.
    EXPECT_EQ(ReadBytes(dir_ / "out/Inbox.mbox"), Modello(in).mbox);
    EXPECT_EQ(Cartella(eml), ConEml(Modello(in).eml));
    // Splitting must leave the source mailbox unchanged.
    EXPECT_EQ(ReadBytes(box), in);
}

TEST_F(LeggiMboxFile, ASeparatorLineOfMegabytesIsReadAgainFromTheFile) {
    const std::string sep = "From " + std::string(2 * MiB + 3, 's') + "\n";
    const std::string in = "From a\nSubject: uno\n\nx\n\n" + sep +
                           "X-Mozilla-Status: 0009\nSubject: cancellato\n\nbody\n\n" + sep +
                           "Subject: tenuto\nFrom header\n\nbody\nFrom body\n\nFrom c\n\ny";
    const std::string box = Mailbox(in);
    const std::string eml = Eml();
    SplitInto(box, eml);
    const Divisione atteso = Modello(in);
    EXPECT_EQ(conservati_, 3);
    EXPECT_EQ(cancellati_, 1);
    // EXPECT_TRUE avoids printing megabytes. The size check on the next line still shows how far
    // the lengths differ.
    EXPECT_TRUE(ReadBytes(dir_ / "out/Inbox.mbox") == atteso.mbox);
    EXPECT_EQ(ReadBytes(dir_ / "out/Inbox.mbox").size(), atteso.mbox.size());
    EXPECT_EQ(Cartella(eml), ConEml(atteso.eml));
    // The kept message is number 2, not 3, because the deleted one takes no number. Its file is
    // named from "tenuto".
    EXPECT_TRUE(Exists(eml + "000002 - tenuto.eml"));
}

TEST_F(LeggiMboxFile, ProgressEveryMebibyteAndOnceAtTheEnd) {
    struct Caso {
        std::size_t dimensione;
        // Expected differences between successive byte counts reported to the callback.
        std::vector<std::int64_t> passi;
    } casi[] = {
        {0, {0}},
        {100, {100}},
        {MiB, {std::int64_t(MiB), 0}},
        {2 * MiB + 5, {std::int64_t(MiB), std::int64_t(MiB), 5}},
    };
    for (const auto& c : casi) {
        SCOPED_TRACE(c.dimensione);
        // Builds a file of exactly the given size. Sizes under 8 also cut the "From a\n\n" prefix,
        // so size 0 is an empty file.
        std::string in = "From a\n\n";
        in.resize(c.dimensione, 'x');
        if (c.dimensione < 8) in.resize(c.dimensione);
        const std::string box = Mailbox(in);
        TEsportazione e;
        // An arbitrary total, checked below to be passed to each call unchanged.
        e.FByteTotali = 12345;
        std::vector<std::int64_t> passi;
        std::int64_t prima = 0;
        e.FOnAvanzamento = [&](const std::string& f, std::int64_t fatti, std::int64_t totale, bool&) {
            EXPECT_EQ(f, box);
            EXPECT_EQ(totale, 12345);
            // Records how much each call advanced over the last one.
            passi.push_back(fatti - prima);
            prima = fatti;
        };
        // Neither a copy output nor a folder for message files is given.
        e.LeggiMbox(box, nullptr, "", conservati_, cancellati_);
        EXPECT_EQ(passi, c.passi);
        // The byte count reached must equal the file size.
        EXPECT_EQ(e.FByteFatti, static_cast<std::int64_t>(c.dimensione));
    }
}

TEST_F(LeggiMboxFile, CancelStopsTheSplitAndDeletesTheUnfinishedMessageFile) {
    // Three messages of a MiB each: the cancel comes inside the second.
    std::string in;
    // Each message is "From x\n\n" + MiB + "\n\n", that is MiB + 9 bytes.
    for (char c : {'a', 'b', 'c'}) in += std::string("From ") + c + "\n\n" + std::string(MiB, c) + "\n\n";
    const std::string box = Mailbox(in);
    const std::string eml = Eml();
    int chiamate = 0;
    e_.FOnAvanzamento = [&](const std::string&, std::int64_t, std::int64_t, bool& annulla) {
        // Asks to cancel on the second progress call, made once 2 MiB has been read. That offset
        // lies inside the second message, which spans bytes MiB + 9 to 2 MiB + 18.
        annulla = ++chiamate == 2;
    };
    EXPECT_THROW(e_.LeggiMbox(box, nullptr, eml, conservati_, cancellati_), EAnnullato);
    EXPECT_EQ(chiamate, 2);
    // Reading stopped at the call that cancelled, with no further block counted.
    EXPECT_EQ(e_.FByteFatti, std::int64_t(2 * MiB));
    // The first file was finished; the one being written when the cancel
    // came is gone.
    const Files f = Cartella(eml);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].first, "000001.eml");
    EXPECT_EQ(f[0].second, "\n" + std::string(MiB, 'a') + "\n\n");
}

TEST_F(LeggiMboxFile, OnlyRegularFilesAreRead) {
    MakeDir(dir_ / "folder");
    // A folder and a missing path both fail as file errors.
    EXPECT_THROW(e_.LeggiMbox(dir_ / "folder", nullptr, "", conservati_, cancellati_), EErroreFile);
    EXPECT_THROW(e_.LeggiMbox(dir_ / "missing", nullptr, "", conservati_, cancellati_), EErroreFile);
    // A FIFO would block a reader that opened it: it is refused at once.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(e_.LeggiMbox(dir_ / "fifo", nullptr, "", conservati_, cancellati_), EErroreFile);
    // /dev/null is a character device and not a regular file, so it is refused too.
    EXPECT_THROW(e_.LeggiMbox("/dev/null", nullptr, "", conservati_, cancellati_), EErroreFile);
    // A link to a regular mailbox is read (the walk decides about links).
    WriteBytes(dir_ / "real", "From a\n\nx\n");
    // The link points to a regular file, so it is read like one.
    fs::create_symlink(dir_ / "real", dir_ / "link");
    e_.LeggiMbox(dir_ / "link", nullptr, "", conservati_, cancellati_);
    EXPECT_EQ(conservati_, 1);
}

TEST_F(LeggiMboxFile, AMessageFileNeverReplacesAnother) {
    const std::string box = Mailbox("From a\nSubject: Hi\n\nnew\n\nFrom b\n\nnew too\n");
    const std::string eml = Eml();
    // A file already holds the first message's name.
    WriteBytes(eml + "000001 - Hi.eml", "already there");
    // A folder holds the second message's name, so a plain existence check on files would not be
    // enough.
    MakeDir(eml + "000002.eml");
    e_.LeggiMbox(box, nullptr, eml, conservati_, cancellati_);
    // Nothing is written into the folder that took the name.
    EXPECT_EQ(Cartella(eml + "000002.eml").size(), 0u);
    fs::remove(eml + "000002.eml");
    // A taken name gets "-2" before ".eml", and the existing file keeps its bytes.
    const Files atteso = {
        {"000001 - Hi-2.eml", "Subject: Hi\n\nnew\n\n"},
        {"000001 - Hi.eml", "already there"},
        {"000002-2.eml", "\nnew too\n"},
    };
    EXPECT_EQ(Cartella(eml), atteso);
    // The same folder again in the same run: new names again.
    e_.LeggiMbox(box, nullptr, eml, conservati_, cancellati_);
    EXPECT_TRUE(Exists(eml + "000001 - Hi-3.eml"));
    EXPECT_TRUE(Exists(eml + "000002.eml"));
}

TEST_F(LeggiMboxFile, AFailedWriteStopsTheSplit) {
    std::string in;
    // Fifty messages, each "From x\nSubject: i\n\n" with 1000 'b' and "\n\n", so a file named
    // "000012 - 12.eml" must hold "Subject: 12\n\n" and the rest.
    for (int i = 0; i < 50; ++i) in += "From x\nSubject: " + std::to_string(i) + "\n\n" + std::string(1000, 'b') + "\n\n";
    const std::string box = Mailbox(in);
    // An output that fails after N bytes, at several places of the file.
    for (std::size_t limite : {0ul, 1ul, 6ul, 1500ul, 30000ul}) {
        SCOPED_TRACE(limite);
        TempDir out;
        const std::string eml = out.path() + "/";
        std::size_t scritti = 0;
        // This output takes bytes until their total would pass the limit, then throws the same
        // error type as a real write failure.
        const TUscitaByte rotta{[&](std::string_view d) {
            if (scritti + d.size() > limite) throw EErroreFile("Unable to write file: No space left on device");
            scritti += d.size();
        }};
        TEsportazione e;
        EXPECT_THROW(e.LeggiMbox(box, &rotta, eml, conservati_, cancellati_), EErroreFile);
        // The message file being written when it failed is gone; no file is short.
        for (const auto& [nome, bytes] : Cartella(eml)) {
            // Skips the 9 bytes of "000012 - " and the 4 of ".eml": for "000012 - 12.eml", 15 − 13
            // leaves "12".
            const std::string oggetto = nome.substr(9, nome.size() - 13);
            EXPECT_EQ(bytes, "Subject: " + oggetto + "\n\n" + std::string(1000, 'b') + "\n\n") << nome;
        }
    }
}

TEST_F(LeggiMboxFile, AFullDiskIsAFailureNotAShortFile) {
    std::string in;
    for (int i = 0; i < 20; ++i) in += "From x\n\n" + std::string(3000, 'b') + "\n\n";
    const std::string box = Mailbox(in);
    const std::string eml = Eml();
    {
        // While limite is in scope, no message file of 3003 bytes ("\n", 3000 'b', "\n\n") can be
        // written whole.
        FileSizeLimit limite(2000);
        EXPECT_THROW(e_.LeggiMbox(box, nullptr, eml, conservati_, cancellati_), EErroreFile);
    }
    // The failure leaves not even a partial message file.
    EXPECT_EQ(Cartella(eml).size(), 0u);
    {
        // The copy of about 60200 bytes (20 × 3010) cannot fit under 20000, so this time the
        // copy's write fails.
        FileSizeLimit limite(20000);
        EXPECT_THROW(
            {
                TFileSicuro mbox(dir_ / "Inbox.mbox", {.FModo = mfNuovo});
                const TUscitaByte u = mbox.Uscita();
                e_.LeggiMbox(box, &u, "", conservati_, cancellati_);
                mbox.Conferma();
            },
            EErroreFile);
    }
    // The copy was never confirmed, so no Inbox.mbox remains.
    EXPECT_FALSE(Exists(dir_ / "Inbox.mbox"));
    EXPECT_EQ(ReadBytes(box), in);
}

TEST_F(LeggiMboxFile, AFileWithoutLineFeedsIsReadInBlocks) {
    // 24 MiB without a single LF: a line that no block holds whole.
    const std::string box = dir_ / "Nolf";
    {
        // FSincronizza false only speeds up writing this 24 MiB input.
        TFileSicuro f(box, {.FModo = mfNuovo, .FSincronizza = false});
        f.Scrivi("From a\n\n");
        // CR alone ends no line, so the whole body is one line of 24 MiB.
        const std::string blocco(MiB, '\r');
        for (int i = 0; i < 24; ++i) f.Scrivi(blocco);
        f.Conferma();
    }
    std::uint64_t scritti = 0;
    const TUscitaByte conta{[&](std::string_view d) { scritti += d.size(); }};
    e_.LeggiMbox(box, &conta, "", conservati_, cancellati_);
    EXPECT_EQ(conservati_, 1);
    // The 8 bytes of "From a\n\n" plus every CR: the copy is the whole file.
    EXPECT_EQ(scritti, 24 * MiB + 8);
}
