/*
 * Checks TLettoreZip against archives that the helpers build in memory, many of them altered in a
 * single field to break a single rule. Each test reads through a TSorgenteZip, whose LeggiDa can
 * be wrapped to return short reads or to throw, and then either inspects the directory (Esamina,
 * Voce, PercorriVoci) or extracts entries. Extraction drives three callbacks: OnCreaFlusso
 * supplies the sink for each entry's bytes, OnProgresso reports done against total, and
 * OnFineFlusso fires only for an entry that came out whole. A refusal is an EErroreZip whose
 * message names the archive and the fault, while a failing source surfaces as its own EErroreFile.
 */
#include "archive/zip_reader.h"
#include "archive/zip_test_helpers.h"
#include "os/file_io.h"
#include "support/test_support.h"
#include "support/zip_support.h"

#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <tuple>
#include <zlib.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

using Entry = ZipEntry;

// The count goes into the layout; the cases that pass 1, 3, 4 or 1000 expect the end record to
// claim that many entries, whatever was actually built.
std::string Build(const std::vector<Entry>& entries, std::int64_t count = -1) {
    ZipLayout layout;
    layout.count = count;
    return BuildZip(entries, layout);
}

// Months are 1-based here but 0-based in tm, and years count from 1900. tm_isdst -1 lets mktime
// choose daylight saving itself, so the expected time matches a DOS date read as local time in any
// season.
std::int64_t LocalMktime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// data is the concatenated output of every entry in extraction order; finished lists the names
// whose OnFineFlusso fired.
struct Extracted {
    std::string data;
    std::vector<std::string> finished;
};

// Extracts every entry of the archive in memory; gives what reached the outputs.
Extracted ExtractAll(const std::string& archive, std::size_t piece = 0) {
    TSorgenteZip source = SorgenteDaMemoria(archive);
    // With piece > 0 each read returns at most piece bytes, so a request for 4096 bytes with piece
    // 7 gets 7 and the reader must keep asking; piece 0 leaves the source unchanged.
    if (piece > 0) {
        auto whole = source.LeggiDa;
        source.LeggiDa = [whole, piece](std::uint64_t at, char* buf, std::size_t n) {
            return whole(at, buf, std::min(n, piece));
        };
    }
    TLettoreZip reader(source, "test.zip");
    Extracted x;
    // Every entry's sink appends to the same string, so entries that came out fully and in order
    // appear back to back.
    reader.OnCreaFlusso = [&](const TVoceZip&) { return TUscitaByte{[&](std::string_view d) { x.data.append(d); }}; };
    reader.OnFineFlusso = [&](const TVoceZip& v) { x.finished.push_back(v.Nome); };
    std::vector<std::uint64_t> all;
    // Taking the indices from Esamina makes EstraiIndici extract every entry in the directory.
    for (const TVoceZip& v : reader.Esamina()) all.push_back(v.Indice);
    reader.EstraiIndici(all);
    return x;
}

}  // namespace

TEST(ZipReader, ASoundArchiveReadsTheSameWholeAndInTinyPieces) {
    const std::string text = MailLikeText(300000);
    const std::string archive =
        Build({Deflated("prefs.js", "user_pref(1);\n"), Stored("stored", "plain bytes"), Deflated("Mail/Inbox", text)});
    // Whole reads, 7-byte reads and 1-byte reads must all yield identical output.
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        const Extracted x = ExtractAll(archive, piece);
        // The comparison uses == inside EXPECT_TRUE, so a failure does not print 300000 bytes of
        // text.
        EXPECT_TRUE(x.data == "user_pref(1);\nplain bytes" + text);
        EXPECT_EQ(x.finished, (std::vector<std::string>{"prefs.js", "stored", "Mail/Inbox"}));
    }
}

