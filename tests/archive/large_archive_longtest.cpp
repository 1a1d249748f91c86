// Archives past the limits of the classic ZIP fields: an entry over 4 GiB,
// more than 65,535 entries, and entries that lie beyond 4 GiB in their file.
// Slow (gigabytes are compressed and read back by three readers), so they
// carry the label "long"; they run with every other test.

#include "archive/archive_format.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "os/posix_util.h"
#include "os/safe_file.h"
#include "support/test_support.h"
#include "support/zip_support.h"
#include "transfer/plan.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <unistd.h>
#include <zlib.h>

using namespace corvalent;
using namespace corvalent::test;

namespace {

constexpr std::int64_t GiB4 = std::int64_t{1} << 32;

// Reads every entry through the reader without keeping the data: sizes and
// CRCs are checked on the way. Gives the entries and the total bytes read.
std::uint64_t ReadThrough(const std::string& archive, std::vector<TVoceZip>& entries) {
    TLettoreZip reader(archive);
    entries = reader.Esamina();
    std::uint64_t bytes = 0;
    reader.OnCreaFlusso = [&](const TVoceZip&) { return TUscitaByte{[&](std::string_view d) { bytes += d.size(); }}; };
    std::vector<std::uint64_t> all;
    for (const auto& e : entries) all.push_back(e.Indice);
    reader.EstraiIndici(all);
    return bytes;
}

// The bytes of a file from an offset to its end.
std::string ReadFrom(const std::string& path, std::uint64_t offset) {
    posix::Descrittore fd(::open(path.c_str(), O_RDONLY));
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(offset + out.size()))) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

void OutsideReadersAccept(const std::string& archive, std::size_t entries) {
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, &why)) << why.substr(0, 2000);
    int status = 0;
    const std::string py = PythonZipfile(archive, status);
    EXPECT_EQ(status, 0) << py.substr(0, 2000);
    EXPECT_EQ(py.substr(0, 3), "ok\n") << py.substr(0, 2000);
    EXPECT_EQ(static_cast<std::size_t>(std::count(py.begin(), py.end(), '\n')), entries + 1);
}

// Exports a profile holding one sparse mailbox of that size and checks the
// archive with every reader; gives the mailbox's raw entry.
RawEntry ExportSparse(std::int64_t size) {
    TempDir dir;
    const std::string profile = MakeProfileFolder(dir / "profile");
    WriteSparse(profile + "Mail/Local Folders/Huge", size);
    WriteBytes(profile + "Mail/Local Folders/after", "a small file after the large one");
    TPianoTrasferimento plan;
    PreparaPiano(profile, mtCompleto, plan);
    const std::string dest = dir / "huge.zip";
    std::string error;
    EXPECT_TRUE(EsportaArchivio(plan, "p", "0.4", dest, {}, error)) << error;

    std::vector<TVoceZip> entries;
    const std::uint64_t bytes = ReadThrough(dest, entries);
    EXPECT_EQ(entries.size(), plan.FVoci.size() + 1);
    if (!entries.empty()) {
        EXPECT_EQ(bytes, static_cast<std::uint64_t>(plan.FTotaleByte) + entries[0].Dimensione);
    }
    OutsideReadersAccept(dest, plan.FVoci.size() + 1);

    RawEntry huge;
    for (const RawEntry& e : ReadRaw(ReadBytes(dest)).entries)
        if (e.name == "Mail/Local Folders/Huge") huge = e;
    EXPECT_EQ(huge.size, static_cast<std::uint64_t>(size));
    // The CRC of the zeros, as a reader computes it.
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::string zeros(1 << 20, '\0');
    for (std::int64_t left = size; left > 0; left -= static_cast<std::int64_t>(zeros.size()))
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()),
                    static_cast<uInt>(std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()))));
    EXPECT_EQ(huge.crc, static_cast<std::uint32_t>(crc));
    return huge;
}

}  // namespace

TEST(LargeArchive, AnEntryOver4GiB) {
    const RawEntry e = ExportSparse(GiB4 + 1048576 + 3);
    EXPECT_EQ(e.versionNeeded, 45);
    EXPECT_EQ(e.localVersion, 45);
    EXPECT_EQ(ExtraField(e.localExtra, 0x0001).size(), 16u) << "ZIP64 sizes announced in the local header";
    EXPECT_EQ(ExtraField(e.extra, 0x0001).size(), 8u) << "the central ZIP64 field holds the one size too large";
}

TEST(LargeArchive, AnEntryThatCouldOutgrowTheClassicFields) {
    // Large enough to get ZIP64 sizes in its data descriptor, small enough
    // for the classic central fields.
    const RawEntry e = ExportSparse(GiB4 / 2 + 5);
    EXPECT_EQ(e.localVersion, 45);
    EXPECT_EQ(ExtraField(e.localExtra, 0x0001).size(), 16u);
    EXPECT_TRUE(ExtraField(e.extra, 0x0001).empty());
}

