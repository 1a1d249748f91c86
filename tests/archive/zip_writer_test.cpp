/*
 * Tests of the zip writer. Most tests build an archive into a string from memory entries and
 * temporary source files, then check it two ways: through the reader (order, names, sizes, times,
 * data) and through ReadRaw's raw header fields. Sources is the shared fixture: add writes a file,
 * sets its mode and time, and records its name and content. The order of those records is the
 * order the entries are expected back, after any memory entry added first. Other tests hook
 * OnInizioVoce and OnProgresso to see what was written when, stop the job with Termina, or make
 * the output or an event throw.
 */
#include "archive/zip_test_helpers.h"
#include "archive/zip_time.h"
#include "archive/zip_writer.h"
#include "os/file_io.h"
#include "support/test_support.h"
#include "support/zip_support.h"
#include "support/fake_clock.h"
#include "support/file_state.h"
#include "support/progress_log.h"

#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

// DOS times keep seconds in two-second steps (tm_sec / 2 below), so an odd second shows whether
// the writer truncates the DOS field while keeping the exact value in the extended field.
constexpr std::int64_t Mtime1 = 1780000001;  // an odd second: the DOS date cannot hold it
constexpr std::int64_t Mtime2 = 1600000000;

// Packs local time the way the DOS fields do. The time word is hour, minute, then half the
// seconds: 13:45:31 gives (13<<11)|(45<<5)|15 = 28079, which reads back as 13:45:30. The date word
// is years since 1980, month from 1, then day.
TDataDos ExpectedDos(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
            static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

// A folder of source files with known contents and times.
struct Sources {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;  // entry name, content

    // The fixed 123456789 nanoseconds give the source a fraction of a second. The tests still
    // expect whole seconds back, so the writer must drop the fraction.
    void add(const std::string& name, std::string content, std::int64_t mtime, unsigned mode = 0644) {
        const std::string path = dir / name;
        WriteBytes(path, content);
        ::chmod(path.c_str(), mode);
        SetMtime(path, mtime, 123456789);
        files.emplace_back(name, std::move(content));
    }
    std::string path(const std::string& name) const { return dir / name; }
};

}  // namespace