// Each case pairs an entry altered after it was built with a fragment of the expected message and
// the most bytes that may reach the output before the refusal.
TEST(ZipReader, AnEntryGivesNeitherMoreNorLessThanItDeclares) {
    const std::string big(50000, 'a');
    struct Case {
        const char* what;
        Entry entry;
        std::string message;
        std::size_t maxDelivered;
    };
    std::vector<Case> cases;
    {
        Entry e = Deflated("bomb", big);
        // Deflate yields 50,000 bytes against 10 declared, so at most 10 may be handed on.
        e.size = 10;  // inflates to 50,000 bytes
        cases.push_back({"deflate, larger than declared", e, "\"bomb\": 10 bytes declared, more found", 10});
    }
    {
        Entry e = Deflated("short", std::string(8000, 'b'));
        e.size = 9000;
        cases.push_back({"deflate, smaller than declared", e, "\"short\": 9000 bytes declared, only 8000 found", 8000});
    }
    {
        Entry e = Stored("stored-bomb", std::string(100, 'c'));
        e.size = 10;
        cases.push_back({"stored, larger than declared", e, "\"stored-bomb\": 10 bytes declared, more found", 10});
    }
    {
        Entry e = Deflated("crc", big);
        e.crc ^= 1;
        // A checksum can only be judged after all the data, so the whole 50,000 bytes may be
        // delivered; only the entry's name is checked in the message.
        cases.push_back({"wrong checksum", e, "\"crc\": ", big.size()});
    }
    {
        Entry e = Deflated("secret", big);
        e.flags |= 1;
        // Flag bit 0 marks the entry encrypted, and nothing of it may be delivered.
        cases.push_back({"encrypted", e, "\"secret\": the entry is encrypted", 0});
    }
    {
        Entry e = Deflated("bzip", big);
        e.method = 12;
        cases.push_back({"bzip2", e, "\"bzip\": compression method 12 is not supported", 0});
    }
    {
        Entry e = Deflated("lzma", big);
        e.method = 14;
        cases.push_back({"lzma", e, "\"lzma\": compression method 14 is not supported", 0});
    }
    {
        Entry e = Deflated("garbage", big);
        // Setting every third byte from offset 4 to 0xFF damages the compressed stream.
        for (std::size_t i = 4; i < e.data.size(); i += 3) e.data[i] = static_cast<char>(0xFF);
        cases.push_back({"damaged deflate data", e, "\"garbage\": ", big.size()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sound entry comes first, so each case also shows that the earlier entry finishes
        // normally before the bad one fails.
        const std::string archive = Build({Stored("before", "ok"), c.entry});
        std::string delivered;
        std::vector<std::string> finished;
        TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
        reader.OnCreaFlusso = [&](const TVoceZip& v) {
            // The name is captured by value because v is only a reference for the duration of the
            // call. Output of "before" is skipped, so delivered measures only the bad entry.
            return TUscitaByte{[&, name = v.Nome](std::string_view d) {
                if (name != "before") delivered.append(d);
            }};
        };
        reader.OnFineFlusso = [&](const TVoceZip& v) { finished.push_back(v.Nome); };
        try {
            reader.EstraiElenco(std::vector<std::string>{"before", c.entry.name});
            FAIL() << "accepted";
        } catch (const EErroreZip& e) {
            // Every message must name both the fault and the archive name given to the
            // constructor.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("test.zip"), std::string::npos) << e.what();
        }
        EXPECT_LE(delivered.size(), c.maxDelivered);
        // The failed entry must get no OnFineFlusso, even though the one before it did.
        EXPECT_EQ(finished, std::vector<std::string>{"before"}) << "no done event for the failed entry";
    }
}

TEST(ZipReader, DamagedOrForeignFilesAreRefusedWhenOpened) {
    const std::string good = Build({Deflated("prefs.js", "x"), Deflated("b", "y")});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each of these must fail in the constructor, before any entry is looked at.
    const Case cases[] = {
        {"empty", ""},
        {"not an archive", "hello, this is plain text and no archive at all"},
        {"cut inside the central directory", good.substr(0, good.size() - 30)},
        {"more entries claimed than the directory holds", Build({Deflated("prefs.js", "x")}, 3)},
        {"directory beyond the end", good.substr(0, good.size() - 6) + std::string("\xff\xff\x00\x00\x00\x00", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            TLettoreZip reader(SorgenteDaMemoria(c.bytes), "test.zip");
            FAIL() << "opened";
        } catch (const EErroreZip& e) {
            // Every refusal at opening shares this prefix, followed by the particular reason.
            EXPECT_NE(std::string(e.what()).find("\"test.zip\" is not a readable ZIP archive: "), std::string::npos)
                << e.what();
        }
    }

    TempDir dir;
    // Opening by path fails with a file error, not a ZIP error, both for a missing file and for a
    // directory.
    EXPECT_THROW(TLettoreZip(dir / "missing.zip"), EErroreFile);
    EXPECT_THROW(TLettoreZip(dir.path()), EErroreFile);
    WriteBytes(dir / "good.zip", good);
    TLettoreZip reader(dir / "good.zip");
    EXPECT_EQ(reader.Esamina().size(), 2u);
}

TEST(ZipReader, AFailingSourceRaisesItsOwnError) {
    const std::string archive = Build({Deflated("prefs.js", MailLikeText(5000))});
    for (bool atOpen : {true, false}) {
        SCOPED_TRACE(atOpen ? "while opening" : "while extracting");
        TSorgenteZip source = SorgenteDaMemoria(archive);
        auto whole = source.LeggiDa;
        // Offset 10 bytes before the end falls in the end record, which is read on opening. Offset
        // 50 lies past the entry's 38-byte local header (30 fixed bytes plus the 8 of "prefs.js"),
        // inside its data, which is read while extracting.
        const std::uint64_t poisoned = atOpen ? archive.size() - 10 : 50;
        source.LeggiDa = [whole, poisoned](std::uint64_t at, char* buf, std::size_t n) -> std::size_t {
            // The read throws whenever its range [at, at + n) covers the poisoned byte.
            if (at <= poisoned && poisoned < at + n) throw EErroreFile("Unable to read file \"x\": Input/output error");
            return whole(at, buf, n);
        };
        auto run = [&] {
            TLettoreZip reader(source, "test.zip");
            reader.Estrai("prefs.js");
        };
        // The source's own exception type must come through rather than a ZIP error.
        EXPECT_THROW(run(), EErroreFile);
    }
}

TEST(ZipReader, TheDirectoryGivesNamesSizesTimesAndKinds) {
    Entry withTime = Deflated("Mail/Inbox", "abc");
    // Extra field 0x5455, 5 bytes long: flag 1 followed by a 32-bit modification time in seconds.
    withTime.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(1780000001).str();
    Entry latin = Stored(std::string("caf\xe9", 4), "x");
    latin.flags = 0;  // not flagged UTF-8: the bytes are kept as they are
    Entry folder = Stored("Mail/", "");
    // The Unix directory type is in the high 16 bits and the MS-DOS folder bit 0x10 in the low
    // bits.
    folder.attributes = (040755u << 16) | 0x10;
    Entry link = Stored("link", "target");
    // Unix file type 0120000 marks a symbolic link.
    link.attributes = 0120777u << 16;
    const std::string archive = Build({Deflated("prefs.js", "x"), withTime, latin, folder, link});

    TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
    const auto& v = reader.Esamina();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].Nome, "prefs.js");
    EXPECT_EQ(v[0].Dimensione, 1u);
    // The helpers' default DOS date and time for an entry is expected here, converted as local
    // time.
    EXPECT_EQ(v[0].Data, LocalMktime(2020, 2, 29, 13, 37, 42)) << "the DOS date read as local time";
    EXPECT_EQ(v[1].Data, 1780000001) << "the extended timestamp wins";
    EXPECT_EQ(v[1].Dimensione, 3u);
    EXPECT_EQ(v[2].Nome, std::string("caf\xe9", 4));
    EXPECT_TRUE(v[3].Cartella);
    EXPECT_FALSE(v[3].Collegamento);
    EXPECT_TRUE(v[4].Collegamento);
    EXPECT_FALSE(v[4].Cartella);
    // Indice is each entry's position in the directory.
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].Indice, i);
}

