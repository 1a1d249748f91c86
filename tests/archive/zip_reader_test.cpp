#include "archive/zip_reader.h"
#include "archive/zip_test_helpers.h"
#include "os/file_io.h"
#include "support/test_support.h"
#include "support/zip_support.h"

#include <ctime>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

std::string RawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry, every field as it will be written; the defaults describe a
// sound deflated entry made on Unix.
struct Entry {
    std::string name;
    std::string data;  // the bytes after the local header
    std::uint16_t flags = 0x0800;
    std::uint16_t method = 8;
    std::uint16_t dosTime = (13 << 11) | (37 << 5) | 21;  // 13:37:42
    std::uint16_t dosDate = (40 << 9) | (2 << 5) | 29;    // 2020-02-29
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint8_t system = 3;
    std::uint32_t attributes = 0100644u << 16;
    std::string centralExtra;
};

Entry Deflated(const std::string& name, const std::string& content) {
    Entry e;
    e.name = name;
    e.data = RawDeflate(content);
    e.crc = BitwiseCrc(content);
    e.compressed = e.data.size();
    e.size = content.size();
    return e;
}

Entry Stored(const std::string& name, const std::string& content) {
    Entry e;
    e.name = name;
    e.data = content;
    e.method = 0;
    e.crc = BitwiseCrc(content);
    e.compressed = e.size = content.size();
    return e;
}

// A whole archive, written field by field; `count` overrides the number of
// entries that the end record claims.
std::string Build(const std::vector<Entry>& entries, std::int64_t count = -1) {
    Bytes z;
    std::vector<std::uint64_t> offsets;
    for (const Entry& e : entries) {
        offsets.push_back(z.size());
        z.u32(0x04034b50)        // local file header signature
            .u16(20)             // version needed to extract
            .u16(e.flags)        // general purpose bit flag
            .u16(e.method)       // compression method
            .u16(e.dosTime)      // last mod file time
            .u16(e.dosDate)      // last mod file date
            .u32(e.crc)          // crc-32
            .u32(e.compressed)   // compressed size
            .u32(e.size)         // uncompressed size
            .u16(e.name.size())  // file name length
            .u16(0)              // extra field length
            .raw(e.name)         // file name
            .raw(e.data);        // file data
    }
    const std::uint64_t central = z.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        z.u32(0x02014b50)                 // central file header signature
            .u16((e.system << 8) | 20)    // version made by
            .u16(20)                      // version needed to extract
            .u16(e.flags)                 // general purpose bit flag
            .u16(e.method)                // compression method
            .u16(e.dosTime)               // last mod file time
            .u16(e.dosDate)               // last mod file date
            .u32(e.crc)                   // crc-32
            .u32(e.compressed)            // compressed size
            .u32(e.size)                  // uncompressed size
            .u16(e.name.size())           // file name length
            .u16(e.centralExtra.size())   // extra field length
            .u16(0)                       // file comment length
            .u16(0)                       // disk number start
            .u16(0)                       // internal file attributes
            .u32(e.attributes)            // external file attributes
            .u32(offsets[i])              // relative offset of local header
            .raw(e.name)                  // file name
            .raw(e.centralExtra);         // extra field
    }
    const std::uint64_t end = z.size();
    const std::uint64_t n = count >= 0 ? static_cast<std::uint64_t>(count) : entries.size();
    z.u32(0x06054b50)        // end of central dir signature
        .u16(0)              // number of this disk
        .u16(0)              // disk where the central directory starts
        .u16(n)              // entries on this disk
        .u16(n)              // entries in all
        .u32(end - central)  // size of the central directory
        .u32(central)        // offset of the central directory
        .u16(0);             // comment length
    return z.str();
}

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

struct Extracted {
    std::string data;
    std::vector<std::string> finished;
};

// Extracts every entry of the archive in memory; gives what reached the outputs.
Extracted ExtractAll(const std::string& archive, std::size_t piece = 0) {
    TSorgenteZip source = SorgenteDaMemoria(archive);
    if (piece > 0) {
        auto whole = source.LeggiDa;
        source.LeggiDa = [whole, piece](std::uint64_t at, char* buf, std::size_t n) {
            return whole(at, buf, std::min(n, piece));
        };
    }
    TLettoreZip reader(source, "test.zip");
    Extracted x;
    reader.OnCreaFlusso = [&](const TVoceZip&) { return TUscitaZip{[&](std::string_view d) { x.data.append(d); }}; };
    reader.OnFineFlusso = [&](const TVoceZip& v) { x.finished.push_back(v.Nome); };
    std::vector<std::uint64_t> all;
    for (const TVoceZip& v : reader.Esamina()) all.push_back(v.Indice);
    reader.EstraiIndici(all);
    return x;
}

}  // namespace

