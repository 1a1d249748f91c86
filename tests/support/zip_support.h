// What the archive tests need to look at ZIP files from outside the program:
// a field-by-field builder of hostile archives, a plain bitwise CRC-32, a
// reader of the raw headers, and the outside tools (unzip, Python's zipfile)
// that must accept what the writer makes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <vector>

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