// The program reads entries one at a time by position; each is, field by
// field, the entry that the whole directory gives.
TEST(ZipReader, EntriesReadByPositionAreThoseOfTheWholeDirectory) {
    Entry withTime = Deflated("Mail/Inbox", "abc");
    withTime.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(1780000001).str();
    Entry folder = Stored("Mail/", "");
    folder.attributes = (040755u << 16) | 0x10;
    Entry withExtra = Stored(std::string("Mail/a\0b", 8), "xyz");
    // The extra field exists only in the local header: a 4-byte header (id 0x7777, length 3) plus
    // "abc" makes 7 bytes that the central entry does not show.
    withExtra.localExtra = Bytes().u16(0x7777).u16(3).raw("abc").str();
    TLettoreZip reader(SorgenteDaMemoria(Build({Deflated("prefs.js", "x"), withTime, folder, withExtra})), "t.zip");
    const std::vector<TVoceZip> tutte = reader.Esamina();
    // The per-position accessors must agree with Esamina for every field compared below.
    ASSERT_EQ(reader.NumeroVoci(), tutte.size());
    std::vector<std::string> visti;
    EXPECT_TRUE(reader.PercorriVoci([&](const TVoceZip& v) {
        visti.push_back(v.Nome);
        return true;
    }));
    for (std::uint64_t i = 0; i < reader.NumeroVoci(); ++i) {
        SCOPED_TRACE(i);
        const TVoceZip v = reader.Voce(i);
        const TVoceZip& w = tutte[i];
        EXPECT_EQ(std::tie(v.Indice, v.Nome, v.Dimensione, v.DimensioneCompressa, v.Data, v.Crc, v.Metodo, v.Bit),
                  std::tie(w.Indice, w.Nome, w.Dimensione, w.DimensioneCompressa, w.Data, w.Crc, w.Metodo, w.Bit));
        EXPECT_EQ(std::tie(v.Cifrata, v.Cartella, v.Collegamento, v.Sistema, v.Attributi, v.Posizione, v.InizioDati),
                  std::tie(w.Cifrata, w.Cartella, w.Collegamento, w.Sistema, w.Attributi, w.Posizione, w.InizioDati));
        EXPECT_EQ(reader.NomeVoce(i), w.Nome);
        EXPECT_EQ(reader.DimensioneVoce(i), w.Dimensione);
        EXPECT_EQ(visti[i], w.Nome);
    }
    // 30 fixed header bytes, plus the 8 name bytes of "Mail/a\0b" with its NUL, plus the 7 of the
    // local extra field.
    EXPECT_EQ(tutte[3].InizioDati, tutte[3].Posizione + 30 + 8 + 7) << "after the local extra field";
    // PercorriVoci stops where asked.
    int contate = 0;
    // The callback returns false on its second call, so the walk stops after two entries and
    // PercorriVoci returns false.
    EXPECT_FALSE(reader.PercorriVoci([&](const TVoceZip&) { return ++contate < 2; }));
    EXPECT_EQ(contate, 2);
    try {
        // The four entries take indices 0 to 3, so 4 is missing and reported as gzVoceMancante.
        reader.Voce(4);
        ADD_FAILURE() << "no entry 4";
    } catch (const EErroreZip& e) {
        EXPECT_EQ(e.Guasto(), gzVoceMancante);
    }
}