TEST(ZipReader, ASoundArchiveReadsTheSameWholeAndInTinyPieces) {
    const std::string text = MailLikeText(300000);
    const std::string archive =
        Build({Deflated("prefs.js", "user_pref(1);\n"), Stored("stored", "plain bytes"), Deflated("Mail/Inbox", text)});
    for (std::size_t piece : {std::size_t{0}, std::size_t{7}, std::size_t{1}}) {
        SCOPED_TRACE(piece);
        const Extracted x = ExtractAll(archive, piece);
        EXPECT_TRUE(x.data == "user_pref(1);\nplain bytes" + text);
        EXPECT_EQ(x.finished, (std::vector<std::string>{"prefs.js", "stored", "Mail/Inbox"}));
    }
}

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
        cases.push_back({"wrong checksum", e, "\"crc\": ", big.size()});
    }
    {
        Entry e = Deflated("secret", big);
        e.flags |= 1;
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
        for (std::size_t i = 4; i < e.data.size(); i += 3) e.data[i] = static_cast<char>(0xFF);
        cases.push_back({"damaged deflate data", e, "\"garbage\": ", big.size()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = Build({Stored("before", "ok"), c.entry});
        std::string delivered;
        std::vector<std::string> finished;
        TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
        reader.OnCreaFlusso = [&](const TVoceZip& v) {
            return TUscitaZip{[&, name = v.Nome](std::string_view d) {
                if (name != "before") delivered.append(d);
            }};
        };
        reader.OnFineFlusso = [&](const TVoceZip& v) { finished.push_back(v.Nome); };
        try {
            reader.EstraiElenco(std::vector<std::string>{"before", c.entry.name});
            FAIL() << "accepted";
        } catch (const EErroreZip& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("test.zip"), std::string::npos) << e.what();
        }
        EXPECT_LE(delivered.size(), c.maxDelivered);
        EXPECT_EQ(finished, std::vector<std::string>{"before"}) << "no done event for the failed entry";
    }
}

TEST(ZipReader, DamagedOrForeignFilesAreRefusedWhenOpened) {
    const std::string good = Build({Deflated("prefs.js", "x"), Deflated("b", "y")});
    struct Case {
        const char* what;
        std::string bytes;
    };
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
            EXPECT_NE(std::string(e.what()).find("\"test.zip\" is not a readable ZIP archive: "), std::string::npos)
                << e.what();
        }
    }

    TempDir dir;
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
        const std::uint64_t poisoned = atOpen ? archive.size() - 10 : 50;
        source.LeggiDa = [whole, poisoned](std::uint64_t at, char* buf, std::size_t n) -> std::size_t {
            if (at <= poisoned && poisoned < at + n) throw EErroreFile("Unable to read file \"x\": Input/output error");
            return whole(at, buf, n);
        };
        auto run = [&] {
            TLettoreZip reader(source, "test.zip");
            reader.Estrai("prefs.js");
        };
        EXPECT_THROW(run(), EErroreFile);
    }
}

TEST(ZipReader, TheDirectoryGivesNamesSizesTimesAndKinds) {
    Entry withTime = Deflated("Mail/Inbox", "abc");
    withTime.centralExtra = Bytes().u16(0x5455).u16(5).u8(1).u32(1780000001).str();
    Entry latin = Stored(std::string("caf\xe9", 4), "x");
    latin.flags = 0;  // not flagged UTF-8: the bytes are kept as they are
    Entry folder = Stored("Mail/", "");
    folder.attributes = (040755u << 16) | 0x10;
    Entry link = Stored("link", "target");
    link.attributes = 0120777u << 16;
    const std::string archive = Build({Deflated("prefs.js", "x"), withTime, latin, folder, link});

    TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
    const auto& v = reader.Esamina();
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[0].Nome, "prefs.js");
    EXPECT_EQ(v[0].Dimensione, 1u);
    EXPECT_EQ(v[0].Data, LocalMktime(2020, 2, 29, 13, 37, 42)) << "the DOS date read as local time";
    EXPECT_EQ(v[1].Data, 1780000001) << "the extended timestamp wins";
    EXPECT_EQ(v[1].Dimensione, 3u);
    EXPECT_EQ(v[2].Nome, std::string("caf\xe9", 4));
    EXPECT_TRUE(v[3].Cartella);
    EXPECT_FALSE(v[3].Collegamento);
    EXPECT_TRUE(v[4].Collegamento);
    EXPECT_FALSE(v[4].Cartella);
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].Indice, i);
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
    const std::string archive = Build({Stored("prefs.js", "1"), Stored("b", "2"), Stored("prefs.js", "3"),
                                       Stored("B", "4"), Stored("c", "5")});
    auto run = [&](const std::function<void(TLettoreZip&)>& extract) {
        TLettoreZip reader(SorgenteDaMemoria(archive), "test.zip");
        std::string got;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        reader.OnCreaFlusso = [&](const TVoceZip&) { return TUscitaZip{[&](std::string_view d) { got.append(d); }}; };
        reader.OnProgresso = [&](std::uint64_t done, std::uint64_t total) { progress.emplace_back(done, total); };
        extract(reader);
        return std::make_pair(got, progress);
    };
    EXPECT_EQ(run([](TLettoreZip& r) { r.Estrai("prefs.js"); }).first, "1") << "one name: its first entry";
    const auto list = run([](TLettoreZip& r) { r.EstraiElenco(std::vector<std::string>{"c", "prefs.js", "b"}); });
    EXPECT_EQ(list.first, "1235") << "every entry of those names, exactly, in directory order";
    EXPECT_EQ(list.second, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(run([](TLettoreZip& r) { r.EstraiIndici({4, 0}); }).first, "15");
    EXPECT_THROW(run([](TLettoreZip& r) { r.Estrai("missing"); }), EErroreZip);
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
            if (!inside && v.Nome == "big") reader.Termina();
            return TUscitaZip{[&](std::string_view d) { got += d.size(); }};
        };
        reader.OnFineFlusso = [&](const TVoceZip& v) { finished.push_back(v.Nome); };
        reader.OnProgresso = [&](std::uint64_t done, std::uint64_t) {
            if (inside && done > 1) reader.Termina();
        };
        ASSERT_NO_THROW(reader.EstraiElenco(std::vector<std::string>{"a", "big", "c"}));
        EXPECT_TRUE(reader.Terminato());
        EXPECT_EQ(finished, std::vector<std::string>{"a"});
        if (inside)
            EXPECT_TRUE(got > 1 && got < 1 + zeros.size()) << got;
        else
            EXPECT_EQ(got, 1u);
    }
}