TEST(ZipWriter, EntriesComeBackInOrderWithNamesTimesFlagsAndData) {
    Sources src;
    // Mode 0600 is the one mode that differs from the 0644 default, so it checks that permissions
    // are carried over per file.
    src.add("prefs.js", "user_pref(\"a\", 1);\n", Mtime1, 0600);
    // A non-ASCII name with a space checks that names pass through unchanged and that the UTF-8
    // flag is set.
    src.add("Mail/Local Folders/Posta in arrivo è", MailLikeText(100000), Mtime2);
    src.add("empty", "", Mtime1);
    // Several 1 MiB blocks plus a tail, so the last block is partial.
    src.add("Mail/Local Folders/Inbox", MailLikeText(3 * 1048576 + 12345, 2), Mtime2);
    src.add("ImapMail/one-block", MailLikeText(1048576, 3), Mtime1);  // exactly one block

    std::string out;
    TScrittoreZip zip(Into(out));
    // The memory entry goes in first at the default level, so it is entry 0 and every file is at i
    // + 1 below.
    zip.AggiungiMemoria("corvalent.ini", "[Corvalent]\nFormato=1\n", LivelloPredefinito, Mtime1);
    for (const auto& [name, content] : src.files) zip.AggiungiFile(name, src.path(name));
    zip.ScriviTutto();
    EXPECT_FALSE(zip.Terminato());
    // Scritti must count exactly the bytes handed to the output, including the end record.
    EXPECT_EQ(zip.Scritti(), out.size());

    // Through the reader: order, names, sizes, times and the bytes themselves.
    const ReadBack back = ReadAllEntries(out);
    ASSERT_EQ(back.entries.size(), src.files.size() + 1);
    EXPECT_EQ(back.entries[0].Nome, "corvalent.ini");
    EXPECT_EQ(back.contents[0], "[Corvalent]\nFormato=1\n");
    EXPECT_EQ(back.entries[0].Data, Mtime1);
    for (std::size_t i = 0; i < src.files.size(); ++i) {
        SCOPED_TRACE(src.files[i].first);
        const TVoceZip& e = back.entries[i + 1];
        EXPECT_EQ(e.Nome, src.files[i].first);
        EXPECT_EQ(e.Dimensione, src.files[i].second.size());
        EXPECT_TRUE(back.contents[i + 1] == src.files[i].second);
        EXPECT_EQ(e.Metodo, 8);
        EXPECT_FALSE(e.Cartella);
        EXPECT_FALSE(e.Collegamento);
    }
    EXPECT_EQ(back.entries[1].Data, Mtime1);
    EXPECT_EQ(back.entries[2].Data, Mtime2);

    // The raw headers: the UTF-8 flag everywhere, Unix attributes, both dates,
    // a data descriptor only where the sizes were not known in advance.
    const RawArchive raw = ReadRaw(out);
    ASSERT_EQ(raw.entries.size(), back.entries.size());
    EXPECT_FALSE(raw.zip64End);
    // The expected values are in archive order: the manifest first, then the files in the order
    // they were added.
    const std::int64_t times[] = {Mtime1, Mtime1, Mtime2, Mtime1, Mtime2, Mtime1};
    // Each value is the regular-file type bits (0100000) joined to the permission bits; only
    // prefs.js was made 0600.
    const unsigned modes[] = {0100644, 0100600, 0100644, 0100644, 0100644, 0100644};
    // The two files of at least 1048576 bytes are written with a trailing data descriptor. The
    // smaller ones, the empty file included, have their CRC and sizes in the local header.
    const bool descriptor[] = {false, false, false, false, true, true};
    for (std::size_t i = 0; i < raw.entries.size(); ++i) {
        const RawEntry& e = raw.entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, e.localName);
        EXPECT_EQ(e.flags & 0x0800, 0x0800);
        EXPECT_EQ(e.localFlags, e.flags);
        // The manifest used the default level, so both option bits are zero. The files were added
        // without a level and show 0x0004, the same bits as the fastest level chosen in the next
        // test.
        EXPECT_EQ(e.flags & 0x0006, i == 0 ? 0 : 0x0004) << "deflate option bits tell the level";
        EXPECT_EQ((e.flags & 0x0008) != 0, descriptor[i]);
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.localMethod, 8);
        EXPECT_EQ(e.madeBy >> 8, 3) << "made on Unix";
        EXPECT_EQ(e.externalAttributes >> 16, modes[i]);
        // BitwiseCrc is computed here independently, so a CRC that matches between the local and
        // central headers is still checked against the real data.
        EXPECT_EQ(e.crc, BitwiseCrc(i == 0 ? back.contents[0] : src.files[i - 1].second));
        const TDataDos dos = ExpectedDos(times[i]);
        EXPECT_EQ(e.dosTime, dos.Ora);
        EXPECT_EQ(e.dosDate, dos.Data);
        EXPECT_EQ(e.localTime, dos.Ora);
        EXPECT_EQ(e.localDate, dos.Data);
        for (const std::string* extra : {&e.extra, &e.localExtra}) {
            // The test reads the 0x5455 field as one flag byte and a four-byte little-endian time.
            // Both the central and the local copy must hold the exact second, odd ones included.
            const std::string ts = ExtraField(*extra, 0x5455);
            ASSERT_EQ(ts.size(), 5u);
            EXPECT_EQ(ts[0], 1) << "modification time only";
            EXPECT_EQ(static_cast<std::int64_t>(Le(ts, 1, 4)), times[i]);
        }
        if (!descriptor[i]) {
            EXPECT_EQ(e.localCrc, e.crc);
            EXPECT_EQ(e.localCompressed, e.compressed);
            EXPECT_EQ(e.localSize, e.size);
        } else {
            // With a descriptor, the local header leaves the CRC and size at zero. The local
            // compressed size is not checked in this case.
            EXPECT_EQ(e.localCrc, 0u);
            EXPECT_EQ(e.localSize, 0u);
        }
    }
}

TEST(ZipWriter, TheManifestGetsTheDefaultLevelAndFilesTheFastest) {
    Sources src;
    const std::string text = MailLikeText(200000, 9);
    src.add("Mail/box", text, Mtime1);
    std::string out;
    TScrittoreZip zip(Into(out));
    const std::string manifest = MailLikeText(3000, 4);
    zip.AggiungiMemoria("corvalent.ini", manifest);
    zip.AggiungiFile("Mail/box", src.path("Mail/box"), LivelloPiuVeloce);
    zip.ScriviTutto();

    // A file of one block is one plain deflate stream at that level.
    const RawArchive raw = ReadRaw(out);
    ASSERT_EQ(raw.entries.size(), 2u);
    // Default level is compared against deflate level 6 and the fastest against level 1. Equal
    // bytes mean each entry under one block is a single plain stream at that level, with no extra
    // framing.
    EXPECT_EQ(out.substr(raw.entries[0].dataOffset, raw.entries[0].compressed), RawDeflate(manifest, 6));
    EXPECT_EQ(out.substr(raw.entries[1].dataOffset, raw.entries[1].compressed), RawDeflate(text, 1));
}