// What the reader keeps of an archive grows with its entries by little more
// than their names: an archive of a mail store holds hundreds of thousands.
TEST(ZipReader, EachEntryTakesLittleMoreThanItsNameInMemory) {
    std::vector<Entry> entries;
    const int n = 20000;
    for (int i = 0; i < n; ++i)
        entries.push_back(Stored("ImapMail/imap.example.com/Folder" + std::to_string(i % 200) + "/msg" + std::to_string(i), ""));
    TSorgenteZip sorgente = SorgenteDaMemoria(Build(entries));
    // The entries are released before the first measurement, so the difference covers only what
    // the reader's constructor keeps.
    entries.clear();
    entries.shrink_to_fit();
    const std::size_t prima = HeapInUso();
    TLettoreZip reader(std::move(sorgente), "t.zip");
    // The bound of 128 bytes per entry allows at most 2,560,000 bytes for the 20,000 entries.
    const std::size_t dopo = HeapInUso();
    ASSERT_EQ(reader.NumeroVoci(), static_cast<std::uint64_t>(n));
    // 56 bytes of entry and a name of about 45 bytes kept once.
    EXPECT_LT((dopo - prima) / n, 128u) << (dopo - prima) / n << " bytes per entry";
}

TEST(ZipReader, AttributesTellFoldersAndLinks) {
    struct Case {
        const char* name;
        std::uint8_t system;
        std::uint32_t attributes;
        bool folder;
        bool link;
    };
    const Case cases[] = {
        {"a", 3, 040755u << 16, true, false},
        {"a", 3, 0120777u << 16, false, true},
        {"a", 3, 0100644u << 16, false, false},
        {"a", 0, 0x10, true, false},               // MS-DOS folder bit
        {"a", 0, 0x400, false, true},              // MS-DOS reparse point
        {"a", 3, (0100644u << 16) | 0x10, true, false},
        {"a/", 0, 0, true, false},                 // the name says so
        {"a", 0, 040755u << 16, false, false},     // a Unix type counts only for Unix entries
        {"a", 0, 0x20, false, false},              // archive bit only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.system) + " " + std::to_string(c.attributes));
        bool folder = false, link = false;
        TipoDaAttributi(c.name, c.system, c.attributes, folder, link);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(link, c.link);
    }
}