TEST(LargeArchive, MoreThan65535Entries) {
    TempDir dir;
    const std::string dest = dir / "many.zip";
    const int count = 70000;
    {
        TFileSicuro file(dest);
        TScrittoreZip zip(TUscitaByte{[&](std::string_view d) { file.Scrivi(d); }});
        for (int i = 0; i < count; ++i)
            zip.AggiungiMemoria("Mail/box.sbd/" + std::to_string(i), "message " + std::to_string(i) + "\n",
                                LivelloPiuVeloce, 1700000000);
        zip.ScriviTutto();
        file.Conferma();
    }
    const RawArchive raw = ReadRaw(ReadBytes(dest));
    EXPECT_TRUE(raw.zip64End);
    EXPECT_EQ(raw.entries.size(), static_cast<std::size_t>(count));

    std::vector<TVoceZip> entries;
    ReadThrough(dest, entries);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(entries.back().Nome, "Mail/box.sbd/" + std::to_string(count - 1));
    OutsideReadersAccept(dest, count);
}

TEST(LargeArchive, EntriesBeyond4GiBInTheirFile) {
    // The archive starts after a hole of 4 GiB, so every offset it records is
    // past the classic fields; readers take such offsets from the file's start.
    TempDir dir;
    const std::string dest = dir / "far.zip";
    const std::uint64_t start = static_cast<std::uint64_t>(GiB4) + 17;
    {
        posix::Descrittore fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(start)), 0);
        ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), static_cast<off_t>(start));
        TScrittoreZip zip(TUscitaByte{[&](std::string_view d) {
                              if (::write(fd.get(), d.data(), d.size()) != static_cast<ssize_t>(d.size()))
                                  throw std::runtime_error("write");
                          }},
                          start);
        zip.AggiungiMemoria("prefs.js", "user_pref(1);\n", LivelloPiuVeloce, 1700000000);
        zip.AggiungiMemoria("Mail/Inbox", std::string(3 * 1048576, 'm'), LivelloPiuVeloce, 1700000000);
        zip.ScriviTutto();
        ASSERT_EQ(fd.chiudi(), 0);
    }
    const RawArchive raw = ReadRaw(ReadFrom(dest, start), start);
    EXPECT_TRUE(raw.zip64End);
    ASSERT_EQ(raw.entries.size(), 2u);
    for (const RawEntry& e : raw.entries) {
        EXPECT_GE(e.offset, start);
        EXPECT_EQ(e.versionNeeded, 45);
        EXPECT_EQ(ExtraField(e.extra, 0x0001).size(), 8u) << "the offset alone in the ZIP64 field";
    }
    std::vector<TVoceZip> entries;
    EXPECT_EQ(ReadThrough(dest, entries), 14u + 3 * 1048576);
    OutsideReadersAccept(dest, 2);
}

// The exact edge of the classic 32-bit size field: 0xFFFFFFFF itself means
// "see the ZIP64 field", so a file of that size needs the ZIP64 field as a
// larger one does, while one byte less still fits the classic field alone.
// Each size is archived from a sparse file and read back whole by our reader
// and by unzip -t.
struct Zip64Edge {
    std::uint64_t size;
    bool zip64Field;  // the central directory gives the size in a ZIP64 field
};

void PrintTo(const Zip64Edge& c, std::ostream* os) { *os << c.size << "_bytes"; }

class ZipWriterSizeEdge : public ::testing::TestWithParam<Zip64Edge> {};

TEST_P(ZipWriterSizeEdge, TheZip64FieldBeginsAtTheClassicFieldsMarker) {
    const Zip64Edge c = GetParam();
    TempDir dir;
    const std::string source = dir / "Inbox";
    WriteSparse(source, static_cast<std::int64_t>(c.size));
    const std::string dest = dir / "edge.zip";
    {
        TFileSicuro file(dest);
        TScrittoreZip zip(TUscitaByte{[&](std::string_view d) { file.Scrivi(d); }});
        zip.AggiungiFile("Mail/Local Folders/Inbox", source, LivelloPiuVeloce);
        zip.AggiungiMemoria("Mail/Local Folders/after", "a small file after the large one", LivelloPiuVeloce,
                            1700000000);
        zip.ScriviTutto();
        file.Conferma();
    }

    const RawArchive raw = ReadRaw(ReadBytes(dest));
    ASSERT_EQ(raw.entries.size(), 2u);
    const RawEntry& e = raw.entries[0];
    EXPECT_EQ(e.size, c.size);
    const std::string z64 = ExtraField(e.extra, 0x0001);
    if (c.zip64Field) {
        EXPECT_EQ(z64.size(), 8u) << "the size alone in the ZIP64 field";
        EXPECT_EQ(Le(z64, 0, 8), c.size);
        EXPECT_EQ(e.versionNeeded, 45);
    } else {
        EXPECT_TRUE(z64.empty()) << "the size fits the classic field";
    }

    std::vector<TVoceZip> entries;
    std::uint64_t bytes = 0;
    ASSERT_NO_THROW(bytes = ReadThrough(dest, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Dimensione, c.size);
    EXPECT_EQ(bytes, c.size + 32);
    std::string why;
    EXPECT_TRUE(UnzipAccepts(dest, &why)) << why.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(LargeArchive, ZipWriterSizeEdge,
                         ::testing::Values(Zip64Edge{0xFFFFFFFEu, false}, Zip64Edge{0xFFFFFFFFu, true},
                                           Zip64Edge{0x100000000u, true}),
                         [](const ::testing::TestParamInfo<Zip64Edge>& i) { return std::to_string(i.param.size); });