TEST(ZipWriter, MemoryEntriesAreDatedWhenAddedByTheClock) {
    FixedClock clock({LocalTime(2026, 12, 10, 23, 5, 7)});
    std::string out;
    TScrittoreZip zip(Into(out));
    zip.AggiungiMemoria("a", "x");
    zip.ScriviTutto();
    const ReadBack back = ReadAllEntries(out);
    ASSERT_EQ(back.entries.size(), 1u);
    // No time was passed, so the entry takes its date from the clock. FixedClock returns one fixed
    // moment, so the expected value is exact.
    EXPECT_EQ(back.entries[0].Data, SecondiDaMomento(LocalTime(2026, 12, 10, 23, 5, 7)));
}

TEST(ZipWriter, LargeEntriesReadBackTheSameWhateverTheNumberOfWorkers) {
    Sources src;
    src.add("Mail/Inbox", MailLikeText(9 * 1048576 + 777, 5), Mtime1);
    src.add("Mail/Sent", MailLikeText(2 * 1048576, 6), Mtime2);
    src.add("small", "abc", Mtime1);
    // One, two and seven workers must all give archives that read back the same. Seven workers is
    // more than the 1 MiB blocks of the 2 MiB files.
    for (int workers : {1, 2, 7}) {
        SCOPED_TRACE(workers);
        std::string out;
        TScrittoreZip zip(Into(out));
        zip.ImpostaLavoratori(workers);
        zip.AggiungiMemoria("big-in-memory", MailLikeText(2 * 1048576 + 5, 7), LivelloPredefinito, Mtime1);
        for (const auto& [name, content] : src.files) zip.AggiungiFile(name, src.path(name));
        zip.ScriviTutto();
        const ReadBack back = ReadAllEntries(out);
        ASSERT_EQ(back.entries.size(), 4u);
        EXPECT_TRUE(back.contents[0] == MailLikeText(2 * 1048576 + 5, 7));
        for (std::size_t i = 0; i < src.files.size(); ++i) EXPECT_TRUE(back.contents[i + 1] == src.files[i].second);

        const std::string file = src.dir / ("out" + std::to_string(workers) + ".zip");
        WriteBytes(file, out);
        std::string why;
        // Two outside readers, the unzip tool and Python's zipfile, must both accept the file. The
        // Python helper is expected to print "ok" on its first line.
        EXPECT_TRUE(UnzipAccepts(file, &why)) << why;
        int status = 0;
        const std::string py = PythonZipfile(file, status);
        EXPECT_EQ(status, 0) << py;
        EXPECT_EQ(py.substr(0, 3), "ok\n") << py;
    }
}

TEST(ZipWriter, EventsComeBeforeEachEntryAndAtBoundedSteps) {
    Sources src;
    src.add("a", "first", Mtime1);
    src.add("big", MailLikeText(9 * 1048576, 8), Mtime1);
    src.add("c", "last", Mtime1);
    std::string out;
    TScrittoreZip zip(Into(out));
    std::vector<std::string> events;
    std::vector<std::size_t> sizeAtStart;
    zip.OnInizioVoce = [&](const std::string& name) {
        events.push_back("start " + name);
        sizeAtStart.push_back(out.size());
    };
    std::vector<double> shares;
    zip.OnProgresso = [&](double pct) {
        shares.push_back(pct);
        events.push_back("progress");
    };
    for (const auto& [name, content] : src.files) zip.AggiungiFile(name, src.path(name));
    zip.ScriviTutto();

    // The small entries give no progress events. The 9 MiB entry gives three, all after its start
    // and before the next start.
    EXPECT_EQ(events, (std::vector<std::string>{"start a", "start big", "progress", "progress", "progress", "start c"}));
    // Nothing of an entry is written before its start event.
    const RawArchive raw = ReadRaw(out);
    // Each start event fires while the output still ends where that entry's local header is about
    // to go.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sizeAtStart[i], raw.entries[i].offset);
    ASSERT_EQ(shares.size(), 3u);
    // Progress comes after each 4 MiB of the 9 MiB entry: 4/9 and 8/9 of 100, then exactly 100 at
    // its end.
    EXPECT_NEAR(shares[0], 100.0 * 4 / 9, 1e-9);
    EXPECT_NEAR(shares[1], 100.0 * 8 / 9, 1e-9);
    EXPECT_EQ(shares[2], 100.0);
}