TEST(ZipReader, ChosenEntriesComeInDirectoryOrder) {
    // "prefs.js" appears twice, and "b" and "B" differ only by case.
    const std::string archive = Build({Stored("prefs.js", "1"), Stored("b", "2"), Stored("prefs.js", "3"),
                                       Stored("B", "4"), Stored("c", "5")});
    auto run = [&](const std::function<void(TLettoreZip&)>& extract) {
        TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
        std::string got;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        reader.OnCreaFlusso = [&](const TVoceZip&) { return TUscitaByte{[&](std::string_view d) { got.append(d); }}; };
        reader.OnProgresso = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
        extract(reader);
        return std::make_pair(got, progress);
    };
    // Extracting a single name takes only its first entry, "1", never the duplicate.
    EXPECT_EQ(run([](TLettoreZip& r) { r.Estrai("prefs.js"); }).first, "1") << "one name: its first entry";
    const auto list = run([](TLettoreZip& r) { r.EstraiElenco(std::vector<std::string>{"c", "prefs.js", "b"}); });
    // The list is given out of order and "B" is not chosen, so matching is case-sensitive: "1",
    // "2", "3" and "5" make "1235".
    EXPECT_EQ(list.first, "1235") << "every entry of those names, exactly, in directory order";
    // One report per chosen entry, each of 1 byte, and the total counts the 4 chosen ones.
    EXPECT_EQ(list.second, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    // Indices given as {4, 0} still come out as 0 then 4, making "1" followed by "5".
    EXPECT_EQ(run([](TLettoreZip& r) { r.EstraiIndici({4, 0}); }).first, "15");
    EXPECT_THROW(run([](TLettoreZip& r) { r.Estrai("missing"); }), EErroreZip);
    // Indices run 0 to 4, so 5 is past the end.
    EXPECT_THROW(run([](TLettoreZip& r) { r.EstraiIndici({5}); }), EErroreZip);
}

TEST(ZipReader, TerminateStopsBeforeTheNextEntryOrInsideTheCurrentOne) {
    const std::string zeros(9 * 1048576, '\0');
    const std::string archive = Build({Stored("a", "1"), Deflated("big", zeros), Stored("c", "3")});
    for (bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "inside the large entry" : "at the start of the large entry");
        TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
        std::size_t got = 0;
        std::vector<std::string> finished;
        reader.OnCreaFlusso = [&](const TVoceZip& v) {
            // Termina is called while the sink for "big" is being created, so none of its bytes
            // may arrive, only the 1 byte of "a".
            if (!inside && v.Nome == "big") reader.Termina();
            return TUscitaByte{[&](std::string_view d) { got += d.size(); }};
        };
        reader.OnFineFlusso = [&](const TVoceZip& v) { finished.push_back(v.Nome); };
        reader.OnProgresso = [&](std::uint64_t done, std::uint64_t) {
            // done exceeds 1 only once progress passes the first entry, so Termina lands partway
            // through the 9 MiB entry.
            if (inside && done > 1) reader.Termina();
        };
        // Termination is not an error: the call returns normally, and neither the cut entry nor
        // "c" gets a done event.
        ASSERT_NO_THROW(reader.EstraiElenco(std::vector<std::string>{"a", "big", "c"}));
        EXPECT_TRUE(reader.Terminato());
        EXPECT_EQ(finished, std::vector<std::string>{"a"});
        if (inside)
            EXPECT_TRUE(got > 1 && got < 1 + zeros.size()) << got;
        else
            EXPECT_EQ(got, 1u);
    }
}

namespace {

// The archive with `extra` inserted at `at`.
std::string Inserted(const std::string& z, std::size_t at, const std::string& extra) {
    return z.substr(0, at) + extra + z.substr(at);
}

// The last occurrence of the end-of-central-directory signature, which is where the end record
// starts in these archives.
std::size_t EndRecord(const std::string& z) { return z.rfind(std::string("PK\x05\x06", 4)); }

}  // namespace

