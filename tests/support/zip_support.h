// What the archive tests need to look at ZIP files from outside the program:
// a field-by-field builder of hostile archives, a plain bitwise CRC-32, a
// reader of the raw headers, and the outside tools (unzip, Python's zipfile)
// that must accept what the writer makes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

namespace corvalent::test {

// CRC-32 (IEEE, reflected, as ZIP uses it), one bit at a time: independent of
// zlib's tables.
inline std::uint32_t BitwiseCrc(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian fields appended one by one.
class Bytes {
public:
    Bytes& u8(std::uint64_t v) { return put(v, 1); }
    Bytes& u16(std::uint64_t v) { return put(v, 2); }
    Bytes& u32(std::uint64_t v) { return put(v, 4); }
    Bytes& u64(std::uint64_t v) { return put(v, 8); }
    Bytes& raw(std::string_view s) {
        b_.append(s);
        return *this;
    }
    std::size_t size() const { return b_.size(); }
    const std::string& str() const { return b_; }

private:
    Bytes& put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string b_;
};

inline std::uint64_t Le(std::string_view s, std::size_t at, int n) {
    if (at + static_cast<std::size_t>(n) > s.size()) throw std::runtime_error("read past the end");
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// Raw deflate (no zlib header) of the bytes at the level given, zlib's
// default one unless told.
inline std::string RawDeflate(const std::string& data, int level = 6) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry of a hand-built archive, every field as it will be written; the
// defaults describe a sound deflated entry made on Unix. The local header
// repeats the central fields unless told otherwise.
struct ZipEntry {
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
    // The sizes and the offset in a ZIP64 field of the central directory
    // (after centralExtra), the sizes in one of the local header (after
    // localExtra); the classic fields full.
    bool zip64 = false;

    // The local header, where it differs.
    std::optional<std::string> localName;
    std::optional<std::uint16_t> localFlags;
    std::optional<std::uint16_t> localMethod;
    std::optional<std::uint32_t> localSize;
    std::string localExtra;
    // No local header or data of its own: the central entry points at the
    // local header of the entry at this position.
    int sharesHeaderOf = -1;
    // Added to the offset the central entry gives.
    std::int64_t offsetShift = 0;
};

inline ZipEntry Deflated(const std::string& name, const std::string& content) {
    ZipEntry e;
    e.name = name;
    e.data = RawDeflate(content);
    e.crc = BitwiseCrc(content);
    e.compressed = e.data.size();
    e.size = content.size();
    return e;
}

inline ZipEntry Stored(const std::string& name, const std::string& content) {
    ZipEntry e;
    e.name = name;
    e.data = content;
    e.method = 0;
    e.crc = BitwiseCrc(content);
    e.compressed = e.size = content.size();
    return e;
}

// A folder entry, as Info-ZIP writes one.
inline ZipEntry FolderEntry(const std::string& name) {
    ZipEntry e = Stored(name, "");
    e.attributes = (040755u << 16) | 0x10;
    return e;
}

// A symbolic-link entry whose data is the link's target.
inline ZipEntry LinkEntry(const std::string& name, const std::string& target) {
    ZipEntry e = Stored(name, target);
    e.attributes = 0120777u << 16;
    return e;
}

struct ZipLayout {
    std::int64_t count = -1;  // the entries the end record claims; -1: as many as there are
    std::string before;       // bytes before the first entry (offsets count them)
    std::string comment;      // the archive comment
};

// A whole archive, written field by field.
inline std::string BuildZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {}) {
    Bytes z;
    z.raw(layout.before);
    std::vector<std::uint64_t> offsets;
    for (const ZipEntry& e : entries) {
        offsets.push_back(z.size());
        if (e.sharesHeaderOf >= 0) continue;
        const std::string name = e.localName.value_or(e.name);
        const std::string localExtra =
            e.localExtra + (e.zip64 ? Bytes().u16(0x0001).u16(16).u64(e.size).u64(e.compressed).str() : "");
        z.u32(0x04034b50)                       // local file header signature
            .u16(20)                            // version needed to extract
            .u16(e.localFlags.value_or(e.flags))    // general purpose bit flag
            .u16(e.localMethod.value_or(e.method))  // compression method
            .u16(e.dosTime)                     // last mod file time
            .u16(e.dosDate)                     // last mod file date
            .u32(e.crc)                         // crc-32
            .u32(e.zip64 ? 0xFFFFFFFFu : e.compressed)  // compressed size
            .u32(e.zip64 ? 0xFFFFFFFFu : e.localSize.value_or(static_cast<std::uint32_t>(e.size)))  // size
            .u16(name.size())                   // file name length
            .u16(localExtra.size())             // extra field length
            .raw(name)                          // file name
            .raw(localExtra)                    // extra field
            .raw(e.data);                       // file data
    }
    const std::uint64_t central = z.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        const std::size_t header = e.sharesHeaderOf >= 0 ? static_cast<std::size_t>(e.sharesHeaderOf) : i;
        const auto offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(offsets[header]) + e.offsetShift);
        std::string extra = e.centralExtra;
        if (e.zip64) extra += Bytes().u16(0x0001).u16(24).u64(e.size).u64(e.compressed).u64(offset).str();
        z.u32(0x02014b50)                 // central file header signature
            .u16((e.system << 8) | 20)    // version made by
            .u16(20)                      // version needed to extract
            .u16(e.flags)                 // general purpose bit flag
            .u16(e.method)                // compression method
            .u16(e.dosTime)               // last mod file time
            .u16(e.dosDate)               // last mod file date
            .u32(e.crc)                   // crc-32
            .u32(e.zip64 ? 0xFFFFFFFFu : e.compressed)  // compressed size
            .u32(e.zip64 ? 0xFFFFFFFFu : e.size)        // uncompressed size
            .u16(e.name.size())           // file name length
            .u16(extra.size())            // extra field length
            .u16(0)                       // file comment length
            .u16(0)                       // disk number start
            .u16(0)                       // internal file attributes
            .u32(e.attributes)            // external file attributes
            .u32(e.zip64 ? 0xFFFFFFFFu : offset)  // relative offset of local header
            .raw(e.name)                  // file name
            .raw(extra);                  // extra field
    }
    const std::uint64_t end = z.size();
    const std::uint64_t n = layout.count >= 0 ? static_cast<std::uint64_t>(layout.count) : entries.size();
    z.u32(0x06054b50)                // end of central dir signature
        .u16(0)                      // number of this disk
        .u16(0)                      // disk where the central directory starts
        .u16(n)                      // entries on this disk
        .u16(n)                      // entries in all
        .u32(end - central)          // size of the central directory
        .u32(central)                // offset of the central directory
        .u16(layout.comment.size())  // comment length
        .raw(layout.comment);        // comment
    return z.str();
}