TEST(ZipWriter, TerminateStopsWithoutCentralDirectoryAndReturnsNormally) {
    Sources src;
    src.add("a", "first", Mtime1);
    src.add("big", MailLikeText(9 * 1048576, 8), Mtime1);
    src.add("c", "last", Mtime1);
    struct Case {
        const char* what;
        int stopAtStart;     // terminate at this start event (1-based), 0 never
        int stopAtProgress;  // terminate at this progress event
        // The number of local headers expected in the output when the job stops.
        std::size_t entriesBegun;
    };
    const Case cases[] = {
        {"at the first start", 1, 0, 0},
        {"at the start of the large entry", 2, 0, 1},
        {"inside the large entry", 0, 1, 2},
        {"at the start of the last entry", 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int workers : {1, 4}) {
            std::string out;
            TScrittoreZip zip(Into(out));
            zip.ImpostaLavoratori(workers);
            int starts = 0, progress = 0;
            zip.OnInizioVoce = [&](const std::string&) {
                // Termina is called from inside the writer's own event and ScriviTutto must still
                // return. The check covers both one worker and four workers.
                if (++starts == c.stopAtStart) zip.Termina();
            };
            zip.OnProgresso = [&](double) {
                if (++progress == c.stopAtProgress) zip.Termina();
            };
            for (const auto& [name, content] : src.files) zip.AggiungiFile(name, src.path(name));
            ASSERT_NO_THROW(zip.ScriviTutto());
            EXPECT_TRUE(zip.Terminato());
            EXPECT_EQ(out.find(std::string_view("PK\x01\x02", 4)), std::string::npos) << "no central directory";
            EXPECT_EQ(out.find(std::string_view("PK\x05\x06", 4)), std::string::npos) << "no end record";
            std::size_t headers = 0;
            // Local headers are counted by their signature to learn how many entries were begun
            // before the stop.
            for (std::size_t at = 0; (at = out.find(std::string_view("PK\x03\x04", 4), at)) != std::string::npos; ++at)
                ++headers;
            EXPECT_EQ(headers, c.entriesBegun);
        }
    }
}

TEST(ZipWriter, FailuresStopTheJobAndNameTheFile) {
    Sources src;
    src.add("a", "first", Mtime1);
    src.add("big", MailLikeText(6 * 1048576, 8), Mtime1);
    // Only the "unreadable" path is made unreadable; "big" and "a" stay readable for the other
    // cases.
    MakeUnreadable(src.path("unreadable"));

    {
        SCOPED_TRACE("a source that cannot be read");
        std::string out;
        TScrittoreZip zip(Into(out));
        zip.AggiungiFile("a", src.path("a"));
        zip.AggiungiFile("unreadable", src.path("unreadable"));
        try {
            zip.ScriviTutto();
            FAIL() << "no error";
        } catch (const EErroreFile& e) {
            // The file error's message must include the full path of the source that failed.
            EXPECT_NE(std::string(e.what()).find(src.path("unreadable")), std::string::npos) << e.what();
        }
    }
    {
        SCOPED_TRACE("a source that is gone");
        std::string out;
        TScrittoreZip zip(Into(out));
        zip.AggiungiFile("missing", src.path("missing"));
        EXPECT_THROW(zip.ScriviTutto(), EErroreFile);
    }
    {
        SCOPED_TRACE("an output that fails after some bytes, with blocks in flight");
        std::size_t written = 0;
        TScrittoreZip zip(TUscitaByte{[&](std::string_view d) {
            written += d.size();
            // The error is thrown from inside the output after about 100 KB. With four workers,
            // blocks are still being compressed at that point, and the exception must still reach
            // the caller of ScriviTutto.
            if (written > 100000) throw std::runtime_error("disk full");
        }});
        zip.ImpostaLavoratori(4);
        zip.AggiungiFile("big", src.path("big"));
        EXPECT_THROW(zip.ScriviTutto(), std::runtime_error);
    }
    {
        SCOPED_TRACE("an event that raises");
        std::string out;
        TScrittoreZip zip(Into(out));
        zip.ImpostaLavoratori(4);
        // An exception from the progress event must reach the caller, not be swallowed by the
        // workers.
        zip.OnProgresso = [](double) { throw std::logic_error("from the window"); };
        zip.AggiungiFile("big", src.path("big"));
        EXPECT_THROW(zip.ScriviTutto(), std::logic_error);
    }
}