TEST(ZipReader, AnArchiveThatDoesNotHoldTogetherIsRefusedWhenOpened) {
    const std::string good =
        Build({Deflated("prefs.js", "user_pref(1);\n"), Deflated("Mail/Inbox", MailLikeText(2000))});
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases;
    // The bytes after the end record are not covered by any comment length.
    cases.push_back({"bytes after the end record", good + "trailing", "no end-of-central-directory record closes"});
    // The end record counts 1 entry while 2 were built.
    cases.push_back({"the end record counts fewer entries than there are",
                     Build({Deflated("prefs.js", "a"), Deflated("hidden", "b")}, 1),
                     "holds more than the 1 entries the end record counts"});
    // 1000 entries cannot fit in the directory bytes of a single entry.
    cases.push_back({"more entries counted than the directory's bytes can hold",
                     Build({Deflated("prefs.js", "a")}, 1000), "counts 1000 entries, more than"});
    // Four bytes inserted just before the end record leave the directory ending short of it.
    cases.push_back({"bytes between the directory and the end record", Inserted(good, EndRecord(good), "gap!"),
                     "does not end where the end record begins"});
    {
        std::string z = good;
        z[EndRecord(z) + 4] = 1;  // number of this disk
        cases.push_back({"a part of a split archive", z, "split over several disks"});
    }
    {
        Entry a = Deflated("prefs.js", "user_pref(1);\n");
        Entry twin = a;
        twin.sharesHeaderOf = 0;  // a second central entry for the same local header
        cases.push_back({"two central entries for one local header", Build({a, twin}),
                         "entries \"prefs.js\" and \"prefs.js\" overlap"});
    }
    {
        Entry a = Deflated("prefs.js", "user_pref(1);\n");
        a.compressed += 20;  // its data would run into the next header
        cases.push_back({"data running into the next entry", Build({a, Deflated("b", "b")}),
                         "entries \"prefs.js\" and \"b\" overlap"});
    }
    {
        Entry a = Deflated("prefs.js", "user_pref(1);\n");
        a.compressed += 20;
        // The only entry's data, grown by 20 bytes, runs past its own area into the central
        // directory.
        cases.push_back({"data running into the central directory", Build({a}), "past the entries' area"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        a.localName = "prefs.jsx";
        cases.push_back({"another name in the local header", Build({a}), "is named \"prefs.jsx\" in its local header"});
    }
    {
        // The central name is 17 bytes, with a NUL after "prefs.js" followed by a path, while the
        // local name stops at "prefs.js". Comparing the full lengths catches this, and the message
        // shows the NUL as \x00.
        Entry a = Deflated(std::string("prefs.js\0/../../x", 17), "x");
        a.localName = "prefs.js";
        cases.push_back({"a local name that ends where the central one has a NUL", Build({a}),
                         "entry \"prefs.js\\x00/../../x\" is named \"prefs.js\""});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        // Method 0 locally against the central directory's deflate.
        a.localMethod = 0;
        cases.push_back({"another method in the local header", Build({a}), "has method 0 in its local header"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        // Bit 0 is set in the local flags only.
        a.localFlags = a.flags | 1;
        cases.push_back({"encrypted in the local header only", Build({a}), "encrypted in one header and not"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        // Local size 2 against the central size of 1.
        a.localSize = 2;
        cases.push_back({"another size in the local header", Build({a}), "CRC-32 or sizes differ"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        // The central offset, moved by 3, no longer points at a local header signature.
        a.offsetShift = 3;
        cases.push_back({"an offset that misses the local header", Build({a}), "has no local header at 3"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        // 1 << 20 is 1,048,576, far beyond this small archive.
        a.offsetShift = 1 << 20;
        cases.push_back({"an offset past the entries", Build({a}), "outside the entries' area"});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        a.zip64 = true;
        // 2^63 is one more than the largest signed 64-bit value, 2^63 - 1.
        a.size = std::uint64_t{1} << 63;
        cases.push_back({"a size past the signed 64-bit range", Build({a}), "the declared sizes overflow 64 bits"});
    }
    {
        Entry a = Deflated("prefs.js", "x"), b = Deflated("b", "y");
        a.zip64 = b.zip64 = true;
        // Each size fits alone, but (2^63 - 1) + 1 overflows the running total at "b", which the
        // message names.
        a.size = (std::uint64_t{1} << 63) - 1;
        b.size = 1;
        cases.push_back({"sizes whose sum overflows", Build({a, b}), "the declared sizes overflow 64 bits (\"b\""});
    }
    {
        Entry a = Deflated("prefs.js", "x");
        a.size = 0xFFFFFFFFu;  // says "see the ZIP64 field", which is not there
        cases.push_back({"a full size field without its ZIP64 field", Build({a}), "lacks its ZIP64 size"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            TLettoreZip reader(SorgenteDaMemoria(c.bytes), "test.zip");
            FAIL() << "opened";
        } catch (const EErroreZip& e) {
            const std::string m = e.what();
            // rfind with position 0 matches only at the start, so the message must begin with the
            // prefix.
            EXPECT_EQ(m.rfind("\"test.zip\" is not a readable ZIP archive: ", 0), 0u) << m;
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
        }
    }
}

TEST(ZipReader, WhatOtherWritersDoIsRead) {
    const std::string text = MailLikeText(70000);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        ZipLayout l;
        // A prefix before the first local header and a comment after the end record must both be
        // tolerated.
        l.before = "#!/bin/sh\necho a self-extracting stub\n";
        l.comment = "archive comment";
        cases.push_back({"bytes before the first entry and a comment",
                         BuildZip({Deflated("prefs.js", "p"), Deflated("Mail/Inbox", text)}, l)});
    }
    {
        Entry a = Deflated("prefs.js", "p"), b = Deflated("Mail/Inbox", text);
        a.zip64 = b.zip64 = true;
        cases.push_back({"sizes and offsets in ZIP64 fields", Build({a, b})});
    }
    {
        // A streaming writer: bit 3, zeros in the local header, the data
        // descriptor after the data.
        Entry a = Deflated("prefs.js", "p"), b = Deflated("Mail/Inbox", text);
        for (Entry* e : {&a, &b}) {
            // Flag bit 3 means the sizes follow the data. The descriptor appended to the data is
            // the signature 0x08074b50 then CRC, compressed size and size, each 32 bits.
            e->flags |= 8;
            e->localSize = 0;
            e->data += Bytes().u32(0x08074b50).u32(e->crc).u32(e->compressed).u32(e->size).str();
        }
        cases.push_back({"data descriptors", Build({a, b})});
    }
    {
        Entry empty = Deflated("prefs.js", "");
        empty.data.clear();  // no deflate data at all for an empty file
        empty.compressed = 0;
        Entry b = Deflated("Mail/Inbox", text);
        cases.push_back({"an empty entry without deflate data", Build({empty, b})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Extracted x = ExtractAll(c.bytes);
        EXPECT_EQ(x.finished, (std::vector<std::string>{"prefs.js", "Mail/Inbox"}));
        // The empty entry contributes nothing in place of "p".
        EXPECT_TRUE(x.data == (c.what == std::string("an empty entry without deflate data") ? "" : "p") + text);
    }
}

TEST(ZipReader, NamesKeepEveryByte) {
    // A name holding a NUL must keep all 8 bytes.
    const std::string withNul("Mail/a\0b", 8);
    TLettoreZip reader(SorgenteDaMemoria(Build({Stored(withNul, "x"), Stored(std::string("\xc0\xaf", 2), "y")})),
                       "test.zip");
    EXPECT_EQ(reader.Esamina()[0].Nome, withNul);
    EXPECT_EQ(reader.Esamina()[1].Nome, std::string("\xc0\xaf", 2));
    // NomeLeggibile writes NUL, control bytes, DEL and the two high bytes of the second name as
    // \xHH in upper-case hex, while "è" passes through unchanged.
    EXPECT_EQ(NomeLeggibile(withNul), "Mail/a\\x00b");
    EXPECT_EQ(NomeLeggibile(std::string("\xc0\xaf", 2)), "\\xC0\\xAF");
    EXPECT_EQ(NomeLeggibile("Posta è\x7f\n"), "Posta è\\x7F\\x0A");
}

TEST(ZipReader, AHighlyCompressedEntryComesOutWhole) {
    // Far more output than one read gives input: inflate holds output back
    // between calls, and all of it must come out.
    const std::string zeros(5 * 1048576 + 7, '\0');
    // The stored entry after it shows that the first entry ended cleanly and the next one began.
    const std::string archive = Build({Deflated("zeros", zeros), Stored("after", "!")});
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        const Extracted x = ExtractAll(archive, piece);
        EXPECT_TRUE(x.data == zeros + "!");
        EXPECT_EQ(x.finished.size(), 2u);
    }
}

TEST(ZipReader, AFileChangedAfterOpeningIsNotExtracted) {
    // The bytes sit in a shared string, so the test can change them after the reader has opened
    // the archive.
    auto bytes = std::make_shared<std::string>(Build({Stored("b", "bbbb"), Deflated("prefs.js", "user_pref(1);\n")}));
    TSorgenteZip source;
    source.Dimensione = bytes->size();
    // Reads at or past the end return 0, and others are clipped to the bytes that remain.
    source.LeggiDa = [bytes](std::uint64_t at, char* buf, std::size_t n) -> std::size_t {
        if (at >= bytes->size()) return 0;
        n = std::min<std::size_t>(n, bytes->size() - at);
        std::memcpy(buf, bytes->data() + at, n);
        return n;
    };
    TLettoreZip reader(source, "test.zip");
    (*bytes)[reader.Esamina()[0].Posizione + 28] = 2;  // the local extra field now takes two bytes of the data
    std::string got;
    // "prefs.js", whose header was not touched, is extracted first and still comes out whole.
    reader.OnCreaFlusso = [&](const TVoceZip&) { return Into(got); };
    reader.Estrai("prefs.js");
    EXPECT_EQ(got, "user_pref(1);\n");
    try {
        // Entry 0 is "b": byte 28 is the low byte of the extra-field length in its 30-byte local
        // header, so extracting it must now be refused.
        reader.Estrai("b");
        FAIL() << "extracted";
    } catch (const EErroreZip& e) {
        EXPECT_NE(std::string(e.what()).find("\"b\": the local header changed since the archive was opened"),
                  std::string::npos)
            << e.what();
    }
}

// The reader's bounds at their exact edges: each row is one byte inside or
// one byte past a bound, so that a bound moved by one in either direction
// fails a row. Every archive is read whole and in pieces of one byte; the
// ones accepted are accepted by unzip -t too.
TEST(ZipReader, EachBoundHoldsAtItsExactEdge) {
    const std::string text = MailLikeText(3000);
    // Both helpers apply the delta through a signed value, so a delta of -1 shrinks the declared
    // size.
    auto WithSize = [](Entry e, std::int64_t delta) {
        e.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.size) + delta);
        return e;
    };
    auto WithCompressed = [](Entry e, std::int64_t delta) {
        e.compressed = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.compressed) + delta);
        return e;
    };
    // Three entries whose central directory takes 3 * 46 + 3 bytes: room
    // for exactly 3 entries by the reader's count of 46 bytes each.
    const std::vector<Entry> three = {Stored("a", "1"), Stored("b", "2"), Stored("c", "3")};
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // empty: accepted and read whole
    };
    // The 141 bytes are 3 × 46 + 3, each central entry's 46 fixed bytes plus a 1-byte name. 3 × 46
    // = 138 fits and 4 × 46 = 184 does not.
    const Case cases[] = {
        {"as many entries as the directory can hold", Build(three, 3), ""},
        {"one entry more than the directory can hold", Build(three, 4),
         "the end record counts 4 entries, more than 141 bytes of central directory can hold"},
        {"entries that meet without a gap", Build({Deflated("prefs.js", text), Stored("b", "bb")}), ""},
        {"an entry whose data runs one byte into the next",
         Build({WithCompressed(Deflated("prefs.js", text), 1), Stored("b", "bb")}),
         "entries \"prefs.js\" and \"b\" overlap at "},
        {"a stored entry whose data runs one byte into the next",
         Build({WithSize(WithCompressed(Stored("a", "aa"), 1), 1), Stored("b", "bb")}),
         "entries \"a\" and \"b\" overlap at "},
        {"the last entry ending where the directory begins", Build({Stored("b", "bb")}), ""},
        {"the last entry running one byte into the directory", Build({WithCompressed(Stored("b", "bb"), 1)}),
         "entry \"b\" has 3 compressed bytes at 31, past the entries' area"},
        {"a deflated entry of exactly the size it declares", Build({Deflated("x", text)}), ""},
        {"a deflated entry one byte longer than it declares", Build({WithSize(Deflated("x", text), -1)}),
         "\"x\": 2999 bytes declared, more found"},
        {"a deflated entry one byte shorter than it declares", Build({WithSize(Deflated("x", text), 1)}),
         "\"x\": 3001 bytes declared, only 3000 found"},
        {"a stored entry one byte longer than it declares", Build({WithSize(Stored("x", text), -1)}),
         "\"x\": 2999 bytes declared, more found"},
        {"a stored entry one byte shorter than it declares", Build({WithSize(Stored("x", text), 1)}),
         "\"x\": 3001 bytes declared, only 3000 found"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            SCOPED_TRACE(piece);
            try {
                const Extracted x = ExtractAll(c.bytes, piece);
                EXPECT_EQ(c.message, "") << "accepted";
                // An accepted archive must finish as many entries as the raw parse of its bytes
                // lists.
                EXPECT_EQ(x.finished.size(), ReadRaw(c.bytes).entries.size());
            } catch (const EErroreZip& e) {
                EXPECT_NE(c.message, "") << e.what();
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        if (c.message.empty()) {
            // Only accepted archives are written out and checked with unzip -t.
            const std::string path = dir / "edge.zip";
            WriteBytes(path, c.bytes);
            std::string why;
            EXPECT_TRUE(UnzipAccepts(path, &why)) << why;
        }
    }
    // A "more found" entry never hands on more than it declares.
    std::string got;
    TLettoreZip reader(SorgenteDaMemoria(Build({WithSize(Stored("x", text), -1)})), "test.zip");
    reader.OnCreaFlusso = [&](const TVoceZip&) { return Into(got); };
    EXPECT_THROW(reader.Estrai("x"), EErroreZip);
    // The stored text of 3000 bytes declared as 2999 hands on exactly its first 2999 bytes before
    // the error.
    EXPECT_EQ(got, text.substr(0, text.size() - 1));
}