// The raw fields of one entry, as its central and local headers give them.
struct RawEntry {
    // Central directory.
    std::uint16_t madeBy = 0, versionNeeded = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0, size = 0, offset = 0;  // ZIP64 values applied
    std::uint32_t externalAttributes = 0;
    std::string name, extra;
    // Local header.
    std::uint16_t localVersion = 0, localFlags = 0, localMethod = 0, localTime = 0, localDate = 0;
    std::uint32_t localCrc = 0, localCompressed = 0, localSize = 0;
    std::string localName, localExtra;
    std::uint64_t dataOffset = 0;
};

struct RawArchive {
    std::vector<RawEntry> entries;
    bool zip64End = false;
    std::uint64_t centralOffset = 0;
};

// The extra field of that id in a block of extra fields (empty when absent).
inline std::string ExtraField(std::string_view extra, std::uint16_t id) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const auto fid = static_cast<std::uint16_t>(Le(extra, at, 2));
        const auto len = static_cast<std::size_t>(Le(extra, at + 2, 2));
        if (fid == id) return std::string(extra.substr(at + 4, len));
        at += 4 + len;
    }
    return {};
}

// Reads the end records, the central directory and every local header of an
// archive that starts at `base` in the bytes given from offset `base` on
// (offsets in the archive count from the start of its file).
inline RawArchive ReadRaw(std::string_view z, std::uint64_t base = 0) {
    RawArchive a;
    const std::size_t eocd = z.rfind(std::string_view("PK\x05\x06", 4));
    if (eocd == std::string_view::npos) throw std::runtime_error("no end record");
    std::uint64_t count = Le(z, eocd + 10, 2);
    std::uint64_t cdOffset = Le(z, eocd + 16, 4);
    if (eocd >= 20 && Le(z, eocd - 20, 4) == 0x07064b50) {
        const std::uint64_t rec = Le(z, eocd - 20 + 8, 8) - base;
        if (Le(z, rec, 4) != 0x06064b50) throw std::runtime_error("bad ZIP64 end record");
        a.zip64End = true;
        count = Le(z, rec + 32, 8);
        cdOffset = Le(z, rec + 48, 8);
    }
    a.centralOffset = cdOffset;
    std::size_t at = static_cast<std::size_t>(cdOffset - base);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (Le(z, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
        RawEntry e;
        e.madeBy = static_cast<std::uint16_t>(Le(z, at + 4, 2));
        e.versionNeeded = static_cast<std::uint16_t>(Le(z, at + 6, 2));
        e.flags = static_cast<std::uint16_t>(Le(z, at + 8, 2));
        e.method = static_cast<std::uint16_t>(Le(z, at + 10, 2));
        e.dosTime = static_cast<std::uint16_t>(Le(z, at + 12, 2));
        e.dosDate = static_cast<std::uint16_t>(Le(z, at + 14, 2));
        e.crc = static_cast<std::uint32_t>(Le(z, at + 16, 4));
        e.compressed = Le(z, at + 20, 4);
        e.size = Le(z, at + 24, 4);
        const auto nameLen = static_cast<std::size_t>(Le(z, at + 28, 2));
        const auto extraLen = static_cast<std::size_t>(Le(z, at + 30, 2));
        const auto commentLen = static_cast<std::size_t>(Le(z, at + 32, 2));
        e.externalAttributes = static_cast<std::uint32_t>(Le(z, at + 38, 4));
        e.offset = Le(z, at + 42, 4);
        e.name = std::string(z.substr(at + 46, nameLen));
        e.extra = std::string(z.substr(at + 46 + nameLen, extraLen));
        const std::string z64 = ExtraField(e.extra, 0x0001);
        std::size_t k = 0;
        if (e.size == 0xFFFFFFFFu) e.size = Le(z64, (k += 8) - 8, 8);
        if (e.compressed == 0xFFFFFFFFu) e.compressed = Le(z64, (k += 8) - 8, 8);
        if (e.offset == 0xFFFFFFFFu) e.offset = Le(z64, (k += 8) - 8, 8);
        at += 46 + nameLen + extraLen + commentLen;

        const std::size_t l = static_cast<std::size_t>(e.offset - base);
        if (Le(z, l, 4) != 0x04034b50) throw std::runtime_error("bad local header for " + e.name);
        e.localVersion = static_cast<std::uint16_t>(Le(z, l + 4, 2));
        e.localFlags = static_cast<std::uint16_t>(Le(z, l + 6, 2));
        e.localMethod = static_cast<std::uint16_t>(Le(z, l + 8, 2));
        e.localTime = static_cast<std::uint16_t>(Le(z, l + 10, 2));
        e.localDate = static_cast<std::uint16_t>(Le(z, l + 12, 2));
        e.localCrc = static_cast<std::uint32_t>(Le(z, l + 14, 4));
        e.localCompressed = static_cast<std::uint32_t>(Le(z, l + 18, 4));
        e.localSize = static_cast<std::uint32_t>(Le(z, l + 22, 4));
        const auto lName = static_cast<std::size_t>(Le(z, l + 26, 2));
        const auto lExtra = static_cast<std::size_t>(Le(z, l + 28, 2));
        e.localName = std::string(z.substr(l + 30, lName));
        e.localExtra = std::string(z.substr(l + 30 + lName, lExtra));
        e.dataOffset = e.offset + 30 + lName + lExtra;
        a.entries.push_back(std::move(e));
    }
    return a;
}

// Runs a shell command; gives its standard output and sets `status` to its
// exit status.
inline std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("cannot run " + command);
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int raw = ::pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

inline std::string Quoted(const std::string& path) {
    std::string q = "'";
    for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Info-ZIP's test of every entry: true when it finds no error.
inline bool UnzipAccepts(const std::string& archive, std::string* output = nullptr) {
    int status = 0;
    std::string out = RunCommand("/usr/bin/unzip -tqq " + Quoted(archive) + " 2>&1", status);
    if (output) *output = out;
    return status == 0;
}

// Python's zipfile (Debian's python3): reads every entry and checks its CRC,
// then prints one line per entry: name, general-purpose flags, size, the
// DOS date as y-m-d h:m:s. The first line is "ok" or what testzip reported.
inline std::string PythonZipfile(const std::string& archive, int& status) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "print('ok' if bad is None else 'bad ' + bad)\n"
        "for i in z.infolist():\n"
        "    print('%s|%d|%d|%04d-%02d-%02d %02d:%02d:%02d' % ((i.filename, i.flag_bits, i.file_size) + "
        "i.date_time))\n";
    return RunCommand("/usr/bin/python3 -c " + Quoted(script) + " " + Quoted(archive) + " 2>&1", status);
}

}  // namespace corvalent::test