TEST(ZipWriter, TimesOutsideTheFieldsAreClampedOrLeftOut) {
    struct Case {
        std::int64_t time;
        // Zero is free as a marker because each clamped date below has a nonzero month and day.
        std::uint16_t dosDate;  // 0: as local time says
        bool extendedField;
    };
    const Case cases[] = {
        {0, (0 << 9) | (1 << 5) | 1, true},                    // 1970: the first DOS day
        {-86400 * 365, (0 << 9) | (1 << 5) | 1, true},         // before 1970
        {std::int64_t{1} << 33, (127 << 9) | (12 << 5) | 31, false},  // year 2242: the last DOS day
        {Mtime1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        std::string out;
        TScrittoreZip zip(Into(out));
        zip.AggiungiMemoria("x", "y", LivelloPredefinito, c.time);
        zip.ScriviTutto();
        const RawEntry e = ReadRaw(out).entries.at(0);
        EXPECT_EQ(e.dosDate, c.dosDate ? c.dosDate : ExpectedDos(c.time).Data);
        EXPECT_EQ(ExtraField(e.extra, 0x5455).empty(), !c.extendedField);
        EXPECT_EQ(ExtraField(e.localExtra, 0x5455).empty(), !c.extendedField);
    }
}

TEST(ZipWriter, AnEmptyArchiveIsJustTheEndRecord) {
    std::string out;
    TScrittoreZip zip(Into(out));
    zip.ScriviTutto();
    // An empty archive is 22 bytes: the end-record signature followed by 18 zero bytes of counts,
    // sizes and offsets.
    EXPECT_EQ(out, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_TRUE(ReadAllEntries(out).entries.empty());
}

// Files given by folder and name, without a copy of the name, make the same
// archive, byte for byte, as files given by their paths; and the writer
// keeps of each entry what its central directory needs, not its name or path.
TEST(ZipWriter, FilesGivenByFolderAndNameMakeTheSameArchiveAndKeepNoCopyOfThem) {
    Sources s;
    s.add("prefs.js", "user_pref(\"a\", 1);\n", Mtime1);
    s.add("Mail/Local Folders/Inbox", std::string(3000, 'm'), Mtime2, 0600);
    s.add("Mail/Local Folders/Box/cur/1.eml", "", Mtime1);
    // The trailing slash is part of the folder string, so AggiungiFileDa must join folder and name
    // into the same path that s.path gives.
    const std::string cartella = s.dir.path() + "/";
    std::string byPath, byFolder;
    {
        TScrittoreZip zip(Into(byPath));
        zip.AggiungiMemoria("corvalent.ini", "[Corvalent]\n", LivelloPredefinito, Mtime2);
        for (const auto& [name, content] : s.files) zip.AggiungiFile(name, s.path(name));
        zip.ScriviTutto();
    }
    std::vector<std::string> names;
    for (const auto& f : s.files) names.push_back(f.first);
    {
        TScrittoreZip zip(Into(byFolder));
        zip.AggiungiMemoria("corvalent.ini", "[Corvalent]\n", LivelloPredefinito, Mtime2);
        for (const std::string& name : names) zip.AggiungiFileDa(name, cartella);
        zip.ScriviTutto();
    }
    // Both archives were written from the same sources and the same memory entry, so they must be
    // equal byte for byte, headers and times included.
    EXPECT_TRUE(byFolder == byPath);

    // Many entries: a few dozen bytes each, whatever their names.
    const int n = 20000;
    std::vector<std::string> many;
    for (int i = 0; i < n; ++i) many.push_back("ImapMail/imap.example.com/Folder" + std::to_string(i % 200) + "/msg" + std::to_string(i));
    std::string unused;
    // Riserva comes after this first measure, so whatever it allocates counts toward the per-entry
    // share. ScriviTutto is never called, so only the queued entries are measured.
    const std::size_t prima = HeapInUso();
    TScrittoreZip zip(Into(unused));
    zip.Riserva(n);
    for (const std::string& name : many) zip.AggiungiFileDa(name, cartella);
    const std::size_t dopo = HeapInUso();
    // Each name here is about 40 bytes or more, so a limit of 64 bytes per entry leaves little
    // room to keep a copy of the name and none to keep the joined path.
    EXPECT_LE((dopo - prima) / n, 64u) << (dopo - prima) / n << " bytes per entry";
}
